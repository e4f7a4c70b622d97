#include "engine/storage/disk_table_data.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "engine/core/btree_page_index.h"
#include "engine/core/cursor.h"
#include "engine/core/field_manager.h"
#include "engine/core/index_manager.h"
#include "engine/core/record_layout.h"
#include "engine/core/temporary_storage.h"
#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/retry.h"
#include "engine/pages/compression.h"
#include "engine/storage/disk_blob_manager.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_record_manager.h"
#include "engine/storage/record_page.h"
#include "engine/pages/stream.h"

namespace {

// The table-list lock for one create, delete or rename, or a first open.
class TTableListLock {
 public:
  explicit TTableListLock(TABSDiskPageManager& pm) : pm_(pm) {
    if (!RetryUntil(kLockRetryCount, kLockRetryPauseMs, [&] { return pm_.LockTableList(); }))
      RaiseABSError(20210, "Database tables are locked");
  }
  TTableListLock(const TTableListLock&) = delete;
  TTableListLock& operator=(const TTableListLock&) = delete;
  ~TTableListLock() noexcept(false) {
    if (!pm_.UnlockTableList() && std::uncaught_exceptions() == 0)
      RaiseABSError(20211, "Cannot unlock database tables");
  }

 private:
  TABSDiskPageManager& pm_;
};

int32_t ReadInt32(TABSStream& stream) {
  uint8_t bytes[4] = {};
  if (stream.Read(bytes, 4) != 4) RaiseABSError(20164, "Invalid table header data");
  return LoadLE<int32_t>(bytes);
}

void WriteInt32(TABSStream& stream, int32_t value) {
  uint8_t bytes[4];
  StoreLE<int32_t>(bytes, value);
  stream.Write(bytes, 4);
}

constexpr int kReadLockTries = 2250;
constexpr int kReadLockDelayMs = 40;

}  // namespace

TABSDiskTableData::TABSDiskTableData(TABSDiskDatabaseData& database, std::string name)
    : TABSTableData(database, std::move(name)), disk_(database) {
  SetPageManager(&database.DiskPageManager());
}

TABSDiskTableData::~TABSDiskTableData() { Unload(); }

TABSDiskPageManager& TABSDiskTableData::Pages() const { return disk_.DiskPageManager(); }

bool TABSDiskTableData::MultiUserFile() const { return disk_.MultiUser() && Pages().MultiUser(); }

TABSDiskRecordManager& TABSDiskTableData::DiskRecords() const {
  if (!record_manager_) RaiseABSError(20176, "Pointer is nil");
  return static_cast<TABSDiskRecordManager&>(*record_manager_);
}

void TABSDiskTableData::CreateRecordManager() {
  record_manager_ = std::make_unique<TABSDiskRecordManager>(Pages(), FieldManager(), table_id_, kNoPage,
                                                            kSystemSessionID);
}

void TABSDiskTableData::Unload() noexcept {
  state_session_ = -1;
  session_reads_.clear();
  blobs_.reset();
  index_manager_.reset();
  record_manager_.reset();
  temporary_pages_.reset();
  metadata_.reset();
  state_.reset();
  if (locks_) locks_->Close();
  locks_.reset();
}

void TABSDiskTableData::WriteState(int32_t sessionID) {
  if (!state_) RaiseABSError(20176, "Pointer is nil");
  TABSMemoryStream& stream = state_bytes_;
  stream.SetSize(0);
  stream.SetPosition(0);
  FieldManager().SaveAutoincLastValues(stream);
  WriteInt32(stream, DiskRecords().ModificationCounter());
  WriteInt32(stream, static_cast<int32_t>(DiskRecords().RecordCount()));
  if (stream.GetSize() > 32 * (FieldDefs().Count() + 1)) RaiseABSError(20164, "Invalid table header data");
  state_->WriteFile(sessionID, stream.Memory(), 0, kCompressionNone, static_cast<uint32_t>(stream.GetSize()));
  NoteStateCurrentFor(sessionID);
}

void TABSDiskTableData::ReadState(int32_t sessionID) {
  if (!state_) RaiseABSError(20176, "Pointer is nil");
  ForgetCurrentState();
  TABSDiskTablePagesCacheManager& cache = Pages().PagesCache();
  bool versionKnown = cache.IsVersionKnown(sessionID, table_id_);
  uint32_t size = 0;
  TABSBuffer bytes = state_->ReadWhole(sessionID, !versionKnown, size);
  TABSMemoryStream stream;
  stream.Write(bytes.data(), size);
  stream.SetPosition(0);
  FieldManager().LoadAutoincLastValues(stream);
  int32_t modifications = ReadInt32(stream);
  int64_t count = static_cast<uint32_t>(ReadInt32(stream));
  DiskRecords().SetCounters(count, modifications);
  version_ = modifications;
  if (!versionKnown && MultiUserFile()) cache.SetVersion(sessionID, table_id_, modifications);
}

// In multi-user mode: the read lock of kind 1 for the session, the state
// as the file has it (its modification counter is the version cached pages
// are checked against), and the table marked as the one the session works on.
bool TABSDiskTableData::ReadUnlocked(int32_t sessionID, const std::function<void()>& read) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  if (!MultiUserFile() || sessionID < 0 || !IsLoaded()) return false;
  {
    const TSessionReads& reads = ReadsOf(sessionID);
    if (reads.statementLocks > 0 || reads.unlocked || !reads.undo.empty()) return false;
  }
  // The session's own pending changes are not what the file holds.
  if (Pages().HasChanges(sessionID)) return false;
  const std::optional<int32_t> before = Pages().UnchangedCommitCounter();
  if (!StateUnchangedFor(sessionID, before)) return false;
  // The page cache trusts the pages it holds at the table's version, as under
  // a read lock: nothing was committed since that version was read.
  TABSDiskTablePagesCacheManager& cache = Pages().PagesCache();
  struct TUnlockedRead {
    TABSDiskTableData& table;
    int32_t session;
    TABSDiskTablePagesCacheManager& cache;
    TUnlockedRead(TABSDiskTableData& t, int32_t s, TABSDiskTablePagesCacheManager& c) : table(t), session(s), cache(c) {
      cache.LockTaken(session, table.table_id_, TABSDiskTablePagesCacheManager::kReadLock);
      cache.SetVersion(session, table.table_id_, table.version_);
      cache.PushTable(session, table.table_id_);
      table.ReadsOf(session).unlocked = true;
      table.Pages().BeginUnlockedRead();
    }
    ~TUnlockedRead() {
      table.Pages().EndUnlockedRead(sound);
      table.ReadsOf(session).unlocked = false;
      cache.PopTable(session, table.table_id_);
      cache.LockReleased(session, table.table_id_, TABSDiskTablePagesCacheManager::kReadLock);
    }
    bool sound = false;
  } unlocked(*this, sessionID, cache);
  try {
    read();
  } catch (...) {
    // What a writer left half-written may fail to read: then it is read again
    // under the lock.  Otherwise the error is the file's.
    if (Pages().UnchangedCommitCounter() != before) return false;
    unlocked.sound = true;
    throw;
  }
  unlocked.sound = Pages().UnchangedCommitCounter() == before;
  return unlocked.sound;
}

void TABSDiskTableData::BeginRead(int32_t sessionID, int32_t lockError) {
  if (!MultiUserFile()) return;
  TSessionReads& reads = ReadsOf(sessionID);
  if (reads.unlocked) {
    reads.undo.push_back(kUndoNothing);
    return;
  }
  // Inside a lock the session keeps through LockTable, with the counters
  // read under it: the read lock is held and counting it again changes
  // nothing, so only the table is marked as the one the session works on.
  if (reads.statementLocks > 0 && state_session_ == sessionID && state_lock_serial_ != 0 &&
      state_lock_serial_ == reads.statementSerial) {
    // Already the table worked on (an operation inside another one): nothing to mark.
    TABSDiskTablePagesCacheManager& cache = Pages().PagesCache();
    if (cache.IsWorkingOn(sessionID, table_id_)) {
      reads.undo.push_back(kUndoNothing);
      return;
    }
    cache.PushTable(sessionID, table_id_);
    reads.undo.push_back(kUndoWorkingOn);
    return;
  }
  // Inside a lock taken through LockTable, the writers that could have died
  // half-way were looked for when it was taken.
  const bool insideLock = reads.statementLocks > 0;
  const std::optional<int32_t> lockCommit = reads.statementCommit;
  if (!disk_.LockManager().LockTable(sessionID, lkRead, false, kReadLockDelayMs, kReadLockTries, *locks_))
    RaiseABSError(lockError, "Table is locked");
  TABSDiskTablePagesCacheManager& cache = Pages().PagesCache();
  cache.LockTaken(sessionID, table_id_, TABSDiskTablePagesCacheManager::kReadLock);
  try {
    // A writer that held the table until now may have died half-way.
    const std::optional<int32_t> commit = insideLock ? lockCommit : Pages().CheckForDeadWriter();
    if (StateUnchangedFor(sessionID, commit)) {
      // Nothing was committed since the counters were read: they and the
      // pages cached at their version still hold.
      NoteStateCurrentFor(sessionID);
      NoteFileState(sessionID, *commit);
      if (!cache.IsVersionKnown(sessionID, table_id_)) cache.SetVersion(sessionID, table_id_, version_);
    } else if (!StateCurrentFor(sessionID)) {
      ReadState(sessionID);
      NoteStateCurrentFor(sessionID);
      // The counters of a session's own pending change are not the file's.
      if (commit && !Pages().HasChanges(sessionID)) NoteFileState(sessionID, *commit);
    }
  } catch (...) {
    ReleaseReadLock(sessionID);
    throw;
  }
  cache.PushTable(sessionID, table_id_);
  ReadsOf(sessionID).undo.push_back(kUndoLock);  // `reads` may have moved meanwhile
}

void TABSDiskTableData::EndRead(int32_t sessionID) noexcept {
  if (!MultiUserFile()) return;
  TSessionReads& reads = ReadsOf(sessionID);
  uint8_t undo = kUndoLock;
  if (!reads.undo.empty()) {
    undo = reads.undo.back();
    reads.undo.pop_back();
  }
  if (undo == kUndoNothing) return;
  Pages().PagesCache().PopTable(sessionID, table_id_);
  if (undo == kUndoLock) ReleaseReadLock(sessionID);
}

void TABSDiskTableData::ReleaseReadLock(int32_t sessionID) noexcept {
  try {
    disk_.LockManager().UnlockTable(sessionID, lkRead, false, *locks_);
  } catch (...) {
  }
  Pages().PagesCache().LockReleased(sessionID, table_id_, TABSDiskTablePagesCacheManager::kReadLock);
}

// The counters in memory are those of the session's view of the file while
// they were last read or written for that session and the session has held,
// without a break, a lock that keeps other sessions from committing changes
// to the table (kind 1 or one covering it): nobody can have changed them.
bool TABSDiskTableData::StateCurrentFor(int32_t sessionID) {
  if (sessionID < 0 || state_session_ != sessionID || state_lock_serial_ == 0) return false;
  return disk_.LockManager().ProtectingLockSerial(sessionID, lkRead, *locks_) == state_lock_serial_;
}

void TABSDiskTableData::NoteStateCurrentFor(int32_t sessionID) {
  ForgetCurrentState();
  if (sessionID < 0 || !MultiUserFile() || !locks_) return;
  state_lock_serial_ = disk_.LockManager().ProtectingLockSerial(sessionID, lkRead, *locks_);
  state_session_ = state_lock_serial_ != 0 ? sessionID : -1;
}

void TABSDiskTableData::ForgetCurrentState() {
  state_session_ = -1;
  file_state_session_ = -1;
}

bool TABSDiskTableData::StateUnchangedFor(int32_t sessionID, std::optional<int32_t> commit) const {
  return commit && sessionID >= 0 && file_state_session_ == sessionID && file_state_commit_ == *commit;
}

void TABSDiskTableData::NoteFileState(int32_t sessionID, int32_t commit) {
  file_state_session_ = sessionID;
  file_state_commit_ = commit;
}

bool TABSDiskTableData::LockTable(int32_t sessionID, uint8_t kind, int tries, int delayMs) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  if (!MultiUserFile() || !locks_) return true;
  if (!disk_.LockManager().LockTable(sessionID, kind, false, delayMs, tries, *locks_)) return false;
  std::optional<int32_t> commit;
  try {
    // A writer that held the table until now may have died half-way.
    commit = Pages().CheckForDeadWriter();
  } catch (...) {
    disk_.LockManager().UnlockTable(sessionID, kind, false, *locks_);
    throw;
  }
  if (kind == lkRead || kind == lkWrite) {
    Pages().PagesCache().LockTaken(sessionID, table_id_,
                                   kind == lkRead ? TABSDiskTablePagesCacheManager::kReadLock
                                                  : TABSDiskTablePagesCacheManager::kWriteLock);
    TSessionReads& reads = ReadsOf(sessionID);
    if (reads.statementLocks++ == 0) {
      reads.statementSerial = disk_.LockManager().ProtectingLockSerial(sessionID, lkRead, *locks_);
      reads.statementCommit = commit;
    }
  }
  return true;
}

bool TABSDiskTableData::UnlockTable(int32_t sessionID, uint8_t kind, bool force) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  if (!MultiUserFile() || !locks_) return true;
  bool released = disk_.LockManager().UnlockTable(sessionID, kind, force, *locks_);
  if (released && (kind == lkRead || kind == lkWrite)) {
    Pages().PagesCache().LockReleased(sessionID, table_id_,
                                      kind == lkRead ? TABSDiskTablePagesCacheManager::kReadLock
                                                     : TABSDiskTablePagesCacheManager::kWriteLock);
    TSessionReads& reads = ReadsOf(sessionID);
    if (reads.statementLocks > 0 && --reads.statementLocks == 0) {
      reads.statementSerial = 0;
      reads.statementCommit.reset();
    }
  }
  return released;
}

void TABSDiskTableData::WriteMetadata(int32_t sessionID) {
  TABSMemoryStream stream;
  FieldManager().SaveToStream(stream);
  IndexManager().SaveToStream(stream);
  ConstraintManager().SaveToStream(stream);
  WriteInt32(stream, DiskRecords().PageIndexRoot());
  WriteInt32(stream, blobs_ ? blobs_->IndexRoot() : blob_index_root_);
  metadata_->WriteFile(sessionID, stream.Memory(), 1, kCompressionZlib, static_cast<uint32_t>(stream.GetSize()));
}

void TABSDiskTableData::Load(int32_t sessionID) {
  TABSTableListRecord record = disk_.FindTable(Name());
  table_id_ = record.TableID;
  try {
    metadata_ = std::make_unique<TABSInternalDBTransactedAccessFile>(Pages(), ptTableMetaData);
    metadata_->Open(record.MetadataFirstPageNo);
    state_ = std::make_unique<TABSInternalDBTransactedAccessFile>(Pages(), ptTableMostUpdated);
    state_->Open(record.StateFirstPageNo);
    locks_ = std::make_unique<TABSTableLocksFile>(Pages());
    locks_->Open(record.LocksFirstPageNo);
    temporary_pages_ = std::make_unique<TABSTemporaryPageManager>(true);
    CreateIndexManager(Pages(), temporary_pages_.get());
    uint32_t size = 0;
    TABSBuffer bytes = metadata_->ReadWhole(sessionID, true, size);
    TABSMemoryStream stream;
    stream.Write(bytes.data(), size);
    stream.SetPosition(0);
    FieldManager().LoadFromStream(stream);
    FieldManager().FieldDefs().RecalculateOffsets();
    IndexManager().LoadFromStream(stream);
    ConstraintManager().LoadFromStream(stream);
    int32_t recordRoot = ReadInt32(stream);
    blob_index_root_ = ReadInt32(stream);
    FieldManager().CheckBlobBlockSizes();
    record_manager_ = std::make_unique<TABSDiskRecordManager>(Pages(), FieldManager(), table_id_, recordRoot, sessionID);
    DiskRecords().TrustAllPages = (Pages().HasFreeSpaceManager() && Pages().FreeSpace().PageCheck) ||
                                  Pages().Header().FormatVersion < kOldestSoundFormatVersion;
    if (FieldManager().HasBlobFields())
      blobs_ = std::make_unique<TABSDiskBlobManager>(Pages(), FieldManager(), blob_index_root_, sessionID);
    if (!disk_.RepairMode)
      ReadState(sessionID);
    else
      Repair(sessionID);
  } catch (...) {
    Unload();
    throw;
  }
}

void TABSDiskTableData::RefreshStateForWrite(int32_t sessionID) {
  if (MultiUserFile() && !StateCurrentFor(sessionID)) {
    // The writer before this one may have died half-way through its commit.
    Pages().CheckForDeadWriter();
    ReadState(sessionID);
  }
  // Until the change is written, the counters in memory may be half-way.
  ForgetCurrentState();
}

void TABSDiskTableData::RenameTable(const std::string& newName) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  if (!Cursors().empty()) RaiseABSError(10150, "Cannot rename table '%s'. Table is open by another dataset", Name());
  TTableListLock lock(Pages());
  TABSTableListRecord record = disk_.FindTable(Name());
  // No other process may have the table open: its open locks are bytes of
  // the table's locks file.
  TABSTableLocksFile locks(Pages());
  locks.Open(record.LocksFirstPageNo);
  if (locks.File().IsRegionLocked(locks.TableLockPosition(lkOpen, 0), locks.SlotCount()) || !locks.File().LockFile())
    RaiseABSError(20208, "Cannot access table '%s' in exclusive mode. Table is open by another user", Name());
  locks.File().UnlockFile();
  disk_.RenameTable(Name(), newName);
  Pages().ApplyChanges(kSystemSessionID);
  SetName(newName);
}

void TABSDiskTableData::CreateTable(TABSCursor& cursor, const TABSFieldDefs& fields,
                                    const TABSConstraintDefs& constraints, const TABSIndexDefs& indexes) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  if (fields.Count() == 0) RaiseABSError(20128, "Error creating table - no fields were specified");
  SetName(cursor.TableName);
  TABSDiskPageManager& pm = Pages();
  TTableListLock lock(pm);
  table_id_ = disk_.GetNextObjectID();
  try {
    locks_ = std::make_unique<TABSTableLocksFile>(pm);
    int32_t locksPage = locks_->Create(disk_.SlotCount());
    metadata_ = std::make_unique<TABSInternalDBTransactedAccessFile>(pm, ptTableMetaData);
    metadata_->Create(kSystemSessionID);
    state_ = std::make_unique<TABSInternalDBTransactedAccessFile>(pm, ptTableMostUpdated);
    state_->Create(kSystemSessionID);
    temporary_pages_ = std::make_unique<TABSTemporaryPageManager>(true);
    CreateIndexManager(pm, temporary_pages_.get());
    SetFieldDefs(fields);
    SetIndexDefs(indexes);
    SetConstraintDefs(constraints);
    FieldManager().CheckBlobBlockSizes();
    CreateRecordManager();
    WriteState(kSystemSessionID);
    if (FieldManager().HasBlobFields())
      blobs_ = std::make_unique<TABSDiskBlobManager>(pm, FieldManager(), kNoPage, kSystemSessionID);
    for (int i = 0; i < IndexManager().IndexDefs().Count(); ++i)
      IndexManager().BuildIndex(kSystemSessionID, IndexManager().IndexDefs().GetItem(i).ObjectID);
    WriteMetadata(kSystemSessionID);
    TABSTableListRecord record;
    record.TableName = Name();
    record.TableID = table_id_;
    record.MetadataFirstPageNo = metadata_->FirstPageNo();
    record.StateFirstPageNo = state_->FirstPageNo();
    record.LocksFirstPageNo = locksPage;
    disk_.AddTable(record);
    pm.ApplyChanges(kSystemSessionID);
    // The locks file was written only now: open it as every process will.
    locks_->Open(locksPage);
  } catch (...) {
    pm.DiscardChanges(kSystemSessionID);
    Unload();
    throw;
  }
}

void TABSDiskTableData::OpenForCursor(TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  {
    TTableListLock lock(Pages());
    if (!Cursors().empty() && cursor.Exclusive && !opened_exclusive_)
      RaiseABSError(20242, "Cannot access table '%s' in exclusive mode. Table is open by another cursors", Name());
    if (!IsLoaded()) {
      // A process that died creating or deleting a table held this lock.
      Pages().CheckForDeadWriter();
      Load(cursor.SessionID());
    }
    if (Cursors().empty()) opened_exclusive_ = cursor.Exclusive;
    AddCursor(cursor);
  }
  if (MultiUserFile()) {
    uint8_t kind = cursor.Exclusive ? lkExclusive : lkOpen;
    if (!disk_.LockManager().LockTable(cursor.SessionID(), kind, false, 100, 50, *locks_)) {
      RemoveCursor(cursor);
      if (cursor.Exclusive)
        RaiseABSError(20208, "Cannot access table '%s' in exclusive mode. Table is open by another user", Name());
      RaiseABSError(20209, "Cannot open table '%s'. Table is locked", Name());
    }
  }
  GetRecordSizes(cursor);
  cursor.FieldDefs.Assign(FieldDefs());
  cursor.IndexDefs.Assign(IndexManager().IndexDefs());
  cursor.ConstraintDefs.Assign(ConstraintManager().ConstraintDefs());
  cursor.BeforeFirst = true;
  cursor.AfterLast = false;
}

void TABSDiskTableData::CloseForCursor(TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  // One count of the session's open lock: other cursors of the same
  // session may still have the table open.
  if (MultiUserFile() && locks_)
    disk_.LockManager().UnlockTable(cursor.SessionID(), cursor.Exclusive ? lkExclusive : lkOpen, false, *locks_);
  RemoveCursor(cursor);
  if (!Cursors().empty()) return;
  // A transaction that changed the table still holds locks on it, which
  // its commit or rollback reads: the table stays loaded as if a cursor
  // had it open, and goes when a later last cursor closes after them.
  if (MultiUserFile() && locks_ && disk_.LockManager().RefersTo(*locks_)) return;
  // Every record buffer should have given its BLOB copies back by now; the
  // table goes in any case, and the leak is reported.
  bool copiesLeft = false;
  try {
    if (blobs_) blobs_->CheckNoCopies();
  } catch (const EABSException&) {
    copiesLeft = true;
  }
  Unload();
  if (copiesLeft) RaiseABSError(20150, "Blob cache not released");
}

void TABSDiskTableData::DropTable(int32_t sessionID, bool keepObject) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TABSTableData::DropTable(sessionID, keepObject);
  TABSDiskPageManager& pm = Pages();
  {
    TTableListLock lock(pm);
    if (!IsLoaded()) Load(kSystemSessionID);
    try {
      IndexManager().DropAll(kSystemSessionID);
      DeleteAllBlobValues(kSystemSessionID);
      if (blobs_) blobs_->DropIndex(kSystemSessionID);
      DiskRecords().Clear(kSystemSessionID);
      DiskRecords().PageIndex().DropTree(kSystemSessionID);
      ReleaseOpenLocks();
      locks_->Delete();
      metadata_->Delete(kSystemSessionID);
      state_->Delete(kSystemSessionID);
    } catch (...) {
      // The table leaves the list in any case.
      ReleaseOpenLocks();
      disk_.DeleteTable(Name());
      pm.ApplyChanges(kSystemSessionID);
      Unload();
      throw;
    }
    disk_.DeleteTable(Name());
    pm.ApplyChanges(kSystemSessionID);
  }
  Unload();
}

// The open locks of the cursors that have the table open (the one that
// drops it holds it exclusively) go before the locks file does: a lock left
// behind would stand on a page that the next table may take.
void TABSDiskTableData::ReleaseOpenLocks() noexcept {
  if (MultiUserFile() && locks_) {
    for (TABSCursor* cursor : Cursors()) {
      try {
        disk_.LockManager().UnlockTable(cursor->SessionID(), cursor->Exclusive ? lkExclusive : lkOpen, false, *locks_);
      } catch (const EABSException&) {
        // The byte locks go with the file handle in any case.
      }
    }
  }
  while (!Cursors().empty()) RemoveCursor(*Cursors().back());
}

void TABSDiskTableData::EmptyTable(TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  ForgetCurrentState();
  TABSTableData::EmptyTable(cursor);
  DeleteAllBlobValues(cursor.SessionID());
  if (blobs_) blobs_->EmptyIndex(cursor.SessionID());
  DiskRecords().Clear(cursor.SessionID());
  WriteState(cursor.SessionID());
  Pages().ApplyChanges(cursor.SessionID());
}

void TABSDiskTableData::AddIndex(const TABSIndexDef& def, TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  ChangeDefinitions(cursor, [&] { TABSTableData::AddIndex(def, cursor); });
}

void TABSDiskTableData::DropIndex(int32_t indexID, TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  ChangeDefinitions(cursor, [&] { TABSTableData::DropIndex(indexID, cursor); });
}

void TABSDiskTableData::RenameField(const std::string& oldName, const std::string& newName) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TABSTableData::RenameField(oldName, newName);
  try {
    WriteMetadata(kSystemSessionID);
    Pages().ApplyChanges(kSystemSessionID);
  } catch (...) {
    Pages().DiscardChanges(kSystemSessionID);
    TABSTableData::RenameField(newName, oldName);
    throw;
  }
}

void TABSDiskTableData::ChangeDefinitions(TABSCursor& cursor, const std::function<void()>& change) {
  const int32_t session = cursor.SessionID();
  const bool inTransaction = cursor.InTransaction();
  try {
    change();
    WriteMetadata(session);
    if (!inTransaction) Pages().ApplyChanges(session);
  } catch (...) {
    if (!inTransaction) Pages().DiscardChanges(session);
    throw;
  }
}

int64_t TABSDiskTableData::GetRecordCount(int32_t sessionID) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TReadOperation read(*this, sessionID, kRecordCountLockError);
  return DiskRecords().RecordCount();
}

int64_t TABSDiskTableData::RecordIDToNumber(TABSRecordID id) { return DiskRecords().PositionOf(id); }

TABSRecordID TABSDiskTableData::NumberToRecordID(int64_t number) { return DiskRecords().RecordAtPosition(number); }

namespace {

// A change of records: the table is the one the session works on, so that
// under a lock the session keeps (a post's write lock) the pages it has
// cached are used as they are, as reads use them.
class TWriteScope {
 public:
  TWriteScope(TABSDiskTablePagesCacheManager* cache, int32_t sessionID, int32_t tableID)
      : cache_(cache), session_(sessionID), table_(tableID) {
    if (cache_) cache_->PushTable(session_, table_);
  }
  TWriteScope(const TWriteScope&) = delete;
  TWriteScope& operator=(const TWriteScope&) = delete;
  ~TWriteScope() {
    if (cache_) cache_->PopTable(session_, table_);
  }

 private:
  TABSDiskTablePagesCacheManager* cache_;
  int32_t session_;
  int32_t table_;
};

}  // namespace

bool TABSDiskTableData::InsertRecord(TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TWriteScope scope(MultiUserFile() ? &Pages().PagesCache() : nullptr, cursor.SessionID(), table_id_);
  RefreshStateForWrite(cursor.SessionID());
  if (blobs_) blobs_->PostRecord(cursor.SessionID(), cursor.CurrentBuffer());
  TABSRecordID id;
  if (!record_manager_->InsertRecord(cursor.SessionID(), cursor.CurrentBuffer(), id)) return false;
  AfterInsert(cursor, id);
  WriteState(cursor.SessionID());
  return true;
}


bool TABSDiskTableData::UpdateRecord(TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TWriteScope scope(MultiUserFile() ? &Pages().PagesCache() : nullptr, cursor.SessionID(), table_id_);
  RefreshStateForWrite(cursor.SessionID());
  TABSBuffer before(record_manager_->RecordBufferSize(), true);
  if (!ReadRecord(cursor.SessionID(), cursor.RecordID, before.data())) return false;
  if (blobs_) blobs_->PostRecord(cursor.SessionID(), cursor.CurrentBuffer());
  if (!record_manager_->UpdateRecord(cursor.SessionID(), cursor.CurrentBuffer(), cursor.RecordID)) return false;
  IndexManager().UpdateKeys(TABSRecordChange(cursor.SessionID(), cursor.RecordID, cursor.CurrentBuffer(), before.data()));
  WriteState(cursor.SessionID());
  return true;
}

bool TABSDiskTableData::DeleteRecord(TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TWriteScope scope(MultiUserFile() ? &Pages().PagesCache() : nullptr, cursor.SessionID(), table_id_);
  RefreshStateForWrite(cursor.SessionID());
  TABSRecordID id = cursor.RecordID;
  TABSBuffer stored(record_manager_->RecordBufferSize(), true);
  if (!ReadRecord(cursor.SessionID(), id, stored.data())) return false;
  IndexManager().DeleteKeys(TABSRecordChange(cursor.SessionID(), id, stored.data(), nullptr));
  if (!record_manager_->DeleteRecord(cursor.SessionID(), id)) return false;
  if (blobs_) blobs_->DeleteRecordValues(cursor.SessionID(), stored.data());
  cursor.PositionCache.Clear();
  WriteState(cursor.SessionID());
  return true;
}

void TABSDiskTableData::SetPhysicalRecNo(TABSCursor& cursor, int64_t number) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TReadOperation read(*this, cursor.SessionID(), kSetRecNoLockError);
  TABSRecordID id;
  if (!record_manager_->GoToRecordNumber(cursor.SessionID(), number, id)) return;
  cursor.RecordID = id;
  cursor.BeforeFirst = cursor.AfterLast = false;
}

int64_t TABSDiskTableData::GetPhysicalRecNo(TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TReadOperation read(*this, cursor.SessionID(), kGetRecNoLockError);
  return record_manager_->PhysicalRecordNumber(cursor.SessionID(), cursor.RecordID);
}

int64_t TABSDiskTableData::GetCursorRecordCount(TABSCursor& cursor) { return GetRecordCount(cursor.SessionID()); }

int64_t TABSDiskTableData::GetLastAutoincValue(int32_t, int32_t fieldNo) {
  return FieldManager().GetLastAutoincValue(nullptr, fieldNo);
}

void TABSDiskTableData::RollbackChanges(int32_t sessionID, bool inTransaction) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  ForgetCurrentState();
  TABSTableData::RollbackChanges(sessionID, inTransaction);
  if (!inTransaction) ForgetRoom(sessionID);
  if (!inTransaction && IsLoaded() && !MultiUserFile()) ReadState(sessionID);
}

void TABSDiskTableData::AfterRollback(int32_t sessionID) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  ForgetCurrentState();
  ForgetRoom(sessionID);
  if (IsLoaded() && !MultiUserFile()) ReadState(sessionID);
  TABSTableData::AfterRollback(sessionID);
}

void TABSDiskTableData::ForgetRoom(int32_t sessionID) {
  if (!IsLoaded()) return;
  DiskRecords().PageIndex().ForgetRoom(sessionID);
  if (blobs_) blobs_->ForgetRoom(sessionID);
}

void TABSDiskTableData::ReleaseRecordBuffer(uint8_t* buffer) {
  if (blobs_ && buffer) blobs_->FreeCopies(buffer);
}

void TABSDiskTableData::DeleteAllBlobValues(int32_t sessionID) {
  if (!blobs_) return;
  ForEachRecord(sessionID, [&](TABSRecordID, const uint8_t* record) { blobs_->DeleteRecordValues(sessionID, record); });
}

std::unique_ptr<TABSCompressedBLOBStream> TABSDiskTableData::OpenBlobStream(TABSCursor& cursor, int fieldNo,
                                                                            bool fromScratch) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  if (fieldNo < 0 || fieldNo >= FieldDefs().Count())
    RaiseABSError(10110, "Invalid field number - FieldNo = %d, FieldCount = %d", fieldNo, FieldDefs().Count());
  if (!blobs_) RaiseABSError(20171, "Cannot find blob field");
  // A value written from scratch reads nothing stored: no read operation
  // (a look at the file per value written, in a bulk load).
  if (fromScratch) return blobs_->OpenField(cursor.SessionID(), cursor.CurrentBuffer(), fieldNo, true);
  TReadOperation read(*this, cursor.SessionID(), kBlobLockError);
  return blobs_->OpenField(cursor.SessionID(), cursor.CurrentBuffer(), fieldNo, fromScratch);
}

void TABSDiskTableData::WriteBlobFromStream(TABSCursor& cursor, int fieldNo, TABSCompressedBLOBStream& value) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  if (!blobs_) RaiseABSError(20171, "Cannot find blob field");
  blobs_->SetFieldValue(cursor.CurrentBuffer(), fieldNo, value);
}
