// Index use: the conditions an expression turns into key conditions, and
// the scan engine answering the dictionary's conditions through the
// indexes of a database written by absgen (pages read, expressions
// evaluated), or by a scan that returns what brute force returns.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <set>

#include "disk_table_fixture.h"
#include "engine/core/code_page.h"
#include "engine/core/index_manager.h"
#include "engine/core/local_tables.h"
#include "engine/pages/page.h"
#include "expression_support.h"
#include "test_util.h"
#include "tools/dictionary_writer.h"

namespace {

using namespace expression_test;

// Counts the evaluations of an expression and keeps the key conditions it
// gave the scan engine.
class TObservedExpression final : public TABSScanExpression {
 public:
  explicit TObservedExpression(TABSExpression& inner) : inner_(inner) {}
  bool IsSatisfiedBy(const uint8_t* record) override {
    ++Evaluations;
    return inner_.IsSatisfiedBy(record);
  }
  bool AddScanConditions(TABSScanSearchConditionArray& conditions, const TABSIndexDefs& indexes,
                         const TABSFieldDefs& fields) override {
    int32_t before = conditions.Count();
    Satisfied = inner_.AddScanConditions(conditions, indexes, fields);
    for (int32_t i = before; i < conditions.Count(); ++i) IndexIDs.push_back(conditions[i].IndexID);
    return Satisfied;
  }

  int64_t Evaluations = 0;
  bool Satisfied = false;
  std::vector<int32_t> IndexIDs;

 private:
  TABSExpression& inner_;
};

// --- the dictionary's conditions on an absgen database --------------------------------------------

class DictionaryIndexUseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TTempDir;
    file_ = dir_->File("dic.abs");
    std::string command = std::string(TERMAVEG_BINARY_DIR "/tools/absgen ") + file_ + " --articles 600 --seed 19 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    std::string output;
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Searches on a freshly opened file: the records that pass, counted, and
  // the first of them located (and read).
  struct TResult {
    int64_t count = 0;
    bool located = false;
    size_t pagesRead = 0;
    int64_t evaluations = 0;
    bool satisfied = false;
    std::set<std::string> indexes;  // the indexes its key conditions name
  };
  static TResult Count(const char* table, const std::string& condition) {
    TOpenTable t(file_, table, false);
    TABSDiskTableData& data = t.Open();
    TABSExpression expression;
    expression.ParseFilter(t.cursor, &data, condition, false, false);
    TObservedExpression observed(expression);
    t.cursor.FilterExpression = &observed;
    // The pages the search fetches from the page manager, each counted once.
    std::set<int32_t> pages;
    t.db.DiskPageManager().SetFetchObserver([&](const TABSPage& page) { pages.insert(page.PageNo); });
    TResult r;
    r.count = data.GetFilteredRecordCount(t.cursor);
    r.located = data.LocateByExpression(t.cursor, observed);
    t.db.DiskPageManager().SetFetchObserver(nullptr);
    r.pagesRead = pages.size();
    r.evaluations = observed.Evaluations;
    r.satisfied = observed.Satisfied;
    const TABSIndexDefs& indexes = data.IndexManager().IndexDefs();
    for (int32_t id : observed.IndexIDs)
      for (int i = 0; i < indexes.Count(); ++i)
        if (indexes.GetItem(i).ObjectID == id) r.indexes.insert(indexes.GetItem(i).Name);
    t.cursor.FilterExpression = nullptr;
    return r;
  }

  // Every row's record read in physical order, with a function of it.
  static void ForEachRecord(const char* table, const std::function<void(TOpenTable&, const uint8_t*)>& visit) {
    TOpenTable t(file_, table, false);
    TABSDiskTableData& data = t.Open();
    t.cursor.BeforeFirst = true;
    while (data.GetRecord(t.cursor, grmNext) == grFound) visit(t, t.buffer.data());
  }

  static TTempDir* dir_;
  static std::string file_;
};

TTempDir* DictionaryIndexUseTest::dir_ = nullptr;
std::string DictionaryIndexUseTest::file_;

TEST_F(DictionaryIndexUseTest, AnArticleNumberIsFoundThroughTheArticleIndex) {
  TResult indexed = Count("term", "id_term = 123");
  EXPECT_EQ(indexed.count, 1);
  EXPECT_TRUE(indexed.located);
  EXPECT_EQ(indexed.indexes, std::set<std::string>{"idx_term_id_article"});
  EXPECT_TRUE(indexed.satisfied);
  EXPECT_EQ(indexed.evaluations, 0) << "a condition the index answers is evaluated again";
  // The same condition in a form no index serves reads every record page.
  TResult scanned = Count("term", "id_term + 0 = 123");
  EXPECT_EQ(scanned.count, 1);
  EXPECT_TRUE(scanned.indexes.empty());
  EXPECT_GE(scanned.evaluations, 600);
  EXPECT_LE(indexed.pagesRead, 6u);
  EXPECT_GT(scanned.pagesRead, 4 * indexed.pagesRead) << indexed.pagesRead << " pages through the index, "
                                                        << scanned.pagesRead << " by scanning";
  EXPECT_EQ(Count("term", "id_term = 100000").count, 0);
  TResult range = Count("term", "id_term >= 100 AND id_term < 110");
  EXPECT_EQ(range.count, 10);
  EXPECT_TRUE(range.satisfied);
  EXPECT_LT(range.pagesRead, scanned.pagesRead);
}

TEST_F(DictionaryIndexUseTest, AWordIsFoundThroughTheTokenIndex) {
  // A word of the file and how many rows hold it.
  std::string word;
  int64_t rows = 0, total = 0;
  ForEachRecord("fts", [&](TOpenTable& t, const uint8_t*) {
    ++total;
    if (total == 37) word = t.Text(dictionary_schema::ffTokenNA);
  });
  ForEachRecord("fts", [&](TOpenTable& t, const uint8_t*) { rows += t.Text(dictionary_schema::ffTokenNA) == word; });
  ASSERT_FALSE(word.empty());
  ASSERT_GT(total, 600);

  TResult indexed = Count("fts", "tokenna = '" + word + "'");
  EXPECT_EQ(indexed.count, rows);
  EXPECT_EQ(indexed.indexes, std::set<std::string>{"idx_fts_tokenna"});
  EXPECT_EQ(indexed.evaluations, 0);
  EXPECT_TRUE(indexed.located);
  TResult scanned = Count("fts", "tokenna || '' = '" + word + "'");
  EXPECT_EQ(scanned.count, rows);
  EXPECT_GE(scanned.evaluations, total);
  EXPECT_GT(scanned.pagesRead, 4 * indexed.pagesRead) << indexed.pagesRead << " pages through the index, "
                                                        << scanned.pagesRead << " by scanning";
  EXPECT_EQ(Count("fts", "tokenna = 'no such word'").count, 0);
  // The index compares case-sensitively, as the condition does.
  std::string upper = AnsiUpperCase(word);
  if (upper != word) {
    EXPECT_EQ(Count("fts", "tokenna = '" + upper + "'").count, 0);
  }
}

TEST_F(DictionaryIndexUseTest, APrefixIsAScanReturningWhatBruteForceReturns) {
  std::string prefix;
  ForEachRecord("fts", [&](TOpenTable& t, const uint8_t*) {
    if (prefix.empty() && t.Text(dictionary_schema::ffTokenNA).size() >= 3)
      prefix = t.Text(dictionary_schema::ffTokenNA).substr(0, 2);
  });
  ASSERT_EQ(prefix.size(), 2u);
  for (const std::string& pattern : {prefix + "%", "%" + prefix.substr(1) + "%", "%" + prefix.substr(0, 1)}) {
    SCOPED_TRACE(pattern);
    const std::string condition = "tokenna LIKE '" + pattern + "'";
    std::set<std::string> expected, found;
    int64_t total = 0;
    ForEachRecord("fts", [&](TOpenTable& t, const uint8_t*) {
      ++total;
      std::string w = t.Text(dictionary_schema::ffTokenNA);
      bool match = pattern.front() == '%' ? (pattern.back() == '%' ? w.find(pattern.substr(1, pattern.size() - 2)) !=
                                                                         std::string::npos
                                                                   : w.size() >= pattern.size() - 1 &&
                                                                         w.compare(w.size() - (pattern.size() - 1),
                                                                                   pattern.size() - 1,
                                                                                   pattern.substr(1)) == 0)
                                          : w.compare(0, pattern.size() - 1, pattern.substr(0, pattern.size() - 1)) == 0;
      if (match) expected.insert(t.Text(dictionary_schema::ffToken) + "/" + w);
    });
    TResult r = Count("fts", condition);
    EXPECT_TRUE(r.indexes.empty()) << "LIKE is answered by scanning";
    EXPECT_GE(r.evaluations, total);
    // The rows a filtered walk meets.
    TOpenTable t(file_, "fts", false);
    TABSDiskTableData& data = t.Open();
    TABSExpression filter;
    filter.ParseFilter(t.cursor, &data, condition, false, false);
    t.cursor.FilterExpression = &filter;
    t.cursor.BeforeFirst = true;
    size_t walked = 0;
    while (data.GetRecord(t.cursor, grmNext) == grFound) {
      ++walked;
      found.insert(t.Text(dictionary_schema::ffToken) + "/" + t.Text(dictionary_schema::ffTokenNA));
    }
    t.cursor.FilterExpression = nullptr;
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(static_cast<int64_t>(expected.size()) <= r.count, true);
    EXPECT_EQ(walked, static_cast<size_t>(r.count));
  }
}

// --- which key conditions a condition becomes ----------------------------------------------------------

struct TKey {
  std::string index;
  TABSComparisonType comparison;
  int32_t columns;
  // The key's first column value as text ("<null>" for a NULL key).
  std::string value;
  bool operator==(const TKey&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TKey& k) {
  return out << k.index << " " << static_cast<int>(k.comparison) << " " << k.columns << " " << k.value;
}

class KeyConditionsTest : public ::testing::Test {
 protected:
  KeyConditionsTest() {
    fields.AddField("a", adtInteger);
    fields.AddField("b", adtInteger);
    fields.AddField("c", adtInteger);
    fields.AddField("s", adtString, 8);
    fields.AddField("u", adtString, 8);
    fields.AddField("blob", adtBlob);
    fields.RecalculateOffsets();
    auto add = [&](const char* name, std::vector<std::string> columns, std::vector<std::string> orders,
                   std::vector<std::string> cases, int32_t id) {
      TABSIndexDef& index = indexes.AddCreated();
      index.Name = name;
      index.ObjectID = id;
      index.SetColumns(columns, orders, cases);
    };
    add("ab", {"a", "b"}, {"ASC", "DESC"}, {"", ""}, 1);
    add("c_desc", {"c"}, {"DESC"}, {""}, 2);
    add("s_case", {"s"}, {"ASC"}, {"CASE"}, 3);
    add("u_nocase", {"u"}, {"ASC"}, {"NO_CASE"}, 4);
    cursor.TableName = "t";
    cursor.FieldDefs.Assign(fields);
    cursor.FieldDefs.RecalculateOffsets();
  }

  std::vector<TKey> Keys(const std::string& condition, bool& satisfied, bool caseInsensitive = false) {
    TABSExpression e;
    e.ParseFilter(cursor, nullptr, condition, caseInsensitive, false);
    TABSScanSearchConditionArray conditions;
    satisfied = e.AddScanConditions(conditions, indexes, fields);
    std::vector<TKey> keys;
    for (const TABSScanSearchCondition& k : conditions) {
      const TABSIndexDef& index = indexes.GetItem(indexes.IndexOfObjectID(k.IndexID));
      const TABSFieldDef& first = *fields.FindField(index.Column(0).Name);
      int no = fields.IndexOfName(first.Name);
      std::string value = "<null>";
      if (!IsNullBit(k.KeyRecord(), no)) {
        TABSVariant v;
        v.SetData(k.KeyRecord() + first.BufferOffset, first.BufferSize, TABSVariant::kBorrow, first.StorageType);
        value = IsStringStorage(first.StorageType) ? std::string(reinterpret_cast<const char*>(v.Data()))
                                                   : v.GetAsString();
      }
      keys.push_back({index.Name, k.Comparison, k.ColumnCount, value});
    }
    return keys;
  }

  TABSFieldDefs fields;
  TABSIndexDefs indexes;
  TABSCursor cursor;
};

TEST_F(KeyConditionsTest, OperatorsMapForAscendingAndDescendingColumns) {
  struct Case {
    const char* condition;
    std::vector<TKey> keys;
    bool satisfied;
  } cases[] = {
      // Ascending first column of (a ASC, b DESC).  Null-aware "<" and "<="
      // also keep NULLs out.
      {"a = 5", {{"ab", ctEqual, 1, "5"}}, true},
      {"a > 5", {{"ab", ctGreater, 1, "5"}}, true},
      {"a >= 5", {{"ab", ctGreaterOrEqual, 1, "5"}}, true},
      {"a < 5", {{"ab", ctLess, 1, "5"}, {"ab", ctGreater, 1, "<null>"}}, true},
      {"a <= 5", {{"ab", ctLessOrEqual, 1, "5"}, {"ab", ctGreater, 1, "<null>"}}, true},
      {"5 > a", {{"ab", ctLess, 1, "5"}, {"ab", ctGreater, 1, "<null>"}}, true},
      {"a IS NULL", {{"ab", ctEqual, 1, "<null>"}}, true},
      {"a IS NOT NULL", {{"ab", ctGreater, 1, "<null>"}}, true},
      // Descending column c.
      {"c = 5", {{"c_desc", ctEqual, 1, "5"}}, true},
      {"c > 5", {{"c_desc", ctLess, 1, "5"}}, true},
      {"c < 5", {{"c_desc", ctGreater, 1, "5"}, {"c_desc", ctLess, 1, "<null>"}}, true},
      {"c >= 5", {{"c_desc", ctLessOrEqual, 1, "5"}}, true},
      {"c <= 5", {{"c_desc", ctGreaterOrEqual, 1, "5"}, {"c_desc", ctLess, 1, "<null>"}}, true},
      {"c IS NULL", {{"c_desc", ctEqual, 1, "<null>"}}, true},
      {"c IS NOT NULL", {{"c_desc", ctLess, 1, "<null>"}}, true},
      // Text: a NULL text is lower than every value, so "<" takes NULLs in.
      {"s < 'm'", {{"s_case", ctLess, 1, "m"}}, true},
      {"s = 'abc'", {{"s_case", ctEqual, 1, "abc"}}, true},
      // Later columns of a composite index take "=" only.
      {"a = 1 AND b = 2", {{"ab", ctEqual, 2, "1"}}, true},
      {"b = 2 AND a = 1 AND c > 0", {{"ab", ctEqual, 2, "1"}, {"c_desc", ctLess, 1, "0"}}, true},
      {"a = 1 AND b > 2", {{"ab", ctEqual, 1, "1"}}, false},
      {"a > 1 AND b = 2", {{"ab", ctGreater, 1, "1"}}, false},
      {"a = 1 AND b IS NULL", {{"ab", ctEqual, 2, "1"}}, true},
      {"b = 2", {}, false},
      // Nothing an index serves.
      {"a <> 5", {}, false},
      {"s LIKE 'ab%'", {}, false},
      {"s LIKE '%b'", {}, false},
      {"a = 1 OR a = 2", {}, false},
      {"NOT (a = 1)", {}, false},
      {"a + 0 = 1", {}, false},
      {"a = b", {}, false},
      {"a = 1.5", {}, false},
      {"a = '1'", {}, false},
      {"s = 'far too long'", {}, false},
      {"u = 'x'", {}, false},  // the index ignores case, the comparison does not
      {"a = 2.0", {{"ab", ctEqual, 1, "2"}}, true},
      {"a = 1 AND s LIKE 'x%'", {{"ab", ctEqual, 1, "1"}}, false},
      {"a > 1 AND a < 9", {{"ab", ctGreater, 1, "1"}, {"ab", ctLess, 1, "9"}, {"ab", ctGreater, 1, "<null>"}}, true},
  };
  for (const Case& c : cases) {
    bool satisfied = false;
    EXPECT_EQ(Keys(c.condition, satisfied), c.keys) << c.condition;
    EXPECT_EQ(satisfied, c.satisfied) << c.condition;
  }
  // A case-insensitive filter may use the index that ignores case.
  bool satisfied = false;
  EXPECT_EQ(Keys("u = 'x'", satisfied, true), (std::vector<TKey>{{"u_nocase", ctEqual, 1, "x"}}));
  EXPECT_TRUE(Keys("s = 'x'", satisfied, true).empty());
}

}  // namespace
