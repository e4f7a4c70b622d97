// What a read operation of a shared (multi-user) table costs in reads of
// the file, counted rather than timed: while nothing is committed, one
// short read of the header (the commit counter and State) besides the lock,
// with no look at the journal and no read of the table's state; after
// another process commits, the change is seen at the next operation.
#include <atomic>
#include <functional>
#include <utility>
#include <string>

#include "engine/foundation/database_file.h"
#include "engine/foundation/file_system.h"
#include "row_workload.h"
#include "test_util.h"

namespace {

using namespace workload;

// Counts the reads of the database file and of its journal; runs
// `beforePageRead` once, just before the next read beyond the header.
class TReadCounter final : public TABSFileSystem {
 public:
  std::unique_ptr<TABSDatabaseFile> NewFile() override { return std::make_unique<TFile>(*this); }
  std::function<void()> beforePageRead;
  int64_t HeaderReads() const { return header_reads_; }
  // Reads of the database file beyond its header: pages, the lock area.
  int64_t OtherReads() const { return other_reads_; }
  int64_t JournalReads() const { return journal_reads_; }

 private:
  class TFile final : public TABSDatabaseFile {
   public:
    explicit TFile(TReadCounter& counter) : counter_(counter) {}

   protected:
    int SystemRead(int fd, void* buffer, int64_t position, uint32_t count) override {
      const std::string& name = FileName();
      const bool journal = name.size() > 8 && name.compare(name.size() - 8, 8, "-journal") == 0;
      // The header is the first 76 bytes; pages start after the fixed regions.
      ++(journal ? counter_.journal_reads_ : position < 76 ? counter_.header_reads_ : counter_.other_reads_);
      if (!journal && position >= 76 && counter_.beforePageRead) std::exchange(counter_.beforePageRead, nullptr)();
      return TABSDatabaseFile::SystemRead(fd, buffer, position, count);
    }

   private:
    TReadCounter& counter_;
  };

  std::atomic<int64_t> header_reads_{0}, other_reads_{0}, journal_reads_{0};
};

TEST(ReadOperationCost, WhileNothingIsCommittedAReadOperationReadsTheHeaderOnly) {
  TTempDir dir;
  const std::string name = dir.File("shared.abs");
  CreateTermFile(name);
  constexpr int32_t kRows = 50;
  TTermTable writer(name, TABSFileSystem::Native(), {});
  ASSERT_TRUE(writer.LockForWriting());
  for (int32_t id = 1; id <= kRows; ++id) writer.Insert(id, 1);
  writer.Commit();
  writer.Unlock();

  TReadCounter counter;
  TTermTable reader(name, counter, {});
  // Reads every row and its BLOB (a look-up, the BLOB's open and its read:
  // three operations a row); true when all are as committed in `version`.
  auto readAll = [&](uint32_t version) {
    for (int32_t id = 1; id <= kRows; ++id)
      if (!reader.Find(id) || reader.Word() != WordOf(id, version) || reader.Body() != BodyOf(id, version))
        return false;
    return true;
  };
  ASSERT_TRUE(readAll(1));  // the pages come into the cache
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "before another process's commit" : "after it");
    const int64_t headers = counter.HeaderReads(), others = counter.OtherReads(), journal = counter.JournalReads();
    ASSERT_TRUE(readAll(round + 1));
    // A look at the header for each look-up at least: no commit is missed.
    EXPECT_GE(counter.HeaderReads() - headers, kRows);
    EXPECT_LE(counter.HeaderReads() - headers, 3 * kRows) << "the header is read more than once per operation";
    EXPECT_EQ(counter.OtherReads() - others, 0) << "the table's state or pages were read again";
    EXPECT_EQ(counter.JournalReads() - journal, 0);
    if (round > 0) break;
    // Another process changes every row: the next operations see it.
    ASSERT_TRUE(writer.LockForWriting());
    for (int32_t id = 1; id <= kRows; ++id) writer.Update(id, 2);
    writer.Commit();
    writer.Unlock();
    ASSERT_TRUE(readAll(2)) << "a commit of another process was missed";
  }
}

// A BLOB read without the table's lock holds only when no writer touched
// the file meanwhile; one that overlapped a commit says so, and what it read
// is not kept: the next read under the lock gets the committed value.
TEST(ReadOperationCost, AReadWithoutTheLockThatOverlapsACommitIsRefused) {
  TTempDir dir;
  const std::string name = dir.File("shared.abs");
  CreateTermFile(name);
  TTermTable writer(name, TABSFileSystem::Native(), {});
  auto commit = [&](void (TTermTable::*change)(int32_t, uint32_t), uint32_t version) {
    ASSERT_TRUE(writer.LockForWriting());
    for (int32_t id = 1; id <= 3; ++id) (writer.*change)(id, version);
    writer.Commit();
    writer.Unlock();
  };
  commit(&TTermTable::Insert, 1);
  TReadCounter counter;
  TTermTable reader(name, counter, {});
  std::string body;
  auto readBody = [&] { body = reader.Body(); };

  ASSERT_TRUE(reader.Find(1));
  EXPECT_TRUE(reader.Data().ReadUnlocked(reader.Slot(), readBody)) << "nothing was committed";
  EXPECT_EQ(body, BodyOf(1, 1));

  // A commit between the look-up and the BLOB: the counters are not the
  // file's any more, and the read does not even start.
  ASSERT_TRUE(reader.Find(2));
  commit(&TTermTable::Update, 2);
  bool ran = false;
  EXPECT_FALSE(reader.Data().ReadUnlocked(reader.Slot(), [&] { ran = true; }));
  EXPECT_FALSE(ran);

  // A commit while the BLOB's pages are read.
  ASSERT_TRUE(reader.Find(3));
  counter.beforePageRead = [&] { commit(&TTermTable::Update, 3); };
  EXPECT_FALSE(reader.Data().ReadUnlocked(reader.Slot(), readBody)) << "a read overlapping a commit held";
  ASSERT_FALSE(counter.beforePageRead) << "the BLOB was not read from the file";
  for (int32_t id = 1; id <= 3; ++id) {
    ASSERT_TRUE(reader.Find(id));
    EXPECT_EQ(reader.Word(), WordOf(id, 3));
    EXPECT_EQ(reader.Body(), BodyOf(id, 3)) << "row " << id;
  }
}

}  // namespace
