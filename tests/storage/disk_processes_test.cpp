// Disk tables shared by real processes: each child process opens the file
// itself, so everything they agree on goes through the byte-range locks of
// the file and the pages on disk.
//
// Writers take the table's write lock (kind 4) around their changes and the
// commit; readers take nothing beyond the read lock every read takes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "engine/core/cursor.h"
#include "engine/core/index_manager.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/storage/database_checker.h"
#include "engine/storage/database_header.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_table_data.h"
#include "child_process.h"
#include "commit_trap.h"
#include "disk_table_fixture.h"
#include "test_util.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;



enum : int { kId = 0, kWord = 1, kBody = 2 };
const char* const kWords[] = {"bit", "dafar", "kod", "lavar", "meziant", "roaden", "urzh"};

// The values of a row follow from its id, so any process can check any row.
std::string WordOf(int32_t id) { return kWords[static_cast<uint32_t>(id) % std::size(kWords)]; }
std::string BodyOf(int32_t id, size_t largest) {
  std::string body(static_cast<size_t>((static_cast<uint32_t>(id) * 2654435761u) % largest), '\0');
  uint32_t x = static_cast<uint32_t>(id);
  for (char& c : body) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>("kenrouedad urzhiataer \\par "[(x >> 16) % 27]);
  }
  return body;
}

void PutRow(TOpenTable& t, int32_t id, size_t largestBody) {
  TABSDiskTableData& table = *t.data;
  uint8_t* buffer = t.buffer.data();
  const TABSFieldDefs& fields = table.FieldDefs();
  InitBlankRecord(fields, buffer);
  StoreLE<int32_t>(buffer + fields.Item(kId).BufferOffset, id);
  ClearNullBit(buffer, kId);
  std::string word = WordOf(id);
  std::memcpy(buffer + fields.Item(kWord).BufferOffset, word.c_str(), word.size() + 1);
  ClearNullBit(buffer, kWord);
  std::string body = BodyOf(id, largestBody);
  auto stream = table.OpenBlobStream(t.cursor, kBody, true);
  if (!body.empty()) stream->Write(body.data(), static_cast<int64_t>(body.size()));
  table.WriteBlobFromStream(t.cursor, kBody, *stream);
  if (!table.InsertRecord(t.cursor)) throw std::runtime_error("insert of id " + std::to_string(id) + " failed");
}

int32_t IdOf(TOpenTable& t) { return LoadLE<int32_t>(t.buffer.data() + t.data->FieldDefs().Item(kId).BufferOffset); }
std::string WordIn(TOpenTable& t) {
  return reinterpret_cast<const char*>(t.buffer.data() + t.data->FieldDefs().Item(kWord).BufferOffset);
}
std::string BodyIn(TOpenTable& t) {
  auto stream = t.data->OpenBlobStream(t.cursor, kBody, false);
  std::string body(static_cast<size_t>(stream->GetSize()), '\0');
  if (!body.empty() && stream->Read(body.data(), stream->GetSize()) != stream->GetSize())
    throw std::runtime_error("short BLOB read");
  return body;
}
// The problem with the row the cursor stands on ("" when it is sound).
std::string RowProblem(TOpenTable& t, size_t largestBody) {
  int32_t id = IdOf(t);
  if (WordIn(t) != WordOf(id)) return "id " + std::to_string(id) + " has the word '" + WordIn(t) + "'";
  if (BodyIn(t) != BodyOf(id, largestBody)) return "id " + std::to_string(id) + " has a damaged BLOB";
  return "";
}

// The ids met walking the table in the order of `indexID` (-1: physical).
std::vector<int32_t> WalkIds(TOpenTable& t, int32_t indexID) {
  std::vector<int32_t> ids;
  t.cursor.IndexID = indexID;
  t.cursor.PositionCache.Clear();
  t.cursor.BeforeFirst = true;
  t.cursor.AfterLast = false;
  while (t.data->GetRecord(t.cursor, grmNext) == grFound) ids.push_back(IdOf(t));
  t.cursor.IndexID = -1;
  return ids;
}

bool FindId(TOpenTable& t, int32_t id) {
  t.cursor.IndexID = t.data->IndexManager().IndexDefs().GetItem(0).ObjectID;
  TABSBuffer key(static_cast<size_t>(t.cursor.RecordBufferSize()), true);
  InitBlankRecord(t.data->FieldDefs(), key.data());
  StoreLE<int32_t>(key.data() + t.data->FieldDefs().Item(kId).BufferOffset, id);
  ClearNullBit(key.data(), kId);
  t.cursor.SearchKeyBuffer = key.data();
  t.cursor.SearchKeyColumnCount = 1;
  bool found = t.data->FindKey(t.cursor, ctEqual);
  t.cursor.SearchKeyBuffer = nullptr;
  t.cursor.IndexID = -1;
  return found;
}

// Changes made under the table's write lock and committed; with a trap
// (the file system `t` opened through), the commit is one the trap may stop.
template <typename Change>
void UnderWriteLock(TOpenTable& t, Change change, TCommitTrap* trap = nullptr, bool catchIt = false) {
  TABSDatabaseTableLockManager& locks = t.db.LockManager();
  if (!locks.LockTable(t.Slot(), lkWrite, false, 100, 900, t.data->LocksFile()))
    throw std::runtime_error("the write lock was refused");
  try {
    change();
    if (trap) trap->Arm(catchIt);
    t.data->CommitChanges(t.Slot(), false);
    if (trap) trap->Disarm();
  } catch (...) {
    t.data->RollbackChanges(t.Slot(), false);
    locks.UnlockTable(t.Slot(), lkWrite, false, t.data->LocksFile());
    throw;
  }
  locks.UnlockTable(t.Slot(), lkWrite, false, t.data->LocksFile());
}

class DiskProcessesTest : public ::testing::Test {
 protected:
  // A table "term": id (indexed when asked), word (indexed when asked) and
  // a BLOB body compressed with zlib.
  void CreateTable(bool withIndexes) {
    name = dir.File("shared.abs");
    TABSDiskDatabaseData(name).CreateDatabase({});
    TOpenTable t(name, "term");
    TABSFieldDefs fields;
    fields.AddField("id_term", adtInteger);
    fields.AddField("word", adtString, 20);
    TABSFieldDef& body = fields.AddField("body", adtBlob);
    body.BlobCompressionAlgorithm = 1;
    body.BlobCompressionMode = 1;
    TABSIndexDefs indexes;
    if (withIndexes) {
      TABSIndexDef& byId = indexes.AddCreated();
      byId.Name = "idx_id";
      byId.SetColumns({"id_term"}, {"ASC"}, {""});
      TABSIndexDef& byWord = indexes.AddCreated();
      byWord.Name = "idx_word";
      byWord.SetColumns({"word"}, {"ASC"}, {""});
    }
    TABSConstraintDefs constraints;
    static_cast<TABSDiskTableData&>(t.db.CreateTableData(t.cursor)).CreateTable(t.cursor, fields, constraints, indexes);
  }

  TTempDir dir;
  std::string name;
};

// --- many writers and readers at once ------------------------------------------------------

constexpr size_t kSmallBodies = 700;
constexpr int32_t kIdsPerProcess = 1000000;

// One process of the crowd: small committed batches of its own ids, and
// between them counts, walks and look-ups that must see every row it
// committed.  Says "committed n" at the end, or "FAIL ..." at the first
// thing it saw wrong.
class TCrowdWorker {
 public:
  TCrowdWorker(TProcess& self, const std::string& file, int worker)
      : self_(self), t_(file, "term"), worker_(worker), random_(static_cast<uint32_t>(worker) + 77) {
    t_.Open();
  }

  void Run(milliseconds duration) {
    for (auto end = steady_clock::now() + duration; steady_clock::now() < end;) {
      InsertBatch();
      bool sound = true;
      switch (random_() % 5) {
        case 0:
          sound = Walk();
          break;
        case 1:
        case 2:
          sound = Count();
          break;
        default:
          sound = LookUp();
      }
      if (!sound) return;
    }
    if (Count() && Walk()) self_.Say("committed " + std::to_string(mine_.size()));
  }

 private:
  void InsertBatch() {
    int32_t first = worker_ * kIdsPerProcess + static_cast<int32_t>(mine_.size());
    const int32_t batch = 1 + static_cast<int32_t>(random_() % 6);
    UnderWriteLock(t_, [&] {
      for (int32_t id = first; id < first + batch; ++id) PutRow(t_, id, kSmallBodies);
    });
    for (int32_t id = first; id < first + batch; ++id) mine_.push_back(id);
  }
  bool Count() {
    int64_t count = t_.data->GetRecordCount(t_.Slot());
    if (count < last_count_)
      return Fail("the count fell from " + std::to_string(last_count_) + " to " + std::to_string(count));
    if (count < static_cast<int64_t>(mine_.size())) return Fail("the count is below this worker's own rows");
    last_count_ = count;
    return true;
  }
  // Rows only come, so a walk meets at least what was counted before it,
  // and every row this worker committed.
  bool Walk() {
    int32_t index = random_() % 2 ? -1 : t_.data->IndexManager().IndexDefs().GetItem(0).ObjectID;
    std::vector<int32_t> walked = WalkIds(t_, index);
    if (static_cast<int64_t>(walked.size()) < last_count_)
      return Fail("a walk met " + std::to_string(walked.size()) + " rows after a count of " +
                  std::to_string(last_count_));
    if (index != -1 && !std::is_sorted(walked.begin(), walked.end())) return Fail("the id index walk is out of order");
    std::set<int32_t> seen;
    for (int32_t id : walked)
      if (!seen.insert(id).second) return Fail("id " + std::to_string(id) + " met twice in one walk");
    for (int32_t id : mine_)
      if (!seen.count(id)) return Fail("own committed id " + std::to_string(id) + " not met");
    return true;
  }
  bool LookUp() {
    int32_t probe = mine_[random_() % mine_.size()];
    if (!FindId(t_, probe)) return Fail("own id " + std::to_string(probe) + " not found through the index");
    if (IdOf(t_) != probe) return Fail("looking up " + std::to_string(probe) + " found " + std::to_string(IdOf(t_)));
    std::string problem = RowProblem(t_, kSmallBodies);
    return problem.empty() || Fail(problem);
  }
  bool Fail(const std::string& what) {
    self_.Say("FAIL worker " + std::to_string(worker_) + ": " + what);
    return false;
  }

  TProcess& self_;
  TOpenTable t_;
  int worker_;
  std::mt19937 random_;
  std::vector<int32_t> mine_;
  int64_t last_count_ = 0;
};

TEST_F(DiskProcessesTest, EightProcessesInsertingAndReadingLoseNoRow) {
  CreateTable(true);
  constexpr int kWorkers = 8;
  std::vector<std::unique_ptr<TProcess>> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.push_back(std::make_unique<TProcess>(
        [&, w](TProcess& self) { TCrowdWorker(self, name, w).Run(milliseconds(3000)); }));
  std::set<int32_t> expected;
  for (int w = 0; w < kWorkers; ++w) {
    std::vector<std::string> lines = workers[w]->Lines();
    EXPECT_EQ(workers[w]->Wait(), 0) << "worker " << w;
    ASSERT_EQ(lines.size(), 1u) << "worker " << w;
    ASSERT_EQ(lines[0].rfind("committed ", 0), 0u) << lines[0];
    int32_t committed = std::stoi(lines[0].substr(10));
    EXPECT_GT(committed, 0) << "worker " << w << " never got the write lock";
    for (int32_t i = 0; i < committed; ++i) expected.insert(w * kIdsPerProcess + i);
  }

  TOpenTable t(name, "term");
  EXPECT_FALSE(t.needRepair);
  t.Open();
  EXPECT_EQ(t.data->GetRecordCount(t.Slot()), static_cast<int64_t>(expected.size()));
  std::vector<int32_t> physical = WalkIds(t, -1);
  EXPECT_EQ(std::multiset<int32_t>(physical.begin(), physical.end()),
            std::multiset<int32_t>(expected.begin(), expected.end()));
  EXPECT_EQ(WalkIds(t, t.data->IndexManager().IndexDefs().GetItem(0).ObjectID),
            std::vector<int32_t>(expected.begin(), expected.end()));
  EXPECT_EQ(WalkIds(t, t.data->IndexManager().IndexDefs().GetItem(1).ObjectID).size(), expected.size());
  t.cursor.BeforeFirst = true;
  while (t.data->GetRecord(t.cursor, grmNext) == grFound) {
    std::string problem = RowProblem(t, kSmallBodies);
    ASSERT_EQ(problem, "");
  }
  EXPECT_NO_THROW(TABSDatabaseChecker(t.db).Check());
}

// --- a process killed in the middle of a commit ----------------------------------------------

constexpr size_t kCommitBodies = 3000;
constexpr int32_t kBatchRows = 300;  // a commit of some hundred pages

// The ids of a batch: 1 + batch * kBatchRows on (an all-zero slot never
// passes for a row).
int32_t FirstIdOf(int32_t batch) { return 1 + batch * kBatchRows; }
int32_t BatchOf(int32_t id) { return (id - 1) / kBatchRows; }

// Commits batch after batch, saying the number of every batch once its
// commit returned; from the third batch on, a commit is stopped by the trap
// at a random moment of it, says "caught" and holds until killed.
void CommitBatchesUntilCaught(TProcess& self, const std::string& file) {
  TCommitTrap trap(2718, [&] {
    self.Say("caught");
    self.Hold();
  });
  TOpenTable t(file, "term", true, trap);
  t.Open();
  for (int32_t batch = 0;; ++batch) {
    UnderWriteLock(
        t, [&] {
          for (int32_t id = FirstIdOf(batch); id < FirstIdOf(batch + 1); ++id) PutRow(t, id, kCommitBodies);
        },
        &trap, batch >= 2);
    self.Say(std::to_string(batch));
  }
}

// A file whose writer was killed inside a commit, and what was committed.
class InterruptedCommitTest : public DiskProcessesTest {
 protected:
  void SetUp() override {
    CreateTable(false);
    KillAWriterInsideACommit();
  }

  void KillAWriterInsideACommit() {
    TProcess writer([&](TProcess& self) { CommitBatchesUntilCaught(self, name); });
    // A commit the trap lets through (one that made fewer calls than the
    // previous one) only delays the catch; the bound is for a writer that
    // stopped answering, generous for a slow machine.
    bool caught = false;
    for (std::string line; !caught;) {
      ASSERT_TRUE(writer.Listen(line, milliseconds(120000))) << "the writer stopped";
      if (line == "caught") {
        caught = true;
      } else {
        ASSERT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;
        committed.insert(std::stoi(line));
        ASSERT_LT(committed.size(), 40u) << "the writer was never caught inside a commit";
      }
    }
    writer.Kill();
    writer.Wait();
    interrupted = *committed.rbegin() + 1;
  }

  std::set<int32_t> committed;  // batches
  int32_t interrupted = -1;     // the batch whose rows may be there or not
};

TEST_F(InterruptedCommitTest, TheNextOpenRollsTheCutShortCommitBack) {
  TOpenTable t(name, "term");
  EXPECT_FALSE(t.needRepair) << "the journal put the file right: nothing to repair";
  t.Open();
  std::map<int32_t, int> seen;
  int64_t rows = 0;
  t.cursor.BeforeFirst = true;
  while (t.data->GetRecord(t.cursor, grmNext) == grFound) {
    int32_t id = IdOf(t);
    ++rows;
    ++seen[id];
    ASSERT_TRUE(committed.count(BatchOf(id)) || BatchOf(id) == interrupted) << "id " << id << ", which no process wrote";
    ASSERT_EQ(RowProblem(t, kCommitBodies), "");
  }
  for (int32_t batch : committed)
    for (int32_t id = FirstIdOf(batch); id < FirstIdOf(batch + 1); ++id)
      ASSERT_EQ(seen[id], 1) << "committed id " << id;
  int32_t ofInterrupted = 0;
  for (int32_t id = FirstIdOf(interrupted); id < FirstIdOf(interrupted + 1); ++id) ofInterrupted += seen[id];
  EXPECT_EQ(ofInterrupted, 0) << "rows of the commit cut short before its journal was cleared";
  EXPECT_EQ(t.data->GetRecordCount(t.Slot()), rows);
  TABSDatabaseChecker checker(t.db);
  EXPECT_NO_THROW(checker.Check());
  EXPECT_NO_THROW(checker.CheckTables());
}

TEST_F(InterruptedCommitTest, TheFileTakesNewRowsAndIsSound) {
  TOpenTable t(name, "term");
  t.Open();
  const int32_t more = interrupted + 1;
  ASSERT_NO_THROW(UnderWriteLock(t, [&] {
    for (int32_t id = FirstIdOf(more); id < FirstIdOf(more + 1); ++id) PutRow(t, id, kCommitBodies);
  }));
  int32_t found = 0;
  t.cursor.BeforeFirst = true;
  while (t.data->GetRecord(t.cursor, grmNext) == grFound) {
    if (BatchOf(IdOf(t)) != more) continue;
    ++found;
    ASSERT_EQ(RowProblem(t, kCommitBodies), "");
  }
  EXPECT_EQ(found, kBatchRows);
  EXPECT_NO_THROW(TABSDatabaseChecker(t.db).Check()) << "the file is not sound";
}

// --- a killed process gives back its slot and its locks ------------------------------------------

struct THeldLock {
  const char* what;
  bool exclusive;          // the holder opens the table exclusively (kind 6)
  uint8_t holderKind;      // a further table lock the holder takes (lkOpen: none)
  bool recordLock;         // the holder locks the first record
  uint8_t otherKind;       // what another process then asks for
};

class KilledHolderTest : public DiskProcessesTest, public ::testing::WithParamInterface<THeldLock> {};

// A probe: connects, and tries on the table what the holder keeps from
// others (for a record lock, on `record`).  Says its slot and "granted" or
// "refused".
void Probe(TProcess& self, const std::string& file, const THeldLock& held, TABSLockedRecordID record) {
  TABSDiskDatabaseData db(file);
  TABSDatabaseOpenOptions options;
  bool repair;
  db.OpenDatabase(options, repair);
  int32_t slot = db.ConnectSession(true);
  TABSTableLocksFile locks(db.DiskPageManager());
  locks.Open(db.FindTable("term").LocksFirstPageNo);
  bool granted = held.recordLock ? db.LockManager().LockRecord(slot, locks, 10, 3, record)
                                 : db.LockManager().LockTable(slot, held.otherKind, false, 20, 3, locks);
  self.Say(std::to_string(slot) + (granted ? " granted" : " refused"));
  if (granted) {
    held.recordLock ? db.LockManager().UnlockRecord(slot, locks, record)
                    : db.LockManager().UnlockTable(slot, held.otherKind, false, locks);
  }
  db.DisconnectSession(slot);
}

TEST_P(KilledHolderTest, TheSlotAndTheLocksGoToTheNextProcess) {
  const THeldLock held = GetParam();
  CreateTable(false);
  {
    TOpenTable t(name, "term");
    t.Open();
    UnderWriteLock(t, [&] { PutRow(t, 1, 10); });
  }
  TProcess holder([&](TProcess& self) {
    TOpenTable t(name, "term");
    t.cursor.Exclusive = held.exclusive;
    t.Open();
    if (held.holderKind != lkOpen &&
        !t.db.LockManager().LockTable(t.Slot(), held.holderKind, false, 20, 3, t.data->LocksFile()))
      return self.Say("could not lock");
    t.cursor.BeforeFirst = true;
    if (t.data->GetRecord(t.cursor, grmNext) != grFound) return self.Say("no record");
    TABSLockedRecordID record{t.cursor.RecordID.PageNo, t.cursor.RecordID.Slot};
    if (held.recordLock && !t.db.LockManager().LockRecord(t.Slot(), t.data->LocksFile(), 10, 3, record))
      return self.Say("could not lock the record");
    self.Say(std::to_string(t.Slot()) + " " + std::to_string(record.PageNo) + " " + std::to_string(record.Slot));
    self.Hold();
  });
  std::string said;
  ASSERT_TRUE(holder.Listen(said));
  int slot = -1, page = -1, recordSlot = -1;
  ASSERT_EQ(std::sscanf(said.c_str(), "%d %d %d", &slot, &page, &recordSlot), 3) << said;
  ASSERT_EQ(slot, 0);
  const TABSLockedRecordID record{page, static_cast<uint16_t>(recordSlot)};
  {
    TProcess before([&](TProcess& self) { Probe(self, name, held, record); });
    EXPECT_EQ(before.Lines(), std::vector<std::string>{"1 refused"}) << "while the holder lives";
  }
  holder.Kill();
  holder.Wait();
  TProcess after([&](TProcess& self) { Probe(self, name, held, record); });
  EXPECT_EQ(after.Lines(), std::vector<std::string>{"0 granted"});
}

INSTANTIATE_TEST_SUITE_P(
    Holders, KilledHolderTest,
    ::testing::Values(THeldLock{"WriteLock", false, lkWrite, false, lkRead},
                      THeldLock{"ExclusiveOpen", true, lkOpen, false, lkOpen},
                      THeldLock{"OpenAndRecordLock", false, lkOpen, true, lkOpen}),
    [](const ::testing::TestParamInfo<THeldLock>& info) { return std::string(info.param.what); });

}  // namespace
