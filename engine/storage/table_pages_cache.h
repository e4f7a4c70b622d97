// TABSDiskTablePagesCacheManager: when may a cached page be trusted?
//
// With several processes on one file, a page in this process's cache may be
// out of date.  While a session holds a read or write lock on a table and
// the table's modification counter has not moved, nobody else can have
// changed the table's pages, so cached pages are used as they are.  The
// disk table data tells this manager which locks each session holds on
// which table and which table it is working on (a stack, since operations
// nest), and the version it read from the table's state file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct TABSDTPCTableInfo {
  int32_t TableID = 0;
  int32_t ReadLocks = 0;
  int32_t WriteLocks = 0;
  bool VersionKnown = false;
  int32_t Version = -1;
};

struct TABSDTPCSessionInfo {
  std::vector<TABSDTPCTableInfo> Tables;
  std::vector<int32_t> WorkingTables;  // a stack of table IDs

  TABSDTPCTableInfo& Table(int32_t tableID);
};

class TABSDiskTablePagesCacheManager {
 public:
  // Lock kinds that count: 1 (read) and 4 (write).
  static constexpr int kReadLock = 1;
  static constexpr int kWriteLock = 4;

  void LockTaken(int32_t sessionID, int32_t tableID, int lockKind);
  void LockReleased(int32_t sessionID, int32_t tableID, int lockKind);
  bool IsVersionKnown(int32_t sessionID, int32_t tableID);
  void SetVersion(int32_t sessionID, int32_t tableID, int32_t version);
  void PushTable(int32_t sessionID, int32_t tableID);
  void PopTable(int32_t sessionID, int32_t tableID);
  // Whether the table is the one the session works on now (the top of its stack).
  bool IsWorkingOn(int32_t sessionID, int32_t tableID) {
    const std::vector<int32_t>& stack = Session(sessionID).WorkingTables;
    return !stack.empty() && stack.back() == tableID;
  }
  // The version of the table the session works on, when the session holds a
  // lock on it and its version is known.
  std::optional<int32_t> CurrentVersion(int32_t sessionID);

 private:
  // Asked on every page fetched and every table operation: kept inline.
  TABSDTPCSessionInfo& Session(int32_t sessionID) {
    const size_t index = static_cast<size_t>(sessionID + 2 > 0 ? sessionID + 2 : 0);
    if (index < sessions_.size() && sessions_[index]) return *sessions_[index];
    return NewSession(index);
  }
  TABSDTPCSessionInfo& NewSession(size_t index);
  std::vector<std::unique_ptr<TABSDTPCSessionInfo>> sessions_;  // indexed by SessionID + 2
};
