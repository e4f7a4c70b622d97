#include "engine/storage/table_lock_manager.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/platform.h"
#include "engine/foundation/retry.h"

namespace {

// 1 where two different slots may hold the two kinds on one table at once.
constexpr bool kCompatible[kTableLockKinds][kTableLockKinds] = {
    {1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 0, 1, 0}, {1, 1, 1, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 1, 0},
    {1, 0, 1, 0, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0, 0},
};

constexpr int kReleaseTries = kLockRetryCount;
constexpr int kReleasePauseMs = kLockRetryPauseMs;

void StoreRecordID(uint8_t* bytes, TABSLockedRecordID id) {
  StoreLE<int32_t>(bytes, id.PageNo);
  StoreLE<uint16_t>(bytes + 4, id.Slot);
}

TABSLockedRecordID LoadRecordID(const uint8_t* bytes) { return {LoadLE<int32_t>(bytes), LoadLE<uint16_t>(bytes + 4)}; }

}  // namespace

bool LockKindsCompatible(int a, int b) { return kCompatible[a][b]; }

bool LockKindCovers(int a, int b) {
  for (int i = 0; i < lkExclusive; ++i)
    if (kCompatible[a][i] && !kCompatible[b][i]) return false;
  return true;
}

TABSDatabaseTableLockManager::TABSDatabaseTableLockManager(uint32_t slotCount, bool exclusive)
    : slots_(slotCount), exclusive_(exclusive) {}

std::vector<TABSTableLockEntry>& TABSDatabaseTableLockManager::List(int32_t slot) {
  size_t index = static_cast<size_t>(std::max(slot, 0));
  if (index >= slots_.size()) slots_.resize(index + 1);
  return slots_[index];
}

const std::vector<TABSTableLockEntry>& TABSDatabaseTableLockManager::Entries(int32_t slot) {
  Guard guard(lock_);
  return List(slot);
}

TABSTableLockEntry* TABSDatabaseTableLockManager::Find(int32_t slot, uint8_t kind, int32_t table) {
  for (TABSTableLockEntry& e : List(slot))
    if (e.Kind == kind && e.Table == table) return &e;
  return nullptr;
}

bool TABSDatabaseTableLockManager::Covered(int32_t slot, uint8_t kind, int32_t table) {
  for (const TABSTableLockEntry& e : List(slot))
    if (e.Table == table && e.Kind != kind && e.Kind != lkRecord && LockKindCovers(e.Kind, kind)) return true;
  return false;
}

bool TABSDatabaseTableLockManager::Holds(int32_t slot, uint8_t kind, const TABSTableLocksFile& locks) {
  Guard guard(lock_);
  int32_t table = locks.FirstPageNo();
  return Find(slot, kind, table) || Covered(slot, kind, table);
}

uint64_t TABSDatabaseTableLockManager::ProtectingLockSerial(int32_t slot, uint8_t kind,
                                                           const TABSTableLocksFile& locks) {
  Guard guard(lock_);
  const int32_t table = locks.FirstPageNo();
  uint64_t oldest = 0;
  for (const TABSTableLockEntry& e : List(slot))
    if (e.Table == table && e.FileLevel && e.Kind != lkRecord && (e.Kind == kind || LockKindCovers(e.Kind, kind)) &&
        (oldest == 0 || e.Serial < oldest))
      oldest = e.Serial;
  return oldest;
}

void TABSDatabaseTableLockManager::Wait(Guard& guard, int delayMs) {
  int half = delayMs / 2;
  int ms = half + (half > 0 ? static_cast<int>(ABSRandom(0, half - 1)) : 0);
  guard.unlock();
  ABSSleep(ms);
  guard.lock();
}

bool TABSDatabaseTableLockManager::OtherSlotHolds(TABSTableLocksFile& locks, uint32_t regionStart, int32_t slot) {
  TABSInternalDBDirectAccessFile& file = locks.File();
  const int64_t slots = locks.SlotCount();
  int64_t own = std::clamp<int64_t>(slot, 0, slots);
  // The slot's own byte is left out: it may hold that kind itself.
  return file.IsRegionLocked(regionStart, own) ||
         (own + 1 < slots && file.IsRegionLocked(regionStart + static_cast<uint32_t>(own) + 1, slots - own - 1));
}

bool TABSDatabaseTableLockManager::LockTable(int32_t slot, uint8_t kind, bool callerFlag, int delayMs, int tries,
                                             TABSTableLocksFile& locks) {
  Guard guard(lock_);
  return LockTableLocked(guard, slot, kind, callerFlag, delayMs, tries, locks);
}

bool TABSDatabaseTableLockManager::LockTableLocked(Guard& guard, int32_t slot, uint8_t kind, bool callerFlag,
                                                   int delayMs, int tries, TABSTableLocksFile& locks) {
  if (exclusive_) return true;
  const int32_t table = locks.FirstPageNo();
  if (TABSTableLockEntry* held = Find(slot, kind, table)) {
    if (kind == lkEdit) return false;
    held->Count++;
    return true;
  }
  if (Covered(slot, kind, table)) {
    List(slot).push_back({kind, table, 1, false, callerFlag, &locks, {}});
    return true;
  }
  TABSInternalDBDirectAccessFile& file = locks.File();
  const uint32_t slots = locks.SlotCount();
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0) Wait(guard, delayMs);
    if (!file.LockFile()) continue;
    bool conflict = false;
    for (int other = 0; other < lkExclusive && !conflict; ++other) {
      if (LockKindsCompatible(kind, other)) continue;
      if (kind == lkTransaction && callerFlag && other == lkEdit) continue;
      conflict = OtherSlotHolds(locks, other * slots, slot);
    }
    if (conflict) {
      file.UnlockFile();
      continue;
    }
    if (kind == lkExclusive) {
      // The holder of kind 6 keeps the file lock.
      List(slot).push_back({kind, table, 1, true, callerFlag, &locks, {}, ++last_serial_});
      return true;
    }
    if (slot < 0 || static_cast<uint32_t>(slot) >= slots) {
      file.UnlockFile();
      RaiseABSError(20200, "Cannot set table lock. Try to repair database or to increase number of allowed connections");
    }
    if (!file.LockByte(locks.TableLockPosition(kind, static_cast<uint32_t>(slot)))) {
      file.UnlockFile();
      RaiseABSError(20203, "Cannot set table lock");
    }
    file.UnlockFile();
    List(slot).push_back({kind, table, 1, true, callerFlag, &locks, {}, ++last_serial_});
    return true;
  }
  return false;
}

bool TABSDatabaseTableLockManager::UnlockTable(int32_t slot, uint8_t kind, bool force, TABSTableLocksFile& locks) {
  Guard guard(lock_);
  return UnlockTableLocked(guard, slot, kind, force, locks);
}

bool TABSDatabaseTableLockManager::UnlockTableLocked(Guard& guard, int32_t slot, uint8_t kind, bool force,
                                                     TABSTableLocksFile& locks) {
  if (exclusive_) return true;
  const int32_t table = locks.FirstPageNo();
  std::vector<TABSTableLockEntry>& list = List(slot);
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const TABSTableLockEntry& e) { return e.Kind == kind && e.Table == table; });
  if (it == list.end()) RaiseABSError(20202, "Cannot remove table lock. Lock not found");
  if (--it->Count > 0 && !force) return true;
  TABSTableLockEntry removed = *it;
  list.erase(it);
  if (!removed.FileLevel || Find(slot, kind, table)) return true;

  TABSInternalDBDirectAccessFile& file = locks.File();
  const uint32_t s = static_cast<uint32_t>(slot);
  // What this lock covered now needs a byte lock of its own, unless another
  // byte lock of the slot still covers it.
  auto coveredByRealLock = [&](const TABSTableLockEntry& e) {
    for (const TABSTableLockEntry& other : List(slot))
      if (&other != &e && other.Table == table && other.FileLevel && other.Kind != lkRecord &&
          LockKindCovers(other.Kind, e.Kind))
        return true;
    return false;
  };
  bool needFileLock = kind != lkExclusive;
  bool converted = false;
  for (TABSTableLockEntry& e : List(slot)) {
    if (e.Table != table || e.FileLevel || coveredByRealLock(e)) continue;
    if (!converted && needFileLock && !RetryUntil(kReleaseTries, kReleasePauseMs, [&] { return file.LockFile(); })) {
      list.push_back(removed);
      return false;
    }
    converted = true;
    bool ok = e.Kind == lkRecord ? file.LockByte(locks.RecordLockPosition(s))
                                 : file.LockByte(locks.TableLockPosition(e.Kind, s));
    if (ok && e.Kind == lkRecord) {
      uint8_t bytes[6];
      StoreRecordID(bytes, e.Record);
      file.DirectWriteBuffer(bytes, 6, locks.RecordIdentityPosition(s));
    }
    if (!ok) {
      if (needFileLock) file.UnlockFile();
      RaiseABSError(20203, "Cannot set table lock");
    }
    e.FileLevel = true;
    e.Serial = ++last_serial_;
  }
  if (converted && needFileLock) file.UnlockFile();

  if (kind != lkExclusive) {
    // Giving a byte back needs no file lock: a request testing the bytes
    // under the file lock sees this one either held or free, and either
    // is true at that moment.
    if (!file.UnlockByte(locks.TableLockPosition(kind, s))) {
      List(slot).push_back(removed);
      RaiseABSError(20204, "Cannot unlock table");
    }
    return true;
  }
  for (int attempt = 0; attempt < kReleaseTries; ++attempt) {
    if (attempt > 0) {
      guard.unlock();
      ABSSleep(kReleasePauseMs);
      guard.lock();
    }
    if (file.UnlockFile()) return true;
  }
  List(slot).push_back(removed);
  return false;
}

bool TABSDatabaseTableLockManager::LockRecord(int32_t slot, TABSTableLocksFile& locks, int pauseMs, int tries,
                                              TABSLockedRecordID record) {
  Guard guard(lock_);
  const int32_t table = locks.FirstPageNo();
  if (Find(slot, lkRecord, table)) return false;
  TABSTableLockEntry* exclusive = Find(slot, lkExclusive, table);
  TABSTableLockEntry* transaction = Find(slot, lkTransaction, table);
  if (exclusive || (transaction && !transaction->CallerFlag)) {
    List(slot).push_back({lkRecord, table, 1, false, false, &locks, record});
    return true;
  }
  TABSInternalDBDirectAccessFile& file = locks.File();
  const uint32_t slots = locks.SlotCount();
  const uint64_t start = ABSTickCount();
  std::vector<uint8_t> identities(6 * static_cast<size_t>(slots));
  for (int attempt = 0; attempt < tries && ABSTickCount() - start < static_cast<uint64_t>(pauseMs) * tries; ++attempt) {
    if (attempt > 0) {
      guard.unlock();
      ABSSleep(pauseMs);
      guard.lock();
    }
    if (!file.LockFile()) continue;
    // Only slots whose recorded identity is this record can hold it.
    file.DirectReadBuffer(identities.data(), static_cast<uint32_t>(identities.size()), locks.RecordIdentityPosition(0));
    bool lockedByOther = false;
    for (uint32_t i = 0; i < slots && !lockedByOther; ++i)
      lockedByOther = static_cast<int32_t>(i) != slot && LoadRecordID(&identities[6 * i]) == record &&
                      file.IsByteLocked(locks.RecordLockPosition(i));
    if (!lockedByOther) {
      if (slot < 0 || static_cast<uint32_t>(slot) >= slots || !file.LockByte(locks.RecordLockPosition(slot))) {
        file.UnlockFile();
        RaiseABSError(20205, "Cannot lock record");
      }
      uint8_t bytes[6];
      StoreRecordID(bytes, record);
      file.DirectWriteBuffer(bytes, 6, locks.RecordIdentityPosition(slot));
      List(slot).push_back({lkRecord, table, 1, true, false, &locks, record});
      file.UnlockFile();
      return true;
    }
    file.UnlockFile();
  }
  return false;
}

bool TABSDatabaseTableLockManager::UnlockRecord(int32_t slot, TABSTableLocksFile& locks, TABSLockedRecordID) {
  Guard guard(lock_);
  const int32_t table = locks.FirstPageNo();
  std::vector<TABSTableLockEntry>& list = List(slot);
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const TABSTableLockEntry& e) { return e.Kind == lkRecord && e.Table == table; });
  if (it == list.end()) return false;
  TABSTableLockEntry removed = *it;
  list.erase(it);
  if (!removed.FileLevel) return true;
  TABSInternalDBDirectAccessFile& file = locks.File();
  for (int attempt = 0; attempt < kReleaseTries; ++attempt) {
    if (attempt > 0) {
      guard.unlock();
      ABSSleep(kReleasePauseMs);
      guard.lock();
    }
    if (!file.LockFile()) continue;
    bool unlocked = file.UnlockByte(locks.RecordLockPosition(static_cast<uint32_t>(slot)));
    file.UnlockFile();
    if (!unlocked) {
      List(slot).push_back(removed);
      RaiseABSError(20206, "Cannot unlock record");
    }
    return true;
  }
  List(slot).push_back(removed);
  return false;
}

bool TABSDatabaseTableLockManager::LockForCommit(int32_t slot) {
  Guard guard(lock_);
  std::vector<TABSTableLocksFile*> changed;
  for (const TABSTableLockEntry& e : List(slot))
    if (e.Kind == lkTransaction && e.LocksFile) changed.push_back(e.LocksFile);
  std::vector<TABSTableLocksFile*> taken;
  for (TABSTableLocksFile* locks : changed) {
    int32_t table = locks->FirstPageNo();
    if (Find(slot, lkWrite, table) || Covered(slot, lkWrite, table)) continue;
    if (LockTableLocked(guard, slot, lkWrite, true, 100, 900, *locks)) {
      taken.push_back(locks);
      continue;
    }
    for (TABSTableLocksFile* back : taken) {
      bool released = false;
      try {
        released = UnlockTableLocked(guard, slot, lkWrite, true, *back);
      } catch (const EABSException&) {
      }
      if (!released) RaiseABSError(20234, "Some table locks still exist");
    }
    return false;
  }
  return true;
}

bool TABSDatabaseTableLockManager::ReleaseAfterCommit(int32_t slot) {
  Guard guard(lock_);
  std::vector<TABSTableLocksFile*> recordTables;
  for (const TABSTableLockEntry& e : List(slot))
    if (e.Kind == lkRecord && e.LocksFile) recordTables.push_back(e.LocksFile);
  for (TABSTableLocksFile* locks : recordTables) {
    // A kind 2 only covered by the transaction's own locks would go with
    // them: it must be held in its own right (it becomes a byte lock when
    // the cover goes).
    if (Find(slot, lkEdit, locks->FirstPageNo())) continue;
    if (!LockTableLocked(guard, slot, lkEdit, false, 100, 900, *locks)) return false;
  }
  for (uint8_t kind : {lkTransaction, lkWrite}) {
    for (;;) {
      auto& list = List(slot);
      auto it = std::find_if(list.begin(), list.end(), [&](const TABSTableLockEntry& e) { return e.Kind == kind; });
      if (it == list.end()) break;
      TABSTableLocksFile* locks = it->LocksFile;
      if (!UnlockTableLocked(guard, slot, kind, true, *locks)) return false;
    }
  }
  return true;
}

bool TABSDatabaseTableLockManager::RefersTo(const TABSTableLocksFile& locks) {
  Guard guard(lock_);
  for (const auto& list : slots_)
    for (const TABSTableLockEntry& e : list)
      if (e.LocksFile == &locks) return true;
  return false;
}

void TABSDatabaseTableLockManager::CheckNoLocks() {
  Guard guard(lock_);
  for (const auto& list : slots_)
    if (!list.empty()) RaiseABSError(20201, "Some table locks still exist");
}
