// TABSDatabase: the component through which an application names a
// database file and opens it.
//
// Opening creates an engine session (TABSLocalSession) and connects it,
// which opens the file through the process's disk database data; datasets
// then find the component by its DatabaseName within its session.  A
// component with HandleShared borrows the engine session of an open
// component of the same name.
//
// Questions the open may have to ask (a password, whether to repair a file
// left in the middle of a commit) go to the component's events when they
// are assigned, else to the process's default handlers, which the
// application installs (the Qt dialogs of app/platform); without either a
// password comes only from the Password property and no repair is made.
// SilentMode asks nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/local_session.h"

class TABSDataSet;
class TABSSession;

// The process's default question handlers (installed by the application).
struct TABSDatabaseHandlers {
  // Asks for a password; answers true when the user confirmed, having
  // stored the text with SetPassword.
  std::function<bool(class TABSDatabase& database)> Password;
  // A yes/no question; answers true for yes.
  std::function<bool(const std::string& text)> Confirm;
  // An information or warning text.
  std::function<void(const std::string& text)> Inform;
  // Long work: started with a message, told the progress (0 to 100; answers
  // false to abort), finished.
  std::function<void(const std::string& message)> ProgressStart;
  std::function<bool(int percent)> Progress;
  std::function<void()> ProgressFinish;
};
TABSDatabaseHandlers& DefaultDatabaseHandlers();

class TABSDatabase {
 public:
  static constexpr const char* kCurrentVersion = "5.18 ";

  // The database joins `session` (the default session when null).
  explicit TABSDatabase(TABSSession* session = nullptr, const void* owner = nullptr);
  TABSDatabase(const TABSDatabase&) = delete;
  TABSDatabase& operator=(const TABSDatabase&) = delete;
  // Closes and leaves the session.
  ~TABSDatabase();

  // --- published properties ---
  bool Connected() const { return engine_session_ != nullptr; }
  void SetConnected(bool connected);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  std::string CurrentVersion() const { return kCurrentVersion; }
  const std::string& DatabaseFileName() const { return database_file_name_; }
  // A different name closes the database first.
  void SetDatabaseFileName(const std::string& fileName);
  const std::string& DatabaseName() const { return database_name_; }
  // "Duplicate database name '%s'" when another component of the session
  // has it (unless both share handles).
  void SetDatabaseName(const std::string& name);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value) { exclusive_ = value; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& password) { password_ = password; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  bool HandleShared() const { return handle_shared_; }
  void SetHandleShared(bool value) { handle_shared_ = value; }
  bool KeepConnection() const { return keep_connection_; }
  void SetKeepConnection(bool value) { keep_connection_ = value; }
  int32_t MaxConnections() const { return max_connections_; }
  void SetMaxConnections(int32_t value) { max_connections_ = value; }
  bool MultiUser() const { return multi_user_; }
  void SetMultiUser(bool value) { multi_user_ = value; }
  const std::string& SessionName() const { return session_name_; }
  // Only while closed ("Cannot perform this operation on an open database").
  void SetSessionName(const std::string& name);
  bool SilentMode() const { return silent_mode_; }
  void SetSilentMode(bool value) { silent_mode_ = value; }
  // What a commit survives: Full (a commit that returned survives a power
  // cut), Normal (atomic against power cuts, which may lose the last
  // commits) or Off (atomic against killed processes only).  Changing it
  // while open applies to every component of the process on the file.
  TABSDurability Durability() const { return durability_; }
  void SetDurability(TABSDurability durability);
  bool DisableTempFiles() const { return disable_temp_files_; }
  void SetDisableTempFiles(bool value) { disable_temp_files_ = value; }

  // Replace the password dialog; `retry` true tries the new Password.
  std::function<void(TABSDatabase& database, bool& retry)> OnPassword;
  // Replaces the repair question; `repair` true rebuilds the file.
  std::function<void(TABSDatabase& database, bool& repair)> OnNeedRepair;
  std::function<void(TABSDatabase& database)> BeforeRepair;
  // Percent done; `abort` true stops the rebuild.
  std::function<void(TABSDatabase& database, int percent, bool& abort)> OnRepairProgress;
  std::function<void(TABSDatabase& database)> AfterRepair;

  // Settings used when a file is created, read back from the file at open.
  int32_t PageSize = 4096;
  int32_t PagesPerExtent = 8;
  uint8_t CipherCode = 0;

  // --- what datasets and the application use ---
  TABSSession& Session() const { return *session_; }
  // The engine session; "Cannot perform this operation on a closed database"
  // while closed.
  TABSLocalSession& EngineSession() const;
  // The datasets reading through this database.
  const std::vector<TABSDataSet*>& DataSets() const { return datasets_; }
  bool Temporary() const { return temporary_; }
  int ReferenceCount() const { return reference_count_; }
  // Creates the database file with the component's settings (replacing a
  // file of that name); the component stays closed.
  void CreateDatabase();
  void GetTableNames(std::vector<std::string>& names) const;
  bool TableExists(const std::string& name) const;
  void StartTransaction();
  void Commit(bool flush = true);
  void Rollback();
  bool InTransaction() const;

 private:
  friend class TABSSession;
  friend class TABSDataSet;
  void DoOpen();
  void DoClose();
  // Creates and connects the engine session, asking for passwords.
  std::unique_ptr<TABSLocalSession> ConnectEngineSession();
  std::unique_ptr<TABSLocalSession> NewEngineSession() const;
  // The answer to a file that needs repair; true when it was rebuilt.
  bool RepairIfWanted(std::unique_ptr<TABSLocalSession>& engine);
  void Rebuild();
  bool AskForPassword();
  void CheckDuplicateName(const std::string& name) const;
  void MoveToSession(TABSSession& session);
  void AddDataSet(TABSDataSet& dataset);
  void RemoveDataSet(TABSDataSet& dataset);

  TABSSession* session_;
  const void* owner_;
  std::string database_file_name_;
  std::string database_name_;
  std::string password_;
  std::string session_name_;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool handle_shared_ = false;
  bool keep_connection_ = true;
  int32_t max_connections_ = TABSBaseSession::kDefaultMaxConnections;
  bool multi_user_ = false;
  bool silent_mode_ = false;
  bool disable_temp_files_ = false;
  TABSDurability durability_ = TABSDurability::Full;

  std::unique_ptr<TABSLocalSession> owned_session_;
  TABSLocalSession* engine_session_ = nullptr;  // owned, or borrowed (HandleShared)
  std::vector<TABSDataSet*> datasets_;
  int reference_count_ = 0;
  bool temporary_ = false;
};
