// TABSLocalCursor: one open view of one table through one session.
//
// The cursor is what datasets and SQL execution read and write tables
// through.  It knows the table's field, index and constraint definitions,
// owns the layout of the record buffers its callers allocate, keeps the
// position, the current index, the filter and the range, and forwards every
// record operation to the table data under the locks that the file's other
// users agree on.  A query result is a cursor over a temporary table, read
// the same way.
//
// Record buffers (see engine/core/cursor.h): the field data (DataSize()
// bytes: null bitmap and values of every physical field), the 6-byte
// position of the record the buffer holds, one bookmark flag byte, then the
// caller's calculated fields.  Key buffers: the field data, then a modified
// flag byte, an exclusive flag byte and a 32-bit key field count.
//
// Field numbers are those of the visible fields (the projection, one per
// physical field unless SetProjection chose others) unless `physical` says
// otherwise.
//
// Record operations that can be refused by others (Edit, Post, Delete)
// answer a status: 0, or one of the negative codes below, with the message
// of an error that struck while writing in StatusText() for -8.  In a file
// shared by several processes they take, for the session:
//   Edit    table lock kind 2 (kind 3 in a transaction), 900 tries 100 ms
//           apart, then the record lock, 15 tries 100 ms apart;
//   Post    kind 4 (kind 3 in a transaction), 2250 tries 40 ms apart;
//   Delete  kind 4 (kind 3 in a transaction), 900 tries 100 ms apart, and
//           the record lock;
// and between tries they let other threads of the process at the table.
// Outside a transaction a post or delete is written to the file before its
// write lock goes, so that no other process builds on a state that is not
// yet there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/components/local_session.h"
#include "engine/core/cursor.h"
#include "engine/core/record_manager.h"
#include "engine/core/variant.h"

class TABSDatabaseData;
class TABSDiskTableData;
class TABSLocalBLOBStream;
class TABSTableData;

// Statuses of Edit, Post and Delete.
enum TABSCursorStatus : int32_t {
  csOK = 0,
  csInsertFailed = -1,
  csUpdateFailed = -2,
  csDeleteFailed = -3,
  csUpdateModified = -4,
  csDeleteModified = -5,
  csUpdateDeleted = -6,
  csDeleteDeleted = -7,
  csWriteError = -8,
  csTemporaryUpdate = -9,
  csTemporaryDelete = -10,
  csTemporaryCancel = -11,
  csRecordLocked = -12,
  csTableLocked = -13,
};

// Modes of OpenBlob.
enum TABSBlobOpenMode : int {
  bomWrite = 0,  // starts empty
  bomRead = 1,
  bomReadWrite = 2,
};

// Options of LocateRecord and LocateValue.
struct TABSLocateOptions {
  bool CaseInsensitive = false;
  bool PartialKey = false;  // string fields compared over the given value's length
};

// How long record operations try for the locks they need in a shared file
// (tries, and the pause between them in milliseconds).
struct TABSCursorLockBudget {
  int EditTableTries = 900, EditTableDelayMs = 100;
  int RecordTries = 15, RecordPauseMs = 100;
  int PostTries = 2250, PostPauseMs = 40;
  int DeleteTries = 900, DeletePauseMs = 100;
  int BlobTries = 2250, BlobDelayMs = 40;
  // Emptying a table takes it for itself as opening it exclusively does.
  int ExclusiveTries = 50, ExclusiveDelayMs = 100;
};

// What SavePosition keeps.
struct TABSCursorPosition {
  TABSRecordID RecordID;
  bool BeforeFirst = true;
  bool AfterLast = false;
};

class TABSLocalCursor : public TABSCursor {
 public:
  explicit TABSLocalCursor(TABSLocalSession& session);
  // Closes the table when still open.
  ~TABSLocalCursor() override;

  TABSLocalSession& LocalSession() const { return session_; }
  // The query result flag: the owner neither frees the cursor nor rebuilds
  // its visible fields.
  bool OwnedByOther = false;
  // The dataset reading through the cursor (for its filter callback).
  void* Owner = nullptr;

  // --- tables (the cursor's TableName; the cursor is closed) ---
  // Drops a table of that name first.
  void CreateTable(const TABSFieldDefs& fields, const TABSIndexDefs& indexes, const TABSConstraintDefs& constraints);
  // 20132 "Table '%s' not found"; needs exclusive use of the table.
  void DeleteTable();
  // Removes every record (20133 when there is no such table); needs
  // exclusive use of the table.  The cursor may be open.
  void EmptyTable();
  // 20134, 30451 (another table has the name), 30452 (the same name).
  void RenameTable(const std::string& newName);

  // --- opening ---
  // Opens the cursor's table; for the in-memory and temporary databases
  // with CreateIfMissing the table is made from the given definitions.
  void OpenTable(const TABSFieldDefs* fields = nullptr, const TABSIndexDefs* indexes = nullptr,
                 const TABSConstraintDefs* constraints = nullptr);
  // Safe on a closed cursor.
  void CloseTable();
  bool IsOpen() const { return table_ != nullptr; }
  // Re-reads the definitions and record sizes from the table data.
  void InitFieldDefs();
  TABSTableData& TableData() const;
  // The disk table data, or null for memory and temporary tables.
  TABSDiskTableData* DiskTable() const { return disk_table_; }
  // The database data the cursor's table belongs to.
  TABSDatabaseData& Database() const;

  // --- locks ---
  // The table data's in-process guard (the database data's critical section).
  void LockTableData();
  void UnlockTableData();
  // A file-level table lock of `kind` for the session, kept until
  // UnlockTable; always granted for tables not shared with other processes.
  bool LockTable(uint8_t kind, int tries, int delayMs);
  bool UnlockTable(uint8_t kind, bool force = false);
  // Runs `read` (reads of the table only) without the table's read lock and
  // answers whether what it read holds (TABSDiskTableData::ReadUnlocked);
  // false when the caller must do it under the lock (always for a table no
  // other process shares: there the lock costs nothing).
  bool ReadUnlocked(const std::function<void()>& read);

  // --- definitions ---
  void RenameField(const std::string& oldName, const std::string& newName);
  const TABSIndexDefs& GetIndexDefs();
  void AddIndex(const TABSIndexDef& index);
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();
  // The name of an index on the (visible) fields, making a temporary one
  // when none fits.  Orders "ASC"/"DESC", cases "CASE"/"NO_CASE"; empty
  // lists mean ascending and case-sensitive.
  std::string FindIndexForFields(const std::vector<std::string>& fieldNames,
                                 const std::vector<std::string>& orders = {},
                                 const std::vector<std::string>& cases = {});
  bool IndexForFieldsExists(const std::vector<std::string>& fieldNames, const std::vector<std::string>& orders = {},
                            const std::vector<std::string>& cases = {});
  void SwitchToIndexForFields(const std::vector<std::string>& fieldNames, const std::vector<std::string>& orders = {},
                              const std::vector<std::string>& cases = {});
  // Makes the named index current ("" for physical order).
  void SetCurrentIndex(const std::string& name);
  // The fields each visible field shows.
  TABSFieldDefs VisibleFieldDefs;
  // Visible field names become the given aliases of the named physical
  // fields, in this order (10321, 10322, 10323).
  void SetProjection(const std::vector<std::string>& aliases, const std::vector<std::string>& fieldNames);

  // --- record buffers ---
  uint8_t* AllocRecordBuffer();
  uint8_t* AllocKeyBuffer();
  // Tells the table data (BLOB copies) and frees the buffer.
  void FreeRecordBuffer(uint8_t* buffer);
  void FreeKeyBuffer(uint8_t* buffer);
  // Every field NULL, the rest of the field data zero; defaults applied when
  // asked for (not for temporary tables).
  void InitRecordBuffer(uint8_t* buffer, bool applyDefaults);
  void InitRecord(uint8_t* buffer) { InitRecordBuffer(buffer, false); }
  int32_t CalcFieldsOffset() const { return DataSize() + 7; }
  int32_t ComparableSize() const { return DataSize() + 7; }

  // --- field values ---
  // The dataset form of a field of a record buffer (field_data.h); false for NULL.
  bool GetFieldValue(int32_t fieldNo, void* destination, const uint8_t* record) const;
  void SetFieldValue(int32_t fieldNo, const void* source, uint8_t* record) const;
  // Through a variant; NULL gives or sets NULL.  `record` null: the current buffer.
  void GetFieldVariant(TABSVariant& value, int32_t fieldNo, bool physical = false,
                       const uint8_t* record = nullptr) const;
  void SetFieldVariant(const TABSVariant& value, int32_t fieldNo, uint8_t* record = nullptr,
                       bool physical = false) const;
  // The physical field number of a visible one (10005 when out of range).
  int32_t PhysicalFieldNo(int32_t fieldNo, int32_t errorCode = 10005) const;
  // Zeroes what follows the terminator of string values and the whole value
  // of NULL strings, so that equal keys are equal byte for byte.
  void NormalizeKey(uint8_t* buffer) const;
  // Copies one value of this cursor's current buffer into the target's.
  void CopyFieldValue(int32_t fieldNo, bool physical, TABSLocalCursor& target, int32_t targetFieldNo);

  // --- navigation ---
  int64_t GetRecordCount();
  // Reads the current (mode 0), next (1) or prior (2) record into the
  // current buffer; moves skip records that another user removed meanwhile.
  TABSGetRecordResult GetRecord(TABSGetRecordMode mode);
  void SetRecNo(int64_t number);
  int64_t GetRecNo();
  void MoveToFirst();
  void MoveToLast();
  TABSCursorPosition SavePosition() const;
  void RestorePosition(const TABSCursorPosition& position);
  // Positions on the record a buffer holds (bookmarks).
  void SetToRecord(TABSRecordID id);

  // --- search ---
  // Positions on the key in `SearchKeyBuffer` (SearchKeyColumnCount
  // leading columns, all when 0) of the current index: the first record
  // with that key when `exact`, else the first not below it.  On failure
  // the position is kept.
  bool FindKey(bool exact);
  bool LocateRecord(const std::vector<std::string>& fieldNames, const std::vector<TABSVariant>& values,
                    const TABSLocateOptions& options = {});
  bool LocateValue(const std::string& fieldName, const TABSLocateOptions& options, const TABSVariant& value);

  // --- ranges and filters ---
  // Key buffers with the leading key fields set; counts of 0 take every
  // field of the current index.
  void SetRange(const uint8_t* lowKey, const uint8_t* highKey, bool lowInclusive, bool highInclusive,
                int32_t lowFieldCount, int32_t highFieldCount);
  void ClearRange();
  // The filter text, parsed by the expression layer (30064 and the other
  // parse errors); with `partialKey` a string ending in "*" is a prefix.
  void SetFilter(const std::string& text, bool caseInsensitive, bool partialKey);
  void ClearFilter();
  // A filter decided by the dataset for each record buffer.
  void SetFilterCallback(std::function<bool(const uint8_t* record)> callback);
  // The SQL layer's own filter; the cursor does not own it.
  void SetSecondFilter(TABSScanExpression* expression);

  // --- editing (statuses above) ---
  TABSCursorLockBudget LockBudget;
  void BeginInsert() {}
  int32_t Edit();
  void Cancel(bool inserting);
  int32_t Post(bool inserting);
  int32_t Delete();
  int32_t Status() const { return status_; }
  const std::string& StatusText() const { return status_text_; }
  // Whether the current buffer satisfies the table's constraints; with
  // `raiseErrors` the first violation raises its error instead.
  bool CheckRecordConstraints(bool raiseErrors);
  int64_t GetLastAutoincValue(int32_t fieldNo);
  // Outside a transaction: the session's changes of this table are written
  // (or discarded) now.
  void BeginTableUpdate();
  void CommitTableUpdate();
  void RollbackTableUpdate();

  // --- BLOBs ---
  // A stream over a BLOB field of the current record, owned by the cursor
  // until CloseBlob; null when the record is gone (another process deleted
  // it, or the record now at its place has another key of a unique index)
  // or the table could not be read.
  TABSLocalBLOBStream* OpenBlob(bool inserting, bool editing, bool browsing, int mode, int32_t fieldNo);
  // Write-mode streams of the field hand their value to the current buffer;
  // all streams of the field are freed.
  void CloseBlob(int32_t fieldNo);
  // Frees the open streams (only those opened for writing when asked),
  // without handing their values on.
  void CloseAllBlobs(bool writeOnly);
  int OpenBlobCount() const { return static_cast<int>(blobs_.size()); }

 private:
  struct TOpenBlob {
    int32_t FieldNo;
    int Mode;
    std::unique_ptr<TABSLocalBLOBStream> Stream;
  };

  void RequireOpen(int32_t errorCode) const;
  // The database data the cursor's options select.
  TABSDatabaseData& SelectDatabase() const;
  void OpenLocalTable(const TABSFieldDefs* fields, const TABSIndexDefs* indexes,
                      const TABSConstraintDefs* constraints);
  void ReadDefinitions();
  void BuildVisibleFields();
  void ResetBitmap();
  // Writes are refused on a read-only cursor or session (20701).
  void RequireWritable() const;
  // Whether file-level table and record locks are in force for the table.
  bool Shared() const;
  // Takes a table lock, trying up to `tries` times `pauseMs` apart with the
  // table data guard released between tries.
  bool LockTableReleasingGuard(std::unique_lock<std::recursive_mutex>& guard, uint8_t kind, int tries, int pauseMs);
  bool LockRecord(TABSRecordID id);
  void UnlockRecord();
  void ReleaseEditLocks();
  // Reads the record at the current buffer's position into `buffer`,
  // ignoring filters and range; false when it is gone.
  bool ReadStoredRecord(TABSRecordID id, uint8_t* buffer);
  bool SameRecord(const uint8_t* held, const uint8_t* now);
  void FinishWrite(bool succeeded, uint8_t writeKind, bool writeLocked);
  int32_t EditLocked();
  int32_t PostLocked(bool inserting);
  int32_t DeleteLocked();
  void CloseWriteBlobsIntoBuffer();

  TABSLocalSession& session_;
  TABSDatabaseData* database_ = nullptr;
  TABSTableData* table_ = nullptr;
  TABSDiskTableData* disk_table_ = nullptr;
  // The table was made by this cursor (temporary tables go with it).
  bool made_table_ = false;
  std::unique_ptr<TABSScanExpression> filter_;
  std::vector<TOpenBlob> blobs_;
  // The image of the record when editing began.
  TABSBuffer previous_image_;
  // Locks an edit took, given back when the edit ends.
  uint8_t edit_lock_kind_ = 0;
  bool edit_locked_ = false;
  bool record_locked_ = false;
  TABSRecordID locked_record_;
  bool table_update_pending_ = false;
  int32_t status_ = 0;
  std::string status_text_;
};
