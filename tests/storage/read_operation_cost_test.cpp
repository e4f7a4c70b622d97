// What a read operation of a shared (multi-user) table costs in reads of
// the file, counted rather than timed: while nothing is committed, one
// short read of the header (the commit counter and State) besides the lock,
// with no look at the journal and no read of the table's state; after
// another process commits, the change is seen at the next operation.
#include <atomic>
#include <string>

#include "engine/foundation/database_file.h"
#include "engine/foundation/file_system.h"
#include "row_workload.h"
#include "test_util.h"

namespace {

using namespace workload;

// Counts the reads of the database file and of its journal.
class TReadCounter final : public TABSFileSystem {
 public:
  std::unique_ptr<TABSDatabaseFile> NewFile() override { return std::make_unique<TFile>(*this); }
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

}  // namespace
