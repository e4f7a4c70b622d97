// Table data over in-memory and temporary tables: definitions, inserts,
// navigation in physical and index order, record numbers, updates, deletes.
#include "engine/core/local_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/cursor.h"
#include "engine/core/field_manager.h"
#include "engine/core/index_manager.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "test_util.h"

namespace {

// Runs table operations on in-memory and on temporary tables, the bool test parameter choosing the
// kind. The fixture creates a table "words" with an index on id and one cursor, and a second
// fixture adds six records for searches, filters and ranges. Data passes through the cursor's
// record buffer in both directions: Fill prepares a record there for InsertRecord or UpdateRecord,
// and GetRecord puts the record it finds in the same place, so a move overwrites what Fill wrote.
// The tests steer the cursor by setting its fields directly, such as IndexID for the order and
// BeforeFirst for the starting point.
class TSession final : public TABSSessionState {
 public:
  int32_t SessionID() const override { return 1; }
  bool InTransaction() const override { return false; }
};

// A parameter of true gives a temporary table, false an in-memory one.
class LocalTableTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    db = std::make_unique<TABSLocalDatabaseData>(Temporary() ? "TEMP" : "MEMORY", Temporary());
    cursor.TableName = "words";
    cursor.Session = &session;
    TABSFieldDefs fields;
    fields.AddField("id", adtInteger);
    fields.AddField("word", adtString, 20);
    TABSIndexDefs indexes;
    TABSIndexDef& byId = indexes.AddCreated();
    byId.Name = "by_id";
    // The three lists run in parallel: column, direction and case option, the last left empty for
    // this integer column.
    byId.SetColumns({"id"}, {"ASC"}, {""});
    TABSConstraintDefs constraints;
    table = &static_cast<TABSLocalTableData&>(db->CreateTableData(cursor));
    table->CreateTable(cursor, fields, constraints, indexes);
    table->AddCursor(cursor);
    // The size is asked for after the table exists and the cursor is attached. The cursor keeps a
    // raw pointer to these bytes, so whoever replaces the buffer must set CurrentRecordBuffer
    // again.
    buffer = TABSBuffer(static_cast<size_t>(cursor.RecordBufferSize()), true);
    cursor.CurrentRecordBuffer = buffer.data();
    // A cursor selects an index by this ObjectID, not by its position in the list; -1 means
    // physical order.
    indexID = table->IndexManager().IndexDefs().GetItem(0).ObjectID;
  }
  // The cursor is declared after db and so is destroyed before it; detaching it here keeps the
  // table from holding on to a cursor that is gone.
  void TearDown() override { table->RemoveCursor(cursor); }
  bool Temporary() const { return GetParam(); }

  const TABSFieldDef& Field(int i) { return table->FieldDefs().Item(i); }
  // Starts from a blank record, so nothing of the record read before survives. strncpy pads with
  // zeros up to 20 bytes but adds no terminator to a word of 20 characters or more; the words used
  // here are shorter.
  void Fill(int32_t id, const char* word) {
    InitBlankRecord(table->FieldDefs(), buffer.data());
    StoreLE<int32_t>(buffer.data() + Field(0).BufferOffset, id);
    ClearNullBit(buffer.data(), 0);
    std::strncpy(reinterpret_cast<char*>(buffer.data() + Field(1).BufferOffset), word, 20);
    ClearNullBit(buffer.data(), 1);
  }
  void Insert(int32_t id, const char* word) {
    Fill(id, word);
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(table->InsertRecord(cursor));
  }
  int32_t CurrentID() { return LoadLE<int32_t>(buffer.data() + Field(0).BufferOffset); }
  // The ids met walking the whole table from one end.
  std::vector<int32_t> Walk(bool forward) {
    std::vector<int32_t> ids;
    // Setting the flags is enough to start from either end, as the first grmNext or grmPrior then
    // takes the first or last record. The selected index, filter and range stay in force.
    cursor.BeforeFirst = forward;
    cursor.AfterLast = !forward;
    for (;;) {
      TABSGetRecordResult r = table->GetRecord(cursor, forward ? grmNext : grmPrior);
      if (r == grFound) ids.push_back(CurrentID());
      else if (r != grNotAvailable) break;
    }
    return ids;
  }

  TSession session;
  std::unique_ptr<TABSLocalDatabaseData> db;
  TABSCursor cursor;
  TABSLocalTableData* table = nullptr;
  TABSBuffer buffer;
  int32_t indexID = -1;
};

TEST_P(LocalTableTest, AnEmptyTableAnswersEndWithoutMovingTheCursor) {
  cursor.BeforeFirst = true;
  EXPECT_EQ(table->GetRecord(cursor, grmNext), grEnd);
  EXPECT_TRUE(cursor.BeforeFirst);
  // With no record to stand on, the record number is -1.
  EXPECT_EQ(table->GetRecNo(cursor), -1);
}

TEST_P(LocalTableTest, RecordsComeBackInPhysicalAndIndexOrder) {
  for (int32_t id : {5, 3, 9, 1, 7}) Insert(id, "w");
  EXPECT_EQ(table->GetRecordCount(1), 5);
  // Physical order is the order of insertion here.
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{5, 3, 9, 1, 7}));
  EXPECT_EQ(Walk(false), (std::vector<int32_t>{7, 1, 9, 3, 5}));
  cursor.IndexID = indexID;
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{1, 3, 5, 7, 9}));
  EXPECT_EQ(Walk(false), (std::vector<int32_t>{9, 7, 5, 3, 1}));
}

TEST_P(LocalTableTest, RecordNumbers) {
  for (int32_t id : {5, 3, 9, 1, 7}) Insert(id, "w");
  // Record numbers count from 1, so 3 is the third inserted record, id 9. SetRecNo sets the
  // position, and the grmCurrent read then brings the record into the buffer.
  table->SetRecNo(cursor, 3);
  ASSERT_EQ(table->GetRecord(cursor, grmCurrent), grFound);
  EXPECT_EQ(CurrentID(), 9);
  EXPECT_EQ(table->GetRecNo(cursor), 3);
  table->SetRecNo(cursor, 100);
  ASSERT_EQ(table->GetRecord(cursor, grmCurrent), grFound);
  EXPECT_EQ(CurrentID(), 7) << "a number beyond the count goes to the last record";
}

TEST_P(LocalTableTest, UpdatesAndDeletesKeepTheIndexInStep) {
  for (int32_t id : {5, 3, 9, 1, 7}) Insert(id, "w");
  table->SetRecNo(cursor, 3);
  ASSERT_EQ(table->GetRecord(cursor, grmCurrent), grFound);
  // Temporary tables refuse deletes and updates by returning false without an error, and the walk
  // shows that all five records are still as inserted.
  if (Temporary()) {
    EXPECT_FALSE(table->DeleteRecord(cursor));
    Fill(2, "x");
    EXPECT_FALSE(table->UpdateRecord(cursor));
    EXPECT_EQ(Walk(true), (std::vector<int32_t>{5, 3, 9, 1, 7})) << "a temporary table changed";
    return;
  }
  // Removes id 9, leaving 5, 3, 1, 7 in physical order. The cursor moves on to id 1, which takes
  // over record number 3.
  ASSERT_TRUE(table->DeleteRecord(cursor));
  EXPECT_EQ(table->GetRecordCount(1), 4);
  ASSERT_EQ(table->GetRecord(cursor, grmCurrent), grFound);
  EXPECT_EQ(CurrentID(), 1) << "the cursor stands on the next record";
  EXPECT_EQ(table->GetRecNo(cursor), 3);
  Fill(8, "changed");
  // The update turns id 1 into 8. In the index the key moves from the front to the end, while in
  // physical order the record keeps its place between 3 and 7.
  ASSERT_TRUE(table->UpdateRecord(cursor));
  cursor.IndexID = indexID;
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{3, 5, 7, 8}));
  cursor.IndexID = -1;
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{5, 3, 8, 7}));
  // CheckIntegrity belongs to the B-tree class, hence the cast.
  EXPECT_NO_THROW(static_cast<TABSBTreeRecordIndex&>(table->IndexManager().Index(indexID)).CheckIntegrity(1));
}

TEST_P(LocalTableTest, DroppingWithOpenCursorsNeedsKeeping) {
  // The fixture's own cursor is still attached, so a drop without keeping is refused with error
  // 20017.
  EXPECT_ABS_ERROR(table->DropTable(1, false), 20017);
}

TEST_P(LocalTableTest, ObjectIDsCountFromOne) {
  // A separate database is needed because the fixture's one has already created a table and an
  // index.
  TABSLocalDatabaseData fresh("TEMP", true);
  EXPECT_EQ(fresh.GetNextObjectID(), 1);
  EXPECT_EQ(fresh.GetNextObjectID(), 2);
}

INSTANTIATE_TEST_SUITE_P(MemoryAndTemporary, LocalTableTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Temporary" : "Memory"; });

}  // namespace

namespace {

// Records whose word starts with a given letter.
class TStartsWith final : public TABSScanExpression {
 public:
  // Keeps a reference to the field definition, so the expression must not outlive the table's
  // definitions.
  TStartsWith(const TABSFieldDef& field, char letter) : field_(field), letter_(letter) {}
  bool IsSatisfiedBy(const uint8_t* record) override {
    // The null test uses field number 1, the position of "word", whichever field is passed in. The
    // letter is compared as a single byte, so case matters.
    return !IsNullBit(record, 1) && record[field_.BufferOffset] == letter_;
  }

 private:
  const TABSFieldDef& field_;
  char letter_;
};

class LocalTableSearchTest : public LocalTableTest {
 protected:
  void SetUp() override {
    LocalTableTest::SetUp();
    // Words and ids pair up by position. Neither column is in sorted order, and id 10 occurs
    // twice, as the second and sixth record, so physical order, index order and the choice among
    // equal keys can be told apart.
    const char* words[] = {"kenrouedad", "meziant", "restr", "roadenn", "urzhiataer", "meziant"};
    int32_t ids[] = {40, 10, 30, 20, 50, 10};
    for (int i = 0; i < 6; ++i) Insert(ids[i], words[i]);
    // The key has a buffer of its own, since a successful search leaves the record found in the
    // cursor's record buffer.
    key = TABSBuffer(static_cast<size_t>(cursor.RecordBufferSize()), true);
  }
  // A search key has the layout of a whole record. The column count of 1 limits the comparison to
  // id, so "word" may stay NULL.
  bool FindId(int32_t id, TABSComparisonType comparison = ctEqual) {
    InitBlankRecord(table->FieldDefs(), key.data());
    StoreLE<int32_t>(key.data() + Field(0).BufferOffset, id);
    ClearNullBit(key.data(), 0);
    cursor.SearchKeyBuffer = key.data();
    cursor.SearchKeyColumnCount = 1;
    return table->FindKey(cursor, comparison);
  }
  TABSBuffer key;
};

// The cursor starts in physical order, with no index to search.
TEST_P(LocalTableSearchTest, FindKeyNeedsAnActiveIndex) { EXPECT_ABS_ERROR(FindId(10), 20258); }

TEST_P(LocalTableSearchTest, FindKeyFindsTheFirstOfEqualKeys) {
  cursor.IndexID = indexID;
  ASSERT_TRUE(FindId(10));
  EXPECT_EQ(CurrentID(), 10);
  // NumberToRecordID counts from 0, so 1 is the second record inserted, "meziant" with id 10.
  EXPECT_EQ(cursor.RecordID, table->NumberToRecordID(1)) << "the lowest RecordID of the two";
  // No record has id 25, so the search stops at the next larger key, 30.
  ASSERT_TRUE(FindId(25, ctGreaterOrEqual));
  EXPECT_EQ(CurrentID(), 30);
  TABSRecordID before = cursor.RecordID;
  EXPECT_FALSE(FindId(99));
  EXPECT_EQ(cursor.RecordID, before) << "a failed search moved the cursor";
}

TEST_P(LocalTableSearchTest, FiltersAndRangesRestrictMovesAndCounts) {
  TStartsWith m(Field(1), 'm'), r(Field(1), 'r');
  cursor.FilterExpression = &m;
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{10, 10}));
  EXPECT_EQ(table->GetFilteredRecordCount(cursor), 2);
  cursor.FilterExpression = &r;
  // The filter is swapped directly on the cursor, so its bitmap is marked invalid before the count
  // is asked for again.
  cursor.Bitmap.Invalid = true;
  EXPECT_EQ(table->GetFilteredRecordCount(cursor), 2);
  cursor.IndexID = indexID;
  // Filter and index work together: roadenn (20) comes before restr (30), the reverse of their
  // physical order.
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{20, 30}));
  EXPECT_EQ(Walk(false), (std::vector<int32_t>{30, 20}));
  // Taken off so that the range alone decides what the last walk meets.
  cursor.FilterExpression = nullptr;
  // A range [20, 40) on the index.
  cursor.RangeStart.Key = TABSBuffer(static_cast<size_t>(cursor.RecordBufferSize()), true);
  InitBlankRecord(table->FieldDefs(), cursor.RangeStart.Key.data());
  StoreLE<int32_t>(cursor.RangeStart.Key.data() + Field(0).BufferOffset, 20);
  ClearNullBit(cursor.RangeStart.Key.data(), 0);
  cursor.RangeStart.ColumnCount = 1;
  cursor.RangeEnd.Key = TABSBuffer(static_cast<size_t>(cursor.RecordBufferSize()), true);
  InitBlankRecord(table->FieldDefs(), cursor.RangeEnd.Key.data());
  StoreLE<int32_t>(cursor.RangeEnd.Key.data() + Field(0).BufferOffset, 40);
  ClearNullBit(cursor.RangeEnd.Key.data(), 0);
  cursor.RangeEnd.ColumnCount = 1;
  // Id 40 exists in the table and would be met if the end were inclusive. The start is left
  // inclusive, so 20 belongs to the range.
  cursor.RangeEnd.Exclusive = true;
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{20, 30}));
}

TEST_P(LocalTableSearchTest, LocateFindsTheFirstInTheCursorsOrder) {
  TStartsWith u(Field(1), 'u'), m(Field(1), 'm');
  ASSERT_TRUE(table->LocateByExpression(cursor, u));
  EXPECT_EQ(CurrentID(), 50);
  // With the index active, the search for the first match follows id order instead of physical
  // order.
  cursor.IndexID = indexID;
  ASSERT_TRUE(table->LocateByExpression(cursor, m));
  EXPECT_EQ(CurrentID(), 10);
}

// The derived fixture is a suite of its own and needs its own instantiation; the tests written for
// LocalTableTest are not run again with it.
INSTANTIATE_TEST_SUITE_P(MemoryAndTemporary, LocalTableSearchTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Temporary" : "Memory"; });

}  // namespace

namespace {

TEST_P(LocalTableSearchTest, TemporaryIndexesServeAnOrderAndFollowChanges) {
  // The owner number decides who may share a temporary index, as the last check of this test
  // shows.
  cursor.OwnerID = 7;
  int32_t byWord = table->CreateTemporaryIndex(cursor, {"word"}, {"ASC"}, {"CASE"});
  const TABSIndexDef& def = table->IndexManager().Definition(byWord);
  EXPECT_TRUE(def.Temporary);
  // rfind with position 0 tests just the beginning of the name; the part after the brace is left
  // open.
  EXPECT_EQ(def.Name.rfind("TEMPORARY_INDEX_{", 0), 0u) << def.Name;
  EXPECT_EQ(table->CreateTemporaryIndex(cursor, {"word"}, {"ASC"}, {"CASE"}), byWord) << "an index that serves is reused";
  // Reads the words in the order of the new index. Each call selects the index and starts again
  // before the first record, so it can be repeated after changes.
  auto words = [&] {
    std::vector<std::string> seen;
    cursor.IndexID = byWord;
    cursor.BeforeFirst = true;
    while (table->GetRecord(cursor, grmNext) == grFound)
      seen.push_back(reinterpret_cast<const char*>(buffer.data() + Field(1).BufferOffset));
    return seen;
  };
  EXPECT_EQ(words(), (std::vector<std::string>{"kenrouedad", "meziant", "meziant", "restr", "roadenn", "urzhiataer"}));
  // Goes back to physical order, so the insert is made while the temporary index is not the active
  // one.
  cursor.IndexID = -1;
  Insert(60, "dafar");  // the new record's key reaches the temporary index too
  EXPECT_EQ(words().front(), "dafar");
  // Another owner does not see the first owner's temporary index.
  cursor.OwnerID = 8;
  EXPECT_NE(table->CreateTemporaryIndex(cursor, {"word"}, {"ASC"}, {"CASE"}), byWord);
}

}  // namespace

#include "engine/pages/compressed_blob_stream.h"

namespace {

TEST_P(LocalTableTest, BlobValuesRoundTripInBothKindsOfTable) {
  // The BLOB test builds its own database, table and cursor, because "words" has no BLOB field.
  TABSLocalDatabaseData local(Temporary() ? "TEMP" : "MEMORY", Temporary());
  TABSCursor c;
  c.TableName = "articles";
  c.Session = &session;
  TABSFieldDefs fields;
  fields.AddField("id", adtInteger);
  TABSFieldDef& rtf = fields.AddField("rtf", adtBlob);
  rtf.BlobCompressionAlgorithm = 1;
  rtf.BlobCompressionMode = 6;
  TABSLocalTableData& t = static_cast<TABSLocalTableData&>(local.CreateTableData(c));
  t.CreateTable(c, fields, TABSConstraintDefs(), TABSIndexDefs());
  t.AddCursor(c);
  TABSBuffer row(static_cast<size_t>(c.RecordBufferSize()), true);
  c.CurrentRecordBuffer = row.data();
  // An empty value, a short one and one of 300003 bytes, whose "end" would reveal a value cut off
  // at the tail.
  std::vector<std::string> values{"", "{\\rtf1 a}", std::string(300000, 'x') + "end"};
  for (size_t i = 0; i < values.size(); ++i) {
    InitBlankRecord(t.FieldDefs(), row.data());
    StoreLE<int32_t>(row.data() + t.FieldDefs().Item(0).BufferOffset, static_cast<int32_t>(i));
    ClearNullBit(row.data(), 0);
    // The last argument is true to open the stream for writing a value and false to read a stored
    // one.
    auto stream = t.OpenBlobStream(c, 1, true);
    stream->Write(values[i].data(), static_cast<int64_t>(values[i].size()));
    // Comes after InitBlankRecord, which resets the row, and before InsertRecord, so that the
    // record goes in with its BLOB field set.
    t.WriteBlobFromStream(c, 1, *stream);
    ASSERT_TRUE(t.InsertRecord(c));
  }
  c.BeforeFirst = true;
  size_t i = 0;
  while (t.GetRecord(c, grmNext) == grFound) {
    auto stream = t.OpenBlobStream(c, 1, false);
    // The size is that of the original value, not of its compressed form, so it fits the string to
    // be read.
    std::string back(static_cast<size_t>(stream->GetSize()), '\0');
    if (!back.empty()) stream->Read(back.data(), static_cast<int64_t>(back.size()));
    // Comparing inside EXPECT_TRUE keeps the long value out of the failure message.
    EXPECT_TRUE(back == values[i]) << i;
    EXPECT_EQ(IsNullBit(row.data(), 1), values[i].empty()) << "an empty value is stored as NULL";
    ++i;
  }
  // Without this check, a loop that ended early would pass unnoticed.
  EXPECT_EQ(i, values.size());
  t.RemoveCursor(c);
}

}  // namespace

namespace {

TEST_P(LocalTableSearchTest, RecordNumbersOfAFilteredCursorCountOnlyPassingRecords) {
  TStartsWith r(Field(1), 'r');
  cursor.FilterExpression = &r;
  // Number 2 counts passing records: roadenn is the fourth record of the table but the second that
  // starts with 'r'.
  table->SetRecNo(cursor, 2);
  ASSERT_EQ(table->GetRecord(cursor, grmCurrent), grFound);
  EXPECT_EQ(CurrentID(), 20) << "physical order: restr (30), roadenn (20)";
  EXPECT_EQ(table->GetRecNo(cursor), 2);
  cursor.IndexID = indexID;
  // The same number now means another record, because counting follows the active index.
  table->SetRecNo(cursor, 2);
  ASSERT_EQ(table->GetRecord(cursor, grmCurrent), grFound);
  EXPECT_EQ(CurrentID(), 30) << "index order: roadenn (20), restr (30)";
  EXPECT_EQ(table->GetRecNo(cursor), 2);
  table->SetRecNo(cursor, 99);
  ASSERT_EQ(table->GetRecord(cursor, grmCurrent), grFound);
  EXPECT_EQ(CurrentID(), 30) << "beyond the count: the last passing record";
}

}  // namespace
