// The cursor's table: opening and closing it, the table operations
// (create, delete, empty, rename), its definitions and indexes, and the
// table locks callers keep across operations.
#include "engine/components/local_cursor.h"

#include <algorithm>

#include "engine/components/local_blob_stream.h"
#include "engine/core/code_page.h"
#include "engine/core/database_data.h"
#include "engine/core/field_manager.h"
#include "engine/core/index_manager.h"
#include "engine/core/local_tables.h"
#include "engine/core/table_data.h"
#include "engine/foundation/errors.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_table_data.h"
#include "engine/storage/table_lock_manager.h"

namespace {

// A copy of field definitions in which no BLOB field has a block size of
// 0 or less: such a field gets the default block size.
std::unique_ptr<TABSFieldDefs> FieldsForCreation(const TABSFieldDefs& fields) {
  // Works on a copy because the caller's definitions are const. A BLOB field with BlobBlockSize 0
  // or -1 leaves here with kDefaultBlobBlockSize, while one with 4096 keeps it.
  auto copy = std::make_unique<TABSFieldDefs>();
  copy->Assign(fields);
  for (int i = 0; i < copy->Count(); ++i) {
    TABSFieldDef& field = copy->Item(i);
    if (IsBlobStorage(field.StorageType) && field.BlobBlockSize <= 0) field.BlobBlockSize = kDefaultBlobBlockSize;
  }
  return copy;
}

}  // namespace

// The session is held by reference and by pointer, not owned, so it has to outlive the cursor.
TABSLocalCursor::TABSLocalCursor(TABSLocalSession& session) : session_(session) { Session = &session; }

TABSLocalCursor::~TABSLocalCursor() {
  try {
    // A destructor is noexcept by default: an exception getting out of CloseTable here would end
    // the program.
    CloseTable();
  } catch (...) {
    // Closing is best effort when the cursor goes away.
  }
}

TABSDatabaseData& TABSLocalCursor::SelectDatabase() const {
  TABSDatabaseDataList& list = TABSDatabaseDataList::Instance();
  // The order of the tests matters when both flags are set: TemporaryTable wins over InMemory.
  if (TemporaryTable) return list.Temporary();
  if (InMemory) return list.Memory();
  return session_.DatabaseData();
}

// An open cursor stays with the database OpenTable chose, even if TemporaryTable or InMemory is
// changed afterwards; a closed one chooses anew from the flags at every call.
TABSDatabaseData& TABSLocalCursor::Database() const { return database_ ? *database_ : SelectDatabase(); }

TABSTableData& TABSLocalCursor::TableData() const {
  if (!table_) RaiseABSError(10015, "Nil pointer occured");
  return *table_;
}

// The caller passes its own error code, so the number tells which operation met a closed cursor.
void TABSLocalCursor::RequireOpen(int32_t errorCode) const {
  if (!table_) RaiseABSError(errorCode, "Nil pointer occured");
}

void TABSLocalCursor::RequireWritable() const {
  // A read-only session blocks only tables of the session's database; in-memory and temporary
  // tables stay writable under it. The cursor's own ReadOnly blocks all three kinds.
  if (ReadOnly || (!InMemory && !TemporaryTable && session_.ReadOnly))
    RaiseABSError(20701, "Cannot modify a table opened read-only: %s", TableName);
}

bool TABSLocalCursor::Shared() const { return disk_table_ && session_.SharedFile(); }

// --- opening ---------------------------------------------------------------------

void TABSLocalCursor::OpenTable(const TABSFieldDefs* fields, const TABSIndexDefs* indexes,
                                const TABSConstraintDefs* constraints) {
  // Opening an open cursor does nothing, and the definitions passed in are then ignored.
  if (IsOpen()) return;
  TABSDatabaseData& database = SelectDatabase();
  // The mutex is recursive, which lets EmptyTable open and close the table while it already holds
  // this lock.
  std::lock_guard<std::recursive_mutex> guard(database.Lock());
  if (auto* disk = dynamic_cast<TABSDiskDatabaseData*>(&database)) {
    auto& table = static_cast<TABSDiskTableData&>(disk->GetTableData(*this));
    try {
      table.OpenForCursor(*this);
    } catch (...) {
      // A table data object no cursor uses is not kept (the table may not exist).
      if (table.Cursors().empty()) database.RemoveTableData(table);
      throw;
    }
    // The members are set only after OpenForCursor has succeeded, so a failed open leaves table_
    // null and the cursor closed.
    database_ = &database;
    table_ = &table;
    disk_table_ = &table;
  } else {
    // OpenLocalTable works through database_, so it is set first; when the table is missing or
    // cannot be created, that method puts it back to null.
    database_ = &database;
    OpenLocalTable(fields, indexes, constraints);
  }
  // Definitions are read before the index is chosen, because SetCurrentIndex looks the name up in
  // the cursor's copy of IndexDefs.
  ReadDefinitions();
  BeforeFirst = true;
  AfterLast = false;
  ResetBitmap();
  if (!IndexName.empty()) SetCurrentIndex(IndexName);
}

void TABSLocalCursor::OpenLocalTable(const TABSFieldDefs* fields, const TABSIndexDefs* indexes,
                                     const TABSConstraintDefs* constraints) {
  // An existing table is used as it is: the definitions given by the caller count only when the
  // table has to be made.
  TABSTableData* table = database_->FindTableData(*this);
  if (!table) {
    // Creation needs both the flag and field definitions. Indexes and constraints may be null and
    // then count as empty lists.
    if (!CreateIfMissing || !fields) {
      database_ = nullptr;
      RaiseABSError(10028, "Table not found, table name = %s", TableName);
    }
    TABSIndexDefs noIndexes;
    TABSConstraintDefs noConstraints;
    table = &database_->CreateTableData(*this);
    try {
      table->CreateTable(*this, *FieldsForCreation(*fields), constraints ? *constraints : noConstraints,
                         indexes ? *indexes : noIndexes);
    } catch (...) {
      // The table data was put into the database before its creation ran, so a failure has to take
      // it out again, or the next open would find a half-made table under this name.
      database_->RemoveTableData(*table);
      database_ = nullptr;
      throw;
    }
    // CloseTable reads this flag to decide whether a temporary table goes with the cursor.
    made_table_ = true;
  }
  table->AddCursor(*this);
  table_ = table;
}

void TABSLocalCursor::ReadDefinitions() {
  // The cursor works on its own copies of the definitions, so this has to run again after a change
  // to the table's fields, as RenameField does. The visible list is rebuilt too, unless the cursor
  // is owned by another and already has one.
  table_->GetRecordSizes(*this);
  FieldDefs.Assign(table_->FieldDefs());
  IndexDefs.Assign(table_->IndexManager().IndexDefs());
  ConstraintDefs.Assign(table_->ConstraintManager().ConstraintDefs());
  if (!OwnedByOther || VisibleFieldDefs.Count() == 0) BuildVisibleFields();
}

void TABSLocalCursor::InitFieldDefs() {
  RequireOpen(10016);
  std::lock_guard<std::recursive_mutex> guard(table_->Guard());
  ReadDefinitions();
}

void TABSLocalCursor::BuildVisibleFields() {
  VisibleFieldDefs.Assign(FieldDefs);
  // FieldNo of a visible field is its 0-based position in FieldDefs. Here the two lists match, so
  // item 2 gets 2; FindIndexForFields and IndexForFieldsExists go back to the table's field names
  // through this number.
  for (int i = 0; i < VisibleFieldDefs.Count(); ++i) VisibleFieldDefs.Item(i).FieldNo = i;
}

void TABSLocalCursor::CloseTable() {
  if (!table_) {
    // CreateTable sets the flag without opening the table. Closing before any open clears it, and
    // the table stays.
    made_table_ = false;
    return;
  }
  // Taken as a local reference because database_ becomes null below, while the lock and the
  // removal of the table data still need the database.
  TABSDatabaseData& database = *database_;
  std::lock_guard<std::recursive_mutex> guard(database.Lock());
  // BLOBs and edit locks are given up while table_ and database_ are still set; both become null
  // further down.
  CloseAllBlobs(false);
  ReleaseEditLocks();
  filter_.reset();
  FilterExpression = nullptr;
  FilterCallback = nullptr;
  ResetBitmap();
  PositionCache.Clear();
  // The members are cleared before the table is told, so the cursor already counts as closed if
  // one of the calls below throws.
  TABSTableData* table = table_;
  table_ = nullptr;
  database_ = nullptr;
  if (TABSDiskTableData* disk = disk_table_) {
    disk_table_ = nullptr;
    disk->CloseForCursor(*this);
    // A table a transaction changed stays loaded until a later close.
    if (disk->Cursors().empty() && !disk->IsLoaded()) database.RemoveTableData(*disk);
    return;
  }
  // The cursor leaves the table before a possible drop. The drop also checks that TableName still
  // leads to this very object, so a table that has since taken the name is left alone.
  table->RemoveCursor(*this);
  // A temporary table made for this cursor goes with it.
  if (made_table_ && TemporaryTable && database.FindTableData(TableName) == table) table->DropTable(SessionID(), false);
  made_table_ = false;
}

// --- table operations ------------------------------------------------------------

void TABSLocalCursor::CreateTable(const TABSFieldDefs& fields, const TABSIndexDefs& indexes,
                                  const TABSConstraintDefs& constraints) {
  RequireWritable();
  CloseTable();
  TABSDatabaseData& database = SelectDatabase();
  std::lock_guard<std::recursive_mutex> guard(database.Lock());
  // A table already under this name is deleted, not refused. DeleteTable takes the same lock
  // again, which works because the mutex is recursive.
  if (database.TableExists(TableName)) DeleteTable();
  std::unique_ptr<TABSFieldDefs> creation = FieldsForCreation(fields);
  TABSTableData& table = database.CreateTableData(*this);
  try {
    table.CreateTable(*this, *creation, constraints, indexes);
  } catch (...) {
    // Compares the object and not just the name, so that only the table data made above is
    // removed, and only if the database still lists it.
    if (database.FindTableData(TableName) == &table) database.RemoveTableData(table);
    throw;
  }
  // A disk table is loaded again by its first cursor.
  if (dynamic_cast<TABSDiskTableData*>(&table)) database.RemoveTableData(table);
  // The cursor is still closed here; the flag is kept for the open that follows.
  made_table_ = true;
}

void TABSLocalCursor::DeleteTable() {
  RequireWritable();
  CloseTable();
  TABSDatabaseData& database = SelectDatabase();
  std::lock_guard<std::recursive_mutex> guard(database.Lock());
  if (!database.TableExists(TableName)) RaiseABSError(20132, "Table '%s' not found", TableName);
  // Table data that is already loaded is preferred; GetTableData is asked only when the search
  // finds none.
  TABSTableData* table = database.FindTableData(*this);
  if (!table) table = &database.GetTableData(*this);
  if (!table) RaiseABSError(10027, "Table not found, table name = %s", TableName);
  if (auto* disk = dynamic_cast<TABSDiskTableData*>(table)) {
    // Exclusive use: the cursor opens the table exclusively, so that no
    // cursor of this process and no other process has it open while it
    // goes; the drop gives the open lock back.
    struct TExclusiveWhileDropping {
      // Holds a reference to the cursor's Exclusive and its earlier value, and writes that value
      // back on every way out, exceptions included. A cursor with Exclusive false has it true
      // during the drop and false again afterwards.
      bool& flag;
      bool was;
      ~TExclusiveWhileDropping() { flag = was; }
    } exclusive{Exclusive, Exclusive};
    Exclusive = true;
    try {
      // Only the table data learns of this open. table_ and disk_table_ stay null, so the cursor
      // itself remains closed throughout the deletion.
      disk->OpenForCursor(*this);
    } catch (...) {
      // A table a transaction changed stays loaded until a later close.
    if (disk->Cursors().empty() && !disk->IsLoaded()) database.RemoveTableData(*disk);
      throw;
    }
    try {
      disk->DropTable(SessionID(), true);
    } catch (...) {
      // The table data object is dropped from the list after a failure as well as after success,
      // so a later use does not meet one left halfway through a drop.
      database.RemoveTableData(*disk);
      throw;
    }
    database.RemoveTableData(*disk);
    return;
  }
  table->DropTable(SessionID(), false);
}

void TABSLocalCursor::EmptyTable() {
  RequireWritable();
  TABSDatabaseData& database = SelectDatabase();
  std::lock_guard<std::recursive_mutex> guard(database.Lock());
  if (!database.TableExists(TableName)) RaiseABSError(20133, "Table '%s' not found", TableName);
  // Remembered so that the cursor ends as it began: a table opened only for emptying is closed
  // again, after success and after an error.
  bool wasOpen = IsOpen();
  if (!wasOpen) OpenTable();
  try {
    TABSTableData& table = TableData();
    // The count includes this cursor, which is open by now: 1 means no other cursor is using the
    // table, 2 or more raises 20702.
    if (table.Cursors().size() > 1)
      RaiseABSError(20702, "Cannot access table '%s' in exclusive mode. Table is open by another cursors", TableName);
    bool locked = false;
    if (Shared()) {
      // The cursor count above covers only this process. In a shared file other users are kept out
      // by an exclusive table lock, tried within the limits of LockBudget.
      if (!disk_table_->LockTable(SessionID(), lkExclusive, LockBudget.ExclusiveTries, LockBudget.ExclusiveDelayMs))
        RaiseABSError(20228, "Cannot access table '%s' in exclusive mode. Table is open by another user", TableName);
      locked = true;
    }
    try {
      table.EmptyTable(*this);
    } catch (...) {
      if (locked) disk_table_->UnlockTable(SessionID(), lkExclusive);
      throw;
    }
    if (locked) disk_table_->UnlockTable(SessionID(), lkExclusive);
    // The records are gone, so the position goes back to the start, and the bitmap and cached
    // positions, which were built from them, are dropped.
    BeforeFirst = true;
    AfterLast = false;
    ResetBitmap();
    PositionCache.Clear();
  } catch (...) {
    if (!wasOpen) CloseTable();
    throw;
  }
  if (!wasOpen) CloseTable();
}

void TABSLocalCursor::RenameTable(const std::string& newName) {
  RequireWritable();
  TABSDatabaseData& database = SelectDatabase();
  std::lock_guard<std::recursive_mutex> guard(database.Lock());
  std::vector<std::string> names;
  database.GetTableNames(names);
  auto has = [&](const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return AnsiSameText(n, name); });
  };
  if (!has(TableName)) RaiseABSError(20134, "Table '%s' not found", TableName);
  // This comparison is exact, unlike the look-up above: "Orders" to "Orders" is refused here,
  // while "Orders" to "ORDERS" goes on and also passes the next check.
  if (newName == TableName) RaiseABSError(30452, "Cannot rename table '%s' into itself", TableName);
  // A change of case only is the same table, not another one.
  if (has(newName) && !AnsiSameText(newName, TableName)) RaiseABSError(30451, "Table %s already exists", newName);
  // The cursor is closed for the rename and not opened again; the caller has to do that.
  CloseTable();
  TABSTableData* table = database.FindTableData(*this);
  if (!table) table = &database.GetTableData(*this);
  if (!table) RaiseABSError(10151, "Table not found, table name = %s", TableName);
  try {
    table->RenameTable(newName);
  } catch (...) {
    // Disk table data is removed after a failure only if no cursor has it open, since other
    // cursors may still be working with the object.
    if (dynamic_cast<TABSDiskTableData*>(table) && table->Cursors().empty()) database.RemoveTableData(*table);
    throw;
  }
  if (dynamic_cast<TABSDiskTableData*>(table)) database.RemoveTableData(*table);
  // Changed last, so a failed rename leaves the cursor with the name the table still has.
  TableName = newName;
}

// --- locks -------------------------------------------------------------------------

void TABSLocalCursor::LockTableData() {
  if (!table_) RaiseABSError(10260, "Nil pointer occured");
  // The guard stays locked after the return. The same thread has to call UnlockTableData once for
  // every call made here, and before the cursor is closed, because unlocking needs table_.
  table_->Guard().lock();
}

void TABSLocalCursor::UnlockTableData() {
  if (!table_) RaiseABSError(10261, "Nil pointer occured");
  table_->Guard().unlock();
}

bool TABSLocalCursor::LockTable(uint8_t kind, int tries, int delayMs) {
  if (!table_) RaiseABSError(20221, "Pointer is nil");
  // Only disk tables have table locks; for the others the request counts as granted, and
  // UnlockTable answers true in the same way.
  if (!disk_table_) return true;
  return disk_table_->LockTable(SessionID(), kind, tries, delayMs);
}

bool TABSLocalCursor::ReadUnlocked(const std::function<void()>& read) {
  // When the table is not shared the answer is false and the function passed in is not run, so the
  // caller still has the reading to do.
  return Shared() && disk_table_->ReadUnlocked(SessionID(), read);
}

bool TABSLocalCursor::UnlockTable(uint8_t kind, bool force) {
  if (!table_) RaiseABSError(20222, "Pointer is nil");
  if (!disk_table_) return true;
  return disk_table_->UnlockTable(SessionID(), kind, force);
}

// --- definitions ---------------------------------------------------------------------

void TABSLocalCursor::RenameField(const std::string& oldName, const std::string& newName) {
  RequireOpen(10016);
  RequireWritable();
  if (FieldDefs.IndexOfName(oldName) < 0) RaiseABSError(30345, "Field '%s' not found", oldName);
  int other = FieldDefs.IndexOfName(newName);
  // Only a different field with the new name stands in the way. Renaming the field at position 0
  // fails if the new name is found at 2, but goes on if it leads back to 0.
  if (other >= 0 && other != FieldDefs.IndexOfName(oldName))
    RaiseABSError(30346, "Cannot rename field '%s'. Field '%s' already exists", oldName, newName);
  std::lock_guard<std::recursive_mutex> guard(table_->Guard());
  table_->RenameField(oldName, newName);
  ReadDefinitions();
}

const TABSIndexDefs& TABSLocalCursor::GetIndexDefs() {
  // While the table is open the copy is refreshed, as other cursors may have changed its indexes;
  // a closed cursor answers with the last copy. The result refers to the cursor's own member,
  // which the next refresh overwrites.
  if (table_) {
    std::lock_guard<std::recursive_mutex> guard(table_->Guard());
    IndexDefs.Assign(table_->IndexManager().IndexDefs());
  }
  return IndexDefs;
}

void TABSLocalCursor::AddIndex(const TABSIndexDef& index) {
  RequireOpen(10016);
  RequireWritable();
  std::lock_guard<std::recursive_mutex> guard(table_->Guard());
  // Asks the table's own list under the guard, because the cursor's copy may be older than an
  // index another cursor added.
  if (table_->IndexManager().IndexDefs().IndexOfName(index.Name) >= 0)
    RaiseABSError(20022, "Cannot create index '%s'. Index already exists", index.Name);
  table_->AddIndex(index, *this);
  IndexDefs.Assign(table_->IndexManager().IndexDefs());
  ConstraintDefs.Assign(table_->ConstraintManager().ConstraintDefs());
  // Resolves the current name again over the new list: an IndexName set before its index existed
  // had the id -1 and gets the real one here.
  SetCurrentIndex(IndexName);
}

void TABSLocalCursor::DeleteIndex(const std::string& name) {
  RequireOpen(10016);
  RequireWritable();
  std::lock_guard<std::recursive_mutex> guard(table_->Guard());
  int position = table_->IndexManager().IndexDefs().IndexOfName(name);
  if (position < 0) RaiseABSError(20021, "Cannot delete index '%s'. Index not found", name);
  // The id is read before the drop, since the definition at this position is gone or replaced
  // afterwards.
  int32_t id = table_->IndexManager().IndexDefs().GetItem(position).ObjectID;
  table_->DropIndex(id, *this);
  if (IndexID == id) {
    IndexName.clear();
    IndexID = -1;
  }
  IndexDefs.Assign(table_->IndexManager().IndexDefs());
  ConstraintDefs.Assign(table_->ConstraintManager().ConstraintDefs());
  SetCurrentIndex(IndexName);
}

void TABSLocalCursor::DeleteAllIndexes() {
  RequireOpen(10016);
  RequireWritable();
  std::lock_guard<std::recursive_mutex> guard(table_->Guard());
  // Takes item 0 and counts afresh on each pass, because a drop shortens the list; a rising
  // position would skip entries.
  while (table_->IndexManager().IndexDefs().Count() > 0)
    table_->DropIndex(table_->IndexManager().IndexDefs().GetItem(0).ObjectID, *this);
  IndexName.clear();
  IndexID = -1;
  IndexDefs.Assign(table_->IndexManager().IndexDefs());
  ConstraintDefs.Assign(table_->ConstraintManager().ConstraintDefs());
}

namespace {

std::vector<std::string> OrDefault(const std::vector<std::string>& given, size_t count, const char* value) {
  // An empty list becomes one default per field: two fields without orders give ASC, ASC. A list
  // that is not empty passes unchanged, whatever its length.
  return given.empty() ? std::vector<std::string>(count, value) : given;
}

}  // namespace

std::string TABSLocalCursor::FindIndexForFields(const std::vector<std::string>& fieldNames,
                                                const std::vector<std::string>& orders,
                                                const std::vector<std::string>& cases) {
  RequireOpen(10016);
  std::vector<std::string> physical;
  for (const std::string& name : fieldNames) {
    int visible = VisibleFieldDefs.IndexOfName(name);
    if (visible < 0) RaiseABSError(10323, "Cannot find field %s", name);
    // The table knows its fields by their own names, which may differ from the visible ones: a
    // visible field with FieldNo 3 stands for the name of item 3 in FieldDefs.
    physical.push_back(FieldDefs.Item(VisibleFieldDefs.Item(visible).FieldNo).Name);
  }
  std::lock_guard<std::recursive_mutex> guard(table_->Guard());
  int32_t id = table_->CreateTemporaryIndex(*this, physical, OrDefault(orders, physical.size(), "ASC"),
                                            OrDefault(cases, physical.size(), "CASE"));
  // The copy has to include the index before its name is returned, because SetCurrentIndex
  // searches this copy and would otherwise end with the id -1.
  IndexDefs.Assign(table_->IndexManager().IndexDefs());
  return table_->IndexManager().Definition(id).Name;
}

bool TABSLocalCursor::IndexForFieldsExists(const std::vector<std::string>& fieldNames,
                                           const std::vector<std::string>& orders,
                                           const std::vector<std::string>& cases) {
  RequireOpen(10016);
  std::vector<std::string> physical;
  for (const std::string& name : fieldNames) {
    int visible = VisibleFieldDefs.IndexOfName(name);
    // A field that is not visible simply means no such index here, whereas FindIndexForFields
    // raises 10323 for it. No index is made by this method.
    if (visible < 0) return false;
    physical.push_back(FieldDefs.Item(VisibleFieldDefs.Item(visible).FieldNo).Name);
  }
  std::vector<std::string> o = OrDefault(orders, physical.size(), "ASC");
  std::vector<std::string> c = OrDefault(cases, physical.size(), "CASE");
  std::lock_guard<std::recursive_mutex> guard(table_->Guard());
  return table_->IndexManager().IndexDefs().FindIndex(&physical, &o, &c, table_->FieldDefs(), OwnerID) >= 0;
}

void TABSLocalCursor::SwitchToIndexForFields(const std::vector<std::string>& fieldNames,
                                             const std::vector<std::string>& orders,
                                             const std::vector<std::string>& cases) {
  SetCurrentIndex(FindIndexForFields(fieldNames, orders, cases));
  // SetCurrentIndex resets the bitmap only when the index id changes; this call does it even if
  // the same index was already current.
  ResetBitmap();
}

void TABSLocalCursor::SetCurrentIndex(const std::string& name) {
  // The name is kept even when no index has it. The cursor then runs with the id -1, as for an
  // empty name, and no error is raised.
  IndexName = name;
  int position = name.empty() ? -1 : IndexDefs.IndexOfName(name);
  int32_t id = position < 0 ? -1 : IndexDefs.GetItem(position).ObjectID;
  // Cached positions and the bitmap belong to the order of the previous index, so they are dropped
  // when the id changes and kept when the same index is chosen again.
  if (id != IndexID) {
    PositionCache.Clear();
    ResetBitmap();
  }
  IndexID = id;
}

void TABSLocalCursor::ResetBitmap() { Bitmap.Reset(); }
