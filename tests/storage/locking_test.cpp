// Connection slots and table and record locks, within a process and between
// processes (each child process opens the file on its own).
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "engine/storage/disk_database.h"
#include "test_util.h"

namespace {

TEST(LockKinds, CompatibilityIsSymmetricAndCoveringFollowsIt) {
  for (int a = 0; a < kTableLockKinds; ++a)
    for (int b = 0; b < kTableLockKinds; ++b) EXPECT_EQ(LockKindsCompatible(a, b), LockKindsCompatible(b, a));
  struct Case {
    int a, b;
    bool covers;
  };
  for (Case c : {Case{4, 1, true}, {3, 1, true}, {3, 2, true}, {6, 4, true}, {1, 4, false}, {2, 3, false},
                 {0, 1, false}, {1, 1, true}})
    EXPECT_EQ(LockKindCovers(c.a, c.b), c.covers) << c.a << " covers " << c.b;
}

// A child process that opens the database itself and runs `body`; the
// parent steps it forward through a pipe.
class TChild {
 public:
  TChild(const std::string& file, int32_t locksPage, std::function<char(TABSDiskDatabaseData&, TABSTableLocksFile&)> body) {
    if (pipe(to_) != 0 || pipe(from_) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      char result = 'E';
      try {
        TABSDiskDatabaseData db(file);
        TABSDatabaseOpenOptions options;
        bool repair;
        db.OpenDatabase(options, repair);
        TABSTableLocksFile locks(db.DiskPageManager());
        locks.Open(locksPage);
        result = body(db, locks);
        (void)!write(from_[1], &result, 1);
        char c;
        (void)!read(to_[0], &c, 1);  // hold everything until told to end
      } catch (...) {
        (void)!write(from_[1], &result, 1);
      }
      _exit(0);
    }
  }
  // What the body answered.
  char Result() {
    char c = 0;
    (void)!read(from_[0], &c, 1);
    return c;
  }
  ~TChild() {
    (void)!write(to_[1], "x", 1);
    int status;
    waitpid(pid_, &status, 0);
    for (int fd : {to_[0], to_[1], from_[0], from_[1]}) close(fd);
  }

 private:
  pid_t pid_ = -1;
  int to_[2], from_[2];
};

class LockingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = dir.File("locks.abs");
    TABSDiskDatabaseData(name).CreateDatabase({});
    db = Open();
    TABSDiskPageManager& pm = db->DiskPageManager();
    for (int32_t* page : {&tableA, &tableB}) {
      TABSTableLocksFile file(pm);
      *page = file.Create(db->SlotCount());
    }
    pm.ApplyChanges(kSystemSessionID);
    a = std::make_unique<TABSTableLocksFile>(pm);
    a->Open(tableA);
    b = std::make_unique<TABSTableLocksFile>(pm);
    b->Open(tableB);
  }
  std::unique_ptr<TABSDiskDatabaseData> Open(bool multiUser = true) {
    auto opened = std::make_unique<TABSDiskDatabaseData>(name);
    TABSDatabaseOpenOptions options;
    options.MultiUser = multiUser;
    bool repair;
    opened->OpenDatabase(options, repair);
    return opened;
  }
  TABSDatabaseTableLockManager& locks() { return db->LockManager(); }

  TTempDir dir;
  std::string name;
  std::unique_ptr<TABSDiskDatabaseData> db;
  int32_t tableA = kNoPage, tableB = kNoPage;
  std::unique_ptr<TABSTableLocksFile> a, b;
};

TEST_F(LockingTest, SlotsAreTakenInOrderUntilNoneIsLeft) {
  std::vector<int32_t> slots;
  for (int i = 0; i < 500; ++i) slots.push_back(db->ConnectSession(true));
  EXPECT_EQ(slots.front(), 0);
  EXPECT_EQ(slots.back(), 499);
  EXPECT_ABS_ERROR(db->ConnectSession(true), 20094);
  EXPECT_ABS_ERROR(db->ConnectSession(false), 20235);
  db->DisconnectSession(42);
  EXPECT_EQ(db->ConnectSession(true), 42);
}

TEST_F(LockingTest, SingleAndMultiUserProcessesExcludeEachOther) {
  db->ConnectSession(true);
  {
    TChild single(name, tableA, [](TABSDiskDatabaseData& other, TABSTableLocksFile&) {
      (void)other;  // the child's database was opened multi-user; open it single-user
      TABSDiskDatabaseData lone(other.FileName());
      TABSDatabaseOpenOptions options;
      options.MultiUser = false;
      bool repair;
      lone.OpenDatabase(options, repair);
      lone.ConnectSession(false);
      return lone.ReadOnlyForProcess() ? 'R' : 'W';
    });
    EXPECT_EQ(single.Result(), 'R') << "a single-user process took a file in use";
  }
  db->DisconnectSession(0);
  // Now a single-user process takes every slot, and multi-user ones are kept out.
  auto lone = Open(false);
  EXPECT_EQ(lone->ConnectSession(false), 0);
  EXPECT_FALSE(lone->ReadOnlyForProcess());
  TChild multi(name, tableA, [](TABSDiskDatabaseData& other, TABSTableLocksFile&) {
    try {
      other.ConnectSession(true);
    } catch (const EABSException& e) {
      return e.NativeError() == 20094 ? 'F' : 'E';
    }
    return 'C';
  });
  EXPECT_EQ(multi.Result(), 'F');
}

TEST_F(LockingTest, RepeatedRequestsAreCountedOrRefused) {
  EXPECT_TRUE(locks().LockTable(0, lkRead, false, 10, 1, *a));
  EXPECT_TRUE(locks().LockTable(0, lkRead, false, 10, 1, *a));
  ASSERT_EQ(locks().Entries(0).size(), 1u);
  EXPECT_EQ(locks().Entries(0)[0].Count, 2);
  EXPECT_TRUE(locks().LockTable(0, lkEdit, false, 10, 1, *a));
  EXPECT_FALSE(locks().LockTable(0, lkEdit, false, 10, 1, *a));
  EXPECT_TRUE(locks().UnlockTable(0, lkRead, false, *a));
  EXPECT_TRUE(locks().UnlockTable(0, lkRead, false, *a));
  EXPECT_ABS_ERROR(locks().UnlockTable(0, lkRead, false, *a), 20202);
  EXPECT_TRUE(locks().UnlockTable(0, lkEdit, false, *a));
  EXPECT_NO_THROW(locks().CheckNoLocks());
}

TEST_F(LockingTest, ReadersShareAndAWriterWaitsForThem) {
  ASSERT_TRUE(locks().LockTable(0, lkRead, false, 10, 1, *a));
  {
    TChild reader(name, tableA, [](TABSDiskDatabaseData& other, TABSTableLocksFile& l) {
      return other.LockManager().LockTable(1, lkRead, false, 10, 3, l) ? 'G' : 'R';
    });
    EXPECT_EQ(reader.Result(), 'G');
    EXPECT_FALSE(locks().LockTable(2, lkWrite, false, 10, 3, *a)) << "a writer got in beside readers";
    locks().UnlockTable(0, lkRead, false, *a);
    EXPECT_FALSE(locks().LockTable(2, lkWrite, false, 10, 3, *a)) << "the other process's reader was ignored";
  }
  EXPECT_TRUE(locks().LockTable(2, lkWrite, false, 10, 3, *a));
  EXPECT_TRUE(locks().UnlockTable(2, lkWrite, false, *a));
}

TEST_F(LockingTest, AnExclusiveHolderKeepsEveryoneElseOut) {
  ASSERT_TRUE(locks().LockTable(0, lkExclusive, false, 10, 1, *a));
  {
    TChild other(name, tableA, [](TABSDiskDatabaseData& d, TABSTableLocksFile& l) {
      return d.LockManager().LockTable(1, lkOpen, false, 10, 3, l) ? 'G' : 'R';
    });
    EXPECT_EQ(other.Result(), 'R');
  }
  EXPECT_TRUE(locks().LockTable(0, lkWrite, false, 10, 1, *a)) << "kind 6 covers everything";
  EXPECT_TRUE(locks().UnlockTable(0, lkWrite, false, *a));
  EXPECT_TRUE(locks().UnlockTable(0, lkExclusive, false, *a));
  TChild other(name, tableA, [](TABSDiskDatabaseData& d, TABSTableLocksFile& l) {
    return d.LockManager().LockTable(1, lkOpen, false, 10, 3, l) ? 'G' : 'R';
  });
  EXPECT_EQ(other.Result(), 'G');
}

TEST_F(LockingTest, CoveredLocksCostNothingUntilTheCoverGoes) {
  ASSERT_TRUE(locks().LockTable(0, lkWrite, false, 10, 1, *a));
  ASSERT_TRUE(locks().LockTable(0, lkRead, false, 10, 1, *a));
  EXPECT_FALSE(locks().Entries(0)[1].FileLevel);
  // Another table: a real byte lock.
  ASSERT_TRUE(locks().LockTable(0, lkRead, false, 10, 1, *b));
  TChild probe(name, tableA, [&](TABSDiskDatabaseData& d, TABSTableLocksFile& l) {
    TABSTableLocksFile other(d.DiskPageManager());
    other.Open(tableB);
    bool onB = other.File().IsByteLocked(other.TableLockPosition(lkRead, 0));
    bool readOnA = l.File().IsByteLocked(l.TableLockPosition(lkRead, 0));
    return onB && !readOnA ? 'Y' : 'N';
  });
  EXPECT_EQ(probe.Result(), 'Y');
  // Releasing the write lock turns the covered read lock into a byte lock.
  EXPECT_TRUE(locks().UnlockTable(0, lkWrite, false, *a));
  EXPECT_TRUE(locks().Entries(0)[0].FileLevel);
  TChild after(name, tableA, [](TABSDiskDatabaseData&, TABSTableLocksFile& l) {
    bool read = l.File().IsByteLocked(l.TableLockPosition(lkRead, 0));
    bool write = l.File().IsByteLocked(l.TableLockPosition(lkWrite, 0));
    return read && !write ? 'Y' : 'N';
  });
  EXPECT_EQ(after.Result(), 'Y');
}

// A release does not wait for the locks file's file lock: another process
// in the middle of a request (or holding the table exclusively) cannot keep
// a reader from giving its lock back.
TEST_F(LockingTest, ReleasingATableLockNeedsNoFileLock) {
  ASSERT_TRUE(locks().LockTable(0, lkRead, false, 10, 1, *a));
  TChild busy(name, tableA, [](TABSDiskDatabaseData&, TABSTableLocksFile& l) { return l.File().LockFile() ? 'L' : 'N'; });
  ASSERT_EQ(busy.Result(), 'L');
  EXPECT_TRUE(locks().UnlockTable(0, lkRead, false, *a));
  EXPECT_FALSE(a->File().IsByteLocked(a->TableLockPosition(lkRead, 0)));
  EXPECT_FALSE(locks().LockTable(0, lkRead, false, 10, 2, *a)) << "a request went on without the file lock";
}

// Each byte lock taken has a serial of its own, so a holder can tell whether
// its protection lasted without a break.
TEST_F(LockingTest, TheProtectingLockChangesWhenTheProtectionLapses) {
  EXPECT_EQ(locks().ProtectingLockSerial(0, lkRead, *a), 0u);
  ASSERT_TRUE(locks().LockTable(0, lkOpen, false, 10, 1, *a));
  EXPECT_EQ(locks().ProtectingLockSerial(0, lkRead, *a), 0u) << "an open lock keeps no writer out";
  ASSERT_TRUE(locks().LockTable(0, lkRead, false, 10, 1, *a));
  uint64_t first = locks().ProtectingLockSerial(0, lkRead, *a);
  EXPECT_NE(first, 0u);
  ASSERT_TRUE(locks().LockTable(0, lkRead, false, 10, 1, *a));
  ASSERT_TRUE(locks().LockTable(0, lkWrite, false, 10, 1, *a));
  EXPECT_EQ(locks().ProtectingLockSerial(0, lkRead, *a), first) << "the longest held lock answers";
  ASSERT_TRUE(locks().UnlockTable(0, lkRead, false, *a));
  EXPECT_EQ(locks().ProtectingLockSerial(0, lkRead, *a), first);
  ASSERT_TRUE(locks().UnlockTable(0, lkRead, false, *a));
  uint64_t writer = locks().ProtectingLockSerial(0, lkRead, *a);
  EXPECT_NE(writer, first);
  EXPECT_NE(writer, 0u);
  ASSERT_TRUE(locks().UnlockTable(0, lkWrite, false, *a));
  EXPECT_EQ(locks().ProtectingLockSerial(0, lkRead, *a), 0u);
  EXPECT_EQ(locks().ProtectingLockSerial(0, lkRead, *b), 0u);
  ASSERT_TRUE(locks().LockTable(0, lkRead, false, 10, 1, *a));
  EXPECT_GT(locks().ProtectingLockSerial(0, lkRead, *a), writer) << "a lock taken again is a new lock";
  ASSERT_TRUE(locks().UnlockTable(0, lkRead, false, *a));
  ASSERT_TRUE(locks().UnlockTable(0, lkOpen, false, *a));
}

TEST_F(LockingTest, ARecordIsLockedByOneSlotAtATime) {
  TABSLockedRecordID r{7, 3}, other{7, 4};
  ASSERT_TRUE(locks().LockRecord(0, *a, 5, 2, r));
  EXPECT_FALSE(locks().LockRecord(0, *a, 5, 2, other)) << "one record lock per slot and table";
  EXPECT_FALSE(locks().LockRecord(1, *a, 5, 2, r));
  EXPECT_TRUE(locks().LockRecord(1, *a, 5, 2, other));
  {
    TChild child(name, tableA, [](TABSDiskDatabaseData& d, TABSTableLocksFile& l) {
      return d.LockManager().LockRecord(2, l, 5, 2, TABSLockedRecordID{7, 3}) ? 'G' : 'R';
    });
    EXPECT_EQ(child.Result(), 'R');
  }
  EXPECT_TRUE(locks().UnlockRecord(0, *a, r));
  EXPECT_FALSE(locks().UnlockRecord(0, *a, r));
  EXPECT_TRUE(locks().LockRecord(2, *a, 5, 2, r));
}

TEST_F(LockingTest, CommitTakesWriteLocksAndReleasesTheTransaction) {
  ASSERT_TRUE(locks().LockTable(0, lkTransaction, false, 10, 1, *a));
  ASSERT_TRUE(locks().LockRecord(0, *b, 5, 2, {1, 1}));
  ASSERT_TRUE(locks().LockTable(0, lkTransaction, false, 10, 1, *b));
  EXPECT_TRUE(locks().LockForCommit(0));
  EXPECT_TRUE(locks().Holds(0, lkWrite, *a));
  EXPECT_TRUE(locks().ReleaseAfterCommit(0));
  EXPECT_FALSE(locks().Holds(0, lkTransaction, *a));
  EXPECT_FALSE(locks().Holds(0, lkWrite, *a));
  EXPECT_TRUE(locks().Holds(0, lkEdit, *b)) << "a locked record's table stays held for editing";
}

}  // namespace
