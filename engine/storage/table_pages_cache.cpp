/*
 * Keeps, for each session, counts of read and write locks per table, the table version learned
 * under them, and a stack of tables in use. LockTaken must come before SetVersion, because a
 * version offered without a lock is dropped. CurrentVersion joins both parts by looking up the
 * table on top of the stack.
 */
#include "engine/storage/table_pages_cache.h"

#include <algorithm>

// A first request appends an entry, which may move the vector, so an earlier returned reference
// must not be kept across calls.
TABSDTPCTableInfo& TABSDTPCSessionInfo::Table(int32_t tableID) {
  for (TABSDTPCTableInfo& t : Tables)
    if (t.TableID == tableID) return t;
  Tables.push_back(TABSDTPCTableInfo{tableID});
  return Tables.back();
}

TABSDTPCSessionInfo& TABSDiskTablePagesCacheManager::NewSession(size_t index) {
  if (index >= sessions_.size()) sessions_.resize(index + 1);
  // Sessions sit behind pointers, so growing the vector leaves references to them valid.
  if (!sessions_[index]) sessions_[index] = std::make_unique<TABSDTPCSessionInfo>();
  return *sessions_[index];
}

void TABSDiskTablePagesCacheManager::LockTaken(int32_t sessionID, int32_t tableID, int lockKind) {
  TABSDTPCTableInfo& t = Session(sessionID).Table(tableID);
  if (lockKind == kReadLock) t.ReadLocks++;
  if (lockKind == kWriteLock) t.WriteLocks++;
}

void TABSDiskTablePagesCacheManager::LockReleased(int32_t sessionID, int32_t tableID, int lockKind) {
  TABSDTPCTableInfo& t = Session(sessionID).Table(tableID);
  if (lockKind == kReadLock && t.ReadLocks > 0) t.ReadLocks--;
  if (lockKind == kWriteLock && t.WriteLocks > 0) t.WriteLocks--;
  // Both counts must reach zero: with one read and one write lock held, releasing either keeps the
  // version.
  if (t.ReadLocks == 0 && t.WriteLocks == 0) {
    // Without a lock the table may change under us: forget its version.
    t.VersionKnown = false;
    t.Version = -1;
  }
}

// A version is only known while the session holds a lock on the table:
// without one, the table may change at any moment.
bool TABSDiskTablePagesCacheManager::IsVersionKnown(int32_t sessionID, int32_t tableID) {
  TABSDTPCTableInfo& t = Session(sessionID).Table(tableID);
  return t.VersionKnown && t.ReadLocks + t.WriteLocks > 0;
}

void TABSDiskTablePagesCacheManager::SetVersion(int32_t sessionID, int32_t tableID, int32_t version) {
  TABSDTPCTableInfo& t = Session(sessionID).Table(tableID);
  if (t.ReadLocks + t.WriteLocks == 0) return;
  t.VersionKnown = true;
  t.Version = version;
}

void TABSDiskTablePagesCacheManager::PushTable(int32_t sessionID, int32_t tableID) {
  Session(sessionID).WorkingTables.push_back(tableID);
}

void TABSDiskTablePagesCacheManager::PopTable(int32_t sessionID, int32_t tableID) {
  std::vector<int32_t>& stack = Session(sessionID).WorkingTables;
  if (!stack.empty() && stack.back() == tableID) {
    stack.pop_back();
    return;
  }
  auto it = std::find(stack.rbegin(), stack.rend(), tableID);
  // Takes out only the topmost match; next(it).base() is the forward iterator to that same
  // element. Popping 5 from {5, 7, 5, 9} leaves {5, 7, 9}.
  if (it != stack.rend()) stack.erase(std::next(it).base());
}

std::optional<int32_t> TABSDiskTablePagesCacheManager::CurrentVersion(int32_t sessionID) {
  TABSDTPCSessionInfo& s = Session(sessionID);
  if (s.WorkingTables.empty()) return std::nullopt;
  TABSDTPCTableInfo& t = s.Table(s.WorkingTables.back());
  if (t.ReadLocks + t.WriteLocks == 0 || !t.VersionKnown) return std::nullopt;
  return t.Version;
}
