// Writer processes of the tests that share a database file between real
// processes, and the ledger of what they committed: a writer says a batch
// before its commit and once its commit returned, so that the parent knows
// which rows must be in the file, which must not, and which may be.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "child_process.h"
#include "commit_trap.h"
#include "row_workload.h"

namespace workload {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

inline int Setting(const char* name, int byDefault) {
  const char* text = std::getenv(name);
  return text && *text ? std::max(1, std::atoi(text)) : byDefault;
}

// The header's State byte as the file holds it now.
inline uint8_t StoredState(int fd) {
  constexpr off_t kStateOffset = 42;
  uint8_t state = 0;
  return pread(fd, &state, 1, kStateOffset) == 1 ? state : 0;
}

struct TBatch {
  int32_t first = 0, last = -1;
  bool operator<(const TBatch& o) const { return first < o.first; }
};

// "committing 5 9" -> {5, 9}.
inline std::optional<TBatch> BatchIn(const std::string& line, const std::string& word) {
  if (line.rfind(word + " ", 0) != 0) return std::nullopt;
  TBatch b;
  std::istringstream in(line.substr(word.size() + 1));
  in >> b.first >> b.last;
  return b;
}

// Inserts batches of rows from `firstId` on, under the table's write lock,
// saying "committing a b" before each commit and "committed a b" once it
// returned; between batches reads what everybody committed and says "FAIL
// ..." for anything that is not sound.  `batchRows` 0: batches of 1 to 40.
// With `catchOneIn` n > 0, one commit in n (never the first) stops at a
// random moment of it, says "caught" and holds until killed.
inline void Write(TProcess& self, const std::string& file, int32_t firstId, uint32_t seed, int32_t batchRows,
                  int catchOneIn = 0) {
  TCommitTrap trap(seed, [&] {
    self.Say("caught");
    self.Hold();
  });
  TTermTable t(file, trap, {});
  std::mt19937 random(seed);
  std::vector<int32_t> mine;
  for (int32_t next = firstId;;) {
    int32_t rows = batchRows > 0 ? batchRows : 1 + static_cast<int32_t>(random() % (random() % 4 == 0 ? 40 : 6));
    auto asked = steady_clock::now();
    if (!t.LockForWriting()) return self.Say("FAIL the write lock was refused after its tries");
    auto waited = std::chrono::duration_cast<milliseconds>(steady_clock::now() - asked).count();
    for (int32_t id = next; id < next + rows; ++id) t.Insert(id, 1);
    self.Say("committing " + std::to_string(next) + " " + std::to_string(next + rows - 1));
    trap.Arm(catchOneIn > 0 && random() % static_cast<uint32_t>(catchOneIn) == 0);
    t.Commit();
    trap.Disarm();
    t.Unlock();
    self.Say("committed " + std::to_string(next) + " " + std::to_string(next + rows - 1) + " waited " +
             std::to_string(waited));
    for (int32_t id = next; id < next + rows; ++id) mine.push_back(id);
    next += rows;
    if (batchRows > 0) continue;
    // What the others committed reads back whole.
    std::vector<int32_t> ids = t.Walk(0);
    if (!std::is_sorted(ids.begin(), ids.end()) || std::adjacent_find(ids.begin(), ids.end()) != ids.end())
      return self.Say("FAIL the id index walk is out of order or meets a row twice");
    for (int probe = 0; probe < 4 && !ids.empty(); ++probe) {
      int32_t id = probe % 2 ? mine[random() % mine.size()] : ids[random() % ids.size()];
      if (!t.Find(id)) return self.Say("FAIL row " + std::to_string(id) + " is not found through the index");
      if (t.Word() != WordOf(id, 1) || t.Body() != BodyOf(id, 1))
        return self.Say("FAIL row " + std::to_string(id) + " does not read back");
    }
  }
}

// What the parent knows of the file's rows.
struct TLedger {
  std::set<TBatch> committed;
  std::set<TBatch> cutShort;  // killed while its commit was being written
  std::set<TBatch> unsure;    // killed after asking to commit: whole or absent
  std::vector<std::string> failures;
  int64_t longestWaitMs = 0;
  // Where a new writer's ids start, in [from, to): after every id asked for.
  std::set<int32_t> askedEnds;
  int32_t NextIdIn(int32_t from, int32_t to) const {
    auto it = askedEnds.lower_bound(to);
    if (it == askedEnds.begin()) return from;
    --it;
    return *it >= from ? *it + 1 : from;
  }

  // A line of a writer; `pending` is its batch asked to commit.  True when
  // the writer is held inside that commit, to be killed.
  bool Hear(const std::string& line, std::optional<TBatch>& pending) {
    if (line == "caught") {
      if (!pending) {
        failures.push_back("a writer was caught outside a commit it announced");
        return true;
      }
      cutShort.insert(*pending);
      pending.reset();
      return true;
    }
    if (auto b = BatchIn(line, "committing")) {
      pending = b;
      askedEnds.insert(b->last);
    } else if (auto c = BatchIn(line, "committed")) {
      committed.insert(*c);
      pending.reset();
      size_t waited = line.find(" waited ");
      if (waited != std::string::npos) longestWaitMs = std::max<int64_t>(longestWaitMs, std::stoll(line.substr(waited + 8)));
    } else {
      failures.push_back(line);
    }
    return false;
  }

  // What is wrong with the file ("" when nothing).
  std::string Check(const std::string& file, bool readEveryBlob) {
    TTermTable t(file, TABSFileSystem::Native(), {});
    if (t.NeedRepair()) return "the file asks for a repair";
    std::vector<int32_t> physical = t.Walk(-1);
    std::map<int32_t, int> seen;
    for (int32_t id : physical) seen[id]++;
    auto count = [&](const TBatch& b) {
      int n = 0;
      for (int32_t id = b.first; id <= b.last; ++id) n += seen.count(id) ? seen[id] : 0;
      return n;
    };
    int64_t expected = 0;
    for (const TBatch& b : committed) {
      if (count(b) != b.last - b.first + 1)
        return "committed rows " + std::to_string(b.first) + ".." + std::to_string(b.last) + " are not all there once";
      expected += b.last - b.first + 1;
    }
    for (const TBatch& b : cutShort)
      if (count(b) != 0) return "rows of the commit killed half-way (" + std::to_string(b.first) + "..) are there";
    for (const TBatch& b : unsure) {
      int n = count(b);
      if (n != 0 && n != b.last - b.first + 1) return "part of a killed commit is there";
      expected += n;
    }
    if (static_cast<int64_t>(physical.size()) != expected)
      return std::to_string(physical.size()) + " rows where " + std::to_string(expected) + " were committed";
    if (t.Data().GetRecordCount(t.Slot()) != expected) return "the record count is wrong";
    std::vector<int32_t> sorted(physical.begin(), physical.end());
    std::sort(sorted.begin(), sorted.end());
    if (t.Walk(0) != sorted) return "the id index does not list the rows";
    if (t.Walk(1).size() != sorted.size()) return "the word index does not list the rows";
    if (readEveryBlob) {
      for (int32_t id : sorted)
        if (!t.Find(id) || t.Body() != BodyOf(id, 1)) return "row " + std::to_string(id) + " has an unreadable BLOB";
    }
    try {
      TABSDatabaseChecker checker(t.Database());
      checker.Check();
      checker.CheckTables();
    } catch (const std::exception& e) {
      return std::string("the checker: ") + e.what();
    }
    return "";
  }
};

// absinfo --check on the file: its exit status.
inline int AbsinfoCheck(const std::string& file) {
  std::string command = std::string(TERMAVEG_BINARY_DIR) + "/tools/absinfo --check '" + file + "' > /dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace workload
