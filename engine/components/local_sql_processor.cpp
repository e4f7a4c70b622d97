/*
 * Gives SQL statements their tables in the local engine. The session picks the database for a
 * table and hands out cursors, and each cursor wraps an engine cursor and passes the statement's
 * calls on to it. Rows travel through a record buffer that the wrapper allocates when it opens, so
 * Open has to come before rows are read or written. Calls that move, edit, post, cancel or delete
 * first point the engine cursor at that buffer, because its current buffer can be changed from
 * outside. Engine result codes from edits go to RaiseCursorResult together with the status text.
 */
#include "engine/components/local_sql_processor.h"

#include <mutex>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/core/code_page.h"
#include "engine/core/database_data.h"
#include "engine/core/index_manager.h"
#include "engine/core/table_data.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/platform.h"

// --- the cursor ------------------------------------------------------------------------

TABSSQLLocalCursor::TABSSQLLocalCursor(TABSLocalSession& session, std::unique_ptr<TABSDatabase> external,
                                       const std::atomic<bool>* interrupt)
    : external_(std::move(external)), cursor_(std::make_unique<TABSLocalCursor>(session)), interrupt_(interrupt) {}

TABSSQLLocalCursor::~TABSSQLLocalCursor() {
  // Close can raise, and an exception leaving a destructor would end the process, so it is
  // swallowed here. Close works through cursor_, so it has to run before the resets.
  try {
    Close();
  } catch (...) {
  }
  // The cursor goes before the database component its session belongs to.
  cursor_.reset();
  external_.reset();
}

TABSTableData* TABSSQLLocalCursor::Table() { return cursor_->IsOpen() ? &cursor_->TableData() : nullptr; }

void TABSSQLLocalCursor::Open() {
  // Each step is skipped when already done, so a second Open is harmless. NewTemporaryTable relies
  // on this: it opens the engine cursor itself with field definitions and then calls Open just to
  // get the buffer.
  if (!cursor_->IsOpen()) cursor_->OpenTable();
  if (!buffer_) buffer_ = cursor_->AllocRecordBuffer();
  UseOwnBuffer();
}

void TABSSQLLocalCursor::FreeBuffer() {
  if (!buffer_) return;
  // The engine cursor must not keep a pointer to freed memory. A different current buffer belongs
  // to someone else and is left in place.
  if (cursor_->CurrentRecordBuffer == buffer_) cursor_->CurrentRecordBuffer = nullptr;
  cursor_->FreeRecordBuffer(buffer_);
  buffer_ = nullptr;
}

void TABSSQLLocalCursor::Close() {
  // The order matters: the buffer is given back through the engine cursor while its table is still
  // open, and the table is closed last.
  cursor_->SetSecondFilter(nullptr);
  FreeBuffer();
  cursor_->CloseTable();
}

bool TABSSQLLocalCursor::Exists() {
  if (cursor_->IsOpen()) return true;
  TABSDatabaseDataList& list = TABSDatabaseDataList::Instance();
  // The temporary flag is tested before InMemory because NewTemporaryTable can set both. Such a
  // table is looked up in the temporary database, not in the in-memory one.
  if (cursor_->TemporaryTable) return list.Temporary().TableExists(cursor_->TableName);
  if (cursor_->InMemory) return list.Memory().TableExists(cursor_->TableName);
  return cursor_->LocalSession().TableExists(cursor_->TableName);
}

bool TABSSQLLocalCursor::ReadOnly() const {
  // A read-only session blocks tables of its file only. In-memory and temporary tables stay
  // writable there unless the cursor itself is read-only, so results can still be built over a
  // read-only database.
  return cursor_->ReadOnly || (!cursor_->InMemory && !cursor_->TemporaryTable && cursor_->LocalSession().ReadOnly);
}

void TABSSQLLocalCursor::CreateTable(const TABSFieldDefs& fields, const TABSIndexDefs& indexes,
                                     const TABSConstraintDefs& constraints) {
  // Creating, deleting and renaming work on a closed table, so the buffer and any open table are
  // released first. The caller has to call Open again before using rows.
  Close();
  cursor_->CreateTable(fields, indexes, constraints);
}

void TABSSQLLocalCursor::DeleteTable() {
  Close();
  cursor_->DeleteTable();
}

void TABSSQLLocalCursor::EmptyTable() { cursor_->EmptyTable(); }

void TABSSQLLocalCursor::RenameTable(const std::string& newName) {
  Close();
  cursor_->RenameTable(newName);
}

void TABSSQLLocalCursor::AddIndex(const TABSIndexDef& index) { cursor_->AddIndex(index); }

void TABSSQLLocalCursor::DeleteIndex(const std::string& name) { cursor_->DeleteIndex(name); }

void TABSSQLLocalCursor::RenameField(const std::string& oldName, const std::string& newName) {
  cursor_->RenameField(oldName, newName);
}

bool TABSSQLLocalCursor::HasIndexFor(const std::vector<std::string>& fields, const std::vector<std::string>& orders,
                                     const std::vector<std::string>& cases) {
  TABSTableData& table = cursor_->TableData();
  // The table's guard is held while its index definitions are searched. FindIndex gives a
  // position, so 0 is a valid match and a negative number means no index fits.
  std::lock_guard<std::recursive_mutex> guard(table.Guard());
  return table.IndexManager().IndexDefs().FindIndex(&fields, &orders, &cases, table.FieldDefs(), cursor_->OwnerID) >= 0;
}

void TABSSQLLocalCursor::OrderBy(const std::vector<std::string>& fields, const std::vector<std::string>& orders,
                                 const std::vector<std::string>& cases) {
  TABSTableData& table = cursor_->TableData();
  std::string name;
  {
    // The guard covers both creating the index and reading its name, and the name is copied out so
    // that it can be used after the guard is released. The index is then selected by that name,
    // once the cursor's index definitions have been fetched.
    std::lock_guard<std::recursive_mutex> guard(table.Guard());
    int32_t id = table.CreateTemporaryIndex(*cursor_, fields, orders, cases);
    name = table.IndexManager().Definition(id).Name;
  }
  cursor_->GetIndexDefs();
  cursor_->SetCurrentIndex(name);
  // The rows are wanted in this order now.
  cursor_->FollowsScanPath = false;
}

void TABSSQLLocalCursor::SetProjection(const std::vector<std::string>& aliases, const std::vector<std::string>& fields) {
  cursor_->SetProjection(aliases, fields);
}

void TABSSQLLocalCursor::SetSecondFilter(TABSScanExpression* expression) { cursor_->SetSecondFilter(expression); }

void TABSSQLLocalCursor::ReadInFilterOrder() { cursor_->FollowsScanPath = true; }

bool TABSSQLLocalCursor::LockTable(uint8_t kind, int tries, int delayMs) { return cursor_->LockTable(kind, tries, delayMs); }

bool TABSSQLLocalCursor::UnlockTable(uint8_t kind) { return cursor_->UnlockTable(kind); }

void TABSSQLLocalCursor::First() {
  UseOwnBuffer();
  cursor_->MoveToFirst();
}

bool TABSSQLLocalCursor::Next() {
  // The flag is looked at before each step forward, so a long scan stops at its next row. A
  // relaxed load is enough because the flag guards no other data. First and ReadAt do not look at
  // it.
  if (interrupt_ && interrupt_->load(std::memory_order_relaxed)) RaiseABSError(30998, "Statement interrupted");
  UseOwnBuffer();
  return cursor_->GetRecord(grmNext) == grFound;
}

int64_t TABSSQLLocalCursor::RecordCount() { return cursor_->GetRecordCount(); }

void TABSSQLLocalCursor::GetValue(int32_t fieldNo, bool physical, TABSVariant& value) {
  cursor_->GetFieldVariant(value, fieldNo, physical, buffer_);
}

TABSRecordID TABSSQLLocalCursor::Position() const { return cursor_->BufferPosition(buffer_); }

bool TABSSQLLocalCursor::ReadAt(TABSRecordID position) {
  UseOwnBuffer();
  // Moves to a position such as one returned earlier by Position and reloads the buffer from
  // there, replacing the row it held. The result is false unless the engine reports the record as
  // found.
  cursor_->SetToRecord(position);
  return cursor_->GetRecord(grmCurrent) == grFound;
}

void TABSSQLLocalCursor::BeginInsert() {
  UseOwnBuffer();
  cursor_->InitRecordBuffer(buffer_, true);
  // Post and Cancel pass this flag on to tell a new record from a changed one, so one of the Begin
  // methods has to come before them.
  inserting_ = true;
}

void TABSSQLLocalCursor::BeginEdit() {
  UseOwnBuffer();
  // Cleared before Edit is tried, so that a failed Edit does not leave the flag of an earlier
  // insert behind.
  inserting_ = false;
  RaiseCursorResult(cursor_->Edit(), cursor_->StatusText());
}

void TABSSQLLocalCursor::SetValue(int32_t fieldNo, bool physical, const TABSVariant& value) {
  cursor_->SetFieldVariant(value, fieldNo, buffer_, physical);
}

void TABSSQLLocalCursor::Post() {
  UseOwnBuffer();
  RaiseCursorResult(cursor_->Post(inserting_), cursor_->StatusText());
}

void TABSSQLLocalCursor::Cancel() {
  UseOwnBuffer();
  cursor_->Cancel(inserting_);
}

void TABSSQLLocalCursor::DeleteRecord() {
  UseOwnBuffer();
  RaiseCursorResult(cursor_->Delete(), cursor_->StatusText());
}

// --- the session -------------------------------------------------------------------------

TABSDatabase& TABSLocalSQLSession::RequireDatabase() const {
  if (!Database) RaiseABSError(20700, "Session is not connected to a database");
  return *Database;
}

// The name getters, like ReadOnlyDatabase and InTransaction, answer with an empty or false value
// when no database is set. Operations that need one go through RequireDatabase and raise 20700.
std::string TABSLocalSQLSession::DatabaseName() const { return Database ? Database->DatabaseName() : std::string(); }

std::string TABSLocalSQLSession::SessionName() const {
  return Database ? Database->Session().SessionName() : std::string();
}

bool TABSLocalSQLSession::ReadOnlyDatabase() const { return Database && Database->ReadOnly(); }

std::unique_ptr<TABSSQLCursor> TABSLocalSQLSession::NewCursor(const TABSSQLTableRef& table) {
  TABSDatabase& database = RequireDatabase();
  bool memory = table.InMemory || AnsiSameText(table.DatabaseName, "MEMORY");
  std::unique_ptr<TABSDatabase> external;
  TABSLocalSession* session = &database.EngineSession();
  // The in-memory case wins: a table marked InMemory never opens another file, even when it names
  // one. An empty database name, or the name of the query's own database, keeps the query's engine
  // session.
  if (!memory && !table.DatabaseName.empty() && !AnsiSameText(table.DatabaseName, database.DatabaseName())) {
    // A table of another database file: a database component of its own.
    external = std::make_unique<TABSDatabase>(&database.Session());
    // The new GUID keeps the component names apart when several tables of other files are open in
    // the same session. If Open raises, the unique_ptr frees the component.
    external->SetDatabaseName("TEMP_DB" + ABSCreateGuid());
    external->SetDatabaseFileName(table.DatabaseName);
    external->SetPassword(table.Password);
    external->SetSilentMode(true);
    external->Open();
    // Moving the unique_ptr into the cursor below does not move the component itself, so this
    // pointer stays valid for as long as the cursor owns it.
    session = &external->EngineSession();
  }
  auto cursor = std::make_unique<TABSSQLLocalCursor>(*session, std::move(external), InterruptFlag);
  TABSLocalCursor& local = cursor->Local();
  local.TableName = table.TableName;
  local.InMemory = memory;
  return cursor;
}

std::unique_ptr<TABSSQLCursor> TABSLocalSQLSession::NewTemporaryTable(const TABSFieldDefs& fields,
                                                                     const TABSIndexDefs& indexes, bool inMemory) {
  auto cursor = std::make_unique<TABSSQLLocalCursor>(RequireDatabase().EngineSession(), nullptr, InterruptFlag);
  TABSLocalCursor& local = cursor->Local();
  TABSDatabaseData& temporary = TABSDatabaseDataList::Instance().Temporary();
  // Draws names until one is not yet used in the temporary database.
  do {
    local.TableName = "TEMPORARY_TABLE_" + ABSCreateGuid();
  } while (temporary.TableExists(local.TableName));
  local.TemporaryTable = true;
  local.CreateIfMissing = true;
  local.InMemory = inMemory;
  // The table does not exist yet, so CreateIfMissing must be set before this call, which creates
  // it from the given definitions. Unlike NewCursor, this method returns a cursor that is already
  // open.
  local.OpenTable(&fields, &indexes, nullptr);
  cursor->Open();
  return cursor;
}

bool TABSLocalSQLSession::InTransaction() const { return Database && Database->InTransaction(); }

void TABSLocalSQLSession::StartTransaction() { RequireDatabase().StartTransaction(); }

void TABSLocalSQLSession::Commit(bool flush) { RequireDatabase().Commit(flush); }

void TABSLocalSQLSession::Rollback() { RequireDatabase().Rollback(); }

int64_t TABSLocalSQLSession::LastAutoincValue(const std::string& tableName, const std::string& fieldName,
                                              bool inMemory) {
  // DatabaseName stays empty, so NewCursor looks in the query's own database, or in memory when
  // asked. The cursor lives only for this call, and its destructor closes the table on return and
  // when the field is not found.
  TABSSQLTableRef table;
  table.TableName = tableName;
  table.InMemory = inMemory;
  std::unique_ptr<TABSSQLCursor> cursor = NewCursor(table);
  cursor->Open();
  // The cast holds because NewCursor creates no other cursor class.
  auto& local = static_cast<TABSSQLLocalCursor&>(*cursor).Local();
  int field = local.VisibleFieldDefs.IndexOfName(fieldName);
  if (field < 0) RaiseABSError(30197, "Field '%s' not found", fieldName);
  return local.GetLastAutoincValue(field);
}

std::vector<std::string> TABSLocalSQLSession::TableNames() {
  std::vector<std::string> names;
  RequireDatabase().GetTableNames(names);
  return names;
}
