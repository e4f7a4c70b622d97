// The commit journal and the order in which a commit writes: what reaches
// the file when, what the next process makes of a journal left behind.
#include "engine/storage/commit_journal.h"

#include <sys/stat.h>

#include <filesystem>

#include "engine/foundation/crash_simulation.h"
#include "row_workload.h"
#include "test_util.h"

namespace {

using namespace workload;
using TEvent = TABSCrashSimulator::TEvent;

// --- the journal file on its own -----------------------------------------------------------

class JournalFileTest : public ::testing::Test {
 protected:
  void Write(TABSCommitJournal& journal, const std::vector<uint8_t>& image) {
    journal.Begin(TABSJournalKind::Commit, header, 123456, 77);
    journal.AddBeforeImage(1000, image.data(), static_cast<uint32_t>(image.size()));
    journal.AddBeforeImage(9000, image.data(), 4);
    journal.AddPageToFree(42);
    journal.Finish(true);
  }
  TTempDir dir;
  std::string db = dir.File("db.abs");
  uint8_t header[kDatabaseHeaderImageSize] = {1, 2, 3};
};

TEST_F(JournalFileTest, AWholeJournalReadsBackAndAnyDamageMakesItNone) {
  TABSCommitJournal journal(TABSFileSystem::Native(), db);
  ASSERT_FALSE(journal.Open(false, true, 0600)) << "no journal until one is made";
  ASSERT_TRUE(journal.Open(true, true, 0600));
  std::vector<uint8_t> image(4096, 0xAB);
  Write(journal, image);
  std::optional<TABSCommitJournal::TContent> content = journal.ReadWhole();
  ASSERT_TRUE(content);
  EXPECT_EQ(content->Header.DatabaseSize, 123456);
  EXPECT_EQ(content->Header.Identity, 77u);
  EXPECT_EQ(content->Header.DatabaseHeader[2], 3);
  EXPECT_EQ(content->PagesToFree, std::vector<int32_t>{42});
  std::vector<std::pair<int64_t, uint32_t>> records;
  journal.ForEachBeforeImage(*content, [&](int64_t offset, const uint8_t* bytes, uint32_t length) {
    records.emplace_back(offset, length);
    EXPECT_EQ(bytes[0], 0xAB);
  });
  EXPECT_EQ(records, (std::vector<std::pair<int64_t, uint32_t>>{{1000, 4096}, {9000, 4}}));
  journal.Close();

  // One byte changed anywhere, a cut-off end or a cleared header: no journal.
  const std::string name = TABSCommitJournal::FileNameFor(db);
  const std::vector<uint8_t> whole = ReadWholeFile(name);
  for (size_t at : {size_t{3}, size_t{600}, size_t{512 + 12 + 2000}, whole.size() - 2}) {
    std::vector<uint8_t> damaged = whole;
    damaged[at] ^= 0x10;
    WriteWholeFile(name, damaged);
    TABSCommitJournal again(TABSFileSystem::Native(), db);
    ASSERT_TRUE(again.Open(false, false, 0600));
    EXPECT_FALSE(again.ReadWhole()) << "byte " << at;
  }
  WriteWholeFile(name, std::vector<uint8_t>(whole.begin(), whole.end() - 5));
  {
    TABSCommitJournal again(TABSFileSystem::Native(), db);
    ASSERT_TRUE(again.Open(false, false, 0600));
    EXPECT_FALSE(again.ReadWhole()) << "cut short";
  }
  WriteWholeFile(name, whole);
  TABSCommitJournal again(TABSFileSystem::Native(), db);
  ASSERT_TRUE(again.Open(false, true, 0600));
  ASSERT_TRUE(again.ReadWhole());
  again.Invalidate(true);
  EXPECT_FALSE(again.ReadWhole()) << "cleared";
}

TEST_F(JournalFileTest, AShorterJournalOverALongerOneStandsOnItsOwn) {
  TABSCommitJournal journal(TABSFileSystem::Native(), db);
  ASSERT_TRUE(journal.Open(true, true, 0600));
  Write(journal, std::vector<uint8_t>(8192, 1));
  journal.Begin(TABSJournalKind::MapChange, header, 5, 77);
  uint8_t byte = 9;
  journal.AddBeforeImage(77, &byte, 1);
  journal.Finish(false);
  std::optional<TABSCommitJournal::TContent> content = journal.ReadWhole();
  ASSERT_TRUE(content);
  EXPECT_EQ(content->Header.Kind, TABSJournalKind::MapChange);
  EXPECT_EQ(content->Header.RecordCount, 1u);
  EXPECT_TRUE(content->PagesToFree.empty());
}

// --- what a commit writes, in what order -------------------------------------------------

class CommitOrderTest : public ::testing::TestWithParam<TABSDurability> {
 protected:
  void SetUp() override {
    name = dir.File("order.abs");
    CreateTermFile(name);
    TTermTable t(name, TABSFileSystem::Native(), {});
    RunCommit(t, TCommit{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, {}}, 1);
  }
  TTempDir dir;
  std::string name;
};

TEST_P(CommitOrderTest, TheJournalComesFirstEachPageOnceInOrderTwoHeaderWrites) {
  TABSCrashSimulator sim;
  TABSDatabaseOpenOptions options;
  options.Durability = GetParam();
  TTermTable t(name, sim, options);
  // Inserts, updates and deletes: pages changed, taken and freed.
  if (!t.LockForWriting()) FAIL();
  for (int32_t id : {1, 2, 3}) t.Delete(id);
  for (int32_t id : {4, 5}) t.Update(id, 2);
  for (int32_t id = 11; id < 60; ++id) t.Insert(id, 2);
  uint64_t before = sim.OperationCount();
  t.Commit();
  t.Unlock();
  std::vector<TEvent> events = sim.Events();
  events.erase(events.begin(), events.begin() + static_cast<ptrdiff_t>(before));
  const std::string journal = TABSCommitJournal::FileNameFor(name);

  int journalFlushes = 0, databaseFlushes = 0, headerWrites = 0;
  int64_t lastPage = -1;
  bool journalFinished = false, stateWritten = false;
  for (const TEvent& e : events) {
    bool ofJournal = e.File == journal;
    if (e.Kind == TEvent::kFlush) (ofJournal ? journalFlushes : databaseFlushes)++;
    if (e.Kind != TEvent::kWrite) continue;
    if (ofJournal) {
      if (e.Offset == 0 && !stateWritten) journalFinished = true;
      continue;
    }
    if (e.Offset == 0) {
      EXPECT_TRUE(journalFinished) << "the header changed before the journal was whole";
      headerWrites++;
      stateWritten = true;
      continue;
    }
    EXPECT_TRUE(stateWritten) << "a page was written before State 1";
    int64_t page = (e.Offset - 380) / 4096;
    EXPECT_GT(page, lastPage) << "pages out of order or written twice";
    lastPage = page;
  }
  EXPECT_EQ(headerWrites, 2);
  EXPECT_GT(lastPage, 0);
  struct Expected {
    int journal, database;
  };
  Expected expected = GetParam() == TABSDurability::Full     ? Expected{2, 1}
                      : GetParam() == TABSDurability::Normal ? Expected{1, 1}
                                                             : Expected{0, 0};
  EXPECT_EQ(journalFlushes, expected.journal);
  EXPECT_EQ(databaseFlushes, expected.database);
  TModel model;
  for (int32_t id = 4; id < 60; ++id) model[id].version = id <= 5 || id > 10 ? 2 : 1;
  EXPECT_EQ(t.Mismatch(model), "");
}

INSTANTIATE_TEST_SUITE_P(Durability, CommitOrderTest,
                         ::testing::Values(TABSDurability::Full, TABSDurability::Normal, TABSDurability::Off),
                         [](const ::testing::TestParamInfo<TABSDurability>& info) {
                           return std::string(info.param == TABSDurability::Full     ? "Full"
                                              : info.param == TABSDurability::Normal ? "Normal"
                                                                                     : "Off");
                         });

// --- a process killed at any moment of a commit ------------------------------------------

// A kill loses nothing written so far: the crash simulation keeping every
// change is a process that stopped just before the operation.
class KilledCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = dir.File("killed.abs");
    CreateTermFile(name);
    {
      TTermTable t(name, TABSFileSystem::Native(), {});
      RunCommit(t, first, 1);
    }
    snapshot = ReadWholeFile(name);
    Apply(first, 1, before);
    after = before;
    Apply(second, 2, after);
  }
  // Operations of the second commit, from the first to the last.
  std::pair<uint64_t, uint64_t> CommitOperations(const TABSDatabaseOpenOptions& options) {
    TABSCrashSimulator sim;
    TTermTable t(name, sim, options);
    if (!t.LockForWriting()) throw std::runtime_error("no write lock");
    for (int32_t id : second.deletes) t.Delete(id);
    for (int32_t id : second.updates) t.Update(id, 2);
    for (int32_t id : second.inserts) t.Insert(id, 2);
    uint64_t from = sim.OperationCount() + 1;
    t.Commit();
    return {from, sim.OperationCount()};
  }

  TTempDir dir;
  std::string name;
  std::vector<uint8_t> snapshot;
  TCommit first{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, {}, {}};
  TCommit second{{21, 22, 23, 24, 25, 26, 27, 28}, {5, 6, 7, 8, 9}, {1, 2, 3, 4, 10, 11, 12}};
  TModel before, after;
};

TEST_F(KilledCommitTest, TheNextProcessFindsTheCommitWholeOrNotAtAll) {
  for (bool multiUser : {true, false}) {
    TABSDatabaseOpenOptions options;
    options.MultiUser = multiUser;
    WriteWholeFile(name, snapshot);
    auto [from, to] = CommitOperations(options);
    ASSERT_LT(from, to);
    for (uint64_t at = from; at <= to + 1; ++at) {
      SCOPED_TRACE(std::string(multiUser ? "multi-user" : "single-user") + ", killed before operation " +
                   std::to_string(at) + " (commit " + std::to_string(from) + " to " + std::to_string(to) + ")");
      WriteWholeFile(name, snapshot);
      std::filesystem::remove(TABSCommitJournal::FileNameFor(name));
      {
        TABSCrashSimulator sim;
        sim.SetSurvival(TABSCrashSimulator::TSurvival::All);
        sim.CutPowerBeforeOperation(at);
        try {
          TTermTable t(name, sim, options);
          RunCommit(t, second, 2);
        } catch (const std::exception&) {
        }
        if (!sim.PoweredOff()) sim.CutPower();
      }
      TTermTable next(name, TABSFileSystem::Native(), options);
      EXPECT_FALSE(next.NeedRepair());
      std::string withBefore = next.Mismatch(before);
      if (!withBefore.empty()) {
        ASSERT_EQ(next.Mismatch(after), "") << "nor the rows before: " << withBefore;
      }
    }
  }
}

// --- journals that are not this file's to roll back ---------------------------------------

class LeftJournalTest : public KilledCommitTest {
 protected:
  // A file whose writer died in the middle of writing the second commit's
  // pages (its journal is whole, its pages half-way).
  void KillInTheMiddle() {
    WriteWholeFile(name, snapshot);
    auto [from, to] = CommitOperations({});
    WriteWholeFile(name, snapshot);
    std::filesystem::remove(TABSCommitJournal::FileNameFor(name));
    TABSCrashSimulator sim;
    sim.SetSurvival(TABSCrashSimulator::TSurvival::All);
    sim.CutPowerBeforeOperation((from + to) / 2 + 2);
    try {
      TTermTable t(name, sim, {});
      RunCommit(t, second, 2);
    } catch (const std::exception&) {
    }
  }
};

TEST_F(LeftJournalTest, AReadOnlyProcessCannotRollBackAndSaysSo) {
  KillInTheMiddle();
  ASSERT_TRUE(TABSDatabaseFile::Exists(TABSCommitJournal::FileNameFor(name)));
  chmod(name.c_str(), 0444);
  TABSDiskDatabaseData db(name);
  TABSDatabaseOpenOptions options;
  bool repair = false;
  EXPECT_ABS_ERROR(db.OpenDatabase(options, repair), 20311);
  chmod(name.c_str(), 0644);
  TTermTable writer(name, TABSFileSystem::Native(), {});
  EXPECT_EQ(writer.Mismatch(before), "");
}

TEST_F(LeftJournalTest, AnotherDatabasesJournalIsLeftAlone) {
  KillInTheMiddle();
  // Another file of the same name and settings, but another database.
  const std::string journal = TABSCommitJournal::FileNameFor(name);
  std::vector<uint8_t> left = ReadWholeFile(journal);
  std::filesystem::remove(journal);
  TABSDatabaseCreateOptions other;
  other.Password.Password = "secret";  // a CryptoBlock of its own
  TABSDiskDatabaseData(name).CreateDatabase(other);
  WriteWholeFile(journal, left);
  std::vector<uint8_t> created = ReadWholeFile(name);
  {
    TABSDiskDatabaseData db(name);
    TABSDatabaseOpenOptions options;
    options.Password.Password = "secret";
    bool repair = false;
    db.OpenDatabase(options, repair);
    EXPECT_FALSE(repair);
    db.CloseDatabase();
  }
  EXPECT_EQ(ReadWholeFile(name), created) << "another file's before-images were put into this one";
  EXPECT_TRUE(TABSDatabaseFile::Exists(journal));
}

TEST_F(LeftJournalTest, StateOneWithoutAJournalStillAsksForARepairAndNoCommitClearsIt) {
  // Another program left the file in the middle of a commit.
  std::vector<uint8_t> bytes = snapshot;
  bytes[42] = kStateCommitting;
  WriteWholeFile(name, bytes);
  std::filesystem::remove(TABSCommitJournal::FileNameFor(name));
  {
    TTermTable t(name, TABSFileSystem::Native(), {});
    EXPECT_TRUE(t.NeedRepair());
    EXPECT_TRUE(t.Database().DiskPageManager().ForeignCommitMark());
    RunCommit(t, second, 2);
    EXPECT_EQ(t.Mismatch(after).find("the checker"), 0u) << "the checker reports the mark";
  }
  EXPECT_EQ(ReadWholeFile(name)[42], kStateCommitting);
  TTermTable again(name, TABSFileSystem::Native(), {});
  EXPECT_TRUE(again.NeedRepair());
}

}  // namespace
