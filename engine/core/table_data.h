// TABSTableData: one table that some cursor has opened.
//
// Every cursor and session that uses a table shares its table data object.
// It owns four managers: the field manager (definitions, automatic values,
// defaults), the index manager (index definitions and their B-trees), the
// constraint manager (constraint definitions and their checks) and the
// record manager (where the records live).  Cursors and query execution
// reach records only through the operations below; the disk, temporary and
// in-memory variants implement the abstract ones.
//
// Every operation runs under the database data's critical section (Guard).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/btree_record_source.h"
#include "engine/core/constraint_manager.h"
#include "engine/core/record_id.h"
#include "engine/core/record_manager.h"
#include "engine/core/scan_conditions.h"

class TABSBaseConstraintManager;
class TABSBaseFieldManager;
class TABSBaseIndexManager;
class TABSConstraintDefs;
class TABSCursor;
class TABSDatabaseData;
class TABSFieldDefs;
class TABSIndexDef;
class TABSIndexDefs;
class TABSPageManager;
class TABSBitsArray;
class TABSCompressedBLOBStream;
class TABSStream;

// A record an index change is about: its session, identity, values and,
// during an update, its values before.
class TABSRecordChange final : public TABSIndexCursor {
 public:
  TABSRecordChange(int32_t sessionID, TABSRecordID id, const uint8_t* record, const uint8_t* before = nullptr)
      : session_(sessionID), id_(id), record_(record), before_(before) {}
  int32_t SessionID() const override { return session_; }
  TABSRecordID RecordID() const override { return id_; }
  const uint8_t* RecordBuffer() const override { return record_; }
  const uint8_t* OldRecordBuffer() const override { return before_; }

 private:
  int32_t session_;
  TABSRecordID id_;
  const uint8_t* record_;
  const uint8_t* before_;
};

class TABSTableData : public TABSIndexRecordSource, public TABSConstraintKeyLookup {
 public:
  TABSTableData(TABSDatabaseData& database, std::string name);
  TABSTableData(const TABSTableData&) = delete;
  TABSTableData& operator=(const TABSTableData&) = delete;
  virtual ~TABSTableData();

  // --- definitions --------------------------------------------------------------
  virtual void CreateRecordManager() = 0;
  virtual void SetFieldDefs(const TABSFieldDefs& defs);
  virtual void SetIndexDefs(const TABSIndexDefs& defs);
  virtual void SetConstraintDefs(const TABSConstraintDefs& defs);
  // Tells the cursor its record sizes (10131 for a table without fields).
  virtual void GetRecordSizes(TABSCursor& cursor);

  // --- changes of a session -------------------------------------------------------
  virtual void CommitChanges(int32_t sessionID, bool inTransaction);
  virtual void RollbackChanges(int32_t sessionID, bool inTransaction);

  // --- the table as a whole -------------------------------------------------------
  virtual void CreateTable(TABSCursor& cursor, const TABSFieldDefs& fields, const TABSConstraintDefs& constraints,
                           const TABSIndexDefs& indexes) = 0;
  // 20017 when cursors are open and the object is not kept.
  virtual void DropTable(int32_t sessionID, bool keepObject);
  virtual void EmptyTable(TABSCursor& cursor);
  // 10150 when cursors are open.
  virtual void RenameTable(const std::string& newName);
  virtual void AddCursor(TABSCursor& cursor);
  virtual void RemoveCursor(TABSCursor& cursor);
  virtual void RenameField(const std::string& oldName, const std::string& newName);
  virtual void AddIndex(const TABSIndexDef& def, TABSCursor& cursor);
  virtual void DropIndex(int32_t indexID, TABSCursor& cursor);

  // --- records --------------------------------------------------------------------
  virtual int64_t GetRecordCount(int32_t sessionID) = 0;
  virtual int64_t RecordIDToNumber(TABSRecordID id) = 0;
  virtual TABSRecordID NumberToRecordID(int64_t number) = 0;
  virtual void ReleaseRecordBuffer(uint8_t* /*buffer*/) {}
  // Reads the current, next or prior record into the cursor's buffer.
  virtual TABSGetRecordResult GetRecord(TABSCursor& cursor, TABSGetRecordMode mode);
  virtual bool InsertRecord(TABSCursor& cursor) = 0;
  virtual bool UpdateRecord(TABSCursor& cursor) = 0;
  virtual bool DeleteRecord(TABSCursor& cursor) = 0;
  virtual void SetRecNo(TABSCursor& cursor, int64_t number);
  virtual int64_t GetRecNo(TABSCursor& cursor);
  virtual void SetPhysicalRecNo(TABSCursor& cursor, int64_t number) = 0;
  virtual int64_t GetPhysicalRecNo(TABSCursor& cursor) = 0;
  virtual int64_t GetCursorRecordCount(TABSCursor& cursor) = 0;
  virtual int64_t GetLastAutoincValue(int32_t sessionID, int32_t fieldNo);
  virtual void AfterRollback(int32_t sessionID);

  // --- BLOB fields ------------------------------------------------------------------
  // A stream over a BLOB field of the cursor's current record (empty when
  // writing from scratch or for a NULL field).
  virtual std::unique_ptr<TABSCompressedBLOBStream> OpenBlobStream(TABSCursor& cursor, int fieldNo,
                                                                   bool fromScratch);
  // Takes a stream's value as the field's new value in the cursor's buffer.
  virtual void WriteBlobFromStream(TABSCursor& cursor, int fieldNo, TABSCompressedBLOBStream& value);

  // --- temporary indexes ------------------------------------------------------------
  // An index on `fields` (orders "ASC"/"DESC", cases "CASE"/"NO_CASE") for
  // the cursor: an existing one that serves, else a new temporary index
  // "TEMPORARY_INDEX_" + GUID of the cursor's owner, built at once in the
  // temporary pages.  Answers its ID.
  int32_t CreateTemporaryIndex(TABSCursor& cursor, const std::vector<std::string>& fields,
                               const std::vector<std::string>& orders, const std::vector<std::string>& cases);
  // Rebuilds a temporary index the table has changed under.
  void RefreshTemporaryIndex(TABSCursor& cursor, int32_t indexID);

  // --- searching (the scan engine) -------------------------------------------------
  // Positions the cursor on the first record of its active index whose key
  // compares with the cursor's search key as asked; 20258 without an active
  // index.  On failure the position is left as it was.
  bool FindKey(TABSCursor& cursor, TABSComparisonType comparison);
  // Positions the cursor on the first record, in its order, that satisfies
  // the expression, and reads it.
  bool LocateByExpression(TABSCursor& cursor, TABSScanExpression& expression);
  // Rebuilds the cursor's filter bitmap when it is outdated.
  void RefreshBitmap(TABSCursor& cursor);
  // With a filter, the records that pass it; otherwise the cursor's count.
  int64_t GetFilteredRecordCount(TABSCursor& cursor);
  // The one routine behind every search: finds the next record, from the
  // start or from the cursor's position, in the direction asked, that passes
  // the key condition, the expression, the cursor's filters and range; or,
  // filling a bitmap, marks every such record.
  // With `foundRecord` (a record buffer), the found record's field data is
  // copied there; on failure it is left as it was.
  bool ScanForRecord(TABSCursor& cursor, TABSScanExpression* expression, bool fillBitmap, TABSBitsArray* bitmap,
                     TABSRecordID& found, bool forward, bool fromCurrent, const TABSScanSearchCondition* key,
                     uint8_t* foundRecord = nullptr);

  // --- names and managers ---------------------------------------------------------
  const std::string& Name() const { return name_; }
  TABSDatabaseData& Database() const { return database_; }
  TABSPageManager* PageManager() const { return page_manager_; }
  TABSBaseRecordManager* RecordManager() const { return record_manager_.get(); }
  TABSBaseFieldManager& FieldManager() const { return *field_manager_; }
  TABSBaseIndexManager& IndexManager() const { return *index_manager_; }
  TABSBaseConstraintManager& ConstraintManager() const { return *constraint_manager_; }
  const TABSFieldDefs& FieldDefs() const;
  // The change counter of the records (0 before a record manager exists).
  int32_t ChangeCounter() const { return record_manager_ ? record_manager_->ChangeCounter() : 0; }
  const std::vector<TABSCursor*>& Cursors() const { return cursors_; }
  // How many times a session's changes were thrown away: with the change
  // counter, it tells a cursor whether what it remembers of the table's
  // indexes still holds (a rollback can bring the counter back to a value
  // it had).
  uint64_t Rollbacks() const { return rollbacks_; }
  std::recursive_mutex& Guard();
  bool InMemory = false;

 protected:
  void SetPageManager(TABSPageManager* pageManager) { page_manager_ = pageManager; }
  void SetName(std::string name) { name_ = std::move(name); }
  // Reads a record of the manager through a request, checking the cursor's
  // range and filters (result 3 when it fails them).
  TABSGetRecordResult ReadThroughManager(TABSCursor& cursor, TABSGetRecordMode mode);
  // Whether a record buffer passes the cursor's range, filters and callback.
  virtual bool IsRecordAccepted(TABSCursor& cursor, const uint8_t* buffer);
  // ScanForRecord for an operation that already holds the guard and runs
  // inside a read operation: no second read operation is begun.
  bool ScanWithinRead(TABSCursor& cursor, TABSScanExpression* expression, bool fillBitmap, TABSBitsArray* bitmap,
                      TABSRecordID& found, bool forward, bool fromCurrent, const TABSScanSearchCondition* key,
                      uint8_t* foundRecord = nullptr);
  // Whether a record satisfies one condition of a scan.
  bool SatisfiesCondition(const TABSScanSearchCondition& condition, const uint8_t* record);
  // Makes the index manager over the table's pages (and the session's
  // temporary pages for temporary indexes).
  void CreateIndexManager(TABSPageManager& pages, TABSPageManager* temporaryPages);
  // After a record was stored: keys into every index, the cursor's bitmap
  // bit, the cursor's flags.
  void AfterInsert(TABSCursor& cursor, TABSRecordID id);

  // One read operation of the table (navigation, counting, numbering,
  // searching, BLOB reading) runs between BeginRead and EndRead; a disk table
  // of a shared file takes its read lock and its current state there (failing
  // with `lockError` when the lock cannot be had).  Operations nest.
  // The codes of "Table is locked" by operation.
  static constexpr int32_t kRecordCountLockError = 20214, kGetRecordLockError = 20215, kSetRecNoLockError = 20216,
                           kGetRecNoLockError = 20217, kBlobLockError = 20218, kSearchLockError = 20219,
                           kFilterLockError = 20220;
  virtual void BeginRead(int32_t /*sessionID*/, int32_t /*lockError*/) {}
  virtual void EndRead(int32_t /*sessionID*/) noexcept {}
  class TReadOperation {
   public:
    TReadOperation(TABSTableData& table, int32_t sessionID, int32_t lockError) : table_(table), session_(sessionID) {
      table_.BeginRead(sessionID, lockError);
    }
    TReadOperation(const TReadOperation&) = delete;
    TReadOperation& operator=(const TReadOperation&) = delete;
    ~TReadOperation() { table_.EndRead(session_); }

   private:
    TABSTableData& table_;
    int32_t session_;
  };

  // TABSIndexRecordSource: records of this table for its indexes.
  bool ReadRecord(int32_t sessionID, TABSRecordID recordID, uint8_t* buffer) override;
  void ForEachRecord(int32_t sessionID,
                     const std::function<void(TABSRecordID, const uint8_t* record)>& visit) override;
  // TABSConstraintKeyLookup: the duplicate tests of unique constraints.
  bool IsTableEmpty(int32_t sessionID) override;
  bool KeyExistsInOtherRecord(int32_t sessionID, int32_t indexID, const uint8_t* recordBuffer,
                              const TABSRecordID* recordID) override;

  std::unique_ptr<TABSBaseRecordManager> record_manager_;
  std::unique_ptr<TABSBaseFieldManager> field_manager_;
  std::unique_ptr<TABSBaseIndexManager> index_manager_;
  std::unique_ptr<TABSBaseConstraintManager> constraint_manager_;

 private:
  // The scan engine (table_scan.cpp) works on the managers and records.
  friend class TABSTableScan;

  TABSDatabaseData& database_;
  std::string name_;
  TABSPageManager* page_manager_ = nullptr;
  std::vector<TABSCursor*> cursors_;
  uint64_t rollbacks_ = 0;
};
