// The repair of a file another program left in the middle of a commit
// (State 1, no journal): it keeps the rows that are whole, rebuilds every
// index of every table, writes State 2, says what it dropped, and never
// works beside writers.
#include "engine/storage/database_repair.h"

#include <filesystem>

#include "engine/core/index_manager.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/disk_blob_manager.h"
#include "row_workload.h"
#include "test_util.h"
#include "writer_processes.h"

namespace {

using namespace workload;

constexpr int64_t kPageAreaOffset = 380;
constexpr int64_t kPageSize = 4096;

// Rewrites bytes of the file in place, as another program's writes would.
void Overwrite(const std::string& file, int64_t offset, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> content = ReadWholeFile(file);
  ASSERT_LE(offset + static_cast<int64_t>(bytes.size()), static_cast<int64_t>(content.size()));
  std::copy(bytes.begin(), bytes.end(), content.begin() + offset);
  WriteWholeFile(file, content);
}

class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = dir.File("repair.abs");
    CreateTermFile(name);
    TCommit all;
    for (int32_t id = 1; id <= 60; ++id) all.inserts.push_back(id);
    TTermTable t(name, TABSFileSystem::Native(), {});
    RunCommit(t, all, 1);
    Apply(all, 1, model);
  }
  // The file as another program's interrupted commit leaves it.
  void MarkInterrupted() {
    std::filesystem::remove(TABSCommitJournal::FileNameFor(name));
    Overwrite(name, 42, {kStateCommitting});
  }
  TTempDir dir;
  std::string name;
  TModel model;
};

TEST_F(RepairTest, ASoundFileIsCheckedAndOnlyItsMarkGoes) {
  MarkInterrupted();
  TTermTable t(name, TABSFileSystem::Native(), {});
  ASSERT_TRUE(t.NeedRepair());
  TABSRepairReport report = RepairDatabase(t.Database());
  ASSERT_EQ(report.Tables.size(), 1u);
  EXPECT_TRUE(report.Tables[0].Outcome.Checked);
  EXPECT_FALSE(report.Tables[0].Outcome.Rebuilt);
  EXPECT_EQ(report.Tables[0].Outcome.RowsKept, 60);
  EXPECT_EQ(report.RowsDropped(), 0);
  EXPECT_TRUE(report.MarkCleared);
  EXPECT_EQ(ReadWholeFile(name)[42], kStateConsistent) << "the checks passed, and State 2 is written all the same";
  EXPECT_EQ(t.Mismatch(model), "");
}

TEST_F(RepairTest, OnlyWholeRowsAreKeptAndEveryIndexIsRebuilt) {
  int32_t broken = -1;
  int32_t lostInIndex[] = {7, 8, 9};
  int64_t brokenPage = -1;
  {
    TTermTable t(name, TABSFileSystem::Native(), {});
    // A row whose BLOB lies in pages of its own, which the cut-short
    // commit never wrote.
    for (int32_t id = 1; id <= 60 && broken < 0; ++id)
      if (BodyOf(id, 1).size() > 5000) broken = id;
    ASSERT_GT(broken, 0);
    ASSERT_TRUE(t.Find(broken));
    TABSBlobReference reference = TABSDiskBlobManager::ReferenceOf(t.Data().FieldDefs().Item(kBody), t.Buffer());
    ASSERT_EQ(reference.ID, kLargeBlobID);
    brokenPage = reference.PageNo;
    // Rows the word index lost.
    if (!t.LockForWriting()) FAIL();
    for (int32_t id : lostInIndex) {
      ASSERT_TRUE(t.Find(id));
      TABSIndex& byWord = t.Data().IndexManager().Index(t.Data().IndexManager().IndexDefs().GetItem(1).ObjectID);
      byWord.DeleteKey(TABSRecordChange(t.Slot(), t.RecordID(), t.Buffer()));
    }
    t.Commit();
    t.Unlock();
    EXPECT_NE(t.Mismatch(model), "") << "the damage shows";
  }
  Overwrite(name, kPageAreaOffset + brokenPage * kPageSize, std::vector<uint8_t>(kPageSize, 0));
  MarkInterrupted();

  {
    TTermTable t(name, TABSFileSystem::Native(), {});
    ASSERT_TRUE(t.NeedRepair());
    TABSRepairReport report = RepairDatabase(t.Database());
    ASSERT_EQ(report.Tables.size(), 1u);
    EXPECT_EQ(report.Tables[0].Table, "term");
    EXPECT_TRUE(report.Tables[0].Outcome.Rebuilt);
    EXPECT_EQ(report.Tables[0].Outcome.RowsDropped, 1);
    EXPECT_EQ(report.Tables[0].Outcome.RowsKept, 59);
    EXPECT_TRUE(report.MarkCleared);
  }
  model.erase(broken);
  TTermTable t(name, TABSFileSystem::Native(), {});
  EXPECT_FALSE(t.NeedRepair());
  EXPECT_EQ(t.Mismatch(model), "");
  TCommit more{{100, 101}, {lostInIndex[0]}, {lostInIndex[1]}};
  RunCommit(t, more, 2);
  Apply(more, 2, model);
  EXPECT_EQ(t.Mismatch(model), "");
}

TEST_F(RepairTest, ARepairBesideWritingProcessesLosesNoneOfTheirCommits) {
  TLedger ledger;
  ledger.committed.insert(TBatch{1, 60});
  std::vector<std::unique_ptr<TProcess>> writers;
  std::vector<std::optional<TBatch>> pending(3);
  for (int w = 0; w < 3; ++w) {
    int32_t first = 1000000 * (w + 1);
    writers.push_back(std::make_unique<TProcess>(
        [&, first, w](TProcess& self) { Write(self, name, first, static_cast<uint32_t>(w), 0); }));
  }
  auto listen = [&](milliseconds wait) {
    for (auto end = steady_clock::now() + wait; steady_clock::now() < end;)
      for (size_t w = 0; w < writers.size(); ++w)
        for (std::string line; writers[w]->Listen(line, milliseconds(0));) ledger.Hear(line, pending[w]);
  };
  while (ledger.committed.size() < 10) listen(milliseconds(10));
  {
    // Every table rebuilt while the writers go on.
    TABSDiskDatabaseData db(name);
    TABSDatabaseOpenOptions options;
    bool repair = false;
    db.OpenDatabase(options, repair);
    TABSRepairReport report = RepairDatabase(db, true);
    ASSERT_EQ(report.Tables.size(), 1u);
    EXPECT_TRUE(report.Tables[0].Outcome.Rebuilt);
    EXPECT_EQ(report.RowsDropped(), 0);
  }
  size_t during = ledger.committed.size();
  // However slow the machine, the writers commit again within the bound.
  for (auto end = steady_clock::now() + milliseconds(120000);
       ledger.committed.size() <= during + writers.size() && steady_clock::now() < end;)
    listen(milliseconds(10));
  EXPECT_GT(ledger.committed.size(), during + writers.size()) << "the writers did not go on after the repair";
  for (size_t w = 0; w < writers.size(); ++w) {
    writers[w]->Kill();
    writers[w]->Wait();
    for (std::string line; writers[w]->Listen(line, milliseconds(0));) ledger.Hear(line, pending[w]);
    if (pending[w]) ledger.unsure.insert(*pending[w]);
  }
  EXPECT_EQ(ledger.failures, std::vector<std::string>{});
  EXPECT_EQ(ledger.Check(name, true), "");
  EXPECT_EQ(AbsinfoCheck(name), 0);
}

}  // namespace
