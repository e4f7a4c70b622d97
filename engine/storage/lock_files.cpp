#include "engine/storage/lock_files.h"

#include <algorithm>

#include "engine/foundation/errors.h"
#include "engine/foundation/retry.h"
#include "engine/storage/disk_page_manager.h"

int32_t TABSActiveSessionsFile::Create(uint32_t maxConnections) {
  file_.Create(maxConnections);
  slot_count_ = maxConnections;
  return file_.FirstPageNo();
}

void TABSActiveSessionsFile::Open(int32_t firstPageNo) {
  file_.Open(firstPageNo);
  slot_count_ = std::min(file_.GetSize(), file_.UsableSize());
}

int32_t TABSTableLocksFile::Create(uint32_t slotCount) {
  file_.Create(kBytesPerSlot * slotCount);
  slot_count_ = slotCount;
  return file_.FirstPageNo();
}

void TABSTableLocksFile::Open(int32_t firstPageNo) {
  file_.Open(firstPageNo);
  slot_count_ = file_.GetSize() / kBytesPerSlot;
}

void TABSActiveSessionsFile::LockFileForStep() {
  // Without the file lock the step goes on: at worst two processes race for
  // one slot, and the slot's own byte lock decides.
  RetryUntil(kLockRetryCount, kLockRetryPauseMs, [&] { return file_.LockFile(); });
}

int32_t TABSActiveSessionsFile::ConnectSession() {
  LockFileForStep();
  int32_t slot = -1;
  for (uint32_t s = 0; s < slot_count_; ++s)
    if (file_.LockByte(s)) {
      slot = static_cast<int32_t>(s);
      break;
    }
  bool unlocked = file_.UnlockFile();
  if (slot < 0)
    RaiseABSError(20094,
                  "Cannot connect session. Maximum connections quantity exceeded or database is open in single-user mode");
  if (!unlocked) {
    file_.UnlockByte(static_cast<uint32_t>(slot));
    RaiseABSError(20093, "Cannot unlock sessions file");
  }
  return slot;
}

void TABSActiveSessionsFile::DisconnectSession(int32_t slot) {
  LockFileForStep();
  bool released = slot >= 0 && file_.UnlockByte(static_cast<uint32_t>(slot));
  bool unlocked = file_.UnlockFile();
  if (!released) RaiseABSError(20095, "Cannot disconnect session");
  if (!unlocked) RaiseABSError(20096, "Cannot unlock sessions file");
}

// Every slot byte in one lock call per page: a single-user process takes
// them all when it connects and gives them back when it leaves.
bool TABSActiveSessionsFile::LockSlots(bool lock) {
  return lock ? file_.LockRegion(0, slot_count_) : file_.UnlockRegion(0, slot_count_);
}

bool TABSActiveSessionsFile::AcquireAllSlots() {
  LockFileForStep();
  bool free = !file_.IsRegionLocked(0, slot_count_);
  if (free) LockSlots(true);
  if (!file_.UnlockFile()) {
    if (free) LockSlots(false);
    RaiseABSError(20240, "Cannot unlock sessions file");
  }
  return free;
}

void TABSActiveSessionsFile::ReleaseAllSlots() {
  LockFileForStep();
  LockSlots(false);
  if (!file_.UnlockFile()) RaiseABSError(20241, "Cannot unlock sessions file");
}
