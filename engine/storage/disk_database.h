// TABSDiskDatabaseData: a database file opened by this process.
//
// It owns the page manager of the file and the system files found through
// the system directory (page 2): the sessions file and the table list.  All
// sessions of one process that use the file share one such object.
//
// This is the storage side of the disk database; the table data, sessions
// and locks that stand on it are added as those layers arrive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/database_data.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/lock_files.h"
#include "engine/storage/system_directory.h"
#include "engine/storage/table_list.h"
#include "engine/storage/table_lock_manager.h"

struct TABSDatabaseCreateOptions {
  uint16_t PageSize = 4096;
  uint16_t PagesPerExtent = 8;
  uint32_t MaxConnections = kDefaultMaxConnections;
  TABSPassword Password;
  // Readable by the owner only (mode 0600), as an encrypted database always
  // is; otherwise 0644, both less the umask.
  bool PrivateFile = false;
};

struct TABSDatabaseOpenOptions {
  bool MultiUser = true;
  bool Exclusive = false;
  bool ReadOnly = false;
  // What a commit survives (disk_page_manager.h).
  TABSDurability Durability = TABSDurability::Full;
  TABSPassword Password;
};

class TABSDiskDatabaseData : public TABSDatabaseData {
 public:
  // Connects a session to a database file through the process's list of
  // open databases: sessions of one process that name the same file (and
  // session name) share one database data object; the first connection
  // opens the file, with the options of that session (given back with the
  // modes in force).  Answers the database and the session's slot.
  static TABSDiskDatabaseData& ConnectToFile(const std::string& fileName, const std::string& sessionName,
                                             TABSDatabaseOpenOptions& options, bool& needRepair,
                                             int32_t& sessionID);
  // Disconnects; the last session of the file closes it and frees the object.
  static void DisconnectFromFile(TABSDiskDatabaseData& database, int32_t sessionID);

  // `fileSystem` gives the database file and its journal (tests simulate
  // power cuts through it); it must outlive the object.
  explicit TABSDiskDatabaseData(std::string fileName, TABSFileSystem& fileSystem = TABSFileSystem::Native());
  ~TABSDiskDatabaseData() override;

  // The database data operations of a file database.
  void GetTableNames(std::vector<std::string>& names) override;
  TABSTableData& CreateTableData(TABSCursor& cursor) override;
  int32_t GetNextObjectID() override;
  TABSPageManager* PageManager() override { return page_manager_.get(); }
  void FlushDatabase() override;
  TABSDiskDatabaseData(const TABSDiskDatabaseData&) = delete;
  TABSDiskDatabaseData& operator=(const TABSDiskDatabaseData&) = delete;

  // Creates a new empty database file (replacing a regular file of that
  // name, refusing anything else at the path) and closes it again; when it
  // fails, no file is left.
  void CreateDatabase(const TABSDatabaseCreateOptions& options);
  // Opens the file; `options` comes back with the modes in force (read-only
  // when the file cannot be written, single-user when exclusive) and the
  // cipher code of the file.  Nothing stays open when it fails.
  using TABSDatabaseData::OpenDatabase;
  void OpenDatabase(TABSDatabaseOpenOptions& options, bool& needRepair);
  void CloseDatabase();
  bool IsOpen() const { return page_manager_ && page_manager_->IsOpen() && table_list_ != nullptr; }
  // What a commit survives from now on (opening the file takes the open
  // options' setting; Full for a file being created).
  void SetDurability(TABSDurability durability);
  TABSDurability Durability() const { return durability_; }

  // The table list, changed and saved at once inside session -2's page set
  // (the caller applies it).  20129, 20130, 20131 without a table list.
  void AddTable(const TABSTableListRecord& record);
  void DeleteTable(const std::string& name);
  void RenameTable(const std::string& name, const std::string& newName);
  TABSTableListRecord FindTable(const std::string& name);
  // Reloads the table list from the file and answers its names.
  std::vector<std::string> TableNames();

  // Connects a session: in multi-user mode it gets a connection slot of its
  // own; in single-user mode every session is 0 and the first takes all
  // slots.  20235 when the session asks for the other mode.
  int32_t ConnectSession(bool multiUser);
  void DisconnectSession(int32_t sessionID);
  int32_t ConnectedSessions() const { return connected_; }
  // Single-user while another process uses the file: no writing.
  bool ReadOnlyForProcess() const { return read_only_for_process_; }
  TABSDatabaseTableLockManager& LockManager() { return *lock_manager_; }

  // Tables are checked against their record page index when loaded, and
  // repaired when they fail (after an interrupted commit, with the user's consent).
  bool RepairMode = false;

  const std::string& FileName() const { return file_name_; }
  TABSDiskPageManager& DiskPageManager() { return *page_manager_; }
  TABSSystemDirectory& Directory() { return *directory_; }
  TABSActiveSessionsFile& SessionsFile() { return *sessions_; }
  TABSTableListFile& TableList() { return *table_list_; }
  // Connection slots of the database (the sessions file's slot count).
  uint32_t SlotCount() const { return slot_count_; }
  uint16_t PageSize() const { return page_size_; }
  uint16_t PagesPerExtent() const { return pages_per_extent_; }

 private:
  void FreeEverything() noexcept;

  std::string file_name_;
  TABSFileSystem& file_system_;
  std::string session_name_;
  std::unique_ptr<TABSDiskPageManager> page_manager_;
  std::unique_ptr<TABSSystemDirectory> directory_;
  std::unique_ptr<TABSActiveSessionsFile> sessions_;
  std::unique_ptr<TABSTableListFile> table_list_;
  std::unique_ptr<TABSDatabaseTableLockManager> lock_manager_;
  uint32_t slot_count_ = 0;
  int32_t connected_ = 0;
  bool holds_all_slots_ = false;
  bool read_only_for_process_ = false;
  uint16_t page_size_ = 0;
  uint16_t pages_per_extent_ = 0;
  TABSDurability durability_ = TABSDurability::Full;
};
