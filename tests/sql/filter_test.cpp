// Filters on disk, memory and temporary tables give the rows that
// evaluating the condition on every record gives: generated conditions
// over generated rows (NULLs included), on tables whose indexes (composite,
// descending, ignoring case) let the scan engine answer parts of them.
//
// TERMAVEG_FILTER_CONDITIONS sets how many conditions each table kind
// meets (default 100); TERMAVEG_FILTER_SEED the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "disk_table_fixture.h"
#include "engine/core/index_manager.h"
#include "engine/core/local_tables.h"
#include "expression_support.h"
#include "test_util.h"

namespace {

using namespace expression_test;

// Checks table filtering on three storage kinds against a plain evaluation of the same condition.
// TGenerator makes rows and condition texts from one seeded stream; TTableUnderTest builds the
// table of the requested kind and hides its setup behind one data pointer and one cursor. The
// first test inserts and commits the rows, then compares the filtered count, a walk and a locate
// with the expected ids for each condition. The second stores long memo texts and counts matches
// of fixed conditions. Filters are borrowed by the cursor through a raw pointer, so it is set
// before use and cleared before the filter dies.
enum class TKind { Disk, Memory, Temporary };

// Session for the local tables: one fixed id and no open transaction, so inserts, the commit and
// reads all run under the same session.
class TLocalSession final : public TABSSessionState {
 public:
  int32_t SessionID() const override { return 1; }
  bool InTransaction() const override { return false; }
};

// One table of a kind, with the schema of the generated rows.
class TTableUnderTest {
 public:
  TTableUnderTest(TKind kind, const TTempDir& dir) {
    TABSFieldDefs fields;
    fields.AddField("id", adtInteger);
    fields.AddField("name", adtString, 12);
    fields.AddField("n", adtInteger);
    fields.AddField("x", adtFloat);
    fields.AddField("d", adtDate);
    TABSIndexDefs indexes;
    // The three lists run in parallel: entry i of orders and cases belongs to column i, so they
    // must have equal length.
    auto add = [&](const char* name, std::vector<std::string> columns, std::vector<std::string> orders,
                   std::vector<std::string> cases) {
      TABSIndexDef& index = indexes.AddCreated();
      index.Name = name;
      index.SetColumns(columns, orders, cases);
    };
    add("by_id", {"id"}, {"ASC"}, {""});
    // name is indexed both with and without regard to case, and n both alone and as the lead of a
    // composite. x has no index, so conditions on it can't be answered from one directly.
    add("by_name", {"name"}, {"ASC"}, {"CASE"});
    add("by_name_nocase", {"name"}, {"DESC"}, {"NO_CASE"});
    add("by_n_desc", {"n"}, {"DESC"}, {""});
    add("by_n_name", {"n", "name"}, {"ASC", "DESC"}, {"", "CASE"});
    add("by_d", {"d"}, {"ASC"}, {""});
    TABSConstraintDefs constraints;
    if (kind == TKind::Disk) {
      std::string file = dir.File("filters.abs");
      TABSDiskDatabaseData(file).CreateDatabase({});
      disk_ = std::make_unique<TOpenTable>(file, "rows", false);
      disk_->db.CreateTableData(disk_->cursor).CreateTable(disk_->cursor, fields, constraints, indexes);
      data = &disk_->Open();
      cursor = &disk_->cursor;
    } else {
      local_db_ = std::make_unique<TABSLocalDatabaseData>(kind == TKind::Temporary ? "TEMP" : "MEMORY",
                                                          kind == TKind::Temporary);
      local_cursor_.TableName = "rows";
      local_cursor_.Session = &session_;
      auto& table = static_cast<TABSLocalTableData&>(local_db_->CreateTableData(local_cursor_));
      table.CreateTable(local_cursor_, fields, constraints, indexes);
      table.AddCursor(local_cursor_);
      data = &table;
      cursor = &local_cursor_;
      // Sized only after the table is created and the cursor added. The cursor keeps a raw pointer
      // into this buffer, so the buffer must not be reallocated while the cursor is in use.
      local_buffer_ = TABSBuffer(static_cast<size_t>(cursor->RecordBufferSize()), true);
      cursor->CurrentRecordBuffer = local_buffer_.data();
    }
  }
  ~TTableUnderTest() {
    cursor->FilterExpression = nullptr;
    // Only the local branch of the constructor added its cursor by hand. It has to go here,
    // because local_cursor_ is destroyed before local_db_, which is declared earlier.
    if (local_db_) data->RemoveCursor(*cursor);
  }
  // data and cursor may point into the object's own members, so a copy would refer to the other
  // object's table.
  TTableUnderTest(const TTableUnderTest&) = delete;
  TTableUnderTest& operator=(const TTableUnderTest&) = delete;

  void Insert(const TRowValues& row) {
    FillRecord(data->FieldDefs(), row, cursor->CurrentBuffer());
    // A failed ASSERT leaves only this method; the calling test carries on.
    ASSERT_TRUE(data->InsertRecord(*cursor));
  }
  void Commit() { data->CommitChanges(cursor->SessionID(), false); }

  int32_t IdOf(const uint8_t* record) const {
    // Relies on id being field 0 and never NULL; no null bit is looked at.
    return LoadLE<int32_t>(record + data->FieldDefs().Item(0).BufferOffset);
  }

  // The ids of the records a walk in the cursor's order meets.
  std::vector<int32_t> Walk() {
    std::vector<int32_t> ids;
    // Rewinds the cursor, so a walk doesn't depend on where the previous count, walk or locate
    // left it.
    cursor->BeforeFirst = true;
    cursor->AfterLast = false;
    // A walk that goes round in circles ends: it has met some record twice.
    const int64_t limit = data->GetRecordCount(cursor->SessionID()) + 1;
    // With 240 records the limit is 241 and the loop makes at most 242 calls: enough for every
    // record and the end, with one to spare so that a repeated record shows up in the result. A
    // grNotAvailable step adds no id but uses up a call.
    for (int64_t steps = 0; steps <= limit; ++steps) {
      TABSGetRecordResult r = data->GetRecord(*cursor, grmNext);
      if (r == grFound)
        ids.push_back(IdOf(cursor->CurrentBuffer()));
      else if (r != grNotAvailable)
        break;
    }
    return ids;
  }

  TABSTableData* data = nullptr;
  TABSCursor* cursor = nullptr;

 private:
  std::unique_ptr<TOpenTable> disk_;
  TLocalSession session_;
  std::unique_ptr<TABSLocalDatabaseData> local_db_;
  TABSCursor local_cursor_;
  TABSBuffer local_buffer_;
};

// Generated rows and conditions over the schema above.
class TGenerator {
 public:
  // Rows and conditions draw from the same engine, so adding or reordering a draw changes
  // everything generated after it. uniform_int_distribution is left to the implementation, so a
  // seed may give other data with another standard library.
  explicit TGenerator(uint32_t seed) : random_(seed) {}

  TRowValues Row(int32_t id) {
    TRowValues row;
    row["id"] = Int(id);
    // A field left out, one time in six, stands for NULL. The small value ranges give many
    // duplicates, so index keys repeat.
    if (!Chance(6)) row["name"] = Text(Pick(kNames));
    if (!Chance(6)) row["n"] = Int(Between(-4, 4));
    // Quarters from -5.0 to 5.0 are exact in binary, so equality with a generated constant can
    // really hold.
    if (!Chance(6)) row["x"] = Float(Between(-20, 20) / 4.0);
    if (!Chance(6)) row["d"] = Date(2004, 7, Between(1, 9));
    return row;
  }

  std::string Condition(int depth = 0) {
    // Kinds 0 to 5 are leaves; from depth 2 on nothing else can be drawn, which ends the recursion
    // with at most four leaves.
    int kind = Between(0, depth >= 2 ? 5 : 8);
    switch (kind) {
      // AND needs no parentheses of its own, since OR and NOT bring theirs and the intended
      // grouping survives.
      case 6: return Condition(depth + 1) + " AND " + Condition(depth + 1);
      case 7: return "(" + Condition(depth + 1) + " OR " + Condition(depth + 1) + ")";
      case 8: return "NOT (" + Condition(depth + 1) + ")";
      default: return Leaf();
    }
  }

 private:
  // Holds case variants, shared prefixes and a literal star, so case-insensitive and partial
  // comparisons have near misses to tell apart.
  static constexpr const char* kNames[] = {"ab", "abc", "Ab", "b", "ba", "abd", "a", "zz", "b*"};
  static constexpr const char* kOperators[] = {"=", "<>", "<", ">", "<=", ">="};

  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool Chance(int oneIn) { return Between(1, oneIn) == 1; }
  template <size_t N>
  const char* Pick(const char* const (&items)[N]) {
    return items[Between(0, static_cast<int>(N) - 1)];
  }
  std::string Quoted(const std::string& text) { return "'" + text + "'"; }

  std::string Constant(const std::string& field) {
    if (Chance(12)) return "NULL";
    if (field == "name") return Quoted(Chance(4) ? std::string(Pick(kNames)) + "*" : Pick(kNames));
    if (field == "x") return std::to_string(Between(-20, 20) / 4.0);
    // The literal 0 before the digit limits days to 1 to 9, the same range Row uses.
    if (field == "d") return "DATE '2004-07-0" + std::to_string(Between(1, 9)) + "'";
    // One time in five an integer field meets a number in halves, such as -3 / 2.0 giving
    // "-1.500000". Whole constants reach -5 and 5, one past the values n can hold.
    return Chance(5) ? std::to_string(Between(-8, 8) / 2.0) : std::to_string(Between(-5, 5));
  }

  std::string Leaf() {
    static const char* const fields[] = {"id", "name", "n", "x", "d"};
    std::string field = Pick(fields);
    // Draws 5 to 9 fall to the default, so half of the leaves are plain comparisons. The field is
    // drawn beforehand even for the cases that always use name or n.
    switch (Between(0, 9)) {
      case 0: return field + (Chance(2) ? " IS NULL" : " IS NOT NULL");
      case 1: {
        static const char* const patterns[] = {"a%", "%b", "a_", "%", "ab%", "%b%", "_"};
        return "name " + std::string(Chance(3) ? "NOT " : "") + "LIKE " + Quoted(Pick(patterns));
      }
      case 2:
        // The bounds can cross, as in BETWEEN 1 AND -1, which is an empty range.
        return "n " + std::string(Chance(3) ? "NOT " : "") + "BETWEEN " + std::to_string(Between(-4, 1)) + " AND " +
               std::to_string(Between(-1, 4));
      case 3:
        // 'B' is in no generated row, so it can match "b" only when case is ignored. The NULL
        // makes a non-matching name unknown rather than false.
        return field == "name" ? "name IN ('ab', 'B', NULL)"
                               : "n " + std::string(Chance(3) ? "NOT " : "") + "IN (1, " +
                                     std::to_string(Between(-3, 3)) + ")";
      // With the constant on the left the comparison reads mirrored: 3 < n means n > 3.
      case 4: return Constant(field) + " " + Pick(kOperators) + " " + field;
      default: return field + " " + Pick(kOperators) + " " + Constant(field);
    }
  }

  std::mt19937 random_;
};

int EnvironmentNumber(const char* name, int otherwise) {
  const char* text = std::getenv(name);
  // Unset or empty gives the default; text that isn't a number becomes 0 through atoi, which as a
  // condition count runs none.
  return text && *text ? std::atoi(text) : otherwise;
}

class FilterTest : public ::testing::TestWithParam<TKind> {
 protected:
  // Being a fixture member, the directory outlives the table, which is local to the test body.
  TTempDir dir;
};

TEST_P(FilterTest, FilteredRowsAreTheRowsTheConditionAccepts) {
  const uint32_t seed = static_cast<uint32_t>(EnvironmentNumber("TERMAVEG_FILTER_SEED", 19));
  const int conditions = EnvironmentNumber("TERMAVEG_FILTER_CONDITIONS", 100);
  TGenerator generate(seed);
  TTableUnderTest table(GetParam(), dir);
  std::vector<TRowValues> rows;
  // Ids start at 1 and have no gaps; the expected set below relies on it, taking records[r] to
  // have id r + 1.
  for (int32_t id = 1; id <= 240; ++id) {
    rows.push_back(generate.Row(id));
    table.Insert(rows.back());
  }
  table.Commit();
  const TABSIndexDefs& indexes = table.data->IndexManager().IndexDefs();
  // The reference records are filled from the generated rows and not read back from the table, so
  // an error in storing shows up as a difference too.
  std::vector<TABSBuffer> records;
  for (const TRowValues& row : rows) {
    records.emplace_back(static_cast<size_t>(table.cursor->RecordBufferSize()), true);
    FillRecord(table.data->FieldDefs(), row, records.back().data());
  }

  for (int i = 0; i < conditions; ++i) {
    std::string text = generate.Condition();
    // i = 0 is partial only, 1 case-insensitive only, 2 neither and 6 both; the pattern repeats
    // every 15 conditions.
    const bool caseInsensitive = i % 5 == 1, partial = i % 3 == 0;
    SCOPED_TRACE(text + (caseInsensitive ? " [case-insensitive]" : "") + (partial ? " [partial]" : ""));
    // Every record evaluated, without the scan engine.
    TABSExpression reference;
    reference.ParseFilter(*table.cursor, table.data, text, caseInsensitive, partial);
    std::set<int32_t> expected;
    for (size_t r = 0; r < records.size(); ++r)
      if (reference.IsSatisfiedBy(records[r].data())) expected.insert(static_cast<int32_t>(r + 1));

    // Parsed a second time from the same text, so that the reference is never the expression
    // attached to the cursor.
    TABSExpression filter;
    filter.ParseFilter(*table.cursor, table.data, text, caseInsensitive, partial);
    table.cursor->FilterExpression = &filter;
    // The cursor's order: physical, or one of the indexes.
    int order = i % (indexes.Count() + 1);
    // With the six indexes above, i = 0 to 5 walk by an index, i = 6 gives -1 for physical order,
    // and i = 7 starts again at the first.
    table.cursor->IndexID = order == indexes.Count() ? -1 : indexes.GetItem(order).ObjectID;
    // One cursor serves all the conditions, so the bitmap from the previous filter must not be
    // reused for this one.
    table.cursor->Bitmap.Invalid = true;
    EXPECT_EQ(table.data->GetFilteredRecordCount(*table.cursor), static_cast<int64_t>(expected.size()));
    std::vector<int32_t> walked = table.Walk();
    // The set ignores order and repeats; the size check that follows is what catches a record
    // returned twice.
    EXPECT_EQ(std::set<int32_t>(walked.begin(), walked.end()), expected);
    EXPECT_EQ(walked.size(), expected.size()) << "a record met twice";
    EXPECT_EQ(table.data->LocateByExpression(*table.cursor, filter), !expected.empty());
    table.cursor->FilterExpression = nullptr;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, FilterTest, ::testing::Values(TKind::Disk, TKind::Memory, TKind::Temporary),
                         [](const auto& info) {
                           // The names replace the numeric suffix of the parameterized tests and
                           // must be unique and alphanumeric.
                           return info.param == TKind::Disk     ? "Disk"
                                  : info.param == TKind::Memory ? "Memory"
                                                                : "Temporary";
                         });

}  // namespace

namespace {

// MEMO and BLOB fields are read whole through the table's BLOB streams, on
// every kind of table.
class BlobFieldFilterTest : public ::testing::TestWithParam<TKind> {};

TEST_P(BlobFieldFilterTest, MemoFieldsAreReadWhole) {
  TTempDir dir;
  TABSFieldDefs fields;
  fields.AddField("id", adtInteger);
  fields.AddField("notes", adtMemo);
  TABSIndexDefs indexes;
  TABSConstraintDefs constraints;
  // Declaration order matters: dir outlives the open disk table, and session outlives the local
  // database and its cursor.
  std::unique_ptr<TOpenTable> disk;
  TLocalSession session;
  std::unique_ptr<TABSLocalDatabaseData> local;
  TABSCursor localCursor;
  TABSBuffer localBuffer;
  TABSTableData* data;
  TABSCursor* cursor;
  if (GetParam() == TKind::Disk) {
    std::string file = dir.File("memo.abs");
    TABSDiskDatabaseData(file).CreateDatabase({});
    disk = std::make_unique<TOpenTable>(file, "memos", false);
    disk->db.CreateTableData(disk->cursor).CreateTable(disk->cursor, fields, constraints, indexes);
    data = &disk->Open();
    cursor = &disk->cursor;
  } else {
    local = std::make_unique<TABSLocalDatabaseData>(GetParam() == TKind::Temporary ? "TEMP" : "MEMORY",
                                                    GetParam() == TKind::Temporary);
    localCursor.TableName = "memos";
    localCursor.Session = &session;
    data = &local->CreateTableData(localCursor);
    data->CreateTable(localCursor, fields, constraints, indexes);
    data->AddCursor(localCursor);
    cursor = &localCursor;
    localBuffer = TABSBuffer(static_cast<size_t>(cursor->RecordBufferSize()), true);
    cursor->CurrentRecordBuffer = localBuffer.data();
  }
  // Long texts span several blocks; the word sits near the end of one.
  const std::string filler(300000, 'x');
  // The counts in the cases below come from these four texts: two are longer than 1000, one ends
  // in needle, and the empty one is expected to count as NULL.
  const std::vector<std::string> notes = {filler + " needle", "short", filler, ""};
  for (size_t i = 0; i < notes.size(); ++i) {
    // The buffer is reused for each record, so it is blanked first; id then needs its null bit
    // cleared by hand.
    InitBlankRecord(data->FieldDefs(), cursor->CurrentBuffer());
    StoreLE<int32_t>(cursor->CurrentBuffer() + data->FieldDefs().Item(0).BufferOffset, static_cast<int32_t>(i));
    ClearNullBit(cursor->CurrentBuffer(), 0);
    auto stream = data->OpenBlobStream(*cursor, 1, true);
    stream->Write(notes[i].data(), static_cast<int64_t>(notes[i].size()));
    // The memo is written against the current record before the insert, so the record goes in with
    // its notes field set.
    data->WriteBlobFromStream(*cursor, 1, *stream);
    ASSERT_TRUE(data->InsertRecord(*cursor));
  }
  data->CommitChanges(cursor->SessionID(), false);
  struct Case {
    const char* condition;
    int64_t count;
  } cases[] = {
      {"notes LIKE '%needle'", 1},
      {"LENGTH(notes) > 1000", 2},
      {"notes = 'short'", 1},
      {"notes IS NULL", 1},
      {"UPPER(notes) LIKE 'SHO%'", 1},
  };
  for (const Case& c : cases) {
    TABSExpression filter;
    filter.ParseFilter(*cursor, data, c.condition, false, false);
    cursor->FilterExpression = &filter;
    cursor->Bitmap.Invalid = true;
    EXPECT_EQ(data->GetFilteredRecordCount(*cursor), c.count) << c.condition;
    cursor->FilterExpression = nullptr;
  }
  // localCursor is destroyed before local, so the table has to let go of it first.
  if (local) data->RemoveCursor(*cursor);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, BlobFieldFilterTest,
                         ::testing::Values(TKind::Disk, TKind::Memory, TKind::Temporary), [](const auto& info) {
                           return info.param == TKind::Disk     ? "Disk"
                                  : info.param == TKind::Memory ? "Memory"
                                                                : "Temporary";
                         });

}  // namespace
