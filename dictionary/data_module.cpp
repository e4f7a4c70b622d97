#include "dictionary/data_module.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include "dictionary/article_tally.h"
#include "dictionary/number_list.h"
#include "dictionary/search_text.h"
#include "dictionary/statements.h"
#include "engine/components/dataset_base.h"
#include "engine/components/table_read_lock.h"
#include "engine/core/variant.h"
#include "engine/pages/stream.h"

namespace {

// The text of a statement that failed: the statement as the query holds it
// (its line ends with carriage return and line feed), a blank line, the
// engine's message.
std::string QueryErrorText(const TABSQuery& query, const std::exception& error) {
  std::string text = "Error while opening query\r\n";
  text += query.SQLText();
  text += "\r\n\r\n";
  text += error.what();
  return text;
}

// Ends a bulk update of term items on every path.
class TItemsUpdate {
 public:
  explicit TItemsUpdate(TTermItems& items) : items_(items) { items_.BeginUpdate(); }
  ~TItemsUpdate() { items_.EndUpdate(); }
  TItemsUpdate(const TItemsUpdate&) = delete;
  TItemsUpdate& operator=(const TItemsUpdate&) = delete;

 private:
  TTermItems& items_;
};

}  // namespace

TDM::TDM(const std::string& programDirectory, const std::string& databaseFileName)
    : ABSdb(nullptr, this), ABStb(this), ABSqry(this) {
  ABSdb.SetDatabaseName(kDatabaseName);
  ABSdb.SetExclusive(false);
  ABSdb.SetMaxConnections(500);
  ABSdb.SetMultiUser(true);
  ABSdb.SetSessionName("Default");
  ABStb.SetDatabaseName(kDatabaseName);
  ABStb.SetInMemory(false);
  ABStb.SetReadOnly(false);
  ABStb.SetExclusive(false);
  ABSqry.SetDatabaseName(kDatabaseName);
  ABSqry.SetInMemory(false);
  ABSqry.SetReadOnly(false);
  DataModuleCreate(programDirectory, databaseFileName);
}

TDM::~TDM() {
  // The datasets go before the database they read through.
  try {
    ABSqry.Close();
    ABStb.Close();
    ABSdb.Close();
  } catch (const std::exception&) {
    // Closing a file that only was read loses nothing.
  }
}

void TDM::DataModuleCreate(const std::string& programDirectory, const std::string& databaseFileName) {
  database_opened_ = false;
  database_path_ = programDirectory;
  if (!database_path_.empty() && database_path_.back() != '/') database_path_ += '/';
  database_path_ += databaseFileName;
  std::error_code ignored;
  if (!std::filesystem::exists(database_path_, ignored)) {
    open_error_text_ = DatabaseNotFoundText;
    return;
  }
  try {
    ABSdb.Close();
    ABSdb.SetDatabaseFileName(database_path_);
    ABSdb.Open();
    database_opened_ = true;
  } catch (const std::exception&) {
    // The engine's own message says nothing the user can act on; the
    // window names the file instead.
    open_error_text_ = DatabaseDefectiveText;
  }
}

void TDM::OpenQuery(const std::string& sql) {
  ABSqry.Close();
  ABSqry.SetSQL({sql});
  ABSqry.Open();
}

int TDM::LoadTermIndex(TTermItems& items, std::string& errorText) {
  items.Clear();
  ABSqry.Close();
  try {
    OpenQuery(std::string(TermIndexSql));
    TItemsUpdate update(items);
    const TABSField& term = ABSqry.FieldByName("term");
    const TABSField& idTerm = ABSqry.FieldByName("id_term");
    const TABSField& main = ABSqry.FieldByName("main");
    for (; !ABSqry.Eof(); ABSqry.Next()) items.Add(term.AsString(), PackTermRef(idTerm.AsInteger(), main.AsInteger()));
    ABSqry.Close();
    return kStoreOK;
  } catch (const std::exception& error) {
    errorText = QueryErrorText(ABSqry, error);
    return kStoreFailed;
  }
}

int TDM::LoadArticle(int32_t idTerm, TArticleView& view, std::string& errorText) {
  ABSqry.Close();
  try {
    OpenQuery(ArticleSql(idTerm));
    if (ABSqry.Eof()) {
      ABSqry.Close();
      view.Clear();
      errorText = "Record id_term = " + std::to_string(idTerm) + " not found in table \"term\"";
      return kStoreFailed;
    }
    // The stream reads the BLOB of the row the field's own dataset, the
    // query, stands on.
    TABSField& rtf = ABSqry.FieldByName("rtf");
    {
      std::unique_ptr<TABSStream> stream = ABStb.CreateBlobStream(rtf, bmRead);
      view.LoadRichText(*stream);
    }
    ABSqry.Close();
    return kStoreOK;
  } catch (const std::exception& error) {
    // The query stays as the error left it: the next operation closes it.
    view.Clear();
    errorText = "Error while reading RTF from table \"term\"\r\n";
    errorText += error.what();
    return kStoreFailed;
  }
}

int TDM::SearchArticles(const std::string& searchText, TFoundTokens& tokens, std::string& errorText,
                        TTermItems& items, int32_t& matchCount) {
  tokens.clear();
  {
    TItemsUpdate update(items);
    items.Clear();
  }
  TArticleTally tally;
  const TSearchCondition condition = BuildSearchCondition(searchText);

  // How many words match: the window says so when the rows read below are
  // only the first SearchRowLimit of them.
  try {
    OpenQuery(SearchCountSql(condition));
    matchCount = ABSqry.FieldByName("cnt").AsInteger();
    ABSqry.Close();
  } catch (const std::exception& error) {
    errorText = QueryErrorText(ABSqry, error);
    return kStoreFailed;
  }

  try {
    OpenQuery(SearchRowsSql(condition));
    if (ABSqry.Eof()) {
      ABSqry.Close();
      return kStoreNotFound;
    }
    const TABSField& token = ABSqry.FieldByName("token");
    const TABSField& idArticles = ABSqry.FieldByName("id_articles");
    const TABSField& occurs = ABSqry.FieldByName("occurs");
    for (; !ABSqry.Eof(); ABSqry.Next()) {
      tokens.insert(token.AsString());
      AddOccurrences(tally, idArticles.AsString(), occurs.AsString());
    }
    ABSqry.Close();
  } catch (const std::exception& error) {
    errorText = QueryErrorText(ABSqry, error);
    return kStoreFailed;
  }

  const std::vector<TTallyItem> ranked = RankArticles(tally);
  ABStb.Close();
  try {
    ABStb.SetTableName(std::string(TermTableName));
    ABStb.SetIndexName(std::string(TermArticleIndexName));
    ABStb.Open();
    const TABSField& term = ABStb.FieldByName("term");
    const TABSField& idTerm = ABStb.FieldByName("id_term");
    const TABSField& main = ABStb.FieldByName("main");
    TItemsUpdate update(items);
    {
      // One read lock for all the look-ups instead of one per key search.
      const TABSTableReadLock readLock(ABStb);
      // One key reused for every look-up rather than a new one per article.
      std::vector<TABSVariant> key(1);
      for (const TTallyItem& article : ranked) {
        const int32_t number = DigitRunToInt32(article.Number);
        if (number < 0) continue;  // no term row can carry it
        key[0].SetAsInteger(number);
        if (ABStb.FindKey(key))
          items.AddFound(term.AsString(), PackTermRef(idTerm.AsInteger(), main.AsInteger()), article.Total);
      }
    }
    ABStb.Close();
  } catch (const std::exception& error) {
    errorText = "Error while opening table\r\n" + ABStb.TableName() + "\r\n\r\n" + error.what();
    return kStoreFailed;
  }
  return kStoreOK;
}
