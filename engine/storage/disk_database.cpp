/*
 * Creates, opens, shares and closes one database file for the sessions of this process.
 * ConnectToFile looks up the process-wide list under its lock, opens the file only when no entry
 * matches, then connects the session; DisconnectFromFile undoes this and closes the file with the
 * last session. Opening builds the page manager first, then the system directory, through which
 * the sessions file and the table list are found. The connection count decides when slots are
 * taken and released and when the file is closed.
 */
#include "engine/storage/disk_database.h"

#include "engine/core/code_page.h"
#include "engine/core/cursor.h"
#include "engine/foundation/errors.h"
#include "engine/storage/disk_table_data.h"

TABSDiskDatabaseData::TABSDiskDatabaseData(std::string fileName, TABSFileSystem& fileSystem)
    : TABSDatabaseData(fileName), file_name_(std::move(fileName)), file_system_(fileSystem) {}

// The setting is kept in the object too, so it can come before CreateDatabase, which hands it to
// the page manager it makes. OpenDatabase replaces it with the one in its options.
void TABSDiskDatabaseData::SetDurability(TABSDurability durability) {
  durability_ = durability;
  if (page_manager_) page_manager_->SetDurability(durability);
}

TABSDiskDatabaseData::~TABSDiskDatabaseData() { FreeEverything(); }

// Also the cleanup of a half-finished open or create, so any member may still be null. The system
// files were built on the page manager and are freed before it; a failure to close the file is
// swallowed, as the destructor and the catch blocks rely on this not throwing.
void TABSDiskDatabaseData::FreeEverything() noexcept {
  lock_manager_.reset();
  table_list_.reset();
  sessions_.reset();
  directory_.reset();
  if (page_manager_) {
    try {
      page_manager_->CloseDatabase();
    } catch (...) {
    }
    page_manager_.reset();
  }
  slot_count_ = 0;
  connected_ = 0;
  holds_all_slots_ = false;
  read_only_for_process_ = false;
}

void TABSDiskDatabaseData::CreateDatabase(const TABSDatabaseCreateOptions& options) {
  if (page_manager_) RaiseABSError(20092, "Cannot create database. Database is already open");
  try {
    page_manager_ = std::make_unique<TABSDiskPageManager>(file_system_);
    page_manager_->SetDurability(durability_);
    page_manager_->CreateDatabase(file_name_, options.Password, options.PagesPerExtent, options.PageSize,
                                  options.PrivateFile);
    TABSDiskPageManager& pm = *page_manager_;
    TABSSystemDirectory directory(pm);
    directory.Create();
    TABSActiveSessionsFile sessions(pm);
    // Create answers the file's first page, which the directory entry records, so each system file
    // is made before its entry and the directory is saved last. ApplyChanges then writes them all
    // as one commit.
    directory.AddEntry(sdkActiveSessions, sessions.Create(options.MaxConnections));
    TABSTableListFile tables(pm);
    directory.AddEntry(sdkTableList, tables.Create());
    directory.Save();
    pm.ApplyChanges(kSystemSessionID);
  } catch (...) {
    if (page_manager_) {
      page_manager_->DiscardChanges(kSystemSessionID);
      // A database that could not be made whole is not left behind.
      if (page_manager_->IsOpen()) page_manager_->File().DeleteAndClose();
    }
    FreeEverything();
    throw;
  }
  FreeEverything();
}

void TABSDiskDatabaseData::OpenDatabase(TABSDatabaseOpenOptions& options, bool& needRepair) {
  if (page_manager_) RaiseABSError(10462, "Error - database file %s is in use.", file_name_);
  try {
    page_manager_ = std::make_unique<TABSDiskPageManager>(file_system_);
    TABSDiskPageManager& pm = *page_manager_;
    durability_ = options.Durability;
    pm.SetDurability(durability_);
    pm.OpenDatabase(file_name_, options.Password, options.MultiUser, options.Exclusive, options.ReadOnly, needRepair);
    page_size_ = pm.PageSize();
    pages_per_extent_ = pm.Header().PagesPerExtent;
    directory_ = std::make_unique<TABSSystemDirectory>(pm);
    directory_->Open();
    sessions_ = std::make_unique<TABSActiveSessionsFile>(pm);
    int32_t sessionsPage = directory_->Find(sdkActiveSessions);
    // A directory without this entry cannot belong to a usable database; the catch below closes
    // the file again.
    if (sessionsPage == kNoPage) RaiseABSError(20237, "Invalid database format");
    sessions_->Open(sessionsPage);
    slot_count_ = sessions_->SlotCount();
    table_list_ = std::make_unique<TABSTableListFile>(pm);
    int32_t tablesPage = directory_->Find(sdkTableList);
    if (tablesPage == kNoPage) RaiseABSError(20237, "Invalid database format");
    table_list_->Open(tablesPage);
    table_list_->Load();
    // Read only after pm.OpenDatabase, which may have changed it: a writable file asked for with
    // MultiUser and Exclusive both true comes back single-user.
    multi_user_ = options.MultiUser;
    lock_manager_ = std::make_unique<TABSDatabaseTableLockManager>(slot_count_, options.Exclusive);
  } catch (...) {
    FreeEverything();
    throw;
  }
}

// Both checks must run before FreeEverything destroys what they look at, so their results are
// remembered and raised afterwards. When both fail, only 20097 is reported.
void TABSDiskDatabaseData::CloseDatabase() {
  // Everything is freed also when changes were left unapplied; they are lost
  // and reported (20097).
  bool uncommitted = false;
  try {
    if (page_manager_) page_manager_->CheckNoUncommittedPages();
  } catch (const EABSException&) {
    uncommitted = true;
  }
  // Table locks still held are reported too (their byte locks go with the
  // file handle).
  bool locksLeft = false;
  try {
    if (lock_manager_) lock_manager_->CheckNoLocks();
  } catch (const EABSException&) {
    locksLeft = true;
  }
  FreeEverything();
  if (uncommitted) RaiseABSError(20097, "Cannot free non-commited pages");
  if (locksLeft) RaiseABSError(20201, "Some table locks still exist");
}

void TABSDiskDatabaseData::AddTable(const TABSTableListRecord& record) {
  if (!table_list_) RaiseABSError(20129, "Pointer is nil");
  table_list_->Add(record);
  table_list_->Save();
}

void TABSDiskDatabaseData::DeleteTable(const std::string& name) {
  if (!table_list_) RaiseABSError(20130, "Pointer is nil");
  table_list_->Delete(name);
  table_list_->Save();
}

void TABSDiskDatabaseData::RenameTable(const std::string& name, const std::string& newName) {
  if (!table_list_) RaiseABSError(20131, "Pointer is nil");
  table_list_->Rename(name, newName);
  table_list_->Save();
}

TABSTableListRecord TABSDiskDatabaseData::FindTable(const std::string& name) {
  if (!table_list_) RaiseABSError(20129, "Pointer is nil");
  return table_list_->Find(name);
}

std::vector<std::string> TABSDiskDatabaseData::TableNames() {
  if (!table_list_) RaiseABSError(20129, "Pointer is nil");
  return table_list_->List();
}

int32_t TABSDiskDatabaseData::ConnectSession(bool multiUser) {
  if (!IsOpen()) RaiseABSError(20129, "Pointer is nil");
  if (multiUser != multi_user_)
    RaiseABSError(20235, "Cannot open database in multi-user and signle-user mode at the same time");
  if (multi_user_) {
    int32_t slot = sessions_->ConnectSession();
    // Counted only once a slot was obtained, so a failed connection leaves the count as it was;
    // ConnectToFile depends on that.
    connected_++;
    return slot;
  }
  // Failing to get all slots does not refuse the session, it only marks the process read-only.
  // Later sessions do not try again until the count has returned to 0.
  if (connected_ == 0 && !holds_all_slots_) {
    holds_all_slots_ = sessions_->AcquireAllSlots();
    read_only_for_process_ = !holds_all_slots_;
  }
  connected_++;
  return 0;
}

void TABSDiskDatabaseData::DisconnectSession(int32_t sessionID) {
  if (!IsOpen() || connected_ == 0) RaiseABSError(20095, "Cannot disconnect session");
  if (multi_user_) {
    // Single-user sessions share the slots, so only the last one releases them: of three, the
    // first two disconnects just lower the count to 1.
    sessions_->DisconnectSession(sessionID);
  } else if (connected_ == 1 && holds_all_slots_) {
    sessions_->ReleaseAllSlots();
    holds_all_slots_ = false;
  }
  connected_--;
}

// Appends to the names already in the vector; it is not cleared first.
void TABSDiskDatabaseData::GetTableNames(std::vector<std::string>& names) {
  for (const std::string& name : TableNames()) names.push_back(name);
}

TABSTableData& TABSDiskDatabaseData::CreateTableData(TABSCursor& cursor) {
  return AddTableData(std::make_unique<TABSDiskTableData>(*this, cursor.TableName));
}

// Needs an open database, since the number is read from the file and advanced there.
int32_t TABSDiskDatabaseData::GetNextObjectID() { return page_manager_->GetNextObjectID(); }

void TABSDiskDatabaseData::FlushDatabase() {
  if (page_manager_ && page_manager_->IsOpen()) page_manager_->FlushFileBuffers();
}

TABSDiskDatabaseData& TABSDiskDatabaseData::ConnectToFile(const std::string& fileName, const std::string& sessionName,
                                                          TABSDatabaseOpenOptions& options, bool& needRepair,
                                                          int32_t& sessionID) {
  TABSDatabaseDataList& list = TABSDatabaseDataList::Instance();
  // Held through the search, the opening and the connection, so two threads naming the same file
  // cannot both open it.
  std::lock_guard<std::mutex> guard(list.Lock());
  const std::string file = AnsiUpperCase(fileName), session = AnsiUpperCase(sessionName);
  // Names match regardless of case, and entries of other database kinds are passed over by the
  // dynamic_cast, which makes the static_cast of the result valid.
  auto* found = static_cast<TABSDiskDatabaseData*>(list.Find([&](TABSDatabaseData& d) {
    auto* disk = dynamic_cast<TABSDiskDatabaseData*>(&d);
    return disk && AnsiUpperCase(disk->file_name_) == file && AnsiUpperCase(disk->session_name_) == session;
  }));
  needRepair = false;
  if (!found) {
    auto opened = std::make_unique<TABSDiskDatabaseData>(fileName);
    opened->session_name_ = sessionName;
    // Opened before it joins the list: if this throws, the object is freed and the list never saw
    // it.
    opened->OpenDatabase(options, needRepair);
    found = static_cast<TABSDiskDatabaseData*>(&list.Add(std::move(opened)));
  } else if (found->DiskPageManager().IsEncrypted() &&
             found->DiskPageManager().Password().Password != options.Password.Password) {
    RaiseABSError(20298, "Database password is invalid.");
  } else {
    options.Password = found->DiskPageManager().Password();
    options.ReadOnly = found->DiskPageManager().ReadOnly();
  }
  try {
    sessionID = found->ConnectSession(options.MultiUser);
  } catch (...) {
    // Zero means that nobody else uses the object, as when it was opened just above; with other
    // sessions connected it stays open for them.
    if (found->ConnectedSessions() == 0) {
      found->CloseDatabase();
      list.Remove(*found);
    }
    throw;
  }
  return *found;
}

void TABSDiskDatabaseData::DisconnectFromFile(TABSDiskDatabaseData& database, int32_t sessionID) {
  TABSDatabaseDataList& list = TABSDatabaseDataList::Instance();
  std::lock_guard<std::mutex> guard(list.Lock());
  database.DisconnectSession(sessionID);
  if (database.ConnectedSessions() > 0) return;
  database.CloseDatabase();
  list.Remove(database);  // frees the object
}
