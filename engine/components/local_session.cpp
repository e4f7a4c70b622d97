/*
 * Connects a session either to one of two engine databases held in the process or to a database
 * file, and forwards table and transaction calls to the database data it got. Connecting sets the
 * database pointer and session number; for a file it also sets the disk pointer, whose absence
 * marks an engine database in the later calls. Most calls reach the database through one accessor
 * that raises 20700 when there is no connection. Commit and rollback need a started transaction,
 * hold the database lock while they work, and deal with file-level locks only when the file is
 * really shared.
 */
#include "engine/components/local_session.h"

#include <mutex>

#include "engine/core/code_page.h"
#include "engine/core/database_data.h"
#include "engine/foundation/errors.h"
#include "engine/storage/disk_database.h"

TABSLocalSession::~TABSLocalSession() {
  try {
    if (IsConnected()) Disconnect();
  } catch (...) {
    // A session going away cannot report; its file is closed by the last
    // session in any case.
  }
}

// The comparison ignores case, so "memory" and "Temp" both count as engine names and
// DatabaseFileName is then not used for connecting.
bool TABSLocalSession::IsEngineDatabaseName(const std::string& name) {
  std::string upper = AnsiUpperCase(name);
  return upper == "MEMORY" || upper == "TEMP";
}

TABSDatabaseData& TABSLocalSession::DatabaseData() const {
  if (!database_) RaiseABSError(20700, "Session is not connected to a database");
  return *database_;
}

// Both the database data and its page manager must be in multi-user mode; otherwise Commit and
// Rollback skip the file-level lock manager.
bool TABSLocalSession::SharedFile() const { return disk_ && disk_->MultiUser() && disk_->DiskPageManager().MultiUser(); }

double TABSLocalSession::FormatVersion() const { return disk_ ? disk_->DiskPageManager().Header().FormatVersion : 0; }

void TABSLocalSession::SetConnected(bool connect) {
  if (connect == IsConnected()) return;
  if (!connect) {
    Disconnect();
    return;
  }
  if (IsEngineDatabaseName(DatabaseName))
    ConnectToEngineDatabase();
  else
    ConnectToFile();
}

void TABSLocalSession::ConnectToEngineDatabase() {
  TABSDatabaseDataList& list = TABSDatabaseDataList::Instance();
  // SetConnected has already checked the name, so whatever is not MEMORY here can only be TEMP.
  TABSDatabaseData& database = AnsiUpperCase(DatabaseName) == "MEMORY" ? list.Memory() : list.Temporary();
  database.AddSession(this);
  database_ = &database;
  // The engine's own databases have no connection slots: every session
  // works as the one user of a single-user file does.
  session_id_ = 0;
  need_repair_ = false;
}

void TABSLocalSession::ConnectToFile() {
  TABSDatabaseOpenOptions options;
  options.MultiUser = MultiUser;
  options.Exclusive = Exclusive;
  options.ReadOnly = ReadOnly;
  options.Password = Password;
  options.Durability = Durability;
  bool needRepair = false;
  int32_t id = -1;
  // The session's own fields are assigned only after this call returns, so an error raised while
  // opening leaves the session unconnected.
  TABSDiskDatabaseData& disk =
      TABSDiskDatabaseData::ConnectToFile(DatabaseFileName, MultiUser ? SessionName : std::string(), options,
                                          needRepair, id);
  disk.AddSession(this);
  disk_ = &disk;
  database_ = &disk;
  session_id_ = id;
  need_repair_ = needRepair;
  // What is in force: a file that cannot be written, or a single-user
  // process beside a multi-user one, works read-only.
  ReadOnly = options.ReadOnly || disk.DiskPageManager().ReadOnly() || disk.ReadOnlyForProcess();
  // The requested settings are replaced by those in force, so a later reconnect starts from these
  // values unless the caller sets them again.
  MultiUser = disk.MultiUser() && disk.DiskPageManager().MultiUser();
  Password = disk.DiskPageManager().Password();
  PageSize = disk.PageSize();
  PagesPerExtent = disk.PagesPerExtent();
  MaxConnections = static_cast<int32_t>(disk.SlotCount());
  Durability = disk.Durability();
}

// Must be called only while connected, because the database pointer is used without a check. An
// error from the rollback is swallowed so that the session still leaves the database.
void TABSLocalSession::Disconnect() {
  if (in_transaction_) {
    try {
      Rollback();
    } catch (...) {
      in_transaction_ = false;
    }
  }
  // The pointers and the session number are copied and cleared first, so the session already
  // counts as detached if one of the calls below raises. The saved number is still needed to leave
  // the file.
  TABSDatabaseData* database = database_;
  TABSDiskDatabaseData* disk = disk_;
  database_ = nullptr;
  disk_ = nullptr;
  int32_t id = session_id_;
  session_id_ = -1;
  database->RemoveSession(this);
  if (disk) TABSDiskDatabaseData::DisconnectFromFile(*disk, id);
}

// False means either that the page check is off or that there is no disk file with a free space
// manager; the setter silently does nothing in the latter case.
bool TABSLocalSession::GetFileOption() {
  if (!disk_ || !disk_->DiskPageManager().HasFreeSpaceManager()) return false;
  return disk_->DiskPageManager().FreeSpace().PageCheck;
}

void TABSLocalSession::SetFileOption(bool value) {
  if (!disk_ || !disk_->DiskPageManager().HasFreeSpaceManager()) return;
  disk_->DiskPageManager().FreeSpace().PageCheck = value;
}

void TABSLocalSession::CreateDatabase() {
  TABSDatabaseDataList& list = TABSDatabaseDataList::Instance();
  // Held until the file is created, so the list cannot change under its lock between the search
  // for an open database and the creation.
  std::lock_guard<std::mutex> guard(list.Lock());
  const std::string file = AnsiUpperCase(DatabaseFileName);
  if (list.Find([&](TABSDatabaseData& d) {
        auto* disk = dynamic_cast<TABSDiskDatabaseData*>(&d);
        return disk && AnsiUpperCase(disk->FileName()) == file;
      }))
    RaiseABSError(20092, "Cannot create database. Database is already open");
  TABSDatabaseCreateOptions options;
  options.PageSize = static_cast<uint16_t>(PageSize);
  options.PagesPerExtent = static_cast<uint16_t>(PagesPerExtent);
  options.MaxConnections = static_cast<uint32_t>(MaxConnections);
  options.Password = Password;
  TABSDiskDatabaseData(DatabaseFileName).CreateDatabase(options);
}

void TABSLocalSession::GetTableNames(std::vector<std::string>& names) { DatabaseData().GetTableNames(names); }

bool TABSLocalSession::TableExists(const std::string& name) { return DatabaseData().TableExists(name); }

void TABSLocalSession::StartTransaction() {
  // Called only for its check: it raises 20700 when the session is not connected.
  DatabaseData();
  in_transaction_ = true;
}

void TABSLocalSession::RequireTransaction() const {
  DatabaseData();
  if (!in_transaction_) RaiseABSError(20229, "Database is not within a transaction. Cannot perform operation");
}

void TABSLocalSession::Commit(bool flush) {
  RequireTransaction();
  TABSDatabaseData& database = DatabaseData();
  std::lock_guard<std::recursive_mutex> guard(database.Lock());
  if (SharedFile()) {
    // The tables the transaction changed are held for writing while the
    // changes go into the file, so that no other process reads half of them.
    if (!disk_->LockManager().LockForCommit(session_id_))
      RaiseABSError(20233, "Cannot commit changes. Locks of modified tables failed");
  }
  try {
    database.CommitSession(session_id_);
    if (flush) database.FlushDatabase();
  } catch (...) {
    // The locks are given back on failure too, but the transaction flag stays set, so Rollback is
    // still accepted afterwards.
    if (SharedFile()) disk_->LockManager().ReleaseAfterCommit(session_id_);
    throw;
  }
  if (SharedFile()) disk_->LockManager().ReleaseAfterCommit(session_id_);
  in_transaction_ = false;
}

void TABSLocalSession::Rollback() {
  RequireTransaction();
  TABSDatabaseData& database = DatabaseData();
  std::lock_guard<std::recursive_mutex> guard(database.Lock());
  // Cleared before the work below, so the session is out of the transaction even if undoing the
  // changes raises.
  in_transaction_ = false;
  if (SharedFile()) disk_->LockManager().ReleaseAfterCommit(session_id_);
  database.RollbackSession(session_id_);
}

void TABSLocalSession::FlushDatabaseFile() { DatabaseData().FlushDatabase(); }
