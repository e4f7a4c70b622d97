// TABSLocalSession: a session over a database of this process.
//
// Connecting finds the process's database data object for the session's
// database, or creates it: sessions of one process that name the same file
// (and the same session name) share one object, and the first connection
// opens the file.  "MEMORY" and "TEMP" select the engine's own in-memory and
// temporary databases, which always exist.
//
// Transactions: changes made outside a transaction are written when each
// record operation ends (the cursor writes them while it still holds its
// table lock); inside a transaction they stay in the session's page set
// until Commit writes them all or Rollback discards them.  In a file shared
// by several processes, Commit first takes the write lock of every table the
// transaction changed, so that no reader sees half of the changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/base_session.h"
#include "engine/storage/database_header.h"
#include "engine/storage/disk_page_manager.h"

class TABSDatabaseData;
class TABSDiskDatabaseData;

class TABSLocalSession : public TABSBaseSession {
 public:
  TABSLocalSession() = default;
  // Disconnects when still connected (an open transaction is rolled back).
  ~TABSLocalSession() override;

  bool IsConnected() const override { return database_ != nullptr; }
  // Connecting a file database may raise 30445 (wrong password), 20298 (a
  // password other than the one the file was opened with in this process),
  // 20235 (the other user mode) and the file's own errors; nothing stays
  // connected then.
  void SetConnected(bool connect) override;
  bool GetFileOption() override;
  void SetFileOption(bool value) override;
  void CreateDatabase() override;
  void GetTableNames(std::vector<std::string>& names) override;
  bool TableExists(const std::string& name) override;

  void StartTransaction() override;
  void Commit(bool flush = true) override;
  void Rollback() override;
  void FlushDatabaseFile() override;

  // The database data object the session is connected to; 20700 when not
  // connected.
  TABSDatabaseData& DatabaseData() const;
  // The file database, or null for "MEMORY" and "TEMP".
  TABSDiskDatabaseData* DiskDatabase() const { return disk_; }
  // Whether the database name selects one of the engine's own databases.
  static bool IsEngineDatabaseName(const std::string& name);
  // Whether other processes may share the file (table and record locks are
  // taken only then).
  bool SharedFile() const;
  // After connecting: the file was left in the middle of a commit and asks
  // for a repair (or is of an old format).
  bool NeedRepair() const { return need_repair_; }
  // Double of the file's format version, read when connected.
  double FormatVersion() const;

  // Settings handed to the database data when it is created, read back from
  // the file once connected.
  TABSPassword Password;
  int32_t PageSize = 4096;
  int32_t PagesPerExtent = 8;
  // What a commit survives, for the process's first connection to the file
  // (read back from the file's database data).
  TABSDurability Durability = TABSDurability::Full;

 private:
  void ConnectToEngineDatabase();
  void ConnectToFile();
  void Disconnect();
  // Raises 20700 when the session has no database, 20229 outside a
  // transaction.
  void RequireTransaction() const;

  TABSDatabaseData* database_ = nullptr;
  TABSDiskDatabaseData* disk_ = nullptr;
  bool need_repair_ = false;
};
