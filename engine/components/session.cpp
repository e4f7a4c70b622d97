/*
 * Keeps the process's sessions and the databases each one groups, and opens and releases databases
 * on behalf of datasets. OpenDatabase finds a component by name or makes a temporary one, opens it
 * and counts the user; CloseDatabase takes the count back and decides whether the database goes.
 * The methods that change the lists hold the session list's lock. That lock is recursive because
 * they call one another while holding it, as SetAutoSessionName does with SetSessionName.
 */
#include "engine/components/session.h"

#include <algorithm>

#include "engine/components/database.h"
#include "engine/components/dataset.h"
#include "engine/core/code_page.h"
#include "engine/core/database_data.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/format.h"
#include "engine/foundation/memory_manager.h"

namespace {

using TGuard = std::lock_guard<std::recursive_mutex>;

[[noreturn]] void RaiseDatabaseError(const std::string& text) { throw EDatabaseError(text); }

// Falls back to the bare format text when formatting gives no result, so the error is raised in
// any case.
std::string Formatted(std::string_view format, std::initializer_list<TFormatArg> args) {
  std::optional<std::string> text = FormatText(format, args);
  return text ? *text : std::string(format);
}

}  // namespace

// --- the session list -------------------------------------------------------------

// Engine start-up: the memory manager, the process's list of database data
// objects (with "MEMORY" and "TEMP"), then the session list and the default
// session.  Made in this order, they go in the reverse one when the process
// ends: sessions close their databases before the lists below them go.
TABSSessionList& TABSSessionList::Instance() {
  static TABSSessionList list;
  return list;
}

TABSSessionList::TABSSessionList() {
  TABSMemoryManager::Instance();
  TABSDatabaseDataList::Instance();
  // The list hands itself to this constructor because Instance() is still building its static
  // object and must not be entered again.
  default_owned_.reset(new TABSSession(*this));
  default_session_ = default_owned_.get();
}

TABSSessionList::~TABSSessionList() {
  // Sessions the application did not free close their databases now; the
  // default session goes last.
  std::vector<TABSSession*> sessions = sessions_;
  for (TABSSession* session : sessions)
    if (session != default_session_) session->CloseAllDatabases();
  // reset() empties default_owned_ before the session's destructor runs, and that destructor still
  // asks for DefaultSession(). The separate raw pointer default_session_ answers it.
  default_owned_.reset();
}

void TABSSessionList::Add(TABSSession& session) {
  TGuard guard(lock_);
  sessions_.push_back(&session);
}

void TABSSessionList::Remove(TABSSession& session) {
  TGuard guard(lock_);
  std::erase(sessions_, &session);
}

TABSSession* TABSSessionList::FindSession(const std::string& name) const {
  TGuard guard(lock_);
  if (name.empty()) return default_session_;
  for (TABSSession* session : sessions_)
    if (AnsiSameText(session->SessionName(), name)) return session;
  return nullptr;
}

TABSSession& TABSSessionList::SessionByName(const std::string& name) const {
  TABSSession* session = FindSession(name);
  if (!session) RaiseABSError(20002, "Invalid session name '%s'", name);
  return *session;
}

std::vector<TABSSession*> TABSSessionList::Sessions() const {
  TGuard guard(lock_);
  return sessions_;
}

// Hands out the lowest free number, so released ones are used again: with 0 and 2 taken, the next
// is 1. It takes no lock itself; the caller holds the list's.
int TABSSessionList::TakeAutoNumber() {
  for (size_t i = 0; i < auto_numbers_.size(); ++i) {
    if (!auto_numbers_.test(i)) {
      auto_numbers_.set(i);
      return static_cast<int>(i);
    }
  }
  RaiseDatabaseError("Too many sessions with AutoSessionName");
}

void TABSSessionList::ReleaseAutoNumber(int number) {
  // A session without an automatic number passes -1, which is ignored.
  if (number >= 0) auto_numbers_.reset(static_cast<size_t>(number));
}

void TABSSessionList::AddDataSet(TABSDataSet& dataset) {
  TGuard guard(lock_);
  datasets_.push_back(&dataset);
}

void TABSSessionList::RemoveDataSet(TABSDataSet& dataset) {
  TGuard guard(lock_);
  std::erase(datasets_, &dataset);
}

// --- sessions -----------------------------------------------------------------

TABSSession::TABSSession(TABSSessionList& list) : session_name_("Default"), owner_(nullptr) {
  list.Add(*this);
  active_ = true;
}

TABSSession::TABSSession(const std::string& sessionName, const void* owner) : owner_(owner) {
  TABSSessionList& list = TABSSessionList::Instance();
  // Held from the owner check until the session is in the list, so that no other session can join
  // in between.
  TGuard guard(list.Lock());
  for (TABSSession* other : list.sessions_)
    if (other->auto_session_name_ && other->owner_ == owner && owner)
      RaiseDatabaseError(Formatted(
          "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled",
          {other->session_name_}));
  // The name is set before the session joins the list. If it is a duplicate, the constructor
  // throws and no pointer to the unfinished object stays behind.
  if (!sessionName.empty()) SetSessionName(sessionName);
  list.Add(*this);
}

TABSSession::~TABSSession() {
  TABSSessionList& list = TABSSessionList::Instance();
  TGuard guard(list.Lock());
  CloseAllDatabases();
  // Components still listed here are not freed with the session; they pass to the default session
  // and can be found there by name.
  for (TABSDatabase* database : databases_) database->session_ = &list.DefaultSession();
  if (this != &list.DefaultSession()) {
    for (TABSDatabase* database : databases_) list.DefaultSession().databases_.push_back(database);
  }
  databases_.clear();
  list.ReleaseAutoNumber(auto_number_);
  list.Remove(*this);
}

void TABSSession::SetActive(bool active) {
  TABSSessionList& list = TABSSessionList::Instance();
  TGuard guard(list.Lock());
  if (active == active_) return;
  if (active) {
    // Runs before the name check and while active_ is still false, so the handler can still supply
    // a missing name through SetSessionName. It runs with the process-wide lock held.
    if (OnStartup) OnStartup(*this);
    if (session_name_.empty()) RaiseDatabaseError("Session name missing");
    if (this != &list.DefaultSession()) list.DefaultSession().SetActive(true);
    active_ = true;
    return;
  }
  CloseAllDatabases();
  active_ = false;
}

void TABSSession::SetSessionName(const std::string& name) {
  TABSSessionList& list = TABSSessionList::Instance();
  TGuard guard(list.Lock());
  if (auto_session_name_) RaiseDatabaseError("Cannot modify SessionName while AutoSessionName is enabled");
  // Setting the same name again is accepted even on an active session, because this test comes
  // first.
  if (name == session_name_) return;
  if (active_) RaiseDatabaseError("Cannot perform this operation on an active session");
  for (TABSSession* other : list.sessions_)
    if (other != this && AnsiSameText(other->session_name_, name))
      RaiseDatabaseError(Formatted("Duplicate session name '%s'", {name}));
  session_name_ = name;
  for (TABSDatabase* database : databases_) database->session_name_ = name;
}

void TABSSession::SetAutoSessionName(bool value) {
  TABSSessionList& list = TABSSessionList::Instance();
  TGuard guard(list.Lock());
  if (value == auto_session_name_) return;
  if (!value) {
    auto_session_name_ = false;
    list.ReleaseAutoNumber(auto_number_);
    // Without this the destructor would release the number a second time, when another session may
    // already hold it.
    auto_number_ = -1;
    return;
  }
  if (owner_) {
    for (TABSSession* other : list.sessions_)
      if (other != this && other->owner_ == owner_)
        RaiseDatabaseError("Cannot enable AutoSessionName property with more than one session on a form or data-module");
  }
  if (active_) RaiseDatabaseError("Cannot perform this operation on an active session");
  int number = list.TakeAutoNumber();
  // Numbers start at 0 and names at 1: a component named "Session" with number 0 becomes
  // "Session_1".
  std::string name = Formatted("%s_%d", {Name, number + 1});
  try {
    // The flag is still off here because SetSessionName refuses to work while it is on. If the
    // name is refused, the number goes back.
    SetSessionName(name);
  } catch (...) {
    list.ReleaseAutoNumber(number);
    throw;
  }
  auto_number_ = number;
  auto_session_name_ = true;
  // The databases and datasets of the same form or data module follow.
  if (owner_) {
    // Databases() returns a copy, so the inner loop holds even if a rename changes a session's
    // list. Open databases and datasets keep their session name.
    for (TABSSession* session : list.sessions_)
      for (TABSDatabase* database : session->Databases())
        if (database->owner_ == owner_ && !database->Connected()) database->SetSessionName(name);
    for (TABSDataSet* dataset : list.datasets_)
      if (dataset->Owner() == owner_ && !dataset->Active()) dataset->SetSessionName(name);
  }
}

std::vector<TABSDatabase*> TABSSession::Databases() const {
  TGuard guard(TABSSessionList::Instance().Lock());
  return databases_;
}

void TABSSession::AddDatabase(TABSDatabase& database) {
  TGuard guard(TABSSessionList::Instance().Lock());
  databases_.push_back(&database);
}

void TABSSession::RemoveDatabase(TABSDatabase& database) {
  TGuard guard(TABSSessionList::Instance().Lock());
  std::erase(databases_, &database);
}

// A match with the same owner is returned at once; otherwise the first component of that name is
// taken. Without an owner the first match wins.
TABSDatabase* TABSSession::FindDatabase(const std::string& databaseName, const void* owner) const {
  TGuard guard(TABSSessionList::Instance().Lock());
  TABSDatabase* found = nullptr;
  for (TABSDatabase* database : databases_) {
    if (!AnsiSameText(database->DatabaseName(), databaseName)) continue;
    if (owner && database->owner_ == owner) return database;
    if (!found) found = database;
  }
  return found;
}

TABSDatabase& TABSSession::OpenDatabase(const std::string& databaseName, const void* owner) {
  TGuard guard(TABSSessionList::Instance().Lock());
  TABSDatabase* database = FindDatabase(databaseName, owner);
  if (!database) {
    auto made = std::make_unique<TABSDatabase>(this, owner);
    made->temporary_ = true;
    // The requested name serves both as the component's name and as its file name.
    made->database_name_ = databaseName;
    made->database_file_name_ = databaseName;
    made->silent_mode_ = true;
    made->keep_connection_ = keep_connections_;
    database = made.get();
    temporary_databases_.push_back(std::move(made));
  }
  try {
    database->Open();
  } catch (...) {
    // A temporary component nobody uses is dropped again when opening fails; one that other
    // datasets hold stays.
    if (database->temporary_ && database->reference_count_ == 0)
      std::erase_if(temporary_databases_, [&](const auto& d) { return d.get() == database; });
    throw;
  }
  // Counted after a successful open, so a failed call needs no CloseDatabase.
  database->reference_count_++;
  return *database;
}

// A temporary component may be destroyed here, so the caller must not use its reference
// afterwards. With keep_connection_ the database stays open even at a count of 0.
void TABSSession::CloseDatabase(TABSDatabase& database) {
  TGuard guard(TABSSessionList::Instance().Lock());
  if (database.reference_count_ > 0) database.reference_count_--;
  if (database.reference_count_ > 0 || database.keep_connection_) return;
  if (database.temporary_) {
    TABSDatabase* target = &database;
    std::erase_if(temporary_databases_, [&](const auto& d) { return d.get() == target; });
  } else {
    database.Close();
  }
}

// The loop runs over the vector itself, so a listener must not add or remove entries of
// DatabaseListeners while it is being called.
void TABSSession::NotifyListeners(TABSDatabase& database, bool opened) {
  for (auto& listener : DatabaseListeners)
    if (listener) listener(database, opened);
}

void TABSSession::CloseAllDatabases() {
  // Works on a copy, since closing may change databases_. Reference counts and keep_connection_
  // are not consulted.
  std::vector<TABSDatabase*> databases = databases_;
  for (TABSDatabase* database : databases) {
    try {
      database->Close();
    } catch (...) {
      // Every database is closed even when one fails to.
    }
  }
  // Freed after the loop, because the copied list can point to these components too.
  temporary_databases_.clear();
}
