/*
 * Implements the storage side of a dataset over one engine cursor and one record buffer. Opening
 * takes a database from the session, a cursor from the descendant and a buffer from the cursor,
 * then makes the fields; closing works back from the open streams to the database. Forward walks
 * of shared disk tables are served from rows read ahead, and operations that move elsewhere or
 * change a record drop those rows first. Field values come from the buffer, or from the record a
 * filter callback is judging, while BLOB values outside a filter go through streams.
 */
#include "engine/components/dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/components/blob_stream.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/core/code_page.h"
#include "engine/core/constraint_defs.h"
#include "engine/core/table_data.h"
#include "engine/foundation/errors.h"
#include "engine/storage/table_lock_manager.h"

namespace {

[[noreturn]] void RaiseDatabaseError(const std::string& text) { throw EDatabaseError(text); }

}  // namespace

// The dataset registers itself here and is taken out again in the destructor, so the list does not
// keep one that is gone.
TABSDataSet::TABSDataSet(const void* owner) : owner_(owner) { TABSSessionList::Instance().AddDataSet(*this); }

TABSDataSet::~TABSDataSet() {
  // Descendants close before their cursor goes (their destructors run
  // first); this is the last resort.
  TABSSessionList::Instance().RemoveDataSet(*this);
}

void TABSDataSet::SetDatabaseName(const std::string& name) {
  if (Active()) RaiseDatabaseError("Cannot perform this operation on an open dataset");
  database_name_ = name;
}

void TABSDataSet::SetSessionName(const std::string& name) {
  if (Active()) RaiseDatabaseError("Cannot perform this operation on an open dataset");
  session_name_ = name;
}

void TABSDataSet::SetInMemory(bool value) {
  if (Active()) RaiseDatabaseError("Cannot perform this operation on an open dataset");
  in_memory_ = value;
}

void TABSDataSet::SetReadOnly(bool value) {
  if (Active()) RaiseDatabaseError("Cannot perform this operation on an open dataset");
  read_only_ = value;
}

TABSLocalCursor& TABSDataSet::Cursor() const {
  if (!cursor_) RaiseABSError(10009, "Nil pointer occured");
  return *cursor_;
}

TABSDatabase& TABSDataSet::DatabaseComponent() const {
  if (!database_) RaiseABSError(10010, "Nil pointer occured");
  return *database_;
}

bool TABSDataSet::DatabaseReadOnly() const { return database_ && database_->ReadOnly(); }

// While a filter callback runs, filter_record_ redirects field access to the record being judged,
// and the row on show stays untouched in buffer_.
uint8_t* TABSDataSet::ActiveBuffer() const {
  return filter_record_ ? const_cast<uint8_t*>(filter_record_) : buffer_;
}

// --- opening and closing -------------------------------------------------------------

void TABSDataSet::InternalOpen() {
  if (database_name_.empty()) RaiseDatabaseError("DatabaseName property is blank");
  TABSSession& session = TABSSessionList::Instance().SessionByName(session_name_);
  database_ = &session.OpenDatabase(database_name_, owner_);
  database_->AddDataSet(*this);
  try {
    cursor_ = CreateCursor();
    if (!cursor_) RaiseABSError(20001, "Error creating table handle");
    cursor_->Owner = this;
    buffer_ = cursor_->AllocRecordBuffer();
    cursor_->CurrentRecordBuffer = buffer_;
    for (int i = 0; i < cursor_->VisibleFieldDefs.Count(); ++i) {
      const TABSFieldDef& def = cursor_->VisibleFieldDefs.Item(i);
      TABSField& field = MakeField(def.Name, def.DataType, def.Size);
      // FieldNo leads from the visible field to its physical definition, because the constraints
      // name their columns by the physical name.
      field.Required = IsRequired(cursor_->FieldDefs.Item(def.FieldNo).Name);
    }
    // A filter text or callback set while the dataset was closed reaches the new cursor here,
    // before the descendant's own setup.
    InternalFilterChanged();
    AfterCursorOpened();
  } catch (...) {
    // InternalClose copes with an opening that stopped halfway: it skips the cursor steps while
    // cursor_ is null and the buffer while buffer_ is null, and still releases the database.
    InternalClose();
    throw;
  }
}

// A field that a not-null constraint or the primary key keeps from being NULL.
bool TABSDataSet::IsRequired(const std::string& physicalName) const {
  const TABSConstraintDefs& constraints = cursor_->ConstraintDefs;
  for (int i = 0; i < constraints.Count(); ++i) {
    const TABSConstraintDef& constraint = constraints.GetItem(i);
    if (constraint.ConstraintType() == ctNotNull && AnsiSameText(constraint.Subject().Name, physicalName))
      return true;
    if (constraint.ConstraintType() == ctPrimary) {
      // The cast relies on a ctPrimary constraint being a TABSConstraintDefColumns. Every column
      // of a key over several columns counts as required.
      for (const TABSObjectReference& column : static_cast<const TABSConstraintDefColumns&>(constraint).Columns)
        if (AnsiSameText(column.Name, physicalName)) return true;
    }
  }
  return false;
}

void TABSDataSet::InternalClose() {
  // Callers own the streams and may keep them longer than the cursor, so the streams are cut loose
  // before anything they work on goes away.
  for (TABSBLOBStream* stream : streams_) stream->Detach();
  streams_.clear();
  if (cursor_) {
    // The read-ahead buffers were allocated by this cursor and have to go back to it while it
    // still exists.
    FreeReadAhead();
    cursor_->CloseAllBlobs(false);
    cursor_->CurrentRecordBuffer = nullptr;
    if (buffer_) cursor_->FreeRecordBuffer(buffer_);
    buffer_ = nullptr;
    cursor_->SetFilterCallback(nullptr);
    // Cleared before DestroyCursor, so code reached from there sees a dataset without a cursor
    // instead of one being freed.
    cursor_ = nullptr;
    DestroyCursor();
  }
  ReleaseDatabase();
}

void TABSDataSet::ReleaseDatabase() noexcept {
  if (!database_) return;
  TABSDatabase* database = database_;
  // Cleared before the calls below, so a repeated release returns at once.
  database_ = nullptr;
  database->RemoveDataSet(*this);
  try {
    database->Session().CloseDatabase(*database);
  } catch (...) {
    // Closing is best effort.
  }
}

// --- records ---------------------------------------------------------------------

void TABSDataSet::InternalFirst() {
  // Rows read ahead belong to the old position. Dropping them also sets the next batch back to one
  // row.
  DropReadAhead();
  Cursor().MoveToFirst();
}

void TABSDataSet::InternalLast() {
  DropReadAhead();
  Cursor().MoveToLast();
}

TABSGetRecordResult TABSDataSet::InternalGetRecord(TABSGetRecordMode mode) {
  TABSLocalCursor& cursor = Cursor();
  // Only a forward step can continue a batch; a read in another mode drops it and goes to the
  // cursor.
  if (mode == grmNext && ReadAheadUsed()) return NextFromReadAhead();
  DropReadAhead();
  cursor.CurrentRecordBuffer = buffer_;
  TABSGetRecordResult result = cursor.GetRecord(mode);
  // The record's position follows its DataSize() bytes of field data: six bytes of record ID and a
  // seventh byte, which is set to 0 once a record has been read.
  if (result == grFound) buffer_[cursor.DataSize() + 6] = 0;
  return result;
}

// Uses cursor_ without a null test, because InternalGetRecord has already been through Cursor().
bool TABSDataSet::ReadAheadUsed() const {
  return State() == dsBrowse && cursor_->DiskTable() && cursor_->LocalSession().SharedFile();
}

TABSGetRecordResult TABSDataSet::NextFromReadAhead() {
  TABSLocalCursor& cursor = Cursor();
  const size_t size = static_cast<size_t>(cursor.RecordBufferSize());
  if (read_ahead_next_ >= read_ahead_count_) {
    // After a batch that stopped short, the stored result is repeated without reading the file,
    // until another kind of move drops the batch.
    if (read_ahead_ended_) return read_ahead_end_result_;
    // The next batch, from the record the dataset shows.
    EndReadAheadBatch();
    const int rows = read_ahead_batch_;
    // Batches run 1, 2, 4, 8, 16, 32 and then stay at 32, so a walk of ten rows takes four of them
    // (1 + 2 + 4 + 8). Buffers are added as the size grows and are reused by later batches.
    read_ahead_batch_ = std::min(2 * rows, kReadAheadRows);
    while (read_ahead_.size() < static_cast<size_t>(rows)) read_ahead_.push_back(cursor.AllocRecordBuffer());
    bool locked = cursor.LockTable(lkRead, cursor.LockBudget.BlobTries, cursor.LockBudget.BlobDelayMs);
    // Runs also when a read throws: it puts the dataset's own buffer back into the cursor, which
    // the loop points at one batch buffer after another, and unlocks only if the lock was
    // obtained.
    struct TBatch {
      TABSLocalCursor& cursor;
      uint8_t* buffer;
      bool locked;
      ~TBatch() {
        cursor.CurrentRecordBuffer = buffer;
        if (locked) cursor.UnlockTable(lkRead);
      }
    } batch{cursor, buffer_, locked};
    TABSGetRecordResult result = grFound;
    while (read_ahead_count_ < rows) {
      cursor.CurrentRecordBuffer = read_ahead_[static_cast<size_t>(read_ahead_count_)];
      result = cursor.GetRecord(grmNext);
      if (result != grFound) break;
      ++read_ahead_count_;
    }
    // Rows read before the stop are handed out first. If a batch of 8 finds 3 rows, the next three
    // calls answer grFound and the fourth gets the stored result.
    if (result != grFound) {
      read_ahead_ended_ = true;
      read_ahead_end_result_ = result;
    }
    if (read_ahead_count_ == 0) return result;
  }
  std::memcpy(buffer_, read_ahead_[static_cast<size_t>(read_ahead_next_++)], size);
  buffer_[cursor.DataSize() + 6] = 0;
  // Reading the batch left the cursor at its last row. It is set back to the row just handed out,
  // so that an edit, or the next batch, starts from the row on show.
  cursor.SetToRecord(cursor.BufferPosition(buffer_));
  return grFound;
}

void TABSDataSet::FreeReadAhead() {
  DropReadAhead();
  for (uint8_t* buffer : read_ahead_) cursor_->FreeRecordBuffer(buffer);
  read_ahead_.clear();
}

// Brings the cursor back to the row on show, wherever other work left it. The read-ahead batch
// must survive this call, since the base class makes it before each step of a walk. An empty
// dataset has no row to return to.
void TABSDataSet::InternalSetToActive() {
  TABSLocalCursor& cursor = Cursor();
  cursor.CurrentRecordBuffer = buffer_;
  if (!IsEmpty()) cursor.SetToRecord(cursor.BufferPosition(buffer_));
}

void TABSDataSet::InternalInitRecord() {
  TABSLocalCursor& cursor = Cursor();
  cursor.InitRecordBuffer(buffer_, false);
}

void TABSDataSet::InternalEdit() {
  DropReadAhead();
  if (read_only_) RaiseABSError(10106, "Dataset is in read only mode");
  TABSLocalCursor& cursor = Cursor();
  cursor.CurrentRecordBuffer = buffer_;
  // A failure raises here, before the base class sets dsEdit, so the dataset stays in browse mode.
  RaiseCursorResult(cursor.Edit(), cursor.StatusText());
}

void TABSDataSet::InternalInsert() {
  DropReadAhead();
  TABSLocalCursor& cursor = Cursor();
  // The place a cancelled insert returns to. With a row on show it is the ID held in the buffer,
  // which has to be taken before InitRecordBuffer reuses that buffer; an empty dataset keeps the
  // cursor's own position.
  before_insert_ = cursor.SavePosition();
  if (!IsEmpty()) before_insert_ = {cursor.BufferPosition(buffer_), false, false};
  cursor.CurrentRecordBuffer = buffer_;
  cursor.InitRecordBuffer(buffer_, true);
  cursor.BeginInsert();
}

void TABSDataSet::InternalPost(bool inserting) {
  DropReadAhead();
  if (read_only_) RaiseABSError(10107, "Dataset is in read only mode");
  TABSLocalCursor& cursor = Cursor();
  cursor.CurrentRecordBuffer = buffer_;
  // A failed post raises before the base class leaves the edit or insert state, so the values can
  // still be corrected or cancelled.
  RaiseCursorResult(cursor.Post(inserting), cursor.StatusText());
  // The posted record, as stored, is the current one.
  cursor.SetToRecord(cursor.RecordID);
  if (cursor.GetRecord(grmCurrent) == grFound) buffer_[cursor.DataSize() + 6] = 0;
}

void TABSDataSet::InternalDelete() {
  DropReadAhead();
  TABSLocalCursor& cursor = Cursor();
  cursor.CurrentRecordBuffer = buffer_;
  RaiseCursorResult(cursor.Delete(), cursor.StatusText());
}

void TABSDataSet::InternalCancel(bool inserting) {
  DropReadAhead();
  TABSLocalCursor& cursor = Cursor();
  cursor.CurrentRecordBuffer = buffer_;
  cursor.Cancel(inserting);
  if (inserting) {
    // The buffer held the new record, so the old row's ID is written back into it. The Resync that
    // follows in Cancel uses that ID to find and reread the row.
    cursor.RestorePosition(before_insert_);
    cursor.SetBufferPosition(buffer_, before_insert_.RecordID);
  }
}

int64_t TABSDataSet::InternalRecordCount() { return Cursor().GetRecordCount(); }

int64_t TABSDataSet::InternalGetRecNo() {
  TABSLocalCursor& cursor = Cursor();
  // Finding the number may move the cursor. With the position restored, a batch already read ahead
  // can still be used.
  TABSCursorPosition saved = cursor.SavePosition();
  int64_t number = cursor.GetRecNo();
  cursor.RestorePosition(saved);
  return number;
}

void TABSDataSet::InternalSetRecNo(int64_t number) {
  DropReadAhead();
  TABSLocalCursor& cursor = Cursor();
  cursor.CurrentRecordBuffer = buffer_;
  cursor.SetRecNo(number);
}

TBookmark TABSDataSet::InternalBookmark() {
  TABSLocalCursor& cursor = Cursor();
  // With a DataSize() of 100 the bookmark is bytes 100 to 106 of the buffer. Going back to it
  // needs only the first six, the record ID, which is why shorter bookmarks are refused.
  const uint8_t* position = buffer_ + cursor.DataSize();
  return TBookmark(position, position + 7);
}

void TABSDataSet::InternalGotoBookmark(const TBookmark& bookmark) {
  DropReadAhead();
  if (bookmark.size() < 6) RaiseDatabaseError("Invalid bookmark");
  TABSLocalCursor& cursor = Cursor();
  cursor.CurrentRecordBuffer = buffer_;
  // Only places the cursor; the base class then reads the row with grmCurrent and finds out
  // whether it still exists.
  cursor.SetToRecord(ReadRecordIDBytes(bookmark.data()));
}

// Orders bookmarks by the number the table gives each record ID, without consulting an index. A
// bookmark too short to hold an ID compares as equal to any other.
int TABSDataSet::InternalCompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.size() < 6 || b.size() < 6) return 0;
  TABSTableData& table = Cursor().TableData();
  int64_t x = table.RecordIDToNumber(ReadRecordIDBytes(a.data()));
  int64_t y = table.RecordIDToNumber(ReadRecordIDBytes(b.data()));
  return x < y ? -1 : x > y ? 1 : 0;
}

bool TABSDataSet::InternalLocate(const std::vector<std::string>& fields, const std::vector<TABSVariant>& values,
                                 const TLocateOptions& options) {
  DropReadAhead();
  TABSLocalCursor& cursor = Cursor();
  cursor.CurrentRecordBuffer = buffer_;
  TABSLocateOptions engine{options.CaseInsensitive, options.PartialKey};
  // After a miss the base class puts the cursor back: Locate through InternalSetToActive, Lookup
  // through its bookmark.
  bool found = cursor.LocateRecord(fields, values, engine);
  if (found) buffer_[cursor.DataSize() + 6] = 0;
  return found;
}

void TABSDataSet::InternalFilterChanged() {
  DropReadAhead();
  TABSLocalCursor& cursor = Cursor();
  // The filter text and the callback are set independently, so both can be in force at once. The
  // NoPartialCompare option is inverted because the cursor is told whether partial comparison is
  // allowed.
  if (Filtered() && !Filter().empty())
    cursor.SetFilter(Filter(), FilterOptions().CaseInsensitive, !FilterOptions().NoPartialCompare);
  else
    cursor.ClearFilter();
  if (HasFilterCallback()) {
    cursor.SetFilterCallback([this](const uint8_t* record) {
      // The fields read the record being decided about.
      const uint8_t* saved = filter_record_;
      filter_record_ = record;
      // Puts the earlier value back instead of null, also when the callback throws, so a nested
      // filter call does not cut off the outer one.
      struct TRestore {
        const uint8_t*& slot;
        const uint8_t* value;
        ~TRestore() { slot = value; }
      } restore{filter_record_, saved};
      return PassesFilterCallback();
    });
  } else {
    cursor.SetFilterCallback(nullptr);
  }
}

// --- fields ------------------------------------------------------------------------

void TABSDataSet::GetFieldValue(const TABSField& field, TABSVariant& value) {
  TABSLocalCursor& cursor = Cursor();
  // A stream works on the dataset's current record, so a BLOB read inside a filter callback goes
  // through the cursor with the judged record instead.
  if (field.IsBlob() && !filter_record_) {
    // Through a stream, with the locks a BLOB read takes.
    TABSBLOBStream stream(const_cast<TABSField&>(field), bmRead);
    int64_t size = stream.GetSize();
    value.Clear(StorageTypeOf(field.EngineType()));
    // An empty BLOB gives back the value as just cleared, with its storage type set.
    if (size <= 0) return;
    TABSBuffer bytes(static_cast<size_t>(size), false);
    stream.SetPosition(0);
    int64_t read = stream.Read(bytes.data(), size);
    value.SetData(bytes.data(), static_cast<int32_t>(read), TABSVariant::kCopy, StorageTypeOf(field.EngineType()));
    return;
  }
  cursor.GetFieldVariant(value, field.Index(), false, ActiveBuffer());
}

void TABSDataSet::SetFieldValue(const TABSField& field, const TABSVariant& value) {
  TABSLocalCursor& cursor = Cursor();
  if (field.IsBlob() && State() != dsSetKey) {
    TABSBLOBStream stream(const_cast<TABSField&>(field), bmWrite);
    if (!value.IsNull()) {
      int32_t size = value.DataSize();
      // A string's data size includes its terminator, which must not end up in the BLOB: narrow
      // "abc" has size 4 and writes 3 bytes, the wide form has 8 and writes 6.
      if (value.IsString()) size -= value.IsWideString() ? 2 : 1;
      stream.Write(value.Data(), size);
    }
    return;
  }
  cursor.SetFieldVariant(value, field.Index(), ActiveBuffer());
}

// --- BLOBs -----------------------------------------------------------------------

std::unique_ptr<TABSStream> TABSDataSet::CreateBlobStream(TABSField& field, TBlobStreamMode mode) {
  if (mode != bmRead && read_only_) RaiseABSError(10107, "Dataset is in read only mode");
  auto stream = std::make_unique<TABSBLOBStream>(field, mode);
  // Listeners told by Refresh may read BLOB fields and come back here; the flag keeps that from
  // starting another refresh. The caller gets the stream made before the refresh.
  if (!stream->HasEngineStream() && !refreshing_for_blob_ && State() == dsBrowse) {
    // The record is gone (another process deleted it): show what is there now.
    refreshing_for_blob_ = true;
    try {
      Refresh();
    } catch (...) {
      refreshing_for_blob_ = false;
      throw;
    }
    refreshing_for_blob_ = false;
  }
  return stream;
}

void TABSDataSet::CloseBlob(const TABSField& field) {
  TABSLocalCursor& cursor = Cursor();
  cursor.CurrentRecordBuffer = ActiveBuffer();
  cursor.CloseBlob(field.Index());
  cursor.CurrentRecordBuffer = buffer_;
}

// A stream already detached by InternalClose is no longer in the list, and erasing it changes
// nothing.
void TABSDataSet::RemoveStream(TABSBLOBStream& stream) { std::erase(streams_, &stream); }
