// The dictionary's five statements through the query component, on a
// synthetic dictionary of the absgen shape, against a brute-force reading
// of the same tables through the table component.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "engine/components/blob_stream.h"
#include "engine/components/table.h"
#include "engine/core/variant_ops.h"
#include "sql_test_support.h"
#include "tools/dictionary_writer.h"
#include "tools/synthetic_dictionary.h"

using namespace sql_test;

namespace {

struct TFts {
  std::string Token, TokenNA, Ids, Occurs;
};

// One dictionary for the whole suite (writing it is the slow part).
class DictionaryStatements : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TTempDir;
    file_ = dir_->File("dict.abs");
    {
      TDictionaryFileOptions options;
      options.Durability = TABSDurability::Off;
      TDictionaryWriter writer(file_, options);
      WriteSyntheticDictionary(writer, kArticles, 7);
      writer.Close();
    }
    database_ = new TABSDatabase;
    database_->SetDatabaseName("dict");
    database_->SetDatabaseFileName(file_);
    database_->SetMultiUser(true);
    database_->Open();
    // The brute-force reading: every row in the table's own order.
    TABSTable term;
    term.SetDatabaseName("dict");
    term.SetTableName("term");
    term.Open();
    for (; !term.Eof(); term.Next()) {
      terms_->push_back({term.FieldByName("term").AsString(), term.FieldByName("id_term").AsString(),
                         term.FieldByName("main").AsString()});
      auto rtf = term.CreateBlobStream(term.FieldByName("rtf"), bmRead);
      std::string text(static_cast<size_t>(rtf->GetSize()), '\0');
      rtf->Read(text.data(), static_cast<int64_t>(text.size()));
      (*rtf_)[term.FieldByName("id_term").AsInteger()] = text;
    }
    TABSTable fts;
    fts.SetDatabaseName("dict");
    fts.SetTableName("fts");
    fts.Open();
    for (; !fts.Eof(); fts.Next())
      words_->push_back({fts.FieldByName("token").AsString(), fts.FieldByName("tokenna").AsString(),
                         fts.FieldByName("id_articles").AsString(), fts.FieldByName("occurs").AsString()});
  }
  static void TearDownTestSuite() {
    delete database_;
    delete dir_;
    terms_->clear();
    rtf_->clear();
    words_->clear();
  }

  static std::vector<TFts> Matching(const std::function<bool(const std::string&)>& keep) {
    std::vector<TFts> found;
    for (const TFts& w : *words_)
      if (keep(w.TokenNA)) found.push_back(w);
    return found;
  }
  // The folded word with at least / at most `rows` rows.
  static std::string WordWithRows(size_t atLeast, size_t atMost) {
    std::map<std::string, size_t> count;
    for (const TFts& w : *words_) ++count[w.TokenNA];
    for (const auto& [word, n] : count)
      if (n >= atLeast && n <= atMost) return word;
    return {};
  }
  // A prefix of one to three letters that starts between `atLeast` and
  // `atMost` folded words.
  static std::string Prefix(size_t atLeast, size_t atMost) {
    for (size_t length = 1; length <= 3; ++length) {
      std::map<std::string, size_t> count;
      for (const TFts& w : *words_)
        if (w.TokenNA.size() >= length) ++count[w.TokenNA.substr(0, length)];
      for (const auto& [prefix, n] : count)
        if (n >= atLeast && n <= atMost) return prefix;
    }
    return {};
  }

  TRows Rows(const std::string& sql) {
    TABSQuery query;
    query.SetDatabaseName("dict");
    query.SetSQLText(sql);
    query.Open();
    TRows rows;
    for (; !query.Eof(); query.Next()) {
      TRow row;
      for (int i = 0; i < query.FieldCount(); ++i) row.push_back(Shown(query.Field(i)));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  static constexpr int32_t kArticles = 400;
  static TTempDir* dir_;
  static std::string file_;
  static TABSDatabase* database_;
  static std::vector<TRow>* terms_;
  static std::map<int32_t, std::string>* rtf_;
  static std::vector<TFts>* words_;
};

TTempDir* DictionaryStatements::dir_ = nullptr;
std::string DictionaryStatements::file_;
TABSDatabase* DictionaryStatements::database_ = nullptr;
std::vector<TRow>* DictionaryStatements::terms_ = new std::vector<TRow>;
std::map<int32_t, std::string>* DictionaryStatements::rtf_ = new std::map<int32_t, std::string>;
std::vector<TFts>* DictionaryStatements::words_ = new std::vector<TFts>;

TEST_F(DictionaryStatements, TermIndexInTableOrder) {
  TABSQuery query;
  query.SetDatabaseName("dict");
  query.SetSQLText("SELECT term, id_term, main FROM term");
  query.Open();
  ASSERT_EQ(query.FieldCount(), 3);
  EXPECT_EQ(query.Field(0).FieldName(), "term");
  EXPECT_EQ(query.Field(1).FieldName(), "id_term");
  EXPECT_EQ(query.Field(2).FieldName(), "main");
  TRows rows;
  for (; !query.Eof(); query.Next())
    rows.push_back({query.FieldByName("term").AsString(), std::to_string(query.FieldByName("id_term").AsInteger()),
                    std::to_string(query.FieldByName("main").AsInteger())});
  EXPECT_EQ(rows, *terms_);
  // The dictionary reads the SQL text back with its line break.
  EXPECT_EQ(query.SQLText(), "SELECT term, id_term, main FROM term\r\n");
}

TEST_F(DictionaryStatements, ArticleById) {
  for (int32_t id : {1, 2, kArticles / 2, kArticles}) {
    TABSQuery query;
    query.SetDatabaseName("dict");
    query.SetSQLText("SELECT rtf FROM term WHERE id_term = " + std::to_string(id));
    query.Open();
    ASSERT_FALSE(query.Eof()) << id;
    auto stream = query.CreateBlobStream(query.FieldByName("rtf"), bmRead);
    std::string text(static_cast<size_t>(stream->GetSize()), '\0');
    stream->Read(text.data(), static_cast<int64_t>(text.size()));
    EXPECT_EQ(text, (*rtf_)[id]) << id;
    query.Next();
    EXPECT_TRUE(query.Eof()) << id;
  }
  // An id no row has gives an empty result, at its end at once.
  TABSQuery query;
  query.SetDatabaseName("dict");
  query.SetSQLText("SELECT rtf FROM term WHERE id_term = " + std::to_string(kArticles + 17));
  query.Open();
  EXPECT_TRUE(query.Eof());
}

TEST_F(DictionaryStatements, CountsOfWordsAndPrefixes) {
  std::string word = WordWithRows(2, 1000);
  std::string prefix = Prefix(2, 100000);
  ASSERT_FALSE(word.empty());
  ASSERT_FALSE(prefix.empty());
  struct TCase {
    std::string sql;
    size_t expected;
  } cases[] = {
      {"SELECT COUNT(*) cnt FROM  fts WHERE tokenna = '" + word + "'",
       Matching([&](const std::string& w) { return w == word; }).size()},
      {"SELECT COUNT(*) cnt FROM  fts WHERE tokenna LIKE '" + prefix + "%'",
       Matching([&](const std::string& w) { return w.rfind(prefix, 0) == 0; }).size()},
      {"SELECT COUNT(*) cnt FROM  fts WHERE tokenna LIKE '%" + prefix + "%'",
       Matching([&](const std::string& w) { return w.find(prefix) != std::string::npos; }).size()},
      {"SELECT COUNT(*) cnt FROM  fts WHERE tokenna = 'nothing''s here'", 0},
  };
  for (const TCase& c : cases) {
    TABSQuery query;
    query.SetDatabaseName("dict");
    query.SetSQLText(c.sql);
    query.Open();
    ASSERT_EQ(query.FieldCount(), 1) << c.sql;
    EXPECT_EQ(query.Field(0).FieldName(), "cnt") << c.sql;
    ASSERT_FALSE(query.Eof()) << c.sql;
    EXPECT_EQ(query.FieldByName("cnt").AsInteger(), static_cast<int32_t>(c.expected)) << c.sql;
  }
}

TEST_F(DictionaryStatements, TopHundredOfAWordAndOfAPrefix) {
  std::string few = WordWithRows(1, 30);
  std::string thirty = Prefix(25, 35);
  // A letter inside 250 folded words or more.
  std::string letter;
  for (char c = 'a'; c <= 'z' && letter.empty(); ++c)
    if (Matching([&](const std::string& w) { return w.find(c) != std::string::npos; }).size() >= 250)
      letter = std::string(1, c);
  ASSERT_FALSE(few.empty());
  ASSERT_FALSE(thirty.empty()) << "no prefix with about 30 rows";
  ASSERT_FALSE(letter.empty()) << "no letter in 250 words or more";
  struct TCase {
    std::string sql;
    std::vector<TFts> matching;
  } cases[] = {
      {"SELECT TOP 100 token, id_articles, occurs FROM fts WHERE tokenna = '" + few + "'",
       Matching([&](const std::string& w) { return w == few; })},
      {"SELECT TOP 100 token, id_articles, occurs FROM fts WHERE tokenna LIKE '" + thirty + "%'",
       Matching([&](const std::string& w) { return w.rfind(thirty, 0) == 0; })},
      {"SELECT TOP 100 token, id_articles, occurs FROM fts WHERE tokenna LIKE '%" + letter + "%'",
       Matching([&](const std::string& w) { return w.find(letter) != std::string::npos; })},
  };
  for (const TCase& c : cases) {
    std::multiset<TRow> all;
    for (const TFts& w : c.matching) all.insert({w.Token, w.Ids, w.Occurs});
    TRows rows = Rows(c.sql);
    EXPECT_EQ(rows.size(), std::min<size_t>(100, c.matching.size())) << c.sql;
    // Every row returned is a matching row (each at most as often).
    for (const TRow& row : rows) {
      auto found = all.find(row);
      ASSERT_NE(found, all.end()) << c.sql;
      all.erase(found);
    }
  }
}

// Reading the rows of an index range goes along the range once: the page
// fetches grow with the rows read, not with their square (each step
// looking through the whole range again for the next row in table order).
TEST_F(DictionaryStatements, ReadingAnIndexRangeWalksItOnce) {
  // The first letter of the most folded words.
  std::map<char, int64_t> perLetter;
  for (const TFts& w : *words_)
    if (!w.TokenNA.empty()) ++perLetter[w.TokenNA[0]];
  auto most = std::max_element(perLetter.begin(), perLetter.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  ASSERT_GE(most->second, 100) << "no letter starts enough words to tell";
  const std::string range = "tokenna >= '" + std::string(1, most->first) + "' AND tokenna < '" +
                            std::string(1, static_cast<char>(most->first + 1)) + "'";
  const int64_t rows = most->second;
  TABSPageManager& pages = *database_->EngineSession().DiskDatabase()->PageManager();
  struct TCase {
    std::string sql;
    int64_t expected;
  } cases[] = {
      {"SELECT TOP 10 token, id_articles, occurs FROM fts WHERE " + range, 10},
      {"SELECT token, id_articles, occurs FROM fts WHERE " + range, rows},
      {"SELECT id_articles FROM fts WHERE " + range, rows},
  };
  for (const TCase& c : cases) {
    int64_t fetches = 0;
    pages.SetFetchObserver([&](const TABSPage&) { ++fetches; });
    TRows read;
    try {
      read = Rows(c.sql);
    } catch (...) {
      pages.SetFetchObserver(nullptr);
      throw;
    }
    pages.SetFetchObserver(nullptr);
    EXPECT_EQ(static_cast<int64_t>(read.size()), c.expected) << c.sql;
    // A record page and an index page per row at most, and the opening.
    EXPECT_LT(fetches, 4 * c.expected + 100) << c.sql;
  }
}

// A join of the rows of a word range with the terms of their tokens: the
// rows brute force pairs, and only the range's rows read from fts (ordering
// each side through an index over its whole table read every record).
TEST_F(DictionaryStatements, JoinOfAWordRangeWithTheTermsReadsTheRangeOnly) {
  // The first letter of the most tokens that are terms.
  std::map<std::string, std::vector<std::string>> idsOfTerm;
  for (const TRow& t : *terms_) idsOfTerm[t[0]].push_back(t[1]);
  std::map<char, int> pairsPerLetter;
  for (const TFts& w : *words_)
    if (!w.TokenNA.empty() && idsOfTerm.count(w.Token)) ++pairsPerLetter[w.TokenNA[0]];
  ASSERT_FALSE(pairsPerLetter.empty()) << "no token is a term";
  const char letter = std::max_element(pairsPerLetter.begin(), pairsPerLetter.end(), [](const auto& a, const auto& b) {
                        return a.second < b.second;
                      })->first;
  const std::string low(1, letter), high(1, static_cast<char>(letter + 1));
  std::multiset<TRow> expected;
  for (const TFts& w : *words_)
    if (w.TokenNA >= low && w.TokenNA < high && idsOfTerm.count(w.Token))
      for (const std::string& id : idsOfTerm[w.Token]) expected.insert({w.Token, id});
  TABSPageManager& pages = *database_->EngineSession().DiskDatabase()->PageManager();
  std::set<int32_t> fetched;
  pages.SetFetchObserver([&](const TABSPage& page) { fetched.insert(page.PageNo); });
  TRows rows;
  try {
    rows = Rows("SELECT f.token, t.id_term FROM fts f JOIN term t ON t.term = f.token WHERE f.tokenna >= '" + low +
                "' AND f.tokenna < '" + high + "'");
  } catch (...) {
    pages.SetFetchObserver(nullptr);
    throw;
  }
  pages.SetFetchObserver(nullptr);
  EXPECT_EQ(std::multiset<TRow>(rows.begin(), rows.end()), expected);
  // The pages of every fts record, for comparison.
  std::set<int32_t> all;
  pages.SetFetchObserver([&](const TABSPage& page) { all.insert(page.PageNo); });
  Rows("SELECT token FROM fts");
  Rows("SELECT term FROM term");
  pages.SetFetchObserver(nullptr);
  EXPECT_LT(fetched.size(), all.size() * 3 / 4);
}

// The terms in an order no index gives: every term once, in order, and the
// table read once in its own order (ordering it through a temporary index
// read every record back again at random, a page fetch each: 918 fetches
// for 400 rows, against 518).
TEST_F(DictionaryStatements, TermsOrderedByTermAreSortedOnACopy) {
  TABSPageManager& pages = *database_->EngineSession().DiskDatabase()->PageManager();
  int64_t fetches = 0;
  pages.SetFetchObserver([&](const TABSPage&) { ++fetches; });
  TRows rows;
  try {
    rows = Rows("SELECT term, id_term FROM term ORDER BY term");
  } catch (...) {
    pages.SetFetchObserver(nullptr);
    throw;
  }
  pages.SetFetchObserver(nullptr);
  std::multiset<TRow> expected, got(rows.begin(), rows.end());
  for (const TRow& t : *terms_) expected.insert({t[0], t[1]});
  EXPECT_EQ(got, expected);
  for (size_t i = 1; i < rows.size(); ++i) {
    TABSVariant before, after;
    before.SetAsString(rows[i - 1][0]);
    after.SetAsString(rows[i][0]);
    EXPECT_LE(KeyOrder(before.Compare(after, false, false, false)), 0) << rows[i - 1][0] << " before " << rows[i][0];
  }
  EXPECT_LT(fetches, static_cast<int64_t>(rows.size()) * 3 / 2);
}

}  // namespace
