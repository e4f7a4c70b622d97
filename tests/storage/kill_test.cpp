// Processes killed with SIGKILL in the middle of their commits, as an
// independent program sharing the file would see it:
//   - a crowd of eight processes inserting rows with BLOBs and reading each
//     other's rows, each saying a batch only after its commit returned,
//     while a killer stops and kills the one whose commit is being written;
//     killed processes are replaced;
//   - one writer of 200-row commits killed inside a commit again and again.
// Afterwards the file holds every committed row once, nothing of a commit
// killed while it was written, no row with an unreadable BLOB, indexes that
// agree with the table, and checks clean (the checker and absinfo --check).
//
// TERMAVEG_KILL_SECONDS sets how long the crowd runs, TERMAVEG_KILL_COMMITS
// how many commits the single writer loses; both are short by default (CI).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "writer_processes.h"
#include "engine/storage/database_header.h"
#include "row_workload.h"
#include "test_util.h"

namespace {

using namespace workload;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

class KillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = dir.File("killed.abs");
    CreateTermFile(name);
    fd = open(name.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { close(fd); }

  // Stops `writer` while its commit is being written (State 1 in the file)
  // and kills it, answering the batch it was committing; none when no
  // commit was caught within the time (the writer goes on).
  std::optional<TBatch> KillInsideCommit(TProcess& writer, std::optional<TBatch>& pending, TLedger& ledger,
                                         milliseconds within) {
    for (auto end = steady_clock::now() + within; steady_clock::now() < end;) {
      if (StoredState(fd) != kStateCommitting) {
        std::string line;
        while (writer.Listen(line, milliseconds(0))) ledger.Hear(line, pending);
        continue;
      }
      writer.Stop();
      std::string line;
      while (writer.Listen(line, milliseconds(0))) ledger.Hear(line, pending);
      if (pending && StoredState(fd) == kStateCommitting) {
        writer.Kill();
        writer.Wait();
        while (writer.Listen(line, milliseconds(0))) ledger.Hear(line, pending);
        std::optional<TBatch> killed = pending;
        if (pending) ledger.cutShort.insert(*pending);
        pending.reset();
        return killed;
      }
      writer.Continue();
    }
    return std::nullopt;
  }

  TTempDir dir;
  std::string name;
  int fd = -1;
};

TEST_F(KillTest, EightProcessesWithTheCommittingOneKilled) {
  const auto duration = std::chrono::seconds(Setting("TERMAVEG_KILL_SECONDS", 6));
  constexpr int kWorkers = 8;
  constexpr int32_t kIdsPerWorker = 100000000;
  struct TWorker {
    std::unique_ptr<TProcess> process;
    std::optional<TBatch> pending;
    uint32_t generation = 0;
  };
  TLedger ledger;
  std::vector<TWorker> workers(kWorkers);
  auto start = [&](int w) {
    TWorker& worker = workers[static_cast<size_t>(w)];
    // Ids after all this writer's processes asked for, lost or not.
    int32_t first = ledger.NextIdIn(1 + w * kIdsPerWorker, 1 + (w + 1) * kIdsPerWorker);
    int32_t seed = static_cast<int32_t>(w * 1000 + worker.generation++);
    worker.process = std::make_unique<TProcess>(
        [&, first, seed](TProcess& self) { Write(self, name, first, static_cast<uint32_t>(seed), 0); });
  };
  for (int w = 0; w < kWorkers; ++w) start(w);
  auto listen = [&](TWorker& worker) {
    std::string line;
    while (worker.process->Listen(line, milliseconds(0))) ledger.Hear(line, worker.pending);
  };
  std::mt19937 random(99);
  std::set<int32_t> decided;  // batches the killer chose for or against
  int killsInside = 0, killsAtRandom = 0;
  for (auto end = steady_clock::now() + duration; steady_clock::now() < end && ledger.failures.empty();) {
    for (TWorker& worker : workers) listen(worker);
    auto committing = std::find_if(workers.begin(), workers.end(), [](const TWorker& w) { return w.pending.has_value(); });
    if (committing == workers.end()) continue;
    // Half the commits go through, so that the table grows and is read.
    if (!decided.insert(committing->pending->first).second || random() % 2 == 0) continue;
    int w = static_cast<int>(committing - workers.begin());
    bool killed = false;
    if (random() % 4 != 0) {
      if (KillInsideCommit(*committing->process, committing->pending, ledger, milliseconds(50))) {
        killed = true;
        killsInside++;
      }
    } else {
      // At any moment after it asked to commit.
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
      listen(*committing);
      if (committing->pending) {
        committing->process->Kill();
        committing->process->Wait();
        listen(*committing);
        if (committing->pending) ledger.unsure.insert(*committing->pending);
        committing->pending.reset();
        killed = true;
        killsAtRandom++;
      }
    }
    if (killed) start(w);
  }
  for (TWorker& worker : workers) {
    worker.process->Kill();
    worker.process->Wait();
    listen(worker);
    if (worker.pending) ledger.unsure.insert(*worker.pending);
  }
  EXPECT_EQ(ledger.failures, std::vector<std::string>{});
  EXPECT_GT(killsInside, 0) << "no writer was caught inside its commit";
  std::printf("%d kills inside commits, %d at random moments, %zu batches committed, longest wait %lld ms\n",
              killsInside, killsAtRandom, ledger.committed.size(), static_cast<long long>(ledger.longestWaitMs));
  EXPECT_LT(ledger.longestWaitMs, 900 * 100) << "a writer waited longer than the write lock's budget";
  EXPECT_EQ(ledger.Check(name, true), "");
  EXPECT_EQ(AbsinfoCheck(name), 0);
  if (const char* keep = std::getenv("TERMAVEG_KEEP_KILLED_FILE")) std::system(("cp " + name + " " + keep).c_str());
}

TEST_F(KillTest, ASingleWriterKilledInsideItsCommitsLosesNothingCommitted) {
  const int kills = Setting("TERMAVEG_KILL_COMMITS", 3);
  TLedger ledger;
  int32_t next = 1;
  for (int k = 0; k < kills; ++k) {
    std::optional<TBatch> pending;
    {
      TProcess writer([&](TProcess& self) { Write(self, name, next, static_cast<uint32_t>(k), 200); });
      bool caught = KillInsideCommit(writer, pending, ledger, milliseconds(60000)).has_value();
      ASSERT_TRUE(caught) << "the writer was never caught inside a commit";
    }
    ASSERT_EQ(ledger.failures, std::vector<std::string>{});
    next = ledger.NextIdIn(1, INT32_MAX);
    // Every time: the rows of the killed commit absent, the rest whole.
    ASSERT_EQ(ledger.Check(name, k + 1 == kills), "") << "after kill " << k;
  }
  EXPECT_EQ(AbsinfoCheck(name), 0);
}

}  // namespace
