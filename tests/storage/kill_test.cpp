// Processes killed with SIGKILL in the middle of their commits, as an
// independent program sharing the file would see it:
//   - a crowd of eight processes inserting rows with BLOBs and reading each
//     other's rows, each saying a batch only after its commit returned;
//     writers hold themselves at a random moment of some of their commits
//     and are killed there, others are killed at random moments after they
//     asked to commit; killed processes are replaced;
//   - one writer of 200-row commits killed inside a commit again and again.
// Afterwards the file holds every committed row once, nothing of a commit
// killed while it was written, no row with an unreadable BLOB, indexes that
// agree with the table, and checks clean (the checker and absinfo --check).
//
// TERMAVEG_KILL_SECONDS sets how long the crowd runs, TERMAVEG_KILL_COMMITS
// how many commits the single writer loses; both are short by default (CI).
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
  }

  TTempDir dir;
  std::string name;
};

// Writers hold themselves at a random moment of one commit in `kCatchOneIn`
// (commit_trap.h), so that the kills inside commits do not depend on the
// killer running at the right microsecond; the killer also kills writers at
// random moments after they asked to commit, inside the commit or not.
constexpr int kCatchOneIn = 2;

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
    worker.process = std::make_unique<TProcess>([&, first, seed](TProcess& self) {
      Write(self, name, first, static_cast<uint32_t>(seed), 0, kCatchOneIn);
    });
  };
  for (int w = 0; w < kWorkers; ++w) start(w);
  // Hears a worker; true when it is held inside its commit.
  auto listen = [&](TWorker& worker) {
    bool held = false;
    std::string line;
    while (worker.process->Listen(line, milliseconds(0))) held = ledger.Hear(line, worker.pending) || held;
    return held;
  };
  // Kills a worker and starts another in its place; true when it was held
  // inside its commit.  A commit it had asked for and was not held in is
  // whole or absent.
  auto kill = [&](int w) {
    TWorker& worker = workers[static_cast<size_t>(w)];
    worker.process->Kill();
    worker.process->Wait();
    bool held = listen(worker);
    if (worker.pending) ledger.unsure.insert(*worker.pending);
    worker.pending.reset();
    start(w);
    return held;
  };
  std::mt19937 random(99);
  std::set<int32_t> decided;  // batches the killer chose for or against
  int killsInside = 0, killsAtRandom = 0;
  for (auto end = steady_clock::now() + duration; steady_clock::now() < end && ledger.failures.empty();) {
    for (int w = 0; w < kWorkers; ++w) {
      if (!listen(workers[static_cast<size_t>(w)])) continue;
      kill(w);
      killsInside++;
    }
    auto committing = std::find_if(workers.begin(), workers.end(), [](const TWorker& w) { return w.pending.has_value(); });
    if (committing == workers.end()) continue;
    // One commit in eight killed at any moment after it asked to commit.
    if (!decided.insert(committing->pending->first).second || random() % 8 != 0) continue;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    bool held = listen(*committing);
    if (!held && !committing->pending) continue;  // it committed meanwhile
    held = kill(static_cast<int>(committing - workers.begin())) || held;
    if (held)
      killsInside++;
    else
      killsAtRandom++;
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
      // Its first commit goes through; a later one is held, unless it made
      // fewer calls than the one before (then the next one is).
      TProcess writer([&](TProcess& self) { Write(self, name, next, static_cast<uint32_t>(k), 200, 1); });
      bool held = false;
      for (std::string line; !held;) {
        ASSERT_TRUE(writer.Listen(line, milliseconds(120000))) << "the writer stopped";
        held = ledger.Hear(line, pending);
        ASSERT_LT(ledger.committed.size(), static_cast<size_t>(40 * (k + 1))) << "the writer was never caught";
      }
      writer.Kill();
      writer.Wait();
    }
    ASSERT_EQ(ledger.failures, std::vector<std::string>{});
    next = ledger.NextIdIn(1, INT32_MAX);
    // Every time: the rows of the killed commit absent, the rest whole.
    ASSERT_EQ(ledger.Check(name, k + 1 == kills), "") << "after kill " << k;
  }
  EXPECT_EQ(AbsinfoCheck(name), 0);
}

}  // namespace
