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
#include "engine/core/variant.h"
#include "engine/pages/stream.h"

namespace {

constexpr const char* kFtsTableName = "fts";
constexpr const char* kCrLf = "\r\n";

// A statement's text as a query component holds it: every line ends with
// carriage return and line feed.
std::string HeldSql(std::string_view sql) {
  std::string held(sql);
  held += kCrLf;
  return held;
}

std::string QueryErrorText(std::string_view sql, const std::exception& error) {
  std::string text = "Error while opening query\r\n";
  text += HeldSql(sql);
  text += "\r\n\r\n";
  text += error.what();
  return text;
}

TABSVariant IntegerValue(int32_t value) {
  TABSVariant variant;
  variant.SetAsInteger(value);
  return variant;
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

TDM::TDM(const std::string& programDirectory) : ABSdb(nullptr, this), ABStb(this) {
  ABSdb.SetDatabaseName(kDatabaseName);
  ABSdb.SetExclusive(false);
  ABSdb.SetMaxConnections(500);
  ABSdb.SetMultiUser(true);
  ABSdb.SetSessionName("Default");
  ABStb.SetDatabaseName(kDatabaseName);
  ABStb.SetInMemory(false);
  ABStb.SetReadOnly(false);
  ABStb.SetExclusive(false);
  DataModuleCreate(programDirectory);
}

TDM::~TDM() {
  // The dataset goes before the database it reads through.
  try {
    ABStb.Close();
    ABSdb.Close();
  } catch (const std::exception&) {
    // Closing a file that only was read loses nothing.
  }
}

void TDM::DataModuleCreate(const std::string& programDirectory) {
  database_opened_ = false;
  database_path_ = programDirectory;
  if (!database_path_.empty() && database_path_.back() != '/') database_path_ += '/';
  database_path_ += kDatabaseFileName;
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

void TDM::OpenTable(std::string_view table, std::string_view index, const std::string& filter) {
  ABStb.Close();
  ABStb.SetTableName(std::string(table));
  ABStb.SetIndexName(std::string(index));
  ABStb.SetFilterOptions(TFilterOptions{false, true});
  ABStb.SetFilter(filter);
  ABStb.SetFiltered(!filter.empty());
  ABStb.Open();
}

int TDM::LoadTermIndex(TTermItems& items, std::string& errorText) {
  items.Clear();
  ABStb.Close();
  try {
    OpenTable(TermTableName, "");
    TItemsUpdate update(items);
    const TABSField& term = ABStb.FieldByName("term");
    const TABSField& idTerm = ABStb.FieldByName("id_term");
    const TABSField& main = ABStb.FieldByName("main");
    for (; !ABStb.Eof(); ABStb.Next()) items.Add(term.AsString(), PackTermRef(idTerm.AsInteger(), main.AsInteger()));
    ABStb.Close();
    return kStoreOK;
  } catch (const std::exception& error) {
    errorText = QueryErrorText(TermIndexSql, error);
    return kStoreFailed;
  }
}

int TDM::LoadArticle(int32_t idTerm, TArticleView& view, std::string& errorText) {
  ABStb.Close();
  try {
    OpenTable(TermTableName, "");
    if (!ABStb.Locate("id_term", {IntegerValue(idTerm)})) {
      ABStb.Close();
      view.Clear();
      errorText = "Record id_term = " + std::to_string(idTerm) + " not found in table \"term\"";
      return kStoreFailed;
    }
    TABSField& rtf = ABStb.FieldByName("rtf");
    {
      std::unique_ptr<TABSStream> stream = ABStb.CreateBlobStream(rtf, bmRead);
      view.LoadRichText(*stream);
    }
    ABStb.Close();
    return kStoreOK;
  } catch (const std::exception& error) {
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

  // One pass over the matching words counts them all and reads the first
  // SearchRowLimit of them: the rows the count statement and the row
  // statement see.  A row that cannot be read fails the count first.
  ABStb.Close();
  try {
    OpenTable(kFtsTableName, "", condition.MatchClause());
    const TABSField& token = ABStb.FieldByName("token");
    const TABSField& idArticles = ABStb.FieldByName("id_articles");
    const TABSField& occurs = ABStb.FieldByName("occurs");
    int32_t count = 0;
    for (; !ABStb.Eof(); ABStb.Next()) {
      if (count < SearchRowLimit) {
        tokens.insert(token.AsString());
        AddOccurrences(tally, idArticles.AsString(), occurs.AsString());
      }
      if (count < INT32_MAX) ++count;
    }
    matchCount = count;
    ABStb.Close();
  } catch (const std::exception& error) {
    errorText = QueryErrorText(SearchCountSql(condition), error);
    return kStoreFailed;
  }
  if (matchCount == 0) return kStoreNotFound;

  const std::vector<TTallyItem> ranked = RankArticles(tally);
  ABStb.Close();
  try {
    OpenTable(TermTableName, TermArticleIndexName);
    const TABSField& term = ABStb.FieldByName("term");
    const TABSField& idTerm = ABStb.FieldByName("id_term");
    const TABSField& main = ABStb.FieldByName("main");
    TItemsUpdate update(items);
    for (const TTallyItem& article : ranked) {
      const int32_t number = DigitRunToInt32(article.Number);
      if (number < 0) continue;  // no term row can carry it
      if (ABStb.FindKey({IntegerValue(number)}))
        items.Add(term.AsString(), PackTermRef(idTerm.AsInteger(), main.AsInteger()));
    }
    ABStb.Close();
  } catch (const std::exception& error) {
    errorText = "Error while opening table\r\n" + ABStb.TableName() + "\r\n\r\n" + error.what();
    return kStoreFailed;
  }
  return kStoreOK;
}
