// Scan conditions: the condition list, merging the key conditions of one
// index, removing duplicates, and choosing the access path.
//
// Keys are integers: a key record holds one int32 per index column, and the
// key comparer orders them column by column.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/access_path.h"
#include "engine/core/condition_merge.h"
#include "engine/core/scan_conditions.h"
#include "test_support.h"

// Checks how scan conditions are stored, merged and turned into an access path. Conditions are
// written as short texts, parsed into real condition objects and turned back into text for
// comparison, so a failure reads like the test data. The merge decision is tested against a rule
// table and, independently, against a small set of records; whole lists are tested after that.
// Path tests feed in invented range estimates and record each request for one, which shows both
// the choice and the work done for it. The last test runs merging and path choice in sequence.
static void PrintTo(const TABSMergeDecision& d, std::ostream* os) {
  // The names are indexed by the numeric value of Action, so they must stand in the order of the
  // enumerators.
  static const char* kActions[] = {"no merge", "empty", "keep P", "keep Q"};
  *os << kActions[static_cast<int>(d.Action)] << (d.MakeEqual ? " as =" : "");
}

namespace {

// --- integer keys ---

std::vector<uint8_t> KeyBytes(const std::vector<int32_t>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(int32_t));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

int32_t KeyValue(const uint8_t* key, int32_t column) {
  int32_t v;
  // Copied byte by byte because a key buffer need not be aligned for an int32.
  std::memcpy(&v, key + column * sizeof(int32_t), sizeof v);
  return v;
}

// Just the given number of leading columns is compared: {5} and {5,2} are equal over one column.
// Comparing with < instead of subtracting avoids overflow.
int CompareIntKeys(int32_t /*indexID*/, const uint8_t* a, const uint8_t* b, int32_t columns) {
  for (int32_t i = 0; i < columns; ++i) {
    int32_t x = KeyValue(a, i), y = KeyValue(b, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Serves the parser, the reverse lookup in NameOf and the loops that try all pairs of comparisons.
const std::map<std::string, TABSComparisonType> kComparisons = {
    {"=", ctEqual}, {"<", ctLess}, {">", ctGreater}, {"<=", ctLessOrEqual}, {">=", ctGreaterOrEqual}};

std::string NameOf(TABSComparisonType t) {
  for (const auto& [name, type] : kComparisons)
    if (type == t) return name;
  return "?";
}

// Stands in for a real filter expression; the number tells one from another in the texts.
struct TExpression : TABSScanExpression {
  explicit TExpression(int n) : Number(n) {}
  bool IsSatisfiedBy(const uint8_t*) override { return true; }
  int Number;
};

// Conditions written as text: "<index> <comparison> <v1>[,<v2>...]" for a key
// condition, "expr <n>" or "expr <n> satisfied" for an expression condition.
class TConditionText {
 public:
  TABSScanSearchCondition Parse(const std::string& text) {
    // Fields are split at white space, so the values of a key must be written without blanks, as
    // in "3 < 5,2". A missing third field stays empty.
    std::istringstream in(text);
    std::string first, second, third;
    in >> first >> second >> third;
    if (first == "expr") {
      TABSScanSearchCondition condition(ExpressionNumber(std::stoi(second)));
      condition.Satisfied = third == "satisfied";
      return condition;
    }
    std::vector<int32_t> values;
    std::istringstream list(third);
    for (std::string v; std::getline(list, v, ',');) values.push_back(std::stoi(v));
    // This buffer is gone when Parse returns. The condition is therefore built without the
    // borrowing flag and must hold its own copy of the key.
    auto key = KeyBytes(values);
    return TABSScanSearchCondition(std::stoi(first), kComparisons.at(second), key.data(),
                                   static_cast<int32_t>(key.size()), static_cast<int32_t>(values.size()));
  }

  TABSScanSearchConditionArray ParseAll(const std::vector<std::string>& texts) {
    TABSScanSearchConditionArray array;
    for (const auto& t : texts) array.Add(Parse(t));
    return array;
  }

  // The reverse of Parse. The cast holds because the tests create their expression conditions with
  // TExpression objects alone.
  static std::string Text(const TABSScanSearchCondition& c) {
    if (c.IsExpressionCondition())
      return "expr " + std::to_string(static_cast<TExpression*>(c.Expression)->Number) +
             (c.Satisfied ? " satisfied" : "");
    std::string text = std::to_string(c.IndexID) + " " + NameOf(c.Comparison) + " ";
    // Prints as many columns as the condition has, so a wrong column count shows up in the text.
    for (int32_t i = 0; i < c.ColumnCount; ++i)
      text += (i ? "," : "") + std::to_string(KeyValue(c.KeyRecord(), i));
    return text;
  }

  static std::vector<std::string> TextAll(const TABSScanSearchConditionArray& array) {
    std::vector<std::string> texts;
    for (const auto& c : array) texts.push_back(Text(c));
    return texts;
  }

 private:
  // The same number gives the same object for the life of this parser, so repeated texts refer to
  // one expression.
  TABSScanExpression* ExpressionNumber(int n) {
    auto& e = expressions_[n];
    if (!e) e = std::make_unique<TExpression>(n);
    return e.get();
  }

  // Owns the expressions, while the conditions keep plain pointers to them. The parser must
  // therefore outlive the arrays it filled.
  std::map<int, std::unique_ptr<TExpression>> expressions_;
};

// --- the condition list ---

TEST(ScanSearchCondition, CopiesOwnACopyOfTheKey) {
  std::vector<uint8_t> key = KeyBytes({5, 2});
  // The final true makes the condition borrow the caller's key instead of copying it.
  TABSScanSearchCondition borrowed(7, ctLessOrEqual, key.data(), static_cast<int32_t>(key.size()), 2, true);
  borrowed.Satisfied = true;
  borrowed.PartialMatch = true;
  borrowed.CoveredNodes = {3, 4};
  borrowed.ParentNodes = {1};
  ASSERT_FALSE(borrowed.OwnsKeyRecord());
  EXPECT_EQ(borrowed.KeyRecord(), key.data());

  TABSScanSearchCondition copy(borrowed);
  TABSScanSearchCondition assigned;
  assigned = borrowed;
  // After this line the borrowed condition must not be read any more; the two copies have to stand
  // on their own.
  key = KeyBytes({9, 9});  // the borrowed buffer changes and moves

  for (const TABSScanSearchCondition* c : {&copy, &assigned}) {
    EXPECT_TRUE(c->OwnsKeyRecord());
    EXPECT_EQ(TConditionText::Text(*c), "7 <= 5,2");
    EXPECT_EQ(c->KeyRecordSize(), 8);
    EXPECT_TRUE(c->Satisfied);
    EXPECT_TRUE(c->PartialMatch);
    EXPECT_EQ(c->CoveredNodes, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(c->ParentNodes, (std::vector<int32_t>{1}));
  }
}

TEST(ScanSearchConditionArray, AddKeepsItsOwnCopies) {
  std::vector<uint8_t> key = KeyBytes({4});
  TABSScanSearchCondition borrowed(1, ctGreater, key.data(), 4, 1, true);
  TABSScanSearchConditionArray array;
  EXPECT_EQ(array.Add(borrowed), 0);
  // A temporary that borrows its key must be copied as well, as nothing else would keep the key
  // for the array.
  EXPECT_EQ(array.Add(TABSScanSearchCondition(borrowed.IndexID, ctLess, key.data(), 4, 1, true)), 1);
  TExpression e(3);
  EXPECT_EQ(array.AddExpression(&e), 2);
  key = KeyBytes({8});

  ASSERT_EQ(array.Count(), 3);
  EXPECT_TRUE(array[0].OwnsKeyRecord());
  EXPECT_TRUE(array[1].OwnsKeyRecord());
  EXPECT_EQ(TConditionText::TextAll(array), (std::vector<std::string>{"1 > 4", "1 < 4", "expr 3"}));
}

TEST(ScanSearchConditionArray, RejectsConditionsWithoutIndexOrExpression) {
  TABSScanSearchConditionArray array;
  std::vector<uint8_t> key = KeyBytes({1, 2});
  // Neither an index nor an expression is set, so the condition could not be evaluated. The count
  // in the message is the number of key columns.
  TABSScanSearchCondition noIndex(TABSScanSearchCondition::kNoIndex, ctEqual, key.data(), 8, 2);
  EXPECT_EQ(MessageOf([&] { array.Add(noIndex); }),
            "Invalid scan condition - indexID = -1, count = 2 - Native error: 10388");
  EXPECT_EQ(NativeErrorOf([&] { array.AddExpression(nullptr); }), 10388);
  // Refused conditions leave no entry behind.
  EXPECT_EQ(array.Count(), 0);
}

TEST(ScanSearchConditionArray, DeleteAtAPosition) {
  TConditionText text;
  TABSScanSearchConditionArray array = text.ParseAll({"1 = 1", "1 = 2", "1 = 3"});
  // The two positions just outside the valid range 0 to 2.
  for (int32_t bad : {-1, 3})
    EXPECT_EQ(MessageOf([&] { array.Delete(bad); }),
              "Invalid item number - ItemNo = " + std::to_string(bad) + ", ItemCount = 3 - Native error: 10413");
  array.Delete(1);
  EXPECT_EQ(TConditionText::TextAll(array), (std::vector<std::string>{"1 = 1", "1 = 3"}));
}

// --- the merge table ---

struct TMergeCell {
  // Comparisons of the two conditions; c is the result of comparing P's key with Q's over the
  // columns they share.
  TABSComparisonType P, Q;
  std::string Rules[3];  // for c < 0, c = 0, c > 0
};

std::vector<TMergeCell> LoadMergeTable() {
  // The data folder of the test program is tests/data; this table is the core tests' own.
  std::ifstream in(std::filesystem::path(TERMAVEG_TEST_DATA_DIR).parent_path() / "core" / "data" /
                   "scan_merge_table.txt");
  // A function that returns a value cannot use ASSERT. If the file is missing the list stays
  // empty, and the caller's size check ends the test.
  EXPECT_TRUE(in.good());
  std::vector<TMergeCell> cells;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string p, q;
    TMergeCell cell;
    fields >> p >> q >> cell.Rules[0] >> cell.Rules[1] >> cell.Rules[2];
    cell.P = kComparisons.at(p);
    cell.Q = kComparisons.at(q);
    cells.push_back(cell);
  }
  return cells;
}

// Turns a rule word from the table into a decision for the given column counts.
TABSMergeDecision ExpectedDecision(const std::string& rule, int pColumns, int qColumns) {
  using A = TABSMergeAction;
  // With equal counts both flags are true, so "more" and "fewer" then keep P. With two columns in
  // P and one in Q, "more" keeps P and "fewer" keeps Q.
  const bool pMax = pColumns >= qColumns, qMax = qColumns >= pColumns;
  if (rule == "empty") return {A::Empty};
  if (rule == "keepP") return {A::KeepP};
  if (rule == "keepQ") return {A::KeepQ};
  if (rule == "none") return {A::NoMerge};
  if (rule == "more") return {pMax ? A::KeepP : A::KeepQ};
  if (rule == "fewer") return {qMax ? A::KeepP : A::KeepQ};
  if (rule == "P-if-P-max") return {pMax ? A::KeepP : A::NoMerge};
  if (rule == "Q-if-Q-max") return {qMax ? A::KeepQ : A::NoMerge};
  if (rule == "empty-if-P-min") return {qMax ? A::Empty : A::NoMerge};
  if (rule == "empty-if-Q-min") return {pMax ? A::Empty : A::NoMerge};
  // Two bounds become an equality when their keys have the same number of columns; otherwise the
  // default decision leaves both in place.
  if (rule == "equal-if-same") return pColumns == qColumns ? TABSMergeDecision{A::KeepP, true} : TABSMergeDecision{};
  ADD_FAILURE() << "unknown rule " << rule;
  return {};
}

bool IsStrict(TABSComparisonType t) { return t == ctLess || t == ctGreater; }

TEST(ScanConditionMerge, EveryCellOfTheTable) {
  const std::vector<TMergeCell> cells = LoadMergeTable();
  ASSERT_EQ(cells.size(), 25u);
  std::set<std::pair<int, int>> seen;
  // Five comparisons on each side make 25 pairs. With 25 rows and no pair twice, none can be
  // missing.
  for (const auto& cell : cells) EXPECT_TRUE(seen.insert({cell.P, cell.Q}).second);

  // P has fewer columns, as many, or more; the equal case is tried with two columns and with one.
  const std::pair<int, int> columnCounts[] = {{1, 2}, {2, 2}, {2, 1}, {1, 1}};
  for (const auto& cell : cells)
    for (int sign = -1; sign <= 1; ++sign)
      for (auto [pColumns, qColumns] : columnCounts) {
        SCOPED_TRACE("P " + NameOf(cell.P) + " (" + std::to_string(pColumns) + " columns), Q " + NameOf(cell.Q) +
                     " (" + std::to_string(qColumns) + "), c " + std::to_string(sign));
        // An equality on fewer columns than a strict bound overrides the table. "= 5" leaves the
        // second column open, so it cannot be settled against "< 5,3", and both conditions stay.
        bool mergeable = !(cell.P == ctEqual && IsStrict(cell.Q) && pColumns < qColumns) &&
                         !(cell.Q == ctEqual && IsStrict(cell.P) && qColumns < pColumns);
        TABSMergeDecision expected =
            mergeable ? ExpectedDecision(cell.Rules[sign + 1], pColumns, qColumns) : TABSMergeDecision{};
        // Only the sign of c counts, not its size.
        EXPECT_EQ(DecideConditionMerge(cell.P, pColumns, cell.Q, qColumns, sign * 37), expected);
      }
}

// Every decision must keep exactly the records both conditions accept, over
// all pairs of conditions on a two-column index with keys that fall below,
// on and above each other with one and two columns.
TEST(ScanConditionMerge, EveryDecisionKeepsTheRecordsBothAccept) {
  using TRecord = std::array<int32_t, 2>;
  // First columns 3 to 7 and second columns 0 to 4 reach one step beyond the keys below on every
  // side, so there are records below, on and above each key.
  std::vector<TRecord> records;
  for (int32_t a = 3; a <= 7; ++a)
    for (int32_t b = 0; b <= 4; ++b) records.push_back({a, b});
  // A plain reading of a condition, independent of the merge code. Only the key's columns count:
  // record {5,3} equals key {5} and passes "<= 5", but is greater than {5,2} and fails "<= 5,2".
  auto accepts = [](const TRecord& r, TABSComparisonType op, const std::vector<int32_t>& key) {
    int c = 0;
    for (size_t i = 0; i < key.size() && c == 0; ++i) c = r[i] < key[i] ? -1 : (r[i] > key[i] ? 1 : 0);
    switch (op) {
      case ctEqual: return c == 0;
      case ctLess: return c < 0;
      case ctGreater: return c > 0;
      case ctLessOrEqual: return c <= 0;
      case ctGreaterOrEqual: return c >= 0;
    }
    return false;
  };
  const std::vector<std::vector<int32_t>> keys = {{4}, {5}, {6}, {4, 2}, {5, 1}, {5, 2}, {5, 3}, {6, 2}};

  int decisions[4] = {};
  for (const auto& [pName, p] : kComparisons)
    for (const auto& [qName, q] : kComparisons)
      for (const auto& pKey : keys)
        for (const auto& qKey : keys) {
          auto pBytes = KeyBytes(pKey), qBytes = KeyBytes(qKey);
          int32_t pColumns = static_cast<int32_t>(pKey.size()), qColumns = static_cast<int32_t>(qKey.size());
          // Compared over the shared columns, as the decision expects: {5} against {5,2} gives 0.
          int c = CompareIntKeys(1, pBytes.data(), qBytes.data(), std::min(pColumns, qColumns));
          TABSMergeDecision d = DecideConditionMerge(p, pColumns, q, qColumns, c);
          decisions[static_cast<int>(d.Action)]++;
          // Works out the condition that remains. MakeEqual goes with P's key, as when ">= 7" and
          // "<= 7" become "= 7". For an empty result or no merge the value is not used.
          TABSComparisonType kept = d.MakeEqual ? ctEqual : (d.Action == TABSMergeAction::KeepQ ? q : p);
          const auto& keptKey = d.Action == TABSMergeAction::KeepQ ? qKey : pKey;
          SCOPED_TRACE(NameOf(p) + " " + ::testing::PrintToString(pKey) + " with " + NameOf(q) + " " +
                       ::testing::PrintToString(qKey) + ": " + ::testing::PrintToString(d));
          for (const auto& r : records) {
            bool both = accepts(r, p, pKey) && accepts(r, q, qKey);
            if (d.Action == TABSMergeAction::Empty) {
              // An empty result claims that no record can meet both conditions, so a single match
              // disproves it.
              ASSERT_FALSE(both) << ::testing::PrintToString(r);
            } else if (d.Action != TABSMergeAction::NoMerge) {
              // The remaining condition has to accept the same records as both together, no more
              // and no fewer. Without a merge both conditions stay, so there is nothing to check.
              ASSERT_EQ(accepts(r, kept, keptKey), both) << ::testing::PrintToString(r);
            }
          }
        }
  // Every kind of decision occurs.
  for (int count : decisions) EXPECT_GT(count, 0);
}

// --- merging a condition list ---

struct TMergeCase {
  const char* Name;
  std::vector<std::string> Conditions;
  // False when the conditions exclude each other; the list must then be unchanged and Merged is
  // left empty.
  bool Found;
  std::vector<std::string> Merged;
};

// For "one condition replacing two", "<= 5" and ">= 3" stay side by side until "= 4", which lies
// within both, takes the place of each; the duplicate this leaves is then removed. In "a dropped
// condition", "<= 6" gives way to "<= 5", which "< 4" replaces in its first position.
const TMergeCase kMergeCases[] = {
    {"bounds that exclude each other", {"1 > 5", "1 < 3"}, false, {}},
    {"bounds that meet in one key", {"1 >= 7", "1 <= 7"}, true, {"1 = 7"}},
    {"strict upper bounds keep the shorter key", {"3 < 5", "3 < 5,2"}, true, {"3 < 5"}},
    {"the shorter key replaces the longer", {"3 < 5,2", "3 < 5"}, true, {"3 < 5"}},
    {"inclusive upper bounds keep the longer key", {"3 <= 5", "3 <= 5,2"}, true, {"3 <= 5,2"}},
    {"an equality with fewer columns does not meet a strict bound", {"3 = 5", "3 < 5,3"}, true, {"3 = 5", "3 < 5,3"}},
    {"an equality with more columns meets a strict bound", {"3 = 5,3", "3 < 5"}, false, {}},
    {"a replacing condition takes the kept one's place", {"1 > 3", "1 < 9", "1 < 7"}, true, {"1 > 3", "1 < 7"}},
    {"one condition replacing two stays once", {"1 <= 5", "1 >= 3", "1 = 4"}, true, {"1 = 4"}},
    {"duplicates left by replacements", {"3 <= 5", "3 < 5,2", "expr 1", "3 < 4"}, true, {"3 < 4", "expr 1"}},
    {"a dropped condition is not appended", {"1 <= 5", "1 > 2", "1 <= 6", "1 < 4"}, true, {"1 < 4", "1 > 2"}},
    {"indexes in order of first appearance, expressions last",
     {"2 > 1", "expr 1", "1 < 9", "2 < 8", "expr 2 satisfied", "1 > 0"},
     true,
     {"2 > 1", "2 < 8", "1 < 9", "1 > 0", "expr 1", "expr 2 satisfied"}},
    {"equal keys on different indexes", {"1 = 5", "2 = 6", "2 = 6"}, true, {"1 = 5", "2 = 6"}},
    {"a conflict on a later index", {"1 > 2", "2 = 3", "expr 1", "2 = 4"}, false, {}},
    {"expressions only", {"expr 2", "expr 1"}, true, {"expr 2", "expr 1"}},
};

TEST(ScanConditionMerge, ConditionLists) {
  for (const auto& test : kMergeCases) {
    SCOPED_TRACE(test.Name);
    // Declared before the array because it owns the expressions the array points to.
    TConditionText text;
    TABSScanSearchConditionArray conditions = text.ParseAll(test.Conditions);
    EXPECT_EQ(MergeScanConditions(conditions, CompareIntKeys), test.Found);
    // A search that finds nothing leaves the list as it was.
    EXPECT_EQ(TConditionText::TextAll(conditions), test.Found ? test.Merged : test.Conditions);
  }
}

TEST(ScanConditionMerge, ComparesWithTheConditionsIndex) {
  TConditionText text;
  // The conditions of the two indexes alternate, so the merge has to pair them by index rather
  // than by position.
  TABSScanSearchConditionArray conditions = text.ParseAll({"4 > 1", "9 < 2", "4 < 5", "9 > 0"});
  std::set<int32_t> indexes;
  auto compare = [&](int32_t indexID, const uint8_t* a, const uint8_t* b, int32_t columns) {
    // Records the index id of each comparison; both ids must turn up, and no others.
    indexes.insert(indexID);
    return CompareIntKeys(indexID, a, b, columns);
  };
  EXPECT_TRUE(MergeScanConditions(conditions, compare));
  EXPECT_EQ(indexes, (std::set<int32_t>{4, 9}));
}

// --- choosing the access path ---

// Two one-column indexes 1 and 2 that are neither unique nor primary, a
// unique index 3 of two columns; E = 10, R = 100, D = 1000, 10000 records.
class AccessPathTest : public ::testing::Test {
 protected:
  AccessPathTest() {
    // In order: index id, unique, primary, number of columns, autoincrement, and a last value that
    // is the same for all three.
    request.Indexes = {{1, false, false, 1, false, 4}, {2, false, false, 1, false, 4}, {3, true, false, 2, false, 4}};
    request.StoredRecordSize = 100;
    request.PageDataSize = 1000;
    request.RecordCount = 10000;
    request.RecordsAfterPosition = 10000;
    // Replaces the descent of a real index. The request is noted as text, and that text looks up
    // the estimate. An unlisted range counts as the whole table, read from the request at the time
    // of the call.
    request.EstimateRangeCount = [this](int32_t indexID, const TABSScanSearchCondition& a,
                                        const TABSScanSearchCondition* b) {
      std::string call = TConditionText::Text(a) + (b ? " & " + TConditionText::Text(*b) : "");
      EXPECT_EQ(a.IndexID, indexID);
      calls.push_back(call);
      auto found = estimates.find(call);
      return found != estimates.end() ? found->second : request.RecordCount;
    };
  }

  TABSAccessPath Choose(const std::vector<std::string>& conditionTexts) {
    // Kept in the fixture because a path names its conditions by position in this array.
    conditions = text.ParseAll(conditionTexts);
    return ChooseAccessPath(conditions, request);
  }

  TConditionText text;
  TABSScanSearchConditionArray conditions;
  TABSAccessPathRequest request;
  std::map<std::string, int64_t> estimates;  // by call; the record count otherwise
  std::vector<std::string> calls;
};

TEST_F(AccessPathTest, PointLookupOnASingleColumnKey) {
  // One of the three properties is enough for a lookup, provided the key has one column. With two
  // columns an equality on one of them can match many records.
  struct TCase {
    const char* Name;
    bool Unique, Primary, Autoinc;
    int32_t Columns;
    bool Lookup;
  } cases[] = {
      {"unique", true, false, false, 1, true},   {"primary", false, true, false, 1, true},
      {"autoinc", false, false, true, 1, true},  {"plain index", false, false, false, 1, false},
      {"two columns", true, true, true, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    request.Indexes[0] = {1, c.Unique, c.Primary, c.Columns, c.Autoinc, 4};
    calls.clear();
    // Every estimate is the record count: the cost choice would scan the table.
    TABSAccessPath path = Choose({"2 > 1", "expr 1", "1 = 5", "2 < 9"});
    if (c.Lookup) {
      EXPECT_EQ(path.IndexID, 1);
      EXPECT_EQ(path.StartCondition, 2);
      EXPECT_EQ(path.EndCondition, -1);
      // A lookup uses up its own condition; the others, at positions 0, 1 and 3, are left to be
      // tested on the record found.
      EXPECT_EQ(path.TestedConditions, (std::vector<int32_t>{0, 1, 3}));
      EXPECT_TRUE(calls.empty());
    } else {
      // Without a lookup all estimates equal the record count, so the full scan wins and every
      // condition has to be tested.
      EXPECT_FALSE(path.UsesIndex());
      EXPECT_EQ(path.TestedConditions, (std::vector<int32_t>{0, 1, 2, 3}));
    }
  }
}

TEST_F(AccessPathTest, PointLookupNeedsEquality) {
  // The index would qualify, but ">=" can match more than one record.
  request.Indexes[0].Unique = true;
  Choose({"1 >= 5", "2 < 3"});
  EXPECT_EQ(calls, (std::vector<std::string>{"1 >= 5", "2 < 3"}));  // weighed, not looked up
}

TEST_F(AccessPathTest, TheOnlyKeyConditionOnTheCursorsIndexIsUsed) {
  request.ActiveIndexID = 1;
  // By cost the index would lose: 10000 x 110/1000 = 1100 against 1000 for the records left in
  // index order.
  request.RecordsAfterPosition = 1000;
  // As many records as the table: any other choice would scan the table.
  TABSAccessPath path = Choose({"expr 1", "1 < 5", "expr 2 satisfied"});
  EXPECT_EQ(path.IndexID, 1);
  EXPECT_EQ(path.StartCondition, 1);
  EXPECT_EQ(path.EndCondition, -1);
  EXPECT_EQ(path.TestedConditions, (std::vector<int32_t>{0}));

  // On another index, or with a second key condition, costs decide.
  EXPECT_FALSE(Choose({"expr 1", "2 < 5"}).UsesIndex());
  // The second key condition must be tested on the records, so index 1 again costs 1100 and loses
  // to 1000.
  EXPECT_FALSE(Choose({"1 < 5", "2 < 5"}).UsesIndex());
}

TEST_F(AccessPathTest, NoKeyConditionScansTheTable) {
  TABSAccessPath path = Choose({"expr 1", "expr 2 satisfied", "expr 3"});
  EXPECT_FALSE(path.UsesIndex());
  // Position 1 is missing because that expression is already satisfied.
  EXPECT_EQ(path.TestedConditions, (std::vector<int32_t>{0, 2}));
  EXPECT_TRUE(calls.empty());
}

// Costs with E = 10, R = 100, D = 1000: n/100 for the entries, n/10 more for
// reading records, n/100 more for repositioning in another index's order; a
// full scan costs (records after the position)/10 in physical order.
struct TCostCase {
  const char* Name;
  std::vector<std::string> Conditions;
  // Keyed by the text of the estimate request; a range joins its two conditions with " & ".
  std::map<std::string, int64_t> Estimates;
  int32_t Expected;  // the index, -1 for a full scan
  // The index the cursor is on, -1 for none. On index 1, 1000 records cost 1000 x 110/1000 = 110.
  // Index 2 pays 120 per 1000 for repositioning, so 950 records cost 114 and lose, while 900 cost
  // 108 and win.
  int32_t ActiveIndex = -1;
  // The callback needs the record itself. For 9500 entries the cost rises from 95 to 1045, above
  // the 1000 of a full scan.
  bool FilterCallback = false;
  // When the cursor is on index 1, 9000 records through index 2 cost 1080, which loses to 1000
  // records left. With 2000 left even all 10000 records would cost just 1200, so no estimate is
  // made.
  int64_t RecordsAfter = 10000;
  // With 0 the entry and the record count as one each: 2 x 4999 = 9998 is below the 10000 records,
  // 2 x 5000 is not.
  int64_t PageDataSize = 1000;
  // A lone candidate that would win even over every record is chosen
  // without an estimate.
  bool Estimated = true;
};

// Where two indexes compete, the condition on the losing one must be tested, so records are read
// at 110 per 1000. "Just cheaper than a full scan" is then 9000 x 110/1000 = 990 against 10000/10
// = 1000, while 9500 gives 1045. The range case compares 11 for 100 records with 22 for 200.
const TCostCase kCostCases[] = {
    {"fewer records wins", {"1 < 5", "2 > 3"}, {{"1 < 5", 5000}, {"2 > 3", 2000}}, 2},
    {"a tie keeps the first", {"1 < 5", "2 > 3"}, {{"1 < 5", 2000}, {"2 > 3", 2000}}, 1},
    {"reading the records costs more than a full scan", {"1 < 5", "2 > 3"}, {{"1 < 5", 9500}, {"2 > 3", 9500}}, -1},
    {"just cheaper than a full scan", {"1 < 5", "2 > 3"}, {{"1 < 5", 9000}, {"2 > 3", 9500}}, 1},
    {"an index walk that reads no record", {"1 < 5"}, {{"1 < 5", 9500}}, 1, -1, false, 10000, 1000, false},
    {"a filter callback reads the records", {"1 < 5"}, {{"1 < 5", 9500}}, -1, -1, true},
    {"an expression to test reads the records", {"1 < 5", "expr 1"}, {{"1 < 5", 9500}}, -1},
    {"a satisfied expression is not tested", {"1 < 5", "expr 1 satisfied"}, {{"1 < 5", 9500}}, 1, -1, false, 10000, 1000, false},
    {"the cursor's index needs no repositioning", {"1 > 1", "2 < 5"}, {{"1 > 1", 1000}, {"2 < 5", 950}}, 1, 1},
    {"another index pays for repositioning", {"1 > 1", "2 < 5"}, {{"1 > 1", 1000}, {"2 < 5", 900}}, 2, 1},
    {"a full scan in index order costs its record count", {"2 < 5"}, {{"2 < 5", 9000}}, -1, 1, false, 1000},
    {"cheaper than a full scan in index order", {"2 < 5"}, {{"2 < 5", 9000}}, 2, 1, false, 2000, 1000, false},
    {"a range is one candidate", {"1 > 1", "1 < 9", "2 = 4"}, {{"1 > 1 & 1 < 9", 100}, {"2 = 4", 200}}, 1},
    // Without a page size costs count records and must beat the record count;
    // no full scan is weighed against them.
    {"no page size: no cheaper than the record count", {"1 < 5", "2 > 3"}, {{"1 < 5", 6000}, {"2 > 3", 5000}}, -1, -1,
     false, 0, 0},
    {"no page size: cheaper than the record count", {"1 < 5", "2 > 3"}, {{"1 < 5", 6000}, {"2 > 3", 4999}}, 2, -1,
     false, 0, 0},
};

TEST_F(AccessPathTest, CheapestCandidate) {
  for (const auto& c : kCostCases) {
    SCOPED_TRACE(c.Name);
    // The cases share one fixture, so every field that a case can vary is set again each time.
    estimates = c.Estimates;
    request.ActiveIndexID = c.ActiveIndex;
    request.HasFilterCallback = c.FilterCallback;
    request.RecordsAfterPosition = c.RecordsAfter;
    request.PageDataSize = c.PageDataSize;
    calls.clear();
    EXPECT_EQ(Choose(c.Conditions).IndexID, c.Expected);
    // Every candidate was estimated, in list order, unless none had to be.
    std::vector<std::string> expectedCalls;
    if (c.Estimated)
      for (const auto& [call, n] : c.Estimates) expectedCalls.push_back(call);
    std::vector<std::string> sortedCalls = calls;
    // The expected calls come from a map in text order, so the actual ones are sorted to match.
    // The order of the calls has its own test, CandidatesAreEstimatedInListOrder.
    std::sort(sortedCalls.begin(), sortedCalls.end());
    EXPECT_EQ(sortedCalls, expectedCalls);
  }
}

// The estimate of a lone candidate (a descent of its tree per bound) is
// only made when the range's size can change the choice.
TEST_F(AccessPathTest, ALoneCandidateIsEstimatedOnlyWhenItsSizeDecides) {
  struct TCase {
    const char* Name;
    bool FilterCallback;
    int64_t RecordsAfter;
    bool Estimated;
    bool UsesIndex;
  } cases[] = {
      // At most 10000 x 10/1000 = 100 against a full scan of 1000: it wins.
      {"entries only", false, 10000, false, true},
      // At most 10000 x 110/1000 = 1100 against 1000: the estimate decides.
      {"records read too", true, 10000, true, true},
      {"records read too, few after the position", true, 100, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    request.HasFilterCallback = c.FilterCallback;
    request.RecordsAfterPosition = c.RecordsAfter;
    // In the second case 110 beats the full scan's 1000. In the third just 100 records are left, a
    // scan costs 100/10 = 10, and the index loses.
    estimates = {{"1 > 1 & 1 < 9", 1000}};  // 1000 x 110/1000 = 110 when records are read
    calls.clear();
    EXPECT_EQ(Choose({"1 > 1", "1 < 9"}).UsesIndex(), c.UsesIndex);
    EXPECT_EQ(calls.empty(), !c.Estimated);
  }
}

TEST_F(AccessPathTest, CandidatesAreEstimatedInListOrder) {
  Choose({"2 > 3", "2 < 8", "1 = 1"});
  // The two bounds on index 2 are estimated as one range, at the place of the first of them.
  EXPECT_EQ(calls, (std::vector<std::string>{"2 > 3 & 2 < 8", "1 = 1"}));
}

// Conditions of one index that could not be merged: the first two form a
// range, the third is a candidate of its own.
TEST_F(AccessPathTest, AThirdConditionOfAnIndexStandsAlone) {
  // The range costs 500 x 110/1000 = 55 and the single condition 300 x 110/1000 = 33, so the third
  // condition is chosen.
  estimates = {{"3 = 5 & 3 > 5,1", 500}, {"3 < 5,3", 300}};
  TABSAccessPath path = Choose({"3 = 5", "3 > 5,1", "3 < 5,3"});
  EXPECT_EQ(calls, (std::vector<std::string>{"3 = 5 & 3 > 5,1", "3 < 5,3"}));
  EXPECT_EQ(path.IndexID, 3);
  EXPECT_EQ(path.StartCondition, 2);
  EXPECT_EQ(path.EndCondition, -1);
  // The two conditions of the range that lost are on the same index, yet they still have to be
  // tested on each record.
  EXPECT_EQ(path.TestedConditions, (std::vector<int32_t>{0, 1}));
}

TEST_F(AccessPathTest, AnEmptyTableIsScanned) {
  request.RecordCount = 0;
  request.RecordsAfterPosition = 0;
  // Index and full scan both cost 0 here; the index would have to be cheaper, so a tie goes to the
  // scan.
  estimates = {{"1 < 5", 0}};
  EXPECT_FALSE(Choose({"1 < 5"}).UsesIndex());
}

TEST_F(AccessPathTest, RangeBoundsInScanOrder) {
  struct TCase {
    std::vector<std::string> Conditions;
    bool Forward;
    // Positions of the conditions where the scan begins and ends. Forward it begins at the lower
    // bound, backward at the upper one, whatever their order in the list. An equality takes the
    // side its partner leaves open: "= 5" is the lower bound beside "< 5,3" and the upper one
    // beside "> 5,3".
    int32_t Start, End;
  } cases[] = {
      {{"1 > 3", "1 < 8"}, true, 0, 1},       {{"1 > 3", "1 < 8"}, false, 1, 0},
      {{"1 <= 8", "1 >= 3"}, true, 1, 0},     {{"1 <= 8", "1 >= 3"}, false, 0, 1},
      {{"3 = 5", "3 < 5,3"}, true, 0, 1},     {{"3 = 5", "3 < 5,3"}, false, 1, 0},
      {{"3 > 5,3", "3 = 5"}, true, 0, 1},     {{"3 > 5,3", "3 = 5"}, false, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Conditions[0] + " & " + c.Conditions[1] + (c.Forward ? " forward" : " backward"));
    // An estimate of 10 records makes the index far cheaper than the scan, so every case yields a
    // range.
    estimates = {{c.Conditions[0] + " & " + c.Conditions[1], 10}};
    request.Forward = c.Forward;
    TABSAccessPath path = Choose({c.Conditions[0], c.Conditions[1], "expr 1"});
    EXPECT_EQ(path.IndexID, conditions[0].IndexID);
    EXPECT_EQ(path.StartCondition, c.Start);
    EXPECT_EQ(path.EndCondition, c.End);
    // Walking the range already enforces both bounds, which leaves the expression.
    EXPECT_EQ(path.TestedConditions, (std::vector<int32_t>{2}));
  }
}

TEST_F(AccessPathTest, KeyConditionOnAnUndescribedIndex) {
  // The request describes indexes 1 to 3. A condition on index 8 fails the whole choice, although
  // the one on index 1 could be used.
  EXPECT_EQ(MessageOf([&] { Choose({"1 < 5", "8 = 1"}); }), "Pointer is nil - Native error: 20058");
}

// From a raw list through merging to the path, as a key search uses them.
TEST_F(AccessPathTest, MergedBoundsBecomeAPointLookup) {
  // Needed for the lookup: on a plain index the equality would be decided by cost.
  request.Indexes[0].Unique = true;
  conditions = text.ParseAll({"expr 1", "1 >= 7", "1 <= 7"});
  // Merging turns the two bounds into "1 = 7" and moves it ahead of the expression, so the
  // positions in the path refer to the merged list.
  ASSERT_TRUE(MergeScanConditions(conditions, CompareIntKeys));
  TABSAccessPath path = ChooseAccessPath(conditions, request);
  EXPECT_EQ(path.IndexID, 1);
  EXPECT_EQ(TConditionText::Text(conditions[path.StartCondition]), "1 = 7");
  // The expression was at position 0 in the raw list and is at 1 now.
  EXPECT_EQ(path.TestedConditions, (std::vector<int32_t>{1}));
}

}  // namespace
