// Tables in a database file: created, filled, reopened, read in physical and
// index order, searched, counted by record numbers, and seen by a second
// handle on the file.
#include <cstring>

#include "engine/core/cursor.h"
#include "engine/core/index_manager.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/storage/database_checker.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_record_manager.h"
#include "engine/storage/disk_table_data.h"
#include "engine/storage/table_lock_manager.h"
#include "disk_table_fixture.h"
#include "test_util.h"

namespace {



class DiskTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = dir.File("dic.abs");
    TABSDiskDatabaseData(name).CreateDatabase({});
    TOpenTable t(name, "term");
    TABSFieldDefs fields;
    fields.AddField("id_term", adtInteger);
    fields.AddField("token", adtString, 30);
    TABSIndexDefs indexes;
    TABSIndexDef& byId = indexes.AddCreated();
    byId.Name = "idx_term_id";
    byId.SetColumns({"id_term"}, {"ASC"}, {""});
    TABSConstraintDefs constraints;
    TABSDiskTableData& table = static_cast<TABSDiskTableData&>(t.db.CreateTableData(t.cursor));
    table.CreateTable(t.cursor, fields, constraints, indexes);
    t.Open();
    // Ids in a scrambled order: 1000 records over several record pages.
    for (int32_t i = 0; i < kRecords; ++i) {
      int32_t id = (i * 7919) % kRecords + 1;
      InitBlankRecord(table.FieldDefs(), t.buffer.data());
      StoreLE<int32_t>(t.buffer.data() + table.FieldDefs().Item(0).BufferOffset, id);
      ClearNullBit(t.buffer.data(), 0);
      std::string token = "word" + std::to_string(id);
      std::memcpy(t.buffer.data() + table.FieldDefs().Item(1).BufferOffset, token.c_str(), token.size() + 1);
      ClearNullBit(t.buffer.data(), 1);
      ASSERT_TRUE(table.InsertRecord(t.cursor));
    }
    table.CommitChanges(t.session->SessionID(), false);
  }

  // Another handle on the file deletes the first record and commits.
  void DeleteTheFirstRecordThroughAnotherHandle() {
    TOpenTable writer(name, "term");
    TABSDiskTableData& table = writer.Open();
    writer.cursor.BeforeFirst = true;
    ASSERT_EQ(table.GetRecord(writer.cursor, grmNext), grFound);
    ASSERT_TRUE(table.DeleteRecord(writer.cursor));
    table.CommitChanges(writer.session->SessionID(), false);
  }

  static constexpr int32_t kRecords = 1000;
  TTempDir dir;
  std::string name;
};

TEST_F(DiskTableTest, RecordsSurviveReopeningAndComeBackInBothOrders) {
  TOpenTable t(name, "TERM");
  TABSDiskTableData& table = t.Open();
  EXPECT_EQ(table.GetRecordCount(t.session->SessionID()), kRecords);
  std::vector<int32_t> physical, indexed;
  t.cursor.BeforeFirst = true;
  while (table.GetRecord(t.cursor, grmNext) == grFound) physical.push_back(t.Int(0));
  ASSERT_EQ(physical.size(), static_cast<size_t>(kRecords));
  EXPECT_EQ(physical[0], 1);
  EXPECT_EQ(physical[1], 7919 % kRecords + 1);
  EXPECT_EQ(t.Text(1), "word" + std::to_string(physical.back()));
  t.cursor.IndexID = table.IndexManager().IndexDefs().GetItem(0).ObjectID;
  t.cursor.BeforeFirst = true;
  while (table.GetRecord(t.cursor, grmNext) == grFound) indexed.push_back(t.Int(0));
  ASSERT_EQ(indexed.size(), static_cast<size_t>(kRecords));
  for (int32_t i = 0; i < kRecords; ++i) ASSERT_EQ(indexed[i], i + 1);
}

// A walk of the records page by page gives what single steps give, from
// either end or from a position (a deleted record's too), past a page whose
// records all went, and stops where its visitor says.
TEST_F(DiskTableTest, AWalkOfTheRecordsGivesWhatSingleStepsGive) {
  TOpenTable t(name, "term", false);
  TABSDiskTableData& table = t.Open();
  TABSDiskRecordManager& records = table.DiskRecords();
  const int32_t session = t.Slot();
  const int32_t perPage = records.RecordsPerPage();
  // The whole second page goes, and every third record elsewhere.
  TABSRecordID deleted;
  int32_t deletions = 0;
  t.cursor.BeforeFirst = true;
  for (int32_t i = 0; table.GetRecord(t.cursor, grmNext) == grFound; ++i) {
    if ((i >= perPage && i < 2 * perPage) || i % 3 == 1) {
      ASSERT_TRUE(table.DeleteRecord(t.cursor));
      if (i <= kRecords / 2) deleted = t.cursor.RecordID;  // one in the middle
      ++deletions;
    }
  }
  struct TStart {
    const char* Name;
    bool FromEnd;
    TABSRecordID At;
  };
  TABSBuffer buffer(static_cast<size_t>(t.cursor.RecordBufferSize()), true);
  auto steps = [&](TABSRecordRequest request) {
    std::vector<std::pair<TABSRecordID, int32_t>> found;
    for (;;) {
      records.GetRecord(session, request);
      if (request.Result != grFound) break;
      found.emplace_back(request.RecordID, LoadLE<int32_t>(buffer.data() + table.FieldDefs().Item(0).BufferOffset));
      request.GoToFirst = request.GoToLast = false;
    }
    return found;
  };
  std::vector<std::pair<TABSRecordID, int32_t>> forward = steps({grmNext, -1, {}, buffer.data(), true});
  ASSERT_EQ(forward.size(), static_cast<size_t>(kRecords - deletions));
  const TStart starts[] = {{"an end", true, {}}, {"a record", false, forward[forward.size() / 2].first},
                           {"a deleted record", false, deleted}};
  for (const TStart& start : starts) {
    for (TABSGetRecordMode mode : {grmNext, grmPrior}) {
      SCOPED_TRACE(std::string(start.Name) + (mode == grmNext ? " forward" : " backward"));
      TABSRecordRequest request{mode, -1, start.At, buffer.data(), start.FromEnd && mode == grmNext,
                                start.FromEnd && mode == grmPrior};
      const std::vector<std::pair<TABSRecordID, int32_t>> expected = steps(request);
      ASSERT_GE(expected.size(), 100u);
      std::vector<std::pair<TABSRecordID, int32_t>> walked;
      records.WalkRecords(session, request, [&](TABSRecordID id) {
        walked.emplace_back(id, LoadLE<int32_t>(buffer.data() + table.FieldDefs().Item(0).BufferOffset));
        return true;
      });
      EXPECT_EQ(walked, expected);
      EXPECT_EQ(request.Result, mode == grmNext ? grEnd : grBeginning);
      // A visitor that has seen enough stops the walk on its record.
      request = TABSRecordRequest{mode, -1, start.At, buffer.data(), start.FromEnd && mode == grmNext,
                                  start.FromEnd && mode == grmPrior};
      int visits = 0;
      records.WalkRecords(session, request, [&](TABSRecordID) { return ++visits < 90; });
      EXPECT_EQ(visits, 90);
      EXPECT_EQ(request.Result, grFound);
      EXPECT_EQ(request.RecordID, expected[89].first);
    }
  }
  // A visitor that deletes records as it goes (the last of a page too, which
  // takes the page away): the walk finds its way on from each and meets
  // every other record.
  std::vector<std::pair<TABSRecordID, int32_t>> seen;
  TABSRecordRequest request{grmNext, -1, {}, buffer.data(), true};
  records.WalkRecords(session, request, [&](TABSRecordID id) {
    seen.emplace_back(id, LoadLE<int32_t>(buffer.data() + table.FieldDefs().Item(0).BufferOffset));
    if (seen.size() % 7 == 0 || seen.size() <= static_cast<size_t>(perPage)) {
      EXPECT_TRUE(records.DeleteRecord(session, id));
    }
    return true;
  });
  EXPECT_EQ(seen, forward);
  EXPECT_EQ(steps({grmNext, -1, {}, buffer.data(), true}).size(),
            forward.size() - forward.size() / 7 - static_cast<size_t>(perPage) + static_cast<size_t>(perPage) / 7);
  table.RollbackChanges(session, false);
}

TEST_F(DiskTableTest, KeySearchAndRecordNumbers) {
  TOpenTable t(name, "term");
  TABSDiskTableData& table = t.Open();
  t.cursor.IndexID = table.IndexManager().IndexDefs().GetItem(0).ObjectID;
  TABSBuffer key(static_cast<size_t>(t.cursor.RecordBufferSize()), true);
  InitBlankRecord(table.FieldDefs(), key.data());
  StoreLE<int32_t>(key.data() + table.FieldDefs().Item(0).BufferOffset, 777);
  ClearNullBit(key.data(), 0);
  t.cursor.SearchKeyBuffer = key.data();
  t.cursor.SearchKeyColumnCount = 1;
  ASSERT_TRUE(table.FindKey(t.cursor, ctEqual));
  EXPECT_EQ(t.Text(1), "word777");
  // Physical numbers: the first record of the second page comes after all
  // of the first page.
  TABSDiskRecordManager& records = table.DiskRecords();
  int32_t perPage = records.RecordsPerPage();
  ASSERT_LT(perPage, kRecords);
  t.cursor.IndexID = -1;
  table.SetPhysicalRecNo(t.cursor, perPage + 1);
  EXPECT_EQ(t.cursor.RecordID.Slot, 0);
  EXPECT_EQ(table.GetPhysicalRecNo(t.cursor), perPage + 1);
  EXPECT_EQ(table.GetRecNo(t.cursor), perPage + 1);
}

TEST_F(DiskTableTest, ChangesOfOneHandleAreSeenThroughAnother) {
  TOpenTable reader(name, "term");
  TABSDiskTableData& seen = reader.Open();
  EXPECT_EQ(seen.GetRecordCount(reader.session->SessionID()), kRecords);
  ASSERT_NO_FATAL_FAILURE(DeleteTheFirstRecordThroughAnotherHandle());
  EXPECT_EQ(seen.GetRecordCount(reader.session->SessionID()), kRecords - 1);
  reader.cursor.BeforeFirst = true;
  ASSERT_EQ(seen.GetRecord(reader.cursor, grmNext), grFound);
  EXPECT_NE(reader.Int(0), 1) << "the deleted record was read from a stale cached page";
}

// A handle that opened the table before another committed a change must see
// the change in its very first operation (what it read at open is stale).
TEST_F(DiskTableTest, TheFirstReadAfterOpeningSeesLaterCommits) {
  TOpenTable reader(name, "term");
  TABSDiskTableData& seen = reader.Open();
  ASSERT_NO_FATAL_FAILURE(DeleteTheFirstRecordThroughAnotherHandle());
  EXPECT_EQ(seen.GetRecordCount(reader.session->SessionID()), kRecords - 1);
}

// A read lock kept across operations (as a query keeps it for a statement):
// the reader's operations inside it cost no lock of their own and see one
// unchanging table; no other handle can commit until it goes; afterwards the
// reader sees what was committed.
TEST_F(DiskTableTest, AHeldReadLockKeepsWritersOutUntilReleased) {
  TOpenTable reader(name, "term");
  TABSDiskTableData& seen = reader.Open();
  const int32_t slot = reader.Slot();
  ASSERT_TRUE(seen.LockTable(slot, lkRead, 10, 20));
  TOpenTable writer(name, "term");
  TABSDiskTableData& table = writer.Open();
  EXPECT_FALSE(writer.db.LockManager().LockTable(writer.Slot(), lkWrite, false, 10, 3, table.LocksFile()));
  int scanned = 0;
  reader.cursor.BeforeFirst = true;
  while (seen.GetRecord(reader.cursor, grmNext) == grFound) ++scanned;
  EXPECT_EQ(scanned, kRecords);
  EXPECT_EQ(seen.GetRecordCount(slot), kRecords);
  ASSERT_TRUE(seen.UnlockTable(slot, lkRead));
  EXPECT_TRUE(reader.db.LockManager().Entries(slot).size() == 1) << "only the open lock is left";

  ASSERT_TRUE(writer.db.LockManager().LockTable(writer.Slot(), lkWrite, false, 10, 3, table.LocksFile()));
  writer.cursor.BeforeFirst = true;
  ASSERT_EQ(table.GetRecord(writer.cursor, grmNext), grFound);
  ASSERT_TRUE(table.DeleteRecord(writer.cursor));
  table.CommitChanges(writer.Slot(), false);
  ASSERT_TRUE(writer.db.LockManager().UnlockTable(writer.Slot(), lkWrite, false, table.LocksFile()));

  ASSERT_TRUE(seen.LockTable(slot, lkRead, 10, 20));
  EXPECT_EQ(seen.GetRecordCount(slot), kRecords - 1);
  ASSERT_TRUE(seen.UnlockTable(slot, lkRead));
}

TEST_F(DiskTableTest, TheCheckerFindsTheTableSound) {
  TABSDiskDatabaseData db(name);
  TABSDatabaseOpenOptions options;
  options.ReadOnly = true;
  bool repair;
  db.OpenDatabase(options, repair);
  TABSDatabaseSummary summary = TABSDatabaseChecker(db).Check();
  EXPECT_GT(summary.PagesByType[ptTableRecord], 1);
  EXPECT_GT(summary.PagesByType[ptTableIndex], 0);
  EXPECT_EQ(db.TableNames(), std::vector<std::string>{"term"});
}

TEST_F(DiskTableTest, AnUnknownTableIsRefused) {
  TOpenTable t(name, "nothing");
  EXPECT_ABS_ERROR(t.Open(), 30396);
  t.data = nullptr;
}

}  // namespace

namespace {

class DiskBlobTableTest : public ::testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override {
    name = dir.File("blobs.abs");
    TABSDiskDatabaseData(name).CreateDatabase({});
    TOpenTable t(name, "term");
    TABSFieldDefs fields;
    fields.AddField("id_term", adtInteger);
    TABSFieldDef& rtf = fields.AddField("rtf", adtBlob);
    rtf.BlobCompressionAlgorithm = GetParam();
    rtf.BlobCompressionMode = GetParam() == 0 ? 0 : 6;
    TABSIndexDefs indexes;
    TABSConstraintDefs constraints;
    static_cast<TABSDiskTableData&>(t.db.CreateTableData(t.cursor)).CreateTable(t.cursor, fields, constraints, indexes);
  }
  static std::string Value(size_t size, uint32_t seed, bool text) {
    std::string v(size, ' ');
    uint32_t x = seed * 2654435761u + 1;
    const char* words[] = {"urzhiataer ", "meziant ", "roadenn ", "{\\b restr} ", "kenrouedad\\par "};
    for (size_t i = 0; i < size;) {
      x = x * 1103515245u + 12345u;
      if (text) {
        const char* w = words[(x >> 16) % 5];
        for (; *w && i < size; ++w) v[i++] = *w;
      } else {
        v[i++] = static_cast<char>(x >> 24);
      }
    }
    return v;
  }
  TTempDir dir;
  std::string name;
};

TEST_P(DiskBlobTableTest, ValuesOfEverySizeRoundTripAndGoWithTheirRecords) {
  const std::vector<std::pair<size_t, bool>> values = {
      {0, true}, {1, true}, {3000, true}, {5000, false}, {4031, false}, {4032, false}, {300000, true}, {250000, false}};
  int32_t lastUsedBefore;
  {
    TOpenTable t(name, "term");
    TABSDiskTableData& table = t.Open();
    lastUsedBefore = t.db.DiskPageManager().Header().LastUsedPageNo;
    for (size_t i = 0; i < values.size(); ++i) {
      InitBlankRecord(table.FieldDefs(), t.buffer.data());
      StoreLE<int32_t>(t.buffer.data() + table.FieldDefs().Item(0).BufferOffset, static_cast<int32_t>(i));
      ClearNullBit(t.buffer.data(), 0);
      std::string v = Value(values[i].first, static_cast<uint32_t>(i), values[i].second);
      auto stream = table.OpenBlobStream(t.cursor, 1, true);
      stream->Write(v.data(), static_cast<int64_t>(v.size()));
      table.WriteBlobFromStream(t.cursor, 1, *stream);
      ASSERT_TRUE(table.InsertRecord(t.cursor));
    }
    table.CommitChanges(t.session->SessionID(), false);
  }
  {
    TOpenTable t(name, "term");
    TABSDiskTableData& table = t.Open();
    t.cursor.BeforeFirst = true;
    size_t count = 0;
    while (table.GetRecord(t.cursor, grmNext) == grFound) {
      size_t i = static_cast<size_t>(t.Int(0));
      ASSERT_LT(i, values.size());
      std::string expected = Value(values[i].first, static_cast<uint32_t>(i), values[i].second);
      auto stream = table.OpenBlobStream(t.cursor, 1, false);
      std::string back(static_cast<size_t>(stream->GetSize()), '\0');
      if (!back.empty()) {
        ASSERT_EQ(stream->Read(back.data(), static_cast<int64_t>(back.size())), stream->GetSize());
      }
      EXPECT_TRUE(back == expected) << "value " << i << " of " << expected.size() << " bytes";
      EXPECT_EQ(IsNullBit(t.buffer.data(), 1), expected.empty());
      ++count;
    }
    EXPECT_EQ(count, values.size());
    // Deleting every record gives every BLOB page back.
    t.cursor.BeforeFirst = true;
    while (table.GetRecord(t.cursor, grmNext) == grFound) ASSERT_TRUE(table.DeleteRecord(t.cursor));
    table.CommitChanges(t.session->SessionID(), false);
    EXPECT_EQ(table.GetRecordCount(t.session->SessionID()), 0);
    EXPECT_LE(t.db.DiskPageManager().Header().LastUsedPageNo, lastUsedBefore + 1);
  }
  TABSDiskDatabaseData db(name);
  TABSDatabaseOpenOptions options;
  options.ReadOnly = true;
  bool repair;
  db.OpenDatabase(options, repair);
  EXPECT_NO_THROW(TABSDatabaseChecker(db).Check());
}

INSTANTIATE_TEST_SUITE_P(EveryCode, DiskBlobTableTest, ::testing::Values(uint8_t{0}, uint8_t{1}, uint8_t{2}));

}  // namespace

namespace {

TEST_F(DiskTableTest, RepairModeRebuildsALostRecordPageIndex) {
  {
    TOpenTable t(name, "term");
    TABSDiskTableData& table = t.Open();
    // The index forgets every page, as an interrupted commit could leave it.
    table.DiskRecords().PageIndex().EmptyTree(t.session->SessionID());
    table.CommitChanges(t.session->SessionID(), false);
  }
  {
    TOpenTable t(name, "term");
    TABSDiskTableData& table = t.Open();
    t.cursor.BeforeFirst = true;
    EXPECT_EQ(table.GetRecord(t.cursor, grmNext), grEnd) << "records were found without the index";
  }
  TOpenTable t(name, "term");
  t.db.RepairMode = true;
  TABSDiskTableData& table = t.Open();
  EXPECT_EQ(table.GetRecordCount(t.session->SessionID()), kRecords);
  int count = 0;
  t.cursor.BeforeFirst = true;
  while (table.GetRecord(t.cursor, grmNext) == grFound) ++count;
  EXPECT_EQ(count, kRecords);
}

TEST_F(DiskTableTest, RenamingMovesTheTableToItsNewName) {
  {
    TABSDiskDatabaseData db(name);
    TABSDatabaseOpenOptions options;
    bool repair;
    db.OpenDatabase(options, repair);
    TSession session(db.ConnectSession(true));
    TABSCursor cursor;
    cursor.TableName = "term";
    cursor.Session = &session;
    TABSTableData& table = db.GetTableData(cursor);
    table.RenameTable("terms");
    db.DisconnectSession(session.SessionID());
  }
  TOpenTable renamed(name, "terms");
  EXPECT_EQ(renamed.Open().GetRecordCount(renamed.session->SessionID()), kRecords);
  TOpenTable old(name, "term");
  EXPECT_ABS_ERROR(old.Open(), 30396);
  old.data = nullptr;
}

}  // namespace
