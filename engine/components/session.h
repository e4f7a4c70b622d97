// TABSSession and the session list.
//
// A TABSSession groups database components: datasets find their database
// by DatabaseName within one session.  The process keeps one list of
// sessions, made when the engine starts (engine_startup.h) together with the
// default session "Default"; one process-wide critical section guards that
// list and every session's list of databases, and is held while a database
// opens, so that two components never open one file twice.
//
// Failures are raised as EDatabaseError with the texts of the dataset
// framework ("Session name missing", ...) or as EABSException with native
// codes (20002 for an unknown session name).
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TABSDatabase;
class TABSDataSet;
class TABSSessionList;

class TABSSession {
 public:
  // `owner` stands for the form or data module the component belongs to:
  // automatic names and database look-ups prefer components of the same
  // owner.  The session enters the session list.
  explicit TABSSession(const std::string& sessionName = "", const void* owner = nullptr);
  TABSSession(const TABSSession&) = delete;
  TABSSession& operator=(const TABSSession&) = delete;
  // Closes its databases (temporary ones are freed) and leaves the list.
  ~TABSSession();

  // --- published properties ---
  bool Active() const { return active_; }
  // Activating runs OnStartup, needs a name ("Session name missing") and
  // activates the default session first; deactivating closes the databases.
  void SetActive(bool active);
  bool AutoSessionName() const { return auto_session_name_; }
  void SetAutoSessionName(bool value);
  bool KeepConnections() const { return keep_connections_; }
  void SetKeepConnections(bool value) { keep_connections_ = value; }
  const std::string& SessionName() const { return session_name_; }
  // "Cannot modify SessionName while AutoSessionName is enabled", "Cannot
  // perform this operation on an active session", "Duplicate session name '%s'".
  void SetSessionName(const std::string& name);
  std::function<void(TABSSession&)> OnStartup;

  // The component's own name (the base of automatic session names).
  std::string Name;
  const void* Owner() const { return owner_; }

  // --- databases ---
  // The databases of this session, in the order they joined.
  std::vector<TABSDatabase*> Databases() const;
  // The database component of that name (case-insensitive), preferring one
  // of the given owner; null when none.
  TABSDatabase* FindDatabase(const std::string& databaseName, const void* owner = nullptr) const;
  // For a dataset: the named database, or a temporary component made for
  // the name (silent, KeepConnection as KeepConnections); opened, and its
  // reference count increased.
  TABSDatabase& OpenDatabase(const std::string& databaseName, const void* owner = nullptr);
  // The dataset's release: at a count of 0 without KeepConnection a
  // temporary component is freed and another one closed.
  void CloseDatabase(TABSDatabase& database);

  // Told when a database of the session opens or is about to close.
  std::vector<std::function<void(TABSDatabase&, bool opened)>> DatabaseListeners;

 private:
  friend class TABSDatabase;
  friend class TABSSessionList;
  // The default session, made by the list itself.
  explicit TABSSession(TABSSessionList& list);
  void AddDatabase(TABSDatabase& database);
  void RemoveDatabase(TABSDatabase& database);
  void NotifyListeners(TABSDatabase& database, bool opened);
  void CloseAllDatabases();

  std::string session_name_;
  const void* owner_;
  bool active_ = false;
  bool auto_session_name_ = false;
  bool keep_connections_ = true;
  int auto_number_ = -1;
  std::vector<TABSDatabase*> databases_;
  std::vector<std::unique_ptr<TABSDatabase>> temporary_databases_;
};

class TABSSessionList {
 public:
  // The process's list, made at engine start-up with the default session.
  static TABSSessionList& Instance();

  TABSSession& DefaultSession() { return *default_session_; }
  // Case-insensitive; the default session for an empty name; null when none.
  TABSSession* FindSession(const std::string& name) const;
  // 20002 "Invalid session name '%s'" when none.
  TABSSession& SessionByName(const std::string& name) const;
  std::vector<TABSSession*> Sessions() const;
  // Every dataset component of the process, for session names pushed by
  // automatic naming.
  std::vector<TABSDataSet*> DataSets() const { return datasets_; }

  // The process-wide critical section.
  std::recursive_mutex& Lock() { return lock_; }

 private:
  friend class TABSSession;
  friend class TABSDataSet;
  TABSSessionList();
  ~TABSSessionList();
  void Add(TABSSession& session);
  void Remove(TABSSession& session);
  int TakeAutoNumber();
  void ReleaseAutoNumber(int number);
  void AddDataSet(TABSDataSet& dataset);
  void RemoveDataSet(TABSDataSet& dataset);

  mutable std::recursive_mutex lock_;
  std::vector<TABSSession*> sessions_;
  std::vector<TABSDataSet*> datasets_;
  std::bitset<1024> auto_numbers_;
  TABSSession* default_session_ = nullptr;
  std::unique_ptr<TABSSession> default_owned_;
};
