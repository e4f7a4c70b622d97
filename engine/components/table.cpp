/*
 * Presents one engine table as a dataset, with a choice of index, key searches, ranges and a link
 * to a master dataset. Opening creates the cursor, selects the index, maps its columns to fields
 * and then allocates the key buffers; closing goes the other way. Lookup keys and range bounds are
 * filled either by editing in the dsSetKey state or directly from value lists, and then passed to
 * the cursor. Operations on a closed table borrow a database through operation_database_ and work
 * with a short-lived cursor of their own.
 */
#include "engine/components/table.h"

#include <algorithm>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/core/code_page.h"
#include "engine/core/database_data.h"
#include "engine/core/index_manager.h"
#include "engine/core/table_data.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/format.h"
#include "engine/storage/table_lock_manager.h"

namespace {

[[noreturn]] void RaiseDatabaseError(const std::string& text) { throw EDatabaseError(text); }

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Blanks around names and empty parts are dropped: "CITY; NAME;;" gives CITY and NAME. The loop
// also runs with start at the very end of the text, where it finds an empty part and stops.
std::vector<std::string> SplitNames(const std::string& names) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = Trimmed(names.substr(start, end - start));
    if (!name.empty()) result.push_back(name);
    start = end + 1;
  }
  return result;
}

// The budget of a key search's read lock in a shared file.
constexpr int kKeySearchLockTries = 900;
// 900 tries at 100 ms apart make a wait of about 90 seconds.
constexpr int kKeySearchLockDelayMs = 100;
// Building or dropping an index needs the table to itself.
constexpr int kIndexLockTries = 50;
// 50 tries at 100 ms apart give up after about 5 seconds.
constexpr int kIndexLockDelayMs = 100;

}  // namespace

TABSTable::TABSTable(const void* owner) : TABSDataSet(owner) {}

TABSTable::~TABSTable() {
  // Comes first, so that the master cannot call MasterChanged on a table that is being taken
  // apart.
  UnlinkMaster();
  try {
    Close();
  } catch (...) {
    // The component goes in any case.
  }
  FreeKeys();
  table_cursor_.reset();
}

// --- properties --------------------------------------------------------------------

void TABSTable::SetTableName(const std::string& name) {
  if (Active()) RaiseDatabaseError("Cannot perform this operation on an open dataset");
  table_name_ = name;
}

void TABSTable::SetExclusive(bool value) {
  if (Active()) RaiseDatabaseError("Cannot perform this operation on an open dataset");
  exclusive_ = value;
}

// An index is chosen either by name or by field names, so setting one clears the other. On an open
// table the switch happens at once; on a closed one the name is first checked when the table
// opens.
void TABSTable::SetIndexName(const std::string& name) {
  if (Active()) CheckBrowseMode();
  index_name_ = name;
  index_field_names_.clear();
  if (Active()) SwitchIndex();
}

void TABSTable::SetIndexFieldNames(const std::string& names) {
  if (Active()) CheckBrowseMode();
  index_field_names_ = names;
  index_name_.clear();
  if (Active()) SwitchIndex();
}

void TABSTable::SetMasterSource(TABSDataSetBase* master) {
  if (master == this) RaiseDatabaseError("Circular datalinks are not allowed");
  // Must come before master_ changes, because the listener is registered with the old master.
  UnlinkMaster();
  master_ = master;
  if (master_) LinkMaster();
  if (Active()) MasterChanged();
}

void TABSTable::SetMasterFields(const std::string& names) {
  master_fields_ = names;
  if (Active() && master_) MasterChanged();
}

void TABSTable::LinkMaster() {
  // The listener captures this table, so it has to be removed before the table goes.
  master_listener_ = master_->AddDataListener([this](TABSDataSetBase&) { MasterChanged(); });
}

void TABSTable::UnlinkMaster() {
  if (master_ && master_listener_) master_->RemoveDataListener(master_listener_);
  // 0 stands for no listener, which makes a second call harmless. master_ itself is left as it is.
  master_listener_ = 0;
}

// --- the cursor ------------------------------------------------------------------

TABSLocalCursor* TABSTable::CreateCursor() {
  if (Trimmed(table_name_).empty()) RaiseDatabaseError("Missing TableName property");
  auto cursor = std::make_unique<TABSLocalCursor>(DatabaseComponent().EngineSession());
  cursor->TableName = table_name_;
  cursor->Exclusive = exclusive_;
  cursor->InMemory = InMemory();
  cursor->ReadOnly = ReadOnly() || DatabaseReadOnly();
  cursor->OpenTable(&FieldDefs, &IndexDefs, &ConstraintDefs);
  // The cursor is also read-only when the database is, and the component's own property then
  // follows.
  if (cursor->ReadOnly && !ReadOnly()) SetReadOnly(true);
  // SwitchIndex works on table_cursor_, so the cursor is stored before the call and dropped again
  // if the index cannot be selected.
  table_cursor_ = std::move(cursor);
  try {
    SwitchIndex();
  } catch (...) {
    table_cursor_.reset();
    throw;
  }
  return table_cursor_.get();
}

void TABSTable::DestroyCursor() {
  // The key buffers go back to the cursor that allocated them, so this has to precede its reset.
  FreeKeys();
  range_applied_ = false;
  if (table_cursor_) table_cursor_->CloseTable();
  table_cursor_.reset();
}

// Order matters: AssignKeyValues needs both the field numbers that ReadIndexFields collects and
// the allocated buffers. With a master, start and end get the same values, so the table opens
// already limited to the matching records. No record is read and no listener told here, unlike in
// MasterChanged.
void TABSTable::AfterCursorOpened() {
  ReadIndexFields();
  AllocateKeys();
  if (master_ && !master_fields_.empty()) {
    std::vector<TABSVariant> values;
    for (const std::string& name : SplitNames(master_fields_))
      values.push_back(master_->Active() ? master_->FieldByName(name).Value() : TABSVariant());
    AssignKeyValues(kRangeStart, values);
    AssignKeyValues(kRangeEnd, values);
    ApplyRangeKeys();
  }
}

void TABSTable::SwitchIndex() {
  TABSLocalCursor& cursor = *table_cursor_;
  std::string name = index_name_;
  if (name.empty() && !index_field_names_.empty()) {
    std::vector<std::string> fields = SplitNames(index_field_names_);
    // The index whose leading columns are those fields, else one made for them.
    name = cursor.FindIndexForFields(fields);
  }
  cursor.SetCurrentIndex(name);
  // An empty name is valid and means no index; a name that leaves the cursor without one is an
  // error.
  if (!name.empty() && !cursor.HasIndex()) RaiseABSError(10325, "Cannot find index %s", name);
  if (!HasCursor()) return;  // opening: the dataset reads the index fields next
  ReadIndexFields();
  // The range and keys were made for the columns of the previous index and mean nothing in the new
  // one.
  cursor.ClearRange();
  range_applied_ = false;
  for (TKey& key : keys_) key.Set = key.Modified = false;
  if (master_ && !master_fields_.empty()) {
    MasterChanged();
    return;
  }
  Resync();
}

// Entry i is the field number of index column i, or -1 when the column has no field or a
// calculated one. For an index on CITY;NAME where CITY is field 2 and NAME field 0, the result is
// {2, 0}. AssignKeyValues depends on this order.
void TABSTable::ReadIndexFields() {
  index_fields_.clear();
  TABSLocalCursor& cursor = *table_cursor_;
  if (!cursor.HasIndex()) return;
  int position = cursor.IndexDefs.IndexOfObjectID(cursor.IndexID);
  if (position < 0) return;
  for (const TABSIndexColumn& column : cursor.IndexDefs.GetItem(position).Columns) {
    TABSField* field = FindField(column.Name);
    index_fields_.push_back(field && !field->Calculated() ? field->Index() : -1);
  }
}

// Takes the names from the index definition and not from index_fields_, so columns without a
// usable field are named too.
std::vector<std::string> TABSTable::IndexFields() const {
  std::vector<std::string> names;
  if (!table_cursor_ || !table_cursor_->HasIndex()) return names;
  int position = table_cursor_->IndexDefs.IndexOfObjectID(table_cursor_->IndexID);
  if (position < 0) return names;
  for (const TABSIndexColumn& column : table_cursor_->IndexDefs.GetItem(position).Columns) names.push_back(column.Name);
  return names;
}

uint8_t* TABSTable::ActiveBuffer() const {
  // While a key is edited, code that works through ActiveBuffer() reads and fills the key instead
  // of the current record.
  if (State() == dsSetKey) return keys_[editing_key_].Buffer;
  return TABSDataSet::ActiveBuffer();
}

// --- key buffers -------------------------------------------------------------------

void TABSTable::AllocateKeys() {
  FreeKeys();
  for (TKey& key : keys_) {
    key.Buffer = table_cursor_->AllocKeyBuffer();
    table_cursor_->InitRecordBuffer(key.Buffer, false);
  }
}

// Each entry is reset to an empty TKey, so calling this again, as AllocateKeys and the destructor
// may do, frees nothing twice.
void TABSTable::FreeKeys() {
  for (TKey& key : keys_) {
    if (key.Buffer && table_cursor_) table_cursor_->FreeKeyBuffer(key.Buffer);
    key = TKey();
  }
  key_backup_ = TABSBuffer();
}

// A key can hold values for columns of the current index and nothing else; other fields are
// refused with 20019.
void TABSTable::CheckSetKeyField(const TABSField& field) {
  if (std::find(index_fields_.begin(), index_fields_.end(), field.Index()) == index_fields_.end())
    RaiseABSError(20019, "Field %s is not in the current index", field.FieldName());
}

void TABSTable::BeginKey(TKeyKind kind, bool clear) {
  CheckBrowseMode();
  TKey& key = keys_[kind];
  // Cancel puts the key back as it was.
  key_backup_ = TABSBuffer(static_cast<size_t>(table_cursor_->KeyBufferSize()), false);
  // The bytes are saved separately because copying the TKey below copies the buffer's address and
  // not its content.
  std::copy(key.Buffer, key.Buffer + table_cursor_->KeyBufferSize(), key_backup_.data());
  key_before_edit_ = key;
  // This is the difference between the Set and Edit methods: the first start from an empty key,
  // the second go on from the previous values.
  if (clear) {
    table_cursor_->InitRecordBuffer(key.Buffer, false);
    key.FieldCount = 0;
    key.Exclusive = false;
  }
  // Set before the state changes, since ActiveBuffer picks the buffer by editing_key_ as soon as
  // the state is dsSetKey.
  editing_key_ = kind;
  SetState(dsSetKey);
}

// Cancelling restores both the bytes and the flags that BeginKey saved. Posting marks the key as
// set even if no value was changed, so the next ApplyRange hands the bounds to the cursor again.
void TABSTable::InternalEndKey(bool post) {
  TKey& key = keys_[editing_key_];
  if (!post) {
    uint8_t* buffer = key.Buffer;
    std::copy(key_backup_.data(), key_backup_.data() + key_backup_.size(), buffer);
    key = key_before_edit_;
    key.Buffer = buffer;
    return;
  }
  key.Modified = true;
  key.Set = true;
}

void TABSTable::SetKey() { BeginKey(kLookup, true); }
void TABSTable::EditKey() { BeginKey(kLookup, false); }
void TABSTable::SetRangeStart() { BeginKey(kRangeStart, true); }
void TABSTable::SetRangeEnd() { BeginKey(kRangeEnd, true); }
void TABSTable::EditRangeStart() { BeginKey(kRangeStart, false); }
void TABSTable::EditRangeEnd() { BeginKey(kRangeEnd, false); }

// Values go to the index columns by position. Fewer values than columns make a partial key: one
// value on an index over CITY;NAME gives FieldCount 1. More values than columns, or a column
// without a usable field, raise an error before the key is marked as set.
void TABSTable::AssignKeyValues(TKeyKind kind, const std::vector<TABSVariant>& values) {
  TKey& key = keys_[kind];
  table_cursor_->InitRecordBuffer(key.Buffer, false);
  for (size_t i = 0; i < values.size(); ++i) {
    if (i >= index_fields_.size()) RaiseDatabaseError("Field index out of range");
    if (index_fields_[i] < 0)
      RaiseDatabaseError("Cannot access index field '" + IndexFields()[i] + "'");
    table_cursor_->SetFieldVariant(values[i], index_fields_[i], key.Buffer);
  }
  key.FieldCount = static_cast<int32_t>(values.size());
  key.Exclusive = false;
  key.Modified = true;
  key.Set = true;
}

// --- key searches -----------------------------------------------------------------

bool TABSTable::FindKey(const std::vector<TABSVariant>& values) {
  CheckBrowseMode();
  if (!Cursor().HasIndex()) RaiseDatabaseError("No index currently active");
  AssignKeyValues(kLookup, values);
  return SearchKey(true);
}

void TABSTable::FindNearest(const std::vector<TABSVariant>& values) {
  CheckBrowseMode();
  if (!Cursor().HasIndex()) RaiseDatabaseError("No index currently active");
  AssignKeyValues(kLookup, values);
  SearchKey(false);
}

// Searches with whatever the lookup key holds, whether it came from SetKey, EditKey or an earlier
// FindKey.
bool TABSTable::GotoKey() { return SearchKey(true); }

void TABSTable::GotoNearest() { SearchKey(false); }

// Returns false when nothing is found, and FoundRecord is then not called. FindNearest and
// GotoNearest drop the result.
bool TABSTable::SearchKey(bool exact) {
  CheckBrowseMode();
  TABSLocalCursor& cursor = Cursor();
  if (!cursor.HasIndex()) RaiseDatabaseError("No index currently active");
  FireBeforeScroll();
  InternalSetToActive();
  TKey& key = keys_[kLookup];
  // The search and the read of the found record see one state of the file,
  // so that the record is the one the search found: without the lock when
  // nothing was committed since the table was last read, else under one read
  // lock of the table (taken or not: the search takes its own when it is not).
  bool found = false;
  auto search = [&] {
    // Takes the key buffer away from the cursor when the search ends, also by an exception, so
    // that later reads do not work with a stale key.
    struct TKeyBuffer {
      TABSLocalCursor& cursor;
      ~TKeyBuffer() { cursor.SearchKeyBuffer = nullptr; }
    } keyBuffer{cursor};
    cursor.SearchKeyBuffer = key.Buffer;
    cursor.SearchKeyColumnCount = key.FieldCount;
    cursor.CurrentRecordBuffer = RecordBuffer();
    found = cursor.FindKey(exact);
    // The record is read inside the same step as the search; done afterwards, another user's
    // change could come between the two.
    if (found) InternalGetRecord(grmCurrent);
  };
  // If this fails, the search below runs under the lock and assigns found anew, so a result from
  // an earlier attempt does not count.
  if (!cursor.ReadUnlocked(search)) {
    bool locked = cursor.LockTable(lkRead, kKeySearchLockTries, kKeySearchLockDelayMs);
    // Releases the lock on every way out, including an exception, but not if it was never
    // obtained.
    struct TReadLock {
      TABSLocalCursor& cursor;
      bool held;
      ~TReadLock() {
        if (held) cursor.UnlockTable(lkRead);
      }
    } readLock{cursor, locked};
    search();
  }
  if (!found) return false;
  FoundRecord();
  return true;
}

// --- ranges ------------------------------------------------------------------------

void TABSTable::ApplyRange() {
  CheckBrowseMode();
  if (!Cursor().HasIndex()) RaiseDatabaseError("No index currently active");
  // Unchanged bounds of a range in force are not sent again, yet the table still moves to the
  // first record of the range.
  if (keys_[kRangeStart].Modified || keys_[kRangeEnd].Modified || !range_applied_) ApplyRangeKeys();
  ReadFirstRecord();
  NotifyDataListeners();
}

// A bound that was not set is passed as null, which leaves that side open. The cursor expects
// inclusive flags, so Exclusive is negated. Clearing Modified records that the cursor now has
// these bounds.
void TABSTable::ApplyRangeKeys() {
  TKey& start = keys_[kRangeStart];
  TKey& end = keys_[kRangeEnd];
  table_cursor_->SetRange(start.Set ? start.Buffer : nullptr, end.Set ? end.Buffer : nullptr, !start.Exclusive,
                    !end.Exclusive, start.FieldCount, end.FieldCount);
  start.Modified = end.Modified = false;
  range_applied_ = true;
}

void TABSTable::CancelRange() {
  CheckBrowseMode();
  Cursor().ClearRange();
  // Both bounds are emptied as well; otherwise a later ApplyRange with one new bound would bring
  // back the old other one.
  for (TKeyKind kind : {kRangeStart, kRangeEnd}) {
    table_cursor_->InitRecordBuffer(keys_[kind].Buffer, false);
    keys_[kind].Set = keys_[kind].Modified = false;
    keys_[kind].FieldCount = 0;
  }
  range_applied_ = false;
  ReadFirstRecord();
  NotifyDataListeners();
}

// Both bounds are inclusive, because AssignKeyValues clears Exclusive: SetRange({10}, {20}) on a
// numeric column keeps 10 and 20 themselves.
void TABSTable::SetRange(const std::vector<TABSVariant>& startValues, const std::vector<TABSVariant>& endValues) {
  CheckBrowseMode();
  if (!Cursor().HasIndex()) RaiseDatabaseError("No index currently active");
  AssignKeyValues(kRangeStart, startValues);
  AssignKeyValues(kRangeEnd, endValues);
  ApplyRange();
}

// Limits the table to the records that match the master. Master fields pair with index columns by
// position, not by name: with one master field of value 7, start and end are both 7 on the first
// index column.
void TABSTable::MasterChanged() {
  if (!Active() || !master_ || master_fields_.empty() || !Cursor().HasIndex()) return;
  // A table in the middle of an edit or a key entry is not moved away from it.
  if (State() != dsBrowse) return;
  std::vector<TABSVariant> values;
  for (const std::string& name : SplitNames(master_fields_))
    values.push_back(master_->Active() && !master_->IsEmpty() ? master_->FieldByName(name).Value() : TABSVariant());
  AssignKeyValues(kRangeStart, values);
  AssignKeyValues(kRangeEnd, values);
  ApplyRangeKeys();
  ReadFirstRecord();
  NotifyDataListeners();
}

// --- table operations ----------------------------------------------------------------

TABSLocalSession& TABSTable::EngineSession() {
  if (Active()) return DatabaseComponent().EngineSession();
  if (!operation_database_) {
    if (DatabaseName().empty()) RaiseDatabaseError("DatabaseName property is blank");
    TABSSession& session = TABSSessionList::Instance().SessionByName(SessionName());
    operation_database_ = &session.OpenDatabase(DatabaseName(), Owner());
  }
  return operation_database_->EngineSession();
}

std::unique_ptr<TABSLocalCursor> TABSTable::OperationCursor() {
  if (Trimmed(table_name_).empty()) RaiseDatabaseError("Missing TableName property");
  auto cursor = std::make_unique<TABSLocalCursor>(EngineSession());
  cursor->TableName = table_name_;
  cursor->InMemory = InMemory();
  cursor->Exclusive = exclusive_;
  // operation_database_ is set by the EngineSession() call above, so this order is required and
  // the method suits a closed table only.
  cursor->ReadOnly = ReadOnly() || operation_database_->ReadOnly();
  return cursor;
}

namespace {

// Gives a database opened for a table operation back when the operation ends.
class TOperationDatabase {
 public:
  // Binds to the pointer variable and not to its value, because the guard is made before the
  // database is opened. If the operation fails before that, the pointer is still null and there is
  // nothing to give back.
  explicit TOperationDatabase(TABSDatabase*& database) : database_(database) {}
  TOperationDatabase(const TOperationDatabase&) = delete;
  TOperationDatabase& operator=(const TOperationDatabase&) = delete;
  ~TOperationDatabase() {
    if (!database_) return;
    TABSDatabase* database = database_;
    // Cleared before closing, so that the next operation opens a database afresh even if this
    // close fails.
    database_ = nullptr;
    try {
      database->Session().CloseDatabase(*database);
    } catch (...) {
    }
  }

 private:
  TABSDatabase*& database_;
};

}  // namespace

void TABSTable::CreateTable() {
  if (Active()) RaiseDatabaseError("Cannot perform this operation on an open dataset");
  TOperationDatabase release(operation_database_);
  // The temporary cursor is destroyed at the end of this statement, before the guard releases the
  // database under it.
  OperationCursor()->CreateTable(FieldDefs, IndexDefs, ConstraintDefs);
}

void TABSTable::DeleteTable() {
  if (Active()) RaiseDatabaseError("Cannot perform this operation on an open dataset");
  TOperationDatabase release(operation_database_);
  OperationCursor()->DeleteTable();
}

void TABSTable::EmptyTable() {
  // An open table is emptied through its own cursor, then repositioned, and its listeners are
  // told.
  if (Active()) {
    CheckBrowseMode();
    Cursor().EmptyTable();
    ReadFirstRecord();
    NotifyDataListeners();
    return;
  }
  TOperationDatabase release(operation_database_);
  OperationCursor()->EmptyTable();
}

void TABSTable::RenameTable(const std::string& newName) {
  if (Active()) RaiseDatabaseError("Cannot perform this operation on an open dataset");
  TOperationDatabase release(operation_database_);
  OperationCursor()->RenameTable(newName);
  // Reached when the rename succeeded; after an exception the component keeps the old name.
  table_name_ = newName;
}

bool TABSTable::Exists() {
  if (Active()) return true;
  TOperationDatabase release(operation_database_);
  TABSLocalSession& session = EngineSession();
  if (InMemory()) {
    // An in-memory table is looked up in the database that a cursor with InMemory set refers to,
    // not through the session.
    TABSLocalCursor probe(session);
    probe.InMemory = true;
    return probe.Database().TableExists(table_name_);
  }
  return session.TableExists(table_name_);
}

void TABSTable::AddIndex(const std::string& name, const std::string& fields, bool unique, bool primary,
                         bool descending, bool caseInsensitive) {
  TABSIndexDef def;
  def.Name = name;
  std::vector<std::string> columns = SplitNames(fields);
  // One direction and one case rule apply to all columns: two fields with descending give {"DESC",
  // "DESC"}.
  def.SetColumns(columns, std::vector<std::string>(columns.size(), descending ? "DESC" : "ASC"),
                 std::vector<std::string>(columns.size(), caseInsensitive ? "NO_CASE" : "CASE"));
  for (TABSIndexColumn& column : def.Columns) column.MaxIndexedSize = kDefaultMaxIndexedSize;
  // A primary index is unique whatever the caller passed for unique.
  def.Unique = unique || primary;
  def.Primary = primary;
  auto build = [&](TABSLocalCursor& cursor) {
    // Nobody else may have the table loaded while its definition changes.
    if (!cursor.LockTable(lkExclusive, kIndexLockTries, kIndexLockDelayMs))
      RaiseABSError(20703, "Cannot create index '%s'. Table '%s' is in use", name, table_name_);
    try {
      cursor.AddIndex(def);
    } catch (...) {
      // The exclusive lock must not outlive a failed build, or other users would stay shut out of
      // the table.
      cursor.UnlockTable(lkExclusive);
      throw;
    }
    cursor.UnlockTable(lkExclusive);
  };
  if (Active()) {
    CheckBrowseMode();
    build(Cursor());
    return;
  }
  // Declared before the cursor and so destroyed after it: the cursor is gone when the database is
  // given back.
  TOperationDatabase release(operation_database_);
  std::unique_ptr<TABSLocalCursor> cursor = OperationCursor();
  cursor->OpenTable();
  build(*cursor);
}

void TABSTable::DeleteIndex(const std::string& name) {
  auto drop = [&](TABSLocalCursor& cursor) {
    if (!cursor.LockTable(lkExclusive, kIndexLockTries, kIndexLockDelayMs))
      RaiseABSError(20706, "Cannot delete index '%s'. Table '%s' is in use", name, table_name_);
    try {
      cursor.DeleteIndex(name);
    } catch (...) {
      cursor.UnlockTable(lkExclusive);
      throw;
    }
    cursor.UnlockTable(lkExclusive);
  };
  if (Active()) {
    CheckBrowseMode();
    // Compared before the drop, while the cursor still names the index it uses.
    bool current = AnsiSameText(Cursor().IndexName, name);
    drop(Cursor());
    // Leaves the table open without an index, and clears the index names so that reopening does
    // not ask for the dropped one.
    if (current) SetIndexName("");
    return;
  }
  TOperationDatabase release(operation_database_);
  std::unique_ptr<TABSLocalCursor> cursor = OperationCursor();
  cursor->OpenTable();
  drop(*cursor);
}
