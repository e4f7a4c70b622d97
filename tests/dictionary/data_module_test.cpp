// The data module on real database files written by the dictionary writer:
// the open and its two failures, the term index, articles, and the search
// with its folding, patterns, counting, ranking and look-up of the terms.
// Texts are Windows-1252, as the database holds them.
#include "dictionary/data_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/pages/stream.h"
#include "test_util.h"
#include "tools/dictionary_writer.h"
#include "tools/word_index.h"

namespace {

struct TermRow {
  int32_t id;
  std::string term;
  int32_t main;
  std::string rtf;
};

struct Item {
  std::string term;
  TermRef ref;
  bool operator==(const Item&) const = default;
};

// A term list as the window's lists receive it.
class TItemsRecorder : public TTermItems {
 public:
  void Clear() override { items.clear(); }
  void BeginUpdate() override { ++depth; }
  void EndUpdate() override { --depth; }
  void Add(const std::string& term, TermRef ref) override {
    EXPECT_GT(depth, 0) << "items added outside a bulk update";
    items.push_back({term, ref});
  }
  std::vector<std::string> Terms() const {
    std::vector<std::string> terms;
    for (const Item& item : items) terms.push_back(item.term);
    return terms;
  }
  std::vector<Item> items;
  int depth = 0;
};

// An article view that keeps the bytes it was given.
class TViewRecorder : public TArticleView {
 public:
  void Clear() override {
    shown.clear();
    cleared = true;
  }
  void LoadRichText(TABSStream& stream) override {
    if (failWith) throw std::runtime_error(failWith);
    std::string bytes(static_cast<size_t>(stream.GetSize() - stream.GetPosition()), '\0');
    stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    shown = bytes;
    cleared = false;
  }
  std::string shown = "previous article";
  bool cleared = false;
  const char* failWith = nullptr;
};

class DataModuleTest : public ::testing::Test {
 protected:
  std::string DatabaseFile() const { return dir.File("db.abs"); }

  void WriteDictionary(const std::vector<TermRow>& terms, const std::vector<TFtsRow>& fts) {
    TDictionaryWriter writer(DatabaseFile(), TDictionaryFileOptions{});
    for (const TermRow& row : terms) writer.AddTerm(row.id, row.term, row.main, row.rtf);
    for (const TFtsRow& row : fts) writer.AddFtsRow(row);
    writer.Close();
  }

  struct Search {
    int result;
    std::vector<std::string> terms;
    TFoundTokens tokens;
    int32_t matchCount;
    std::string error;
  };
  // A search into lists that hold something from before.
  Search Find(TDM& dm, const std::string& text) {
    TItemsRecorder items;
    items.items.push_back({"left over", 0});
    Search search{0, {}, {"left over"}, -7, {}};
    search.result = dm.SearchArticles(text, search.tokens, search.error, items, search.matchCount);
    EXPECT_EQ(items.depth, 0);
    search.terms = items.Terms();
    return search;
  }

  TTempDir dir;
};

TFtsRow Word(const std::string& token, const std::string& tokenna, const std::string& ids,
             const std::string& occurs) {
  return {token, tokenna, ids, occurs};
}

const std::string kRtf = "{\\rtf1\\ansi article}";

TEST_F(DataModuleTest, MissingFileIsReportedWithoutAnOpen) {
  TDM dm(dir.Path());  // no separator at the end: one is added
  EXPECT_EQ(dm.DatabasePath(), dir.Path() + "/db.abs");
  EXPECT_FALSE(dm.DatabaseOpened());
  EXPECT_EQ(dm.OpenErrorText(), DatabaseNotFoundText);
  EXPECT_FALSE(dm.ABSdb.Connected());
}

TEST_F(DataModuleTest, FileThatIsNoDatabaseIsDefective) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"text", [](const std::string& f) { std::ofstream(f) << "not a database\n"; }},
      {"empty file", [](const std::string& f) { std::ofstream{f}; }},
      {"directory", [](const std::string& f) { std::filesystem::create_directory(f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(DatabaseFile());
    c.make(DatabaseFile());
    TDM dm(dir.Path() + "/");
    EXPECT_EQ(dm.DatabasePath(), DatabaseFile());
    EXPECT_FALSE(dm.DatabaseOpened());
    EXPECT_EQ(dm.OpenErrorText(), DatabaseDefectiveText) << "the engine's message is not kept";
  }
}

TEST_F(DataModuleTest, TermIndexInTableOrderWithMainFlags) {
  WriteDictionary({{5, "urzhiataer", 1, kRtf}, {2, "bit", 0, kRtf}, {9, "c'hoari", 3, kRtf}, {4, "kod", 2, kRtf}},
                  {});
  TDM dm(dir.Path());
  ASSERT_TRUE(dm.DatabaseOpened()) << dm.OpenErrorText();
  EXPECT_EQ(dm.OpenErrorText(), "");
  TItemsRecorder items;
  items.items.push_back({"left over", 0});
  std::string error;
  ASSERT_EQ(dm.LoadTermIndex(items, error), kStoreOK) << error;
  EXPECT_EQ(items.depth, 0);
  EXPECT_EQ(items.items, (std::vector<Item>{{"urzhiataer", 5u | TermRefMainFlag},
                                            {"bit", 2u},
                                            {"c'hoari", 9u | TermRefMainFlag},  // main = 3: lowest bit set
                                            {"kod", 4u}}));                     // main = 2: not a main entry
  EXPECT_FALSE(dm.ABSqry.Active()) << "closed again after the work";
}

TEST_F(DataModuleTest, EmptyTermTableGivesAnEmptyIndex) {
  WriteDictionary({}, {});
  TDM dm(dir.Path());
  ASSERT_TRUE(dm.DatabaseOpened());
  TItemsRecorder items;
  std::string error;
  EXPECT_EQ(dm.LoadTermIndex(items, error), kStoreOK);
  EXPECT_TRUE(items.items.empty());
}

TEST_F(DataModuleTest, ArticleFoundAndMissing) {
  const std::string accented = "{\\rtf1\\ansi \\'e9" "cran \xE9}";
  WriteDictionary({{1, "skramm", 1, accented}, {3, "bit", 0, std::string(300000, 'x')}}, {});
  TDM dm(dir.Path());
  ASSERT_TRUE(dm.DatabaseOpened());
  TViewRecorder view;
  std::string error;
  ASSERT_EQ(dm.LoadArticle(1, view, error), kStoreOK) << error;
  EXPECT_EQ(view.shown, accented);
  ASSERT_EQ(dm.LoadArticle(3, view, error), kStoreOK) << error;
  EXPECT_EQ(view.shown.size(), 300000u) << "a BLOB over several blocks";
  EXPECT_FALSE(dm.ABSqry.Active());

  EXPECT_EQ(dm.LoadArticle(17, view, error), kStoreFailed);
  EXPECT_EQ(error, "Record id_term = 17 not found in table \"term\"");
  EXPECT_TRUE(view.cleared);
  EXPECT_EQ(view.shown, "");
  EXPECT_FALSE(dm.ABSqry.Active());
}

TEST_F(DataModuleTest, ArticleThatCannotBeShownClearsTheView) {
  WriteDictionary({{1, "skramm", 1, kRtf}}, {});
  TDM dm(dir.Path());
  TViewRecorder view;
  view.failWith = "stream broke";
  std::string error;
  EXPECT_EQ(dm.LoadArticle(1, view, error), kStoreFailed);
  EXPECT_EQ(error, "Error while reading RTF from table \"term\"\r\nstream broke");
  EXPECT_TRUE(view.cleared);
  view.failWith = nullptr;
  EXPECT_EQ(dm.LoadArticle(1, view, error), kStoreOK) << "the next operation starts afresh";
  EXPECT_EQ(view.shown, kRtf);
}

// A database without the dictionary's tables: every operation fails with
// its composed text, the engine's message at its end.
TEST_F(DataModuleTest, DatabaseWithoutTheTablesFailsEveryOperation) {
  {
    TABSDatabase database;
    database.SetDatabaseFileName(DatabaseFile());
    database.CreateDatabase();
  }
  TDM dm(dir.Path());
  ASSERT_TRUE(dm.DatabaseOpened()) << dm.OpenErrorText();
  std::string error;
  TItemsRecorder items;
  EXPECT_EQ(dm.LoadTermIndex(items, error), kStoreFailed);
  const std::string indexPrefix = "Error while opening query\r\nSELECT term, id_term, main FROM term\r\n\r\n\r\n";
  EXPECT_EQ(error.substr(0, indexPrefix.size()), indexPrefix) << error;
  EXPECT_GT(error.size(), indexPrefix.size()) << "the engine's message follows";
  EXPECT_EQ(items.depth, 0);

  TViewRecorder view;
  EXPECT_EQ(dm.LoadArticle(1, view, error), kStoreFailed);
  EXPECT_EQ(error.rfind("Error while reading RTF from table \"term\"\r\n", 0), 0u) << error;
  EXPECT_TRUE(view.cleared);

  Search search = Find(dm, "l'octet");
  EXPECT_EQ(search.result, kStoreFailed);
  const std::string countPrefix =
      "Error while opening query\r\nSELECT COUNT(*) cnt FROM  fts WHERE tokenna = 'l''octet'\r\n\r\n\r\n";
  EXPECT_EQ(search.error.substr(0, countPrefix.size()), countPrefix) << search.error;
  EXPECT_TRUE(search.terms.empty());
  EXPECT_TRUE(search.tokens.empty());
}

// Words with accents, apostrophes and typed wildcards, in articles of their
// own, for the search cases.
class SearchTest : public DataModuleTest {
 protected:
  void SetUp() override {
    WriteDictionary(
        {
            {4, "pevar", 0, kRtf},
            {7, "seizh", 1, kRtf},
            {12, "daouzek", 1, kRtf},
            {30, "tregont", 0, kRtf},
            {100, "kant", 1, kRtf},
        },
        {
            Word(kEte, "ete", "12,7;12", "3,1"),  // 12: 3, then 1 more (occurs ran out); 7: 1
            Word("\xE9" "cran", "ecran", "30", "2"),
            Word(kLEcran, "l'ecran", "4", "1"),
            Word("station", "station", "30,4", "5,5"),
            Word("nation", "nation", "100", "9"),
            Word("abeb", "abeb", "7", "1"),
            Word("abcbx", "abcbx", "12", "2"),
            Word("ab", "ab", "4", "8"),
            Word("50%", "50%", "7", "1"),
            Word("50x", "50x", "12", "1"),
            Word(kCedillaA, kCedillaA, "100", "1"),
            Word("orphan", "orphan", "55,999999999999", "3,3"),
            Word("mixed", "mixed", "55,4", "9,1"),
        });
    dm = std::make_unique<TDM>(dir.Path());
    ASSERT_TRUE(dm->DatabaseOpened());
  }
  static constexpr const char* kEte = "\xC9t\xE9";          // Été
  static constexpr const char* kLEcran = "l'\xE9" "cran";   // l'écran
  static constexpr const char* kCedillaA = "\xC7" "a";      // Ça
  std::unique_ptr<TDM> dm;
};

TEST_F(SearchTest, FoldedWholeWordsAndPatterns) {
  struct Case {
    std::string text;
    int result;
    std::vector<std::string> terms;  // ranked
    TFoundTokens tokens;
  } cases[] = {
      {kEte, kStoreOK, {"daouzek", "seizh"}, {kEte}},  // 12: 4, 7: 1
      {"ete", kStoreOK, {"daouzek", "seizh"}, {kEte}},
      {"\xC9T\xC9", kStoreOK, {"daouzek", "seizh"}, {kEte}},  // ÉTÉ
      {kLEcran, kStoreOK, {"pevar"}, {kLEcran}},            // the apostrophe stays inside the literal
      {"*tion", kStoreOK, {"kant", "pevar", "tregont"}, {"nation", "station"}},  // 9; then 5 and 5 by number
      {"a*b*", kStoreOK, {"pevar", "daouzek", "seizh"}, {"ab", "abcbx", "abeb"}},
      {"50%", kStoreOK, {"seizh"}, {"50%"}},   // without `*` a % is an ordinary character
      {"50*%", kStoreOK, {"seizh"}, {"50%"}},  // and a typed % stays one with `*`
      {"\xC7" "A", kStoreOK, {"kant"}, {kCedillaA}},  // ÇA: Ç neither folds nor lowers
      {"\xE7" "a", kStoreNotFound, {}, {}},           // ça
      {"orphan", kStoreOK, {}, {"orphan"}},  // found, but no term row for its articles
      {"mixed", kStoreOK, {"pevar"}, {"mixed"}},
      {"nothing", kStoreNotFound, {}, {}},
      {"", kStoreNotFound, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Search search = Find(*dm, c.text);
    EXPECT_EQ(search.result, c.result) << search.error;
    EXPECT_EQ(search.terms, c.terms);
    EXPECT_EQ(search.tokens, c.tokens);
    EXPECT_EQ(search.matchCount, static_cast<int32_t>(c.tokens.size()));
    EXPECT_FALSE(dm->ABStb.Active());
    EXPECT_FALSE(dm->ABSqry.Active());
  }
  EXPECT_EQ(Find(*dm, "*").matchCount, 13);
}

TEST_F(SearchTest, ResultItemsCarryTermRefs) {
  TItemsRecorder items;
  TFoundTokens tokens;
  std::string error;
  int32_t count = 0;
  ASSERT_EQ(dm->SearchArticles("*tion", tokens, error, items, count), kStoreOK) << error;
  EXPECT_EQ(items.items, (std::vector<Item>{{"kant", 100u | TermRefMainFlag}, {"pevar", 4u}, {"tregont", 30u}}));
}

// More matching words than the search reads: 100 rows read, every match
// counted.
TEST_F(DataModuleTest, AtMostOneHundredRowsAreRead) {
  std::vector<TFtsRow> words;
  for (int i = 0; i < 250; ++i) {
    const std::string word = "ger" + std::to_string(1000 + i);
    words.push_back(Word(word, word, "1", "1"));
  }
  WriteDictionary({{1, "unan", 1, kRtf}}, words);
  TDM dm(dir.Path());
  Search search = Find(dm, "ger*");
  EXPECT_EQ(search.result, kStoreOK) << search.error;
  EXPECT_EQ(search.matchCount, 250);
  EXPECT_EQ(search.tokens.size(), 100u);
  EXPECT_EQ(search.terms, (std::vector<std::string>{"unan"}));

  Search few = Find(dm, "ger10*");
  EXPECT_EQ(few.matchCount, 100);  // ger1000 to ger1099
  EXPECT_EQ(few.tokens.size(), 100u);
  EXPECT_EQ(Find(dm, "ger1249").matchCount, 1);
}

}  // namespace
