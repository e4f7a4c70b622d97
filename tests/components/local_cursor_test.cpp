// Engine cursors over disk, in-memory and temporary tables: opening, walking,
// record numbers, key searches, ranges, locating, editing and BLOBs.
#include "engine/components/local_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "cursor_test_support.h"
#include "engine/core/database_data.h"
#include "engine/storage/table_lock_manager.h"
#include "test_util.h"

using namespace component_test;

namespace {

// A disk table of words in a fresh file, opened through one session.
class CursorTest : public ::testing::Test {
 protected:
  // The table has to be created before the cursor can open it, and both need the connected
  // session.
  void SetUp() override {
    CreateDatabaseFile(file);
    session = MakeSession(file);
    session->SetConnected(true);
    table = std::make_unique<TCursor>(*session, "words");
    table->Create();
    table->Open();
  }
  // The cursor refers to the session, so it goes first. Resetting an empty pointer does nothing,
  // so a test may already have dropped the cursor itself.
  void TearDown() override {
    table.reset();
    session.reset();
  }
  // A failed ASSERT here leaves Fill() alone; the calling test goes on with the rows inserted so
  // far.
  void Fill(const std::vector<std::pair<int32_t, std::string>>& rows) {
    for (const auto& [id, word] : rows) ASSERT_EQ(table->Insert(id, word), 0);
  }
  TABSLocalCursor& cursor() { return table->cursor; }

  TTempDir dir;
  std::string file = dir.File("db.abs");
  std::unique_ptr<TABSLocalSession> session;
  std::unique_ptr<TCursor> table;
};

TEST_F(CursorTest, AWalkMeetsEveryRecordInEitherDirectionAndInIndexOrder) {
  Fill({{3, "kod"}, {1, "urzh"}, {2, "bit"}});
  // Without an index the records come in the order they were inserted.
  EXPECT_EQ(table->Walk(true), (std::vector<int32_t>{3, 1, 2}));
  EXPECT_EQ(table->Walk(false), (std::vector<int32_t>{2, 1, 3}));
  cursor().SetCurrentIndex("by_id");
  EXPECT_EQ(table->Walk(true), (std::vector<int32_t>{1, 2, 3}));
  cursor().SetCurrentIndex("by_word");
  // Ascending by word the rows are bit (2), kod (3), urzh (1); walked backwards that gives 1, 3,
  // 2.
  EXPECT_EQ(table->Walk(false), (std::vector<int32_t>{1, 3, 2}));
  EXPECT_EQ(cursor().GetRecordCount(), 3);
}

TEST_F(CursorTest, RecordNumbersFollowTheCurrentOrder) {
  Fill({{3, "kod"}, {1, "urzh"}, {2, "bit"}});
  cursor().SetCurrentIndex("by_id");
  cursor().MoveToFirst();
  // MoveToFirst() stops before the first record, so there is no current record to number yet.
  EXPECT_EQ(cursor().GetRecNo(), -1);
  cursor().SetRecNo(2);
  // SetRecNo() moves the cursor; the record has to be fetched before the buffer shows its fields.
  ASSERT_EQ(cursor().GetRecord(grmCurrent), grFound);
  EXPECT_EQ(table->Int(kId), 2);
  EXPECT_EQ(cursor().GetRecNo(), 2);
  cursor().SetRecNo(99);
  ASSERT_EQ(cursor().GetRecord(grmCurrent), grFound);
  EXPECT_EQ(table->Int(kId), 3) << "a number past the end goes to the last record";
}

TEST_F(CursorTest, FindKeyPositionsOnTheFirstMatchAndKeepsThePositionOtherwise) {
  Fill({{5, "a"}, {7, "b"}, {7, "c"}, {9, "d"}});
  EXPECT_ABS_ERROR(table->FindId(7), 20258);  // no current index
  cursor().SetCurrentIndex("by_id");
  // Two rows have the key 7. The search must land on "b", so that the following grmNext still
  // meets "c".
  ASSERT_TRUE(table->FindId(7));
  EXPECT_EQ(table->Text(kWord), "b");
  ASSERT_EQ(cursor().GetRecord(grmNext), grFound);
  EXPECT_EQ(table->Text(kWord), "c");
  EXPECT_FALSE(table->FindId(8));
  // The current record is fetched again, so the check covers the position of the cursor and not
  // just what was left in the buffer.
  ASSERT_EQ(cursor().GetRecord(grmCurrent), grFound);
  EXPECT_EQ(table->Text(kWord), "c") << "a missing key leaves the cursor where it was";
}

TEST_F(CursorTest, RangesLimitTheWalkToTheirKeys) {
  Fill({{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}});
  cursor().SetCurrentIndex("by_id");
  uint8_t* low = cursor().AllocKeyBuffer();
  uint8_t* high = cursor().AllocKeyBuffer();
  // InitRecordBuffer() sets every field to null, after which id is filled in as the one column the
  // range compares.
  cursor().InitRecordBuffer(low, false);
  cursor().InitRecordBuffer(high, false);
  TABSVariant v;
  v.SetAsInteger(2);
  cursor().SetFieldVariant(v, kId, low);
  v.SetAsInteger(4);
  cursor().SetFieldVariant(v, kId, high);
  struct Case {
    bool lowInclusive, highInclusive;
    // With bounds 2 and 4, the inclusive flags decide whether each bound belongs to the range:
    // both give 2, 3, 4, and neither leaves 3.
    std::vector<int32_t> ids;
  } cases[] = {{true, true, {2, 3, 4}}, {false, true, {3, 4}}, {true, false, {2, 3}}, {false, false, {3}}};
  for (const Case& c : cases) {
    // Each call replaces the range before it without a ClearRange() between. The last two
    // arguments are the numbers of key columns used from the low and the high buffer.
    cursor().SetRange(low, high, c.lowInclusive, c.highInclusive, 1, 1);
    EXPECT_EQ(table->Walk(true), c.ids);
    EXPECT_EQ(table->Walk(false), std::vector<int32_t>(c.ids.rbegin(), c.ids.rend()));
    EXPECT_EQ(cursor().GetRecordCount(), static_cast<int64_t>(c.ids.size()));
  }
  cursor().ClearRange();
  EXPECT_EQ(cursor().GetRecordCount(), 5);
  cursor().FreeKeyBuffer(low);
  cursor().FreeKeyBuffer(high);
}

TEST_F(CursorTest, LocateFindsByFieldValuesWithCaseAndPartialOptions) {
  Fill({{1, "Bara"}, {2, "bara"}, {3, "baradozh"}});
  TABSVariant word;
  word.SetAsString("bara");
  struct Case {
    TABSLocateOptions options;
    // The flags are case-insensitive and partial. Ignoring case, "bara" matches "Bara" in row 1
    // first; a partial search that respects case skips it and stops at row 2, ahead of "baradozh".
    int32_t id;
  } cases[] = {{{false, false}, 2}, {{true, false}, 1}, {{false, true}, 2}};
  for (const Case& c : cases) {
    ASSERT_TRUE(cursor().LocateValue("word", c.options, word));
    EXPECT_EQ(table->Int(kId), c.id);
  }
  word.SetAsString("BARAD");
  TABSLocateOptions both{true, true};
  // "BARAD" needs both options: it differs from "baradozh" in case and covers just its beginning.
  ASSERT_TRUE(cursor().LocateValue("word", both, word));
  EXPECT_EQ(table->Int(kId), 3);
  word.SetAsString("none");
  EXPECT_FALSE(cursor().LocateValue("word", {}, word));
  // A search without a match leaves the record found before in the buffer.
  EXPECT_EQ(table->Int(kId), 3);
  EXPECT_ABS_ERROR(cursor().LocateValue("nofield", {}, word), 10305);
}

TEST_F(CursorTest, TextFiltersCombineWithTheIndexAndTheRange) {
  Fill({{1, "bit"}, {2, "Bara"}, {3, "baradozh"}, {4, "kod"}, {5, "bara"}});
  struct Case {
    std::string filter;
    bool caseInsensitive, partial;
    std::vector<int32_t> ids;
  } cases[] = {
      {"id > 2", false, false, {3, 4, 5}},
      {"word = 'bara'", false, false, {5}},
      {"word = 'bara'", true, false, {2, 5}},
      {"word = 'bara*'", false, true, {3, 5}},
      {"word = 'bara*'", true, true, {2, 3, 5}},
      {"id < 2 or id = 4", false, false, {1, 4}},
  };
  // With by_id current, the matching ids are expected in ascending order whatever the filter.
  cursor().SetCurrentIndex("by_id");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    cursor().SetFilter(c.filter, c.caseInsensitive, c.partial);
    EXPECT_EQ(table->Walk(true), c.ids);
    // The record count follows the filter too, not just the walk.
    EXPECT_EQ(cursor().GetRecordCount(), static_cast<int64_t>(c.ids.size()));
  }
  cursor().SetFilter("id >= 2", false, false);
  uint8_t* high = cursor().AllocKeyBuffer();
  cursor().InitRecordBuffer(high, false);
  TABSVariant v;
  v.SetAsInteger(4);
  cursor().SetFieldVariant(v, kId, high);
  // A null low buffer with 0 columns leaves the lower end open. The filter drops row 1 and the
  // range drops row 5, so the backward walk meets 4, 3, 2.
  cursor().SetRange(nullptr, high, true, true, 0, 1);
  EXPECT_EQ(table->Walk(false), (std::vector<int32_t>{4, 3, 2}));
  cursor().FreeKeyBuffer(high);
  cursor().ClearRange();
  cursor().ClearFilter();
  EXPECT_EQ(cursor().GetRecordCount(), 5);
  // The unfinished expression is refused when the filter is set, before any record is read.
  EXPECT_ABS_ERROR(cursor().SetFilter("id >", false, false), 30064);
}

TEST_F(CursorTest, AWalkGoesOnFromARecordAnotherCursorDeleted) {
  // The insertion order differs from the id order on purpose: 3 comes last here, so going on by
  // insertion order would not find 4 after it. The expected neighbours hold only if the walk goes
  // on by the index key.
  Fill({{5, "e"}, {1, "a"}, {4, "d"}, {2, "b"}, {3, "c"}});
  TCursor other(*session, "words");
  other.Open();
  other.cursor.SetCurrentIndex("by_id");
  struct Case {
    std::string filter;
    TABSGetRecordMode mode;
    int32_t next;
  } cases[] = {{"", grmNext, 4}, {"", grmPrior, 2}, {"id > 0", grmNext, 4}, {"id > 0", grmPrior, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter + (c.mode == grmNext ? " next" : " prior"));
    cursor().SetCurrentIndex("by_id");
    if (c.filter.empty())
      cursor().ClearFilter();
    else
      cursor().SetFilter(c.filter, false, false);
    // Both cursors stand on record 3 before one of them deletes it, so the other is left on a
    // record that no longer exists.
    ASSERT_TRUE(table->FindId(3));
    ASSERT_TRUE(other.FindId(3));
    ASSERT_EQ(other.cursor.Delete(), 0);
    // The move starts from the place the deleted key had: forward gives 4 and backward gives 2,
    // with or without a filter.
    ASSERT_EQ(cursor().GetRecord(c.mode), grFound);
    EXPECT_EQ(table->Int(kId), c.next);
    // Puts record 3 back, so the next round finds all five rows again.
    ASSERT_EQ(table->Insert(3, "c"), 0);
  }
}

TEST_F(CursorTest, EditPostAndDelete) {
  Fill({{1, "a"}, {2, "b"}});
  cursor().SetCurrentIndex("by_id");
  ASSERT_TRUE(table->FindId(2));
  ASSERT_EQ(cursor().Edit(), 0);
  table->SetText(kWord, "changed");
  // Post(false) stores an edited record; Post(true), as used by Insert(), adds a new one.
  ASSERT_EQ(cursor().Post(false), 0);
  // Searching again loads the record anew, so the text compared is not just what SetText() left in
  // the buffer.
  ASSERT_TRUE(table->FindId(2));
  EXPECT_EQ(table->Text(kWord), "changed");
  ASSERT_TRUE(table->FindId(1));
  ASSERT_EQ(cursor().Delete(), 0);
  EXPECT_EQ(table->Walk(), std::vector<int32_t>{2});
}

TEST_F(CursorTest, EditPostAndDeleteSeeWhatAnotherSessionChangedOrDeleted) {
  // Single-user: no record locks keep the other session out, so every
  // outcome can be reached from one process.
  table.reset();
  // The cursor is gone and the session disconnected before MultiUser changes; the new mode is in
  // place when it connects again.
  session->SetConnected(false);
  session->MultiUser = false;
  session->SetConnected(true);
  // The table is already in the file, so the new cursor opens it without creating it.
  table = std::make_unique<TCursor>(*session, "words");
  table->Open();
  auto otherSession = MakeSession(file, false);
  otherSession->SetConnected(true);
  TCursor other(*otherSession, "words");
  other.Open();
  other.cursor.SetCurrentIndex("by_id");
  cursor().SetCurrentIndex("by_id");
  enum Step { kEdit, kPost, kDelete };
  enum Change { kModify, kRemove };
  struct Case {
    Step step;
    Change change;
    int32_t status;
  } cases[] = {{kEdit, kModify, csUpdateModified}, {kEdit, kRemove, csUpdateDeleted},
               {kPost, kModify, csUpdateModified}, {kPost, kRemove, csUpdateDeleted},
               {kDelete, kModify, csDeleteModified}, {kDelete, kRemove, csDeleteDeleted}};
  int32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(id);
    // Each round works on a row of its own, so what the other session did in earlier rounds can't
    // affect the result.
    ++id;
    ASSERT_EQ(table->Insert(id, "a"), 0);
    ASSERT_TRUE(table->FindId(id));
    // For the post case the edit must begin before the other session's change. In the edit and
    // delete cases this cursor has just read the record by then.
    if (c.step == kPost) {
      ASSERT_EQ(cursor().Edit(), 0);
    }
    ASSERT_TRUE(other.FindId(id));
    if (c.change == kModify) {
      ASSERT_EQ(other.cursor.Edit(), 0);
      other.SetText(kWord, "theirs");
      ASSERT_EQ(other.cursor.Post(false), 0);
    } else {
      ASSERT_EQ(other.cursor.Delete(), 0);
    }
    table->SetText(kWord, "mine");
    // The step under test runs after the other session is done, on a record this cursor read
    // earlier, so the two versions differ or the record is gone.
    int32_t status = c.step == kEdit ? cursor().Edit() : c.step == kPost ? cursor().Post(false) : cursor().Delete();
    EXPECT_EQ(status, c.status);
    // The outcome is returned and also kept in the cursor, and the two have to agree.
    EXPECT_EQ(cursor().Status(), c.status);
  }
}

TEST_F(CursorTest, BlobsAreWrittenWithTheRecordAndReadBack) {
  std::string body(50000, 'x');
  // The letters repeat after 26 bytes (a, h, o, v, c and so on), so lost, shifted or swapped
  // pieces show up where a body of equal bytes could hide them.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i * 7 % 26);
  ASSERT_EQ(table->Insert(1, "long", body), 0);
  ASSERT_EQ(table->Insert(2, "short", "brief"), 0);
  ASSERT_EQ(table->Insert(3, "none"), 0);
  cursor().SetCurrentIndex("by_id");
  ASSERT_TRUE(table->FindId(1));
  EXPECT_EQ(table->Blob(kBody), body);
  ASSERT_TRUE(table->FindId(2));
  EXPECT_EQ(table->Blob(kBody), "brief");
  ASSERT_TRUE(table->FindId(3));
  EXPECT_EQ(table->Blob(kBody), "");
  // A read-only stream refuses to change the value.
  TABSLocalBLOBStream* stream = cursor().OpenBlob(false, false, true, bomRead, kBody);
  ASSERT_NE(stream, nullptr);
  EXPECT_ABS_ERROR(stream->Write("x", 1), 10115);
  EXPECT_ABS_ERROR(stream->SetSize(0), 10116);
  cursor().CloseBlob(kBody);
  // Two writers of one field are refused.
  ASSERT_EQ(cursor().Edit(), 0);
  // This writer is left open on purpose, so that the next call meets a field that is already being
  // written.
  ASSERT_NE(cursor().OpenBlob(false, true, false, bomWrite, kBody), nullptr);
  EXPECT_ABS_ERROR(cursor().OpenBlob(false, true, false, bomReadWrite, kBody), 10115);
  // The table has fields 0 to 2, so 7 names no field.
  EXPECT_ABS_ERROR(cursor().OpenBlob(false, true, false, bomRead, 7), 10110);
  cursor().Cancel(false);
  // Cancelling the edit closed the writer that was still open.
  EXPECT_EQ(cursor().OpenBlobCount(), 0);
  // The file is sound.
  table->Close();
  // The cursor and the session let go of the file before CheckFile() opens it through a database
  // object of its own.
  session->SetConnected(false);
  EXPECT_EQ(CheckFile(file), "");
}

TEST_F(CursorTest, WhatIsLeftHeldWhenATableOrFileClosesIsReported) {
  // A BLOB value written into a buffer that was never posted nor freed.
  table->cursor.InitRecordBuffer(table->buffer, true);
  table->SetBlob(kBody, "never posted");
  // The leftover BLOB is reported by an exception, yet the table ends up closed all the same, as
  // the next check shows.
  EXPECT_ABS_ERROR(cursor().CloseTable(), 20150);
  EXPECT_FALSE(cursor().IsOpen());
  // The failed close left the record buffer allocated. It is freed by hand, and the pointer is
  // cleared so that TCursor::Close() does not free it again.
  cursor().FreeRecordBuffer(table->buffer);
  table->buffer = nullptr;
  // A table lock a caller kept.
  table->Open();
  ASSERT_TRUE(cursor().LockTable(lkRead, 1, 0));
  // Dropping the cursor does not give up the lock. It is reported later, when the session
  // disconnects, and the session still ends up disconnected.
  table.reset();
  EXPECT_ABS_ERROR(session->SetConnected(false), 20201);
  EXPECT_FALSE(session->IsConnected());
}

TEST_F(CursorTest, InitRecordBufferNullsEveryFieldByWholeBitmapBytes) {
  table->Close();
  TABSFieldDefs fields;
  // Nine fields need two bytes of null bits, (9 + 7) / 8 = 2, with seven bits of the second byte
  // belonging to no field.
  for (int i = 0; i < 9; ++i) fields.AddField("f" + std::to_string(i), adtInteger);
  TCursor nine(*session, "nine");
  nine.cursor.CreateTable(fields, TABSIndexDefs(), TABSConstraintDefs());
  nine.Open();
  // The buffer is filled with a nonzero pattern first, so the zeros found later must come from
  // InitRecordBuffer().
  std::memset(nine.buffer, 0x5A, static_cast<size_t>(nine.cursor.RecordBufferSize()));
  nine.cursor.InitRecordBuffer(nine.buffer, false);
  EXPECT_EQ(nine.buffer[0], 0xFF);
  // All eight bits are set although just one of them stands for a field.
  EXPECT_EQ(nine.buffer[1], 0xFF);
  // The field data starts right after the two bitmap bytes, hence 2 as the first index.
  for (int32_t i = 2; i < nine.cursor.DataSize(); ++i) ASSERT_EQ(nine.buffer[i], 0) << i;
}

TEST_F(CursorTest, AliasesThatAreTakenGetNumbered) {
  cursor().SetProjection({"name", "name", "name"}, {"id", "word", "body"});
  ASSERT_EQ(cursor().VisibleFieldDefs.Count(), 3);
  EXPECT_EQ(cursor().VisibleFieldDefs.Item(0).Name, "name");
  EXPECT_EQ(cursor().VisibleFieldDefs.Item(1).Name, "name_1");
  EXPECT_EQ(cursor().VisibleFieldDefs.Item(2).Name, "name_2");
  // The alias changes the visible name alone; FieldNo still points to the source column.
  EXPECT_EQ(cursor().VisibleFieldDefs.Item(1).FieldNo, kWord);
  // Three refusals with codes of their own: lists of different length, an empty projection and an
  // unknown source field.
  EXPECT_ABS_ERROR(cursor().SetProjection({"a"}, {"id", "word"}), 10321);
  EXPECT_ABS_ERROR(cursor().SetProjection({}, {}), 10322);
  EXPECT_ABS_ERROR(cursor().SetProjection({"a"}, {"nofield"}), 10323);
}

TEST_F(CursorTest, RenamingATable) {
  table->Close();
  TCursor other(*session, "other");
  other.Create();
  struct Case {
    std::string from, to;
    int32_t error;
  } cases[] = {{"words", "words", 30452}, {"words", "OTHER", 30451}, {"missing", "x", 20134}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    TABSLocalCursor renamer(*session);
    renamer.TableName = c.from;
    EXPECT_ABS_ERROR(renamer.RenameTable(c.to), c.error);
  }
  TABSLocalCursor renamer(*session);
  renamer.TableName = "words";
  renamer.RenameTable("geriou");
  // A successful rename also updates the cursor's own TableName, so it can go on being used for
  // the table.
  EXPECT_EQ(renamer.TableName, "geriou");
  EXPECT_TRUE(session->TableExists("geriou"));
  EXPECT_FALSE(session->TableExists("words"));
}

TEST_F(CursorTest, DeletingAndEmptyingNeedExclusiveUse) {
  Fill({{1, "a"}, {2, "b"}});
  TABSLocalCursor deleter(*session);
  deleter.TableName = "words";
  EXPECT_ABS_ERROR(deleter.DeleteTable(), 20242);  // another cursor has the table open
  TCursor second(*session, "words");
  second.Open();
  // Emptying is refused while a second cursor has the table open; once that one closes, this
  // cursor can empty the table while having it open itself.
  EXPECT_ABS_ERROR(cursor().EmptyTable(), 20702);
  second.Close();
  cursor().EmptyTable();
  EXPECT_EQ(cursor().GetRecordCount(), 0);
  table->Close();
  // The same cursor that was refused above succeeds now that no other one has the table open.
  deleter.DeleteTable();
  EXPECT_FALSE(session->TableExists("words"));
  // A missing table is reported with a different code for deleting and for emptying.
  EXPECT_ABS_ERROR(deleter.DeleteTable(), 20132);
  EXPECT_ABS_ERROR(deleter.EmptyTable(), 20133);
}

TEST_F(CursorTest, AReadOnlySessionRefusesEveryWrite) {
  Fill({{1, "a"}});
  // The row was inserted while the session could still write. ReadOnly is then set between
  // disconnecting and connecting again.
  table->Close();
  session->SetConnected(false);
  session->ReadOnly = true;
  session->SetConnected(true);
  TCursor reader(*session, "words");
  reader.Open();
  reader.cursor.MoveToFirst();
  // The reader stands on a real record, so the refusals below come from the read-only session and
  // not from the lack of a current record.
  ASSERT_EQ(reader.cursor.GetRecord(grmNext), grFound);
  EXPECT_ABS_ERROR(reader.cursor.Edit(), 20701);
  EXPECT_ABS_ERROR(reader.cursor.Post(true), 20701);
  EXPECT_ABS_ERROR(reader.cursor.Delete(), 20701);
  EXPECT_ABS_ERROR(reader.cursor.EmptyTable(), 20701);
  TABSLocalCursor other(*session);
  other.TableName = "words";
  EXPECT_ABS_ERROR(other.DeleteTable(), 20701);
}

// In-memory and temporary tables through the same cursor.
class LocalTableCursorTest : public ::testing::TestWithParam<bool> {
 protected:
  // The test parameter is the kind of table: true for temporary, false for in-memory.
  bool Temporary() const { return GetParam(); }
};

TEST_P(LocalTableCursorTest, CreateWalkAndDropWithTheCursor) {
  TABSLocalSession session;
  session.DatabaseName = Temporary() ? "TEMP" : "MEMORY";
  session.SetConnected(true);
  std::string name = Temporary() ? "result_1" : "mem_words";
  {
    TCursor t(session, name);
    // The flags are set before Create(), because they decide where the table is made; exactly one
    // of them is true.
    t.cursor.TemporaryTable = Temporary();
    t.cursor.InMemory = !Temporary();
    t.Create();
    t.Open();
    for (int32_t id : {4, 2, 9}) ASSERT_EQ(t.Insert(id, "w" + std::to_string(id), "body"), 0);
    t.cursor.SetCurrentIndex("by_id");
    EXPECT_EQ(t.Walk(), (std::vector<int32_t>{2, 4, 9}));
    ASSERT_TRUE(t.FindId(4));
    EXPECT_EQ(t.Text(kWord), "w4");
    EXPECT_EQ(t.Blob(kBody), "body");
    if (Temporary()) {
      // A temporary table answers editing and deleting with status codes of its own instead of an
      // exception, so nothing is removed here.
      EXPECT_EQ(t.cursor.Edit(), csTemporaryUpdate);
      EXPECT_EQ(t.cursor.Delete(), csTemporaryDelete);
    } else {
      ASSERT_EQ(t.cursor.Delete(), 0);
      EXPECT_EQ(t.Walk(), (std::vector<int32_t>{2, 9}));
    }
  }
  // A temporary table goes with the cursor that made it; a memory table stays.
  TABSDatabaseData& db = session.DatabaseData();
  // The cursor left its scope above, so the table data should be found for the in-memory kind
  // alone.
  EXPECT_EQ(db.FindTableData(name) != nullptr, !Temporary());
  if (!Temporary()) {
    TABSLocalCursor dropper(session);
    // The new cursor needs the flag as well as the name to reach the in-memory table.
    dropper.InMemory = true;
    dropper.TableName = name;
    dropper.DeleteTable();
    EXPECT_EQ(db.FindTableData(name), nullptr);
  }
}

TEST_P(LocalTableCursorTest, AMissingTableIsReported) {
  TABSLocalSession session;
  // Both kinds use the same database name here; the two cursor flags alone tell them apart.
  session.DatabaseName = "MEMORY";
  session.SetConnected(true);
  TABSLocalCursor cursor(session);
  cursor.TemporaryTable = Temporary();
  cursor.InMemory = !Temporary();
  cursor.TableName = "nowhere";
  EXPECT_ABS_ERROR(cursor.OpenTable(), 10028);
  EXPECT_FALSE(cursor.IsOpen());
}

// Bool() runs each test with false and then true, and the lambda turns the value into a readable
// suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Kinds, LocalTableCursorTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Temporary" : "Memory"; });

}  // namespace
