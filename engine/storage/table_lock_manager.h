// TABSDatabaseTableLockManager: table and record locks shared between
// processes through the bytes of each table's locks file.
//
// Lock kinds on a table:
//   0 a cursor has the table open        4 posting or deleting outside a
//   1 a read operation                     transaction; changes at commit
//   2 editing outside a transaction      5 a record lock
//   3 changes inside a transaction       6 open exclusively / building an index
// Two slots may hold two kinds at once when the kinds are compatible (the
// table below).  A kind covers another when everything compatible with the
// first is compatible with the second: holding it makes the other redundant,
// so covered requests are granted without touching the file.
//
// Slot s holds kind k (0..4) on a table while it holds byte k S + s of the
// table's locks file; its record lock is byte 5 S + s, with the identity of
// the record at 6 S + 6 s; kind 6 is the locks file's own file lock.  The
// file lock also makes every test-then-lock step atomic between processes.
//
// Within the process the manager remembers, per slot, what it holds, so that
// repeated requests are counted rather than taken again.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/storage/lock_files.h"

enum TABSTableLockKind : uint8_t {
  lkOpen = 0,
  lkRead = 1,
  lkEdit = 2,
  lkTransaction = 3,
  lkWrite = 4,
  lkRecord = 5,
  lkExclusive = 6,
};
constexpr int kTableLockKinds = 7;

// The 6-byte identity of a stored record: page, then slot.
struct TABSLockedRecordID {
  int32_t PageNo = -1;
  uint16_t Slot = 0;
  bool operator==(const TABSLockedRecordID&) const = default;
};

bool LockKindsCompatible(int a, int b);
// Whether holding `a` makes holding `b` on the same table redundant.
bool LockKindCovers(int a, int b);

struct TABSTableLockEntry {
  uint8_t Kind = 0;
  int32_t Table = -1;  // the first page of the table's locks file
  int32_t Count = 0;
  bool FileLevel = false;  // the byte lock was really taken
  bool CallerFlag = false;
  TABSTableLocksFile* LocksFile = nullptr;
  TABSLockedRecordID Record;  // for record locks
  uint64_t Serial = 0;  // of a byte lock: new each time the byte is taken
};

class TABSDatabaseTableLockManager {
 public:
  TABSDatabaseTableLockManager(uint32_t slotCount, bool exclusive);
  // Entries still held are not released (their byte locks go with the
  // handle); CheckNoLocks reports them.
  ~TABSDatabaseTableLockManager() = default;

  bool LockTable(int32_t slot, uint8_t kind, bool callerFlag, int delayMs, int tries, TABSTableLocksFile& locks);
  bool UnlockTable(int32_t slot, uint8_t kind, bool force, TABSTableLocksFile& locks);
  bool LockRecord(int32_t slot, TABSTableLocksFile& locks, int pauseMs, int tries, TABSLockedRecordID record);
  bool UnlockRecord(int32_t slot, TABSTableLocksFile& locks, TABSLockedRecordID record);
  // Before a commit: kind 4 on every table the slot changed in its
  // transaction (kind 3).  False when one cannot be had (those taken are
  // given back; 20234 when that fails too).
  bool LockForCommit(int32_t slot);
  // After a commit or rollback: the transaction's kind 3 and 4 locks go,
  // once every locked record's table is held for editing (kind 2).
  bool ReleaseAfterCommit(int32_t slot);

  // Whether the slot holds (or covers) `kind` on the table.
  bool Holds(int32_t slot, uint8_t kind, const TABSTableLocksFile& locks);
  // Which byte lock of the slot gives it `kind` on the table (that kind or
  // one covering it, the longest held), as a serial number that no later
  // lock reuses; 0 when none does.  While the answer stays the same, the
  // slot has held the protection without a break.
  uint64_t ProtectingLockSerial(int32_t slot, uint8_t kind, const TABSTableLocksFile& locks);
  const std::vector<TABSTableLockEntry>& Entries(int32_t slot);
  // Whether an entry of any slot still points at the table's locks file
  // (a transaction's locks outlive the cursors that took them).
  bool RefersTo(const TABSTableLocksFile& locks);
  // 20201 when a slot still holds locks.
  void CheckNoLocks();

 private:
  using Guard = std::unique_lock<std::mutex>;

  std::vector<TABSTableLockEntry>& List(int32_t slot);
  TABSTableLockEntry* Find(int32_t slot, uint8_t kind, int32_t table);
  bool Covered(int32_t slot, uint8_t kind, int32_t table);
  bool LockTableLocked(Guard& guard, int32_t slot, uint8_t kind, bool callerFlag, int delayMs, int tries,
                       TABSTableLocksFile& locks);
  bool UnlockTableLocked(Guard& guard, int32_t slot, uint8_t kind, bool force, TABSTableLocksFile& locks);
  // Whether a slot other than `slot` holds byte `kind` on the table.
  bool OtherSlotHolds(TABSTableLocksFile& locks, uint32_t regionStart, int32_t slot);
  // Sleeps d/2 + random(d/2) ms with the manager unlocked.
  void Wait(Guard& guard, int delayMs);

  std::mutex lock_;
  std::vector<std::vector<TABSTableLockEntry>> slots_;
  uint64_t last_serial_ = 0;
  bool exclusive_;
};
