/*
 * Connects a named database component to an engine session, repairs or converts its file when
 * needed, and takes everything down again in order. Opening first settles which session the
 * component belongs to, then either borrows the engine session of an open component of the same
 * name or connects one of its own. engine_session_ is the one sign of being open, while
 * owned_session_ is set only in the component that must disconnect it. Closing therefore goes from
 * datasets to borrowers to the engine session itself.
 */
#include "engine/components/database.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "engine/components/database_rebuild.h"
#include "engine/components/dataset.h"
#include "engine/components/session.h"
#include "engine/core/code_page.h"
#include "engine/foundation/database_file.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/format.h"
#include "engine/storage/database_header.h"
#include "engine/storage/disk_database.h"

namespace {

using TGuard = std::lock_guard<std::recursive_mutex>;

[[noreturn]] void RaiseDatabaseError(const std::string& text) { throw EDatabaseError(text); }

std::string Formatted(std::string_view format, std::initializer_list<TFormatArg> args) {
  // If the text cannot be formatted, the raw format string is used, so an error still carries a
  // message.
  std::optional<std::string> text = FormatText(format, args);
  return text ? *text : std::string(format);
}

// The oldest format version the engine writes; older files are converted.
constexpr double kSoundFormatVersion = 2.99;

}  // namespace

TABSDatabaseHandlers& DefaultDatabaseHandlers() {
  // One object for the whole process, created on first use; the application installs its handlers
  // through the returned reference.
  static TABSDatabaseHandlers handlers;
  return handlers;
}

TABSDatabase::TABSDatabase(TABSSession* session, const void* owner)
    : session_(session ? session : &TABSSessionList::Instance().DefaultSession()), owner_(owner) {
  session_name_ = session_->SessionName();
  session_->AddDatabase(*this);
}

// An exception must not leave a destructor, so a failing close is swallowed. RemoveDatabase stands
// outside the try block because the session's list holds a pointer to this object and must lose it
// in either case.
TABSDatabase::~TABSDatabase() {
  try {
    DoClose();
  } catch (...) {
    // The component goes in any case.
  }
  session_->RemoveDatabase(*this);
}

TABSLocalSession& TABSDatabase::EngineSession() const {
  if (!engine_session_) RaiseDatabaseError("Cannot perform this operation on a closed database");
  return *engine_session_;
}

void TABSDatabase::SetConnected(bool connected) {
  if (connected)
    DoOpen();
  else
    DoClose();
}

void TABSDatabase::SetDatabaseFileName(const std::string& fileName) {
  if (fileName == database_file_name_) return;
  DoClose();
  database_file_name_ = fileName;
}

void TABSDatabase::CheckDuplicateName(const std::string& name) const {
  // Unnamed components never clash. Names are compared without regard to case, and two components
  // may have the same name only if both share handles.
  if (name.empty()) return;
  for (TABSDatabase* other : session_->Databases()) {
    if (other == this || !AnsiSameText(other->database_name_, name)) continue;
    if (other->handle_shared_ && handle_shared_) continue;
    RaiseDatabaseError(Formatted("Duplicate database name '%s'", {name}));
  }
}

void TABSDatabase::SetDatabaseName(const std::string& name) {
  TGuard guard(TABSSessionList::Instance().Lock());
  if (name == database_name_) return;
  if (Connected()) RaiseDatabaseError("Cannot perform this operation on an open database");
  // The check comes before the assignment, so a refused name leaves the old one in place, and the
  // lock held above covers both steps.
  CheckDuplicateName(name);
  database_name_ = name;
}

void TABSDatabase::SetDurability(TABSDurability durability) {
  // The value is kept even while closed, because NewEngineSession passes it on at the next open.
  durability_ = durability;
  if (Connected() && engine_session_->DiskDatabase()) {
    engine_session_->DiskDatabase()->SetDurability(durability);
    engine_session_->Durability = durability;
  }
}

void TABSDatabase::SetSessionName(const std::string& name) {
  if (Connected()) RaiseDatabaseError("Cannot perform this operation on an open database");
  // Only the name is stored here; DoOpen looks the session up and moves the component there.
  session_name_ = name;
}

void TABSDatabase::MoveToSession(TABSSession& session) {
  if (&session == session_) return;
  // The move comes before the name check because CheckDuplicateName scans the list of the current
  // session. On a clash the component ends up in the default session, not in the one it came from,
  // and the error goes on to the caller.
  session_->RemoveDatabase(*this);
  session_ = &session;
  session_->AddDatabase(*this);
  try {
    CheckDuplicateName(database_name_);
  } catch (...) {
    session_->RemoveDatabase(*this);
    session_ = &TABSSessionList::Instance().DefaultSession();
    session_->AddDatabase(*this);
    throw;
  }
}

// --- opening ---------------------------------------------------------------------

std::unique_ptr<TABSLocalSession> TABSDatabase::NewEngineSession() const {
  auto session = std::make_unique<TABSLocalSession>();
  session->DatabaseName = database_name_;
  session->DatabaseFileName = database_file_name_;
  session->Password.Password = password_;
  session->Password.CipherCode = CipherCode;
  session->PageSize = PageSize;
  session->PagesPerExtent = PagesPerExtent;
  session->MaxConnections = max_connections_;
  session->ReadOnly = read_only_;
  session->Exclusive = exclusive_;
  session->MultiUser = multi_user_;
  // The session name reaches the engine only in multi-user mode; otherwise it is empty.
  session->SessionName = multi_user_ ? session_name_ : std::string();
  session->Durability = durability_;
  return session;
}

bool TABSDatabase::AskForPassword() {
  bool retry = false;
  // The component's own event comes first and is called even in silent mode; silent mode only
  // holds back the default handler. With neither, the answer is false and the open fails with its
  // original error.
  if (OnPassword) {
    OnPassword(*this, retry);
  } else if (!silent_mode_ && DefaultDatabaseHandlers().Password) {
    retry = DefaultDatabaseHandlers().Password(*this);
  }
  return retry;
}

std::unique_ptr<TABSLocalSession> TABSDatabase::ConnectEngineSession() {
  for (;;) {
    // Each round builds a new engine session, so a password changed by the handler is picked up.
    // Only error 30445 leads to the question; other errors, or a refusal to retry, end the loop by
    // rethrowing.
    std::unique_ptr<TABSLocalSession> engine = NewEngineSession();
    try {
      engine->SetConnected(true);
      return engine;
    } catch (const EABSException& e) {
      if (e.NativeError() != 30445 || !AskForPassword()) throw;
    }
  }
}

void TABSDatabase::DoOpen() {
  if (Connected()) return;
  if (database_name_.empty() && !temporary_) RaiseDatabaseError("Database name missing");
  TABSSessionList& list = TABSSessionList::Instance();
  TABSSession& session = list.SessionByName(session_name_);
  session.SetActive(true);
  // This must precede the scan for a shared handle, which searches only the databases of the
  // current session.
  MoveToSession(session);
  if (handle_shared_) {
    for (TABSDatabase* other : session_->Databases()) {
      if (other == this || !other->Connected() || !AnsiSameText(other->database_name_, database_name_)) continue;
      // A borrower leaves owned_session_ empty; DoClose relies on that to know that it must not
      // disconnect the engine session.
      engine_session_ = other->engine_session_;
      session_->NotifyListeners(*this, true);
      return;
    }
  }
  {
    TGuard guard(list.Lock());
    if (!temporary_ && !TABSLocalSession::IsEngineDatabaseName(database_name_) &&
        !TABSDatabaseFile::Exists(database_file_name_))
      RaiseDatabaseError(Formatted("Database file '%s' does not exist", {database_file_name_}));
    std::unique_ptr<TABSLocalSession> engine = ConnectEngineSession();
    if (!engine) RaiseDatabaseError("Database open error");
    // When the file was rebuilt the old engine session is gone and a new one must be connected;
    // otherwise the existing one is used as it stands.
    if (engine->NeedRepair() && !silent_mode_ && RepairIfWanted(engine)) engine = ConnectEngineSession();
    // From here on the component shows the settings the engine session reports, which may differ
    // from those it was opened with.
    read_only_ = engine->ReadOnly;
    CipherCode = engine->Password.CipherCode;
    PageSize = engine->PageSize;
    PagesPerExtent = engine->PagesPerExtent;
    max_connections_ = engine->MaxConnections;
    durability_ = engine->Durability;
    owned_session_ = std::move(engine);
    // Being set last, this keeps Connected() false until the open has succeeded. If anything above
    // throws, the local engine is destroyed and the component stays closed.
    engine_session_ = owned_session_.get();
  }
  session_->NotifyListeners(*this, true);
}

// For a file format version of 2.99 or more the user is asked whether to
// repair; an older file is converted after telling so.  Answers whether the
// file was rebuilt (the engine session is then gone).
bool TABSDatabase::RepairIfWanted(std::unique_ptr<TABSLocalSession>& engine) {
  const TABSDatabaseHandlers& handlers = DefaultDatabaseHandlers();
  // Without an event or a Confirm handler this stays false, so a file of sound format is opened
  // without repair.
  bool repair = false;
  if (engine->FormatVersion() >= kSoundFormatVersion) {
    if (OnNeedRepair)
      OnNeedRepair(*this, repair);
    else if (handlers.Confirm)
      repair = handlers.Confirm("Database file was not correctly closed last time. Do you want to repair it?");
  } else {
    if (handlers.Inform)
      handlers.Inform(
          "Database file you are opening is of old format. It will be converted to the current Dadudara Vudevuze "
          "format now. It is recommended to make a backup of the database before continuing.");
    repair = true;
  }
  if (!repair) return false;
  // The file must be released before Rebuild, which reads it and then renames the new file over
  // it.
  engine->SetConnected(false);
  engine.reset();
  Rebuild();
  return true;
}

void TABSDatabase::Rebuild() {
  const TABSDatabaseHandlers& handlers = DefaultDatabaseHandlers();
  // The copy is written beside the source, so stock.db is rebuilt as stock.db.tmp and takes its
  // place only once complete. Until the rename the original name still refers to the old file.
  const std::string target = database_file_name_ + ".tmp";
  if (BeforeRepair) BeforeRepair(*this);
  if (handlers.ProgressStart) handlers.ProgressStart("Wait...");
  std::string failure;
  try {
    TABSRebuildSettings settings;
    settings.SourceFileName = database_file_name_;
    settings.TargetFileName = target;
    settings.Password.Password = password_;
    settings.Password.CipherCode = CipherCode;
    settings.PageSize = PageSize;
    settings.PagesPerExtent = PagesPerExtent;
    settings.MaxConnections = max_connections_;
    // Both the event and the default handler are told of each step, and either one can stop the
    // work; returning false asks for the abort.
    RebuildDatabase(settings, [&](int percent) {
      bool abort = false;
      if (OnRepairProgress) OnRepairProgress(*this, percent, abort);
      if (handlers.Progress && !handlers.Progress(percent)) abort = true;
      return !abort;
    });
    std::filesystem::rename(target, database_file_name_);
  } catch (const std::exception& e) {
    // The failure is kept as text so that ProgressFinish runs on both paths. An empty text stands
    // for success below, which is why an empty message is replaced.
    failure = e.what();
    if (failure.empty()) failure = "Unknown error";
  }
  if (handlers.ProgressFinish) handlers.ProgressFinish();
  if (!failure.empty()) {
    // The error_code form of remove does not throw, so a leftover file that cannot be deleted does
    // not hide the real failure.
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    if (handlers.Inform) handlers.Inform(failure);
    RaiseABSError(20238,
                  "Cannot convert database to the new format. Please contact the support of the database engine "
                  "with the file and this message: %s",
                  failure);
  }
  if (AfterRepair) AfterRepair(*this);
}

// --- closing ---------------------------------------------------------------------

void TABSDatabase::DoClose() {
  if (!Connected()) return;
  // Listeners are told while the engine session is still connected.
  session_->NotifyListeners(*this, false);
  // Queries first (closing one may close others: the scan starts again),
  // then the other datasets from the last to the first.
  for (bool found = true; found;) {
    found = false;
    for (TABSDataSet* dataset : datasets_) {
      if (dataset->IsQuery() && dataset->Active()) {
        dataset->Close();
        found = true;
        // Closing may change datasets_, which would invalidate the iterator, so the inner loop is
        // left at once. The outer loop ends when a full pass finds no active query.
        break;
      }
    }
  }
  // The loop runs over a copy because a dataset may leave datasets_ while it closes.
  std::vector<TABSDataSet*> datasets = datasets_;
  for (auto it = datasets.rbegin(); it != datasets.rend(); ++it)
    if ((*it)->Active()) (*it)->Close();
  // Components that borrowed this engine session close with it.
  if (owned_session_) {
    for (TABSDatabase* other : session_->Databases())
      if (other != this && other->engine_session_ == owned_session_.get() && !other->owned_session_) other->DoClose();
  }
  // The component counts as closed before the disconnect, so an error from SetConnected cannot
  // leave it half open; the local engine is destroyed either way.
  engine_session_ = nullptr;
  reference_count_ = 0;
  std::unique_ptr<TABSLocalSession> engine = std::move(owned_session_);
  if (engine) {
    TGuard guard(TABSSessionList::Instance().Lock());
    engine->SetConnected(false);
  }
}

// --- utilities ---------------------------------------------------------------------

void TABSDatabase::CreateDatabase() {
  // This engine session serves only the creation and ends with the method; engine_session_ is not
  // touched.
  std::unique_ptr<TABSLocalSession> engine = NewEngineSession();
  engine->CreateDatabase();
}

void TABSDatabase::GetTableNames(std::vector<std::string>& names) const { EngineSession().GetTableNames(names); }

bool TABSDatabase::TableExists(const std::string& name) const { return EngineSession().TableExists(name); }

void TABSDatabase::StartTransaction() { EngineSession().StartTransaction(); }

void TABSDatabase::Commit(bool flush) { EngineSession().Commit(flush); }

void TABSDatabase::Rollback() { EngineSession().Rollback(); }

// Answers false on a closed database, where the other transaction methods raise an error through
// EngineSession().
bool TABSDatabase::InTransaction() const { return Connected() && engine_session_->InTransaction(); }

void TABSDatabase::AddDataSet(TABSDataSet& dataset) {
  // Adding a dataset twice has no effect, so one removal is enough to take it out of the list.
  if (std::find(datasets_.begin(), datasets_.end(), &dataset) == datasets_.end()) datasets_.push_back(&dataset);
}

void TABSDatabase::RemoveDataSet(TABSDataSet& dataset) { std::erase(datasets_, &dataset); }
