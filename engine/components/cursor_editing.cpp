// The cursor's record operations: edit, post, delete and cancel with the
// table and record locks that other processes respect, and the BLOB
// streams of the current record.
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/components/local_blob_stream.h"
#include "engine/components/local_cursor.h"
#include "engine/core/constraint_manager.h"
#include "engine/core/field_manager.h"
#include "engine/core/index_manager.h"
#include "engine/core/local_tables.h"
#include "engine/core/record_layout.h"
#include "engine/core/table_data.h"
#include "engine/foundation/errors.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_table_data.h"
#include "engine/storage/table_lock_manager.h"

namespace {

bool IsTemporary(const TABSTableData& table) {
  auto* local = dynamic_cast<const TABSLocalTableData*>(&table);
  return local && local->Temporary();
}

// Makes the cursor read one stored record as it is: no filter, range or
// callback applies, and the record goes into the given buffer.  Everything
// is put back when the scope ends.
class TUnfilteredRead {
 public:
  TUnfilteredRead(TABSCursor& cursor, TABSRecordID id, uint8_t* buffer)
      : cursor_(cursor),
        filter_(cursor.FilterExpression),
        second_(cursor.SecondFilterExpression),
        callback_(std::move(cursor.FilterCallback)),
        start_(std::move(cursor.RangeStart)),
        end_(std::move(cursor.RangeEnd)),
        record_(cursor.RecordID),
        before_(cursor.BeforeFirst),
        after_(cursor.AfterLast),
        buffer_(cursor.CurrentRecordBuffer) {
    cursor.FilterExpression = nullptr;
    cursor.SecondFilterExpression = nullptr;
    cursor.FilterCallback = nullptr;
    cursor.RangeStart = TABSRangeKey();
    cursor.RangeEnd = TABSRangeKey();
    cursor.RecordID = id;
    cursor.BeforeFirst = cursor.AfterLast = false;
    cursor.CurrentRecordBuffer = buffer;
  }
  TUnfilteredRead(const TUnfilteredRead&) = delete;
  TUnfilteredRead& operator=(const TUnfilteredRead&) = delete;
  ~TUnfilteredRead() {
    cursor_.FilterExpression = filter_;
    cursor_.SecondFilterExpression = second_;
    cursor_.FilterCallback = std::move(callback_);
    cursor_.RangeStart = std::move(start_);
    cursor_.RangeEnd = std::move(end_);
    cursor_.RecordID = record_;
    cursor_.BeforeFirst = before_;
    cursor_.AfterLast = after_;
    cursor_.CurrentRecordBuffer = buffer_;
  }

 private:
  TABSCursor& cursor_;
  TABSScanExpression* filter_;
  TABSScanExpression* second_;
  std::function<bool(const uint8_t*)> callback_;
  TABSRangeKey start_, end_;
  TABSRecordID record_;
  bool before_, after_;
  uint8_t* buffer_;
};

}  // namespace

bool TABSLocalCursor::ReadStoredRecord(TABSRecordID id, uint8_t* buffer) {
  TUnfilteredRead unfiltered(*this, id, buffer);
  return table_->GetRecord(*this, grmCurrent) == grFound;
}

// Whether a record read again at a buffer's position can be the record the
// buffer held, changed meanwhile: a record of another key of a unique index
// is another record that took the place of a deleted one.
bool TABSLocalCursor::SameRecord(const uint8_t* held, const uint8_t* now) {
  if (RecordBuffersEqual(FieldDefs, held, now)) return true;
  const TABSIndexDefs& indexes = table_->IndexManager().IndexDefs();
  for (int i = 0; i < indexes.Count(); ++i) {
    const TABSIndexDef& def = indexes.GetItem(i);
    if (def.Temporary || !(def.Unique || def.Primary)) continue;
    return table_->IndexManager().Index(def.ObjectID).CompareRecords(held, now, def.ColumnCount()) == 0;
  }
  return true;
}

// --- locks of an edit ------------------------------------------------------------

bool TABSLocalCursor::LockTableReleasingGuard(std::unique_lock<std::recursive_mutex>& guard, uint8_t kind, int tries,
                                              int pauseMs) {
  for (int i = 0; i < tries; ++i) {
    if (disk_table_->LockTable(SessionID(), kind, 1, 0)) return true;
    if (i + 1 == tries) break;
    // Other threads of the process may finish their work on the table
    // meanwhile.
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    guard.lock();
  }
  return false;
}

bool TABSLocalCursor::LockRecord(TABSRecordID id) {
  TABSLockedRecordID record{id.PageNo, id.Slot};
  if (!session_.DiskDatabase()->LockManager().LockRecord(SessionID(), disk_table_->LocksFile(),
                                                         LockBudget.RecordPauseMs, LockBudget.RecordTries, record))
    return false;
  record_locked_ = true;
  locked_record_ = id;
  return true;
}

void TABSLocalCursor::UnlockRecord() {
  if (!record_locked_) return;
  record_locked_ = false;
  if (!disk_table_ || !session_.DiskDatabase()) return;
  session_.DiskDatabase()->LockManager().UnlockRecord(SessionID(), disk_table_->LocksFile(),
                                                      TABSLockedRecordID{locked_record_.PageNo, locked_record_.Slot});
}

void TABSLocalCursor::ReleaseEditLocks() {
  UnlockRecord();
  if (edit_locked_) {
    edit_locked_ = false;
    // A transaction's lock stays until the transaction ends.
    if (disk_table_ && edit_lock_kind_ != lkTransaction) disk_table_->UnlockTable(SessionID(), edit_lock_kind_);
  }
}

// --- edit ------------------------------------------------------------------------

int32_t TABSLocalCursor::Edit() {
  RequireOpen(10016);
  RequireWritable();
  std::lock_guard<std::recursive_mutex> guard(table_->Guard());
  status_text_.clear();
  return status_ = EditLocked();
}

int32_t TABSLocalCursor::EditLocked() {
  if (IsTemporary(*table_)) return csTemporaryUpdate;
  TABSRecordID id = BufferPosition(CurrentBuffer());
  if (Shared() && !edit_locked_) {
    uint8_t kind = InTransaction() ? lkTransaction : lkEdit;
    if (!disk_table_->LockTable(SessionID(), kind, LockBudget.EditTableTries, LockBudget.EditTableDelayMs))
      return csTableLocked;
    edit_locked_ = true;
    edit_lock_kind_ = kind;
    if (!LockRecord(id)) {
      ReleaseEditLocks();
      return csRecordLocked;
    }
  }
  // The record as the file has it now must be the one the caller sees.
  TABSBuffer stored(static_cast<size_t>(RecordBufferSize()), true);
  bool exists = ReadStoredRecord(id, stored.data());
  table_->ReleaseRecordBuffer(stored.data());
  int32_t status = csOK;
  if (!exists)
    status = csUpdateDeleted;
  else if (!RecordBuffersEqual(FieldDefs, stored.data(), CurrentBuffer()))
    status = csUpdateModified;
  if (status != csOK) {
    ReleaseEditLocks();
    return status;
  }
  previous_image_ = TABSBuffer(static_cast<size_t>(DataSize()), false);
  std::memcpy(previous_image_.data(), CurrentBuffer(), static_cast<size_t>(DataSize()));
  SetToRecord(id);
  return csOK;
}

void TABSLocalCursor::Cancel(bool) {
  RequireOpen(10016);
  std::lock_guard<std::recursive_mutex> guard(table_->Guard());
  // Values written to BLOB streams and not posted are dropped.
  CloseAllBlobs(true);
  if (CurrentBuffer()) table_->ReleaseRecordBuffer(CurrentBuffer());
  ReleaseEditLocks();
  previous_image_ = TABSBuffer();
}

// --- post and delete ---------------------------------------------------------------

bool TABSLocalCursor::CheckRecordConstraints(bool raiseErrors) {
  RequireOpen(10016);
  std::lock_guard<std::recursive_mutex> guard(table_->Guard());
  // While an edit is under way the buffer is that record's new image;
  // otherwise it is a record about to be inserted.
  TABSRecordID id = BufferPosition(CurrentBuffer());
  const TABSRecordID* existing = previous_image_.empty() ? nullptr : &id;
  return table_->ConstraintManager().CheckRecord(SessionID(), CurrentBuffer(), raiseErrors, existing, *table_);
}

void TABSLocalCursor::CloseWriteBlobsIntoBuffer() {
  for (auto it = blobs_.begin(); it != blobs_.end();) {
    if (it->Mode == bomRead) {
      ++it;
      continue;
    }
    table_->WriteBlobFromStream(*this, it->FieldNo, it->Stream->Inner());
    it = blobs_.erase(it);
  }
}

int32_t TABSLocalCursor::Post(bool inserting) {
  RequireOpen(10016);
  RequireWritable();
  std::unique_lock<std::recursive_mutex> guard(table_->Guard());
  status_text_.clear();
  const uint8_t writeKind = InTransaction() ? lkTransaction : lkWrite;
  bool writeLocked = false;
  if (Shared()) {
    if (!LockTableReleasingGuard(guard, writeKind, LockBudget.PostTries, LockBudget.PostPauseMs)) {
      ReleaseEditLocks();
      return status_ = csTableLocked;
    }
    writeLocked = true;
  }
  int32_t status = csWriteError;
  try {
    BeginTableUpdate();
    status = PostLocked(inserting);
  } catch (...) {
    FinishWrite(false, writeKind, writeLocked);
    throw;
  }
  FinishWrite(status == csOK, writeKind, writeLocked);
  return status_ = status;
}

int32_t TABSLocalCursor::PostLocked(bool inserting) {
  uint8_t* buffer = CurrentBuffer();
  // Under the write lock the table's counters (and automatic values) are
  // read again: another process may have changed them.
  if (Shared()) table_->GetRecordCount(SessionID());
  if (inserting) {
    table_->FieldManager().ApplyAutoincValues(&session_, buffer);
    table_->ConstraintManager().CheckRecord(SessionID(), buffer, true, nullptr, *table_);
    CloseWriteBlobsIntoBuffer();
    bool inserted = false;
    try {
      inserted = table_->InsertRecord(*this);
    } catch (const EABSException& e) {
      status_text_ = e.what();
      return csWriteError;
    }
    if (!inserted) return csInsertFailed;
    SetBufferPosition(buffer, RecordID);
    buffer[DataSize() + 6] = 3;
    return csOK;
  }
  TABSRecordID id = BufferPosition(buffer);
  table_->ConstraintManager().CheckRecord(SessionID(), buffer, true, &id, *table_);
  CloseWriteBlobsIntoBuffer();
  TABSBuffer stored(static_cast<size_t>(RecordBufferSize()), true);
  bool exists = ReadStoredRecord(id, stored.data());
  table_->ReleaseRecordBuffer(stored.data());
  if (!exists) return csUpdateDeleted;
  if (!previous_image_.empty() && !RecordBuffersEqual(FieldDefs, stored.data(), previous_image_.data()))
    return csUpdateModified;
  SetToRecord(id);
  bool updated = false;
  try {
    updated = table_->UpdateRecord(*this);
  } catch (const EABSException& e) {
    status_text_ = e.what();
    return csWriteError;
  }
  return updated ? csOK : csUpdateFailed;
}

int32_t TABSLocalCursor::Delete() {
  RequireOpen(10016);
  RequireWritable();
  std::unique_lock<std::recursive_mutex> guard(table_->Guard());
  status_text_.clear();
  if (IsTemporary(*table_)) return status_ = csTemporaryDelete;
  const uint8_t writeKind = InTransaction() ? lkTransaction : lkWrite;
  bool writeLocked = false;
  TABSRecordID id = BufferPosition(CurrentBuffer());
  if (Shared()) {
    if (!LockTableReleasingGuard(guard, writeKind, LockBudget.DeleteTries, LockBudget.DeletePauseMs))
      return status_ = csTableLocked;
    writeLocked = true;
    if (!record_locked_ && !LockRecord(id)) {
      FinishWrite(false, writeKind, writeLocked);
      return status_ = csRecordLocked;
    }
  }
  int32_t status = csWriteError;
  try {
    BeginTableUpdate();
    status = DeleteLocked();
  } catch (...) {
    FinishWrite(false, writeKind, writeLocked);
    throw;
  }
  FinishWrite(status == csOK, writeKind, writeLocked);
  return status_ = status;
}

int32_t TABSLocalCursor::DeleteLocked() {
  TABSRecordID id = BufferPosition(CurrentBuffer());
  TABSBuffer stored(static_cast<size_t>(RecordBufferSize()), true);
  bool exists = ReadStoredRecord(id, stored.data());
  table_->ReleaseRecordBuffer(stored.data());
  if (!exists) return csDeleteDeleted;
  if (!RecordBuffersEqual(FieldDefs, stored.data(), CurrentBuffer())) return csDeleteModified;
  SetToRecord(id);
  bool deleted = false;
  try {
    deleted = table_->DeleteRecord(*this);
  } catch (const EABSException& e) {
    status_text_ = e.what();
    return csWriteError;
  }
  return deleted ? csOK : csDeleteFailed;
}

// Outside a transaction the change is written (or discarded) while the
// write lock is still held; then the locks of the edit go.  Inside one the
// transaction's locks stay until it ends.
void TABSLocalCursor::FinishWrite(bool succeeded, uint8_t writeKind, bool writeLocked) {
  std::exception_ptr failure;
  try {
    if (succeeded)
      CommitTableUpdate();
    else
      RollbackTableUpdate();
  } catch (...) {
    failure = std::current_exception();
    try {
      RollbackTableUpdate();
    } catch (...) {
    }
  }
  ReleaseEditLocks();
  previous_image_ = TABSBuffer();
  if (writeLocked && writeKind == lkWrite) disk_table_->UnlockTable(SessionID(), lkWrite);
  if (failure) std::rethrow_exception(failure);
}

void TABSLocalCursor::BeginTableUpdate() {
  if (!InTransaction()) table_update_pending_ = true;
}

void TABSLocalCursor::CommitTableUpdate() {
  if (InTransaction() || !table_update_pending_) return;
  table_update_pending_ = false;
  table_->CommitChanges(SessionID(), false);
}

void TABSLocalCursor::RollbackTableUpdate() {
  if (InTransaction() || !table_update_pending_) return;
  table_update_pending_ = false;
  table_->RollbackChanges(SessionID(), false);
}

int64_t TABSLocalCursor::GetLastAutoincValue(int32_t fieldNo) {
  RequireOpen(10016);
  std::lock_guard<std::recursive_mutex> guard(table_->Guard());
  return table_->FieldManager().GetLastAutoincValue(&session_, PhysicalFieldNo(fieldNo, 30403));
}

// --- BLOBs -----------------------------------------------------------------------

TABSLocalBLOBStream* TABSLocalCursor::OpenBlob(bool inserting, bool editing, bool browsing, int mode,
                                               int32_t fieldNo) {
  RequireOpen(10016);
  std::lock_guard<std::recursive_mutex> guard(table_->Guard());
  if (fieldNo < 0 || fieldNo >= VisibleFieldDefs.Count())
    RaiseABSError(10110, "Invalid field number - FieldNo = %d, FieldCount = %d", fieldNo, VisibleFieldDefs.Count());
  int32_t physical = VisibleFieldDefs.Item(fieldNo).FieldNo;
  if (mode != bomRead) {
    for (const TOpenBlob& open : blobs_)
      if (open.FieldNo == physical && open.Mode != bomRead)
        RaiseABSError(10115, "BLOB field already opened. FieldNo = %d, FieldName = %s", fieldNo,
                      VisibleFieldDefs.Item(fieldNo).Name);
  }
  // The record may be gone: another process may have deleted it and its
  // value with it, and its slot may even hold another record by now.
  const bool recheck = Shared() && browsing && !inserting && !editing && blobs_.empty();
  std::unique_ptr<TABSCompressedBLOBStream> inner;
  bool gone = false;
  auto open = [&] {
    inner.reset();
    gone = false;
    if (recheck) {
      TABSCursorPosition saved = SavePosition();
      TABSRecordID id = BufferPosition(CurrentBuffer());
      TABSBuffer stored(static_cast<size_t>(RecordBufferSize()), true);
      bool exists = ReadStoredRecord(id, stored.data()) && SameRecord(CurrentBuffer(), stored.data());
      RestorePosition(saved);
      if (!exists) {
        gone = true;
        return;
      }
      // The record as it is now, changed or not.
      std::memcpy(CurrentBuffer(), stored.data(), static_cast<size_t>(DataSize()));
      SetBufferPosition(CurrentBuffer(), id);
    }
    inner = table_->OpenBlobStream(*this, physical, mode == bomWrite);
  };
  // A value read while nothing was committed since the table's counters were
  // read needs no lock cycle: the table proves the read saw one state.
  bool unlocked = false;
  if (Shared() && mode == bomRead) {
    // A read that overlapped a writer is done again from the record as it was.
    const std::vector<uint8_t> shown(CurrentBuffer(), CurrentBuffer() + DataSize());
    unlocked = ReadUnlocked(open);
    if (!unlocked) std::memcpy(CurrentBuffer(), shown.data(), shown.size());
  }
  if (!unlocked) {
    bool readLocked = false;
    if (Shared()) {
      if (!disk_table_->LockTable(SessionID(), lkRead, LockBudget.BlobTries, LockBudget.BlobDelayMs)) return nullptr;
      readLocked = true;
    }
    struct TReadLock {
      TABSDiskTableData* table;
      int32_t session;
      bool held;
      ~TReadLock() {
        if (held) table->UnlockTable(session, lkRead);
      }
    } readLock{disk_table_, SessionID(), readLocked};
    open();
  }
  if (gone) return nullptr;
  auto stream = std::make_unique<TABSLocalBLOBStream>(std::move(inner), physical, mode);
  TABSLocalBLOBStream* result = stream.get();
  blobs_.push_back(TOpenBlob{physical, mode, std::move(stream)});
  return result;
}

void TABSLocalCursor::CloseBlob(int32_t fieldNo) {
  RequireOpen(10016);
  std::lock_guard<std::recursive_mutex> guard(table_->Guard());
  int32_t physical = PhysicalFieldNo(fieldNo, 10110);
  for (auto it = blobs_.begin(); it != blobs_.end();) {
    if (it->FieldNo != physical) {
      ++it;
      continue;
    }
    std::unique_ptr<TABSLocalBLOBStream> stream = std::move(it->Stream);
    int mode = it->Mode;
    it = blobs_.erase(it);
    if (mode != bomRead) table_->WriteBlobFromStream(*this, physical, stream->Inner());
  }
}

void TABSLocalCursor::CloseAllBlobs(bool writeOnly) {
  std::erase_if(blobs_, [&](const TOpenBlob& open) { return !writeOnly || open.Mode != bomRead; });
}
