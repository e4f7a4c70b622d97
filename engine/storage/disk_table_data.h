// TABSDiskTableData: a table of a database file.
//
// A disk table lives in three internal files and its record pages:
//   - the metadata file (zlib level 1): field, index and constraint
//     definitions, then the roots of the record page index and of the BLOB
//     page index (4 bytes each, -1 for none);
//   - the state file: the automatic values' last values (a count, then one
//     64-bit value per field), the modification counter and the record
//     count (32-bit each), rewritten after every change of records;
//   - the locks file: the lock positions that processes share.
// One table data object serves every cursor of the process that has the
// table open; it is loaded with the first cursor and unloaded with the last.
//
// In multi-user mode every read takes the table's read lock (kind 1), reads
// the state (whose modification counter is the version cached pages are
// checked against) and marks the table as the one the session works on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/table_data.h"
#include "engine/pages/stream.h"
#include "engine/storage/internal_files.h"
#include "engine/storage/lock_files.h"

class TABSCompressedBLOBStream;
class TABSDiskBlobManager;
class TABSDiskDatabaseData;
class TABSDiskRecordManager;
class TABSDiskPageManager;
class TABSTemporaryPageManager;

class TABSDiskTableData : public TABSTableData {
 public:
  TABSDiskTableData(TABSDiskDatabaseData& database, std::string name);
  ~TABSDiskTableData() override;

  void CreateRecordManager() override;
  // Creates the table in the file (session -2; applied at once).
  void CreateTable(TABSCursor& cursor, const TABSFieldDefs& fields, const TABSConstraintDefs& constraints,
                   const TABSIndexDefs& indexes) override;
  // Opens the table for a cursor: the first cursor loads it from the file.
  void OpenForCursor(TABSCursor& cursor);
  void CloseForCursor(TABSCursor& cursor);
  void DropTable(int32_t sessionID, bool keepObject) override;
  // Renames the table in the file; nobody may have it open.
  void RenameTable(const std::string& newName) override;
  void EmptyTable(TABSCursor& cursor) override;
  // Definition changes are written into the table's metadata at once
  // (inside a transaction, with it).
  void AddIndex(const TABSIndexDef& def, TABSCursor& cursor) override;
  void DropIndex(int32_t indexID, TABSCursor& cursor) override;
  void RenameField(const std::string& oldName, const std::string& newName) override;

  int64_t GetRecordCount(int32_t sessionID) override;
  int64_t RecordIDToNumber(TABSRecordID id) override;
  TABSRecordID NumberToRecordID(int64_t number) override;
  bool InsertRecord(TABSCursor& cursor) override;
  bool UpdateRecord(TABSCursor& cursor) override;
  bool DeleteRecord(TABSCursor& cursor) override;
  void SetPhysicalRecNo(TABSCursor& cursor, int64_t number) override;
  int64_t GetPhysicalRecNo(TABSCursor& cursor) override;
  int64_t GetCursorRecordCount(TABSCursor& cursor) override;
  int64_t GetLastAutoincValue(int32_t sessionID, int32_t fieldNo) override;
  void ReleaseRecordBuffer(uint8_t* buffer) override;
  // Discarded changes take the table's counters with them: in single-user
  // mode, where operations keep the state in memory, it is read again from
  // the file (in multi-user mode every operation reads it anyway).
  void RollbackChanges(int32_t sessionID, bool inTransaction) override;
  void AfterRollback(int32_t sessionID) override;

  // A stream over a BLOB field of the cursor's record (empty when writing
  // from scratch); 10110 for a field number out of range.
  std::unique_ptr<TABSCompressedBLOBStream> OpenBlobStream(TABSCursor& cursor, int fieldNo,
                                                           bool fromScratch) override;
  // Takes a stream's value as the field's new value; it is stored when the
  // record is posted (inserted or updated).
  void WriteBlobFromStream(TABSCursor& cursor, int fieldNo, TABSCompressedBLOBStream& value) override;

  // A table lock the caller keeps across operations (a query's read lock
  // for the whole statement, an edit's lock): kind `kind` for the session,
  // tried `tries` times `delayMs` apart; kinds 1 and 4 keep the table's
  // version known while they are held.  Always granted unless the file is
  // shared by several users.
  // For a read of a shared table (a BLOB's open): runs `read` without the
  // table's read lock when nothing was committed since the session read the
  // table's counters, and answers whether what it read holds.  False when
  // it did not run, or ran while a writer may have touched the file: the
  // caller then does it again under the lock.  A commit writes the header
  // (State 1) before any page and again (State 2 and the next
  // CommitCounter) after its last one, so a header that reads the same
  // before and after the read proves that the read saw one committed state.
  bool ReadUnlocked(int32_t sessionID, const std::function<void()>& read);
  bool LockTable(int32_t sessionID, uint8_t kind, int tries, int delayMs);
  bool UnlockTable(int32_t sessionID, uint8_t kind, bool force = false);

  // What the last repair of the table found (repair mode).
  struct TRepairReport {
    bool Checked = false;  // the table was checked
    bool Rebuilt = false;  // something did not agree and was rebuilt
    int64_t RowsKept = 0;
    int64_t RowsDropped = 0;  // records whose BLOBs did not read back whole
  };
  const TRepairReport& RepairReport() const { return repair_report_; }
  // With the table held for writing (no other process writes beside it),
  // checks it and rebuilds what does not agree; a table loaded in repair
  // mode has been through it.  20317 when the table cannot be had.
  void Repair(int32_t sessionID);
  // In repair mode, rebuild even a table whose checks pass.
  bool RebuildInRepair = false;

  int32_t TableID() const { return table_id_; }
  bool IsLoaded() const { return record_manager_ != nullptr; }
  TABSDiskRecordManager& DiskRecords() const;
  // The BLOB manager; null for a table without BLOB fields.
  TABSDiskBlobManager* BlobManager() const { return blobs_.get(); }
  TABSTableLocksFile& LocksFile() { return *locks_; }

 private:
  // A session's reads of the table: locks it keeps through LockTable (kinds
  // 1 and 4), the serial of the lock that protected it when the first was
  // taken, and for each read operation under way what its end undoes.
  enum TReadUndo : uint8_t {
    kUndoNothing = 0,    // nested in an operation on this table inside a kept lock
    kUndoWorkingOn = 1,  // the table was marked as the one the session works on
    kUndoLock = 2,       // that, and the read lock it took
  };
  struct TSessionReads {
    int32_t statementLocks = 0;
    uint64_t statementSerial = 0;
    // The file's CommitCounter found when the first of those locks was
    // taken (CheckForDeadWriter); operations inside need not look again.
    std::optional<int32_t> statementCommit;
    // Inside ReadUnlocked: read operations take no lock.
    bool unlocked = false;
    std::vector<uint8_t> undo;
  };
  TSessionReads& ReadsOf(int32_t sessionID) {
    const size_t index = static_cast<size_t>(sessionID > 0 ? sessionID : 0);
    if (index >= session_reads_.size()) session_reads_.resize(index + 1);
    return session_reads_[index];
  }

  void BeginRead(int32_t sessionID, int32_t lockError) override;
  void EndRead(int32_t sessionID) noexcept override;
  void ReleaseReadLock(int32_t sessionID) noexcept;
  // The session's changes were discarded: the page indexes forget what the
  // session knew of pages with room.
  void ForgetRoom(int32_t sessionID);
  // Whether the counters in memory are still the session's view of the
  // file, so that an operation need not read the state again.
  bool StateCurrentFor(int32_t sessionID);
  // Whether the counters in memory are those the session read from the
  // file when its CommitCounter was `commit` (no commit since).
  bool StateUnchangedFor(int32_t sessionID, std::optional<int32_t> commit) const;
  void NoteStateCurrentFor(int32_t sessionID);
  void ForgetCurrentState();
  void NoteFileState(int32_t sessionID, int32_t commit);

  void Load(int32_t sessionID);
  void Unload() noexcept;
  void ReadState(int32_t sessionID);
  // --- repair (disk_table_repair.cpp) ---
  bool TableIsSound(int32_t sessionID);
  // Whether every page the record page index lists is a record page of the
  // table holding as many records as the index says (a commit cut short by
  // another program may have written the index and the state but not the pages).
  bool RecordPagesMatchIndex(int32_t sessionID);
  // Whether every page the BLOB page index lists is a small-BLOB page
  // holding the listed bytes.
  bool BlobPagesMatchIndex(int32_t sessionID);
  // Whether every index lists every record once, under its key.
  bool IndexesMatchRecords(int32_t sessionID);
  // Whether every BLOB value of a record reads back whole (every block's
  // sizes and CRC).
  bool RecordIsWhole(int32_t sessionID, const uint8_t* record);
  // Rebuilds the table from the record pages of the file that belong to
  // it: the record page index, without the records whose BLOBs are not
  // whole, the BLOB page index and every index.
  void RebuildTable(int32_t sessionID);
  // Before records change in multi-user mode: the counters as the file
  // has them now.
  void RefreshStateForWrite(int32_t sessionID);
  void WriteState(int32_t sessionID);
  void WriteMetadata(int32_t sessionID);
  // Runs a change of the definitions and writes the metadata; outside a
  // transaction the change is applied at once, or discarded when it fails.
  void ChangeDefinitions(TABSCursor& cursor, const std::function<void()>& change);
  // Gives back the open locks of the table's cursors and forgets them.
  void ReleaseOpenLocks() noexcept;
  // Deletes the BLOB values of every record.
  void DeleteAllBlobValues(int32_t sessionID);
  TABSDiskPageManager& Pages() const;
  bool MultiUserFile() const;

  TABSDiskDatabaseData& disk_;
  int32_t table_id_ = -1;
  std::unique_ptr<TABSInternalDBTransactedAccessFile> metadata_;
  std::unique_ptr<TABSInternalDBTransactedAccessFile> state_;
  // The state's bytes as WriteState lays them out, kept between writes (every
  // change of a record writes the state).
  TABSMemoryStream state_bytes_;
  std::unique_ptr<TABSTableLocksFile> locks_;
  std::unique_ptr<TABSTemporaryPageManager> temporary_pages_;
  std::unique_ptr<TABSDiskBlobManager> blobs_;
  int32_t blob_index_root_ = -1;
  int32_t version_ = -1;
  // The session whose view the counters in memory show, and the serial of
  // the lock it has held since (StateCurrentFor).
  int32_t state_session_ = -1;
  uint64_t state_lock_serial_ = 0;
  // The session that last read the counters from the file with no change
  // of its own pending, and the file's CommitCounter then: while the
  // counter stays, no commit changed them (StateUnchangedFor).
  int32_t file_state_session_ = -1;
  int32_t file_state_commit_ = 0;
  std::vector<TSessionReads> session_reads_;  // by session ID
  bool opened_exclusive_ = false;
  TRepairReport repair_report_;
};
