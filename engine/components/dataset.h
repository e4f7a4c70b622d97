// TABSDataSet: the dataset contract over one engine cursor.
//
// Opening connects to the database component named by DatabaseName in the
// session named by SessionName (opening the database if need be), asks the
// descendant for its cursor (TABSTable: a table; TABSQuery: a query result)
// and makes one field object per visible field of the cursor.  Every record
// operation then goes to the cursor; a failed edit, post or delete raises
// EABSEngineError with the cursor's status.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset_base.h"
#include "engine/components/local_cursor.h"

class TABSBLOBStream;
class TABSDatabase;

class TABSDataSet : public TABSDataSetBase {
 public:
  explicit TABSDataSet(const void* owner = nullptr);
  ~TABSDataSet() override;

  // --- published properties ---
  std::string CurrentVersion() const { return "5.18 "; }
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& name);
  bool InMemory() const { return in_memory_; }
  void SetInMemory(bool value);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  const void* Owner() const { return owner_; }

  // The database component while open (null while closed).
  TABSDatabase* Database() const { return database_; }
  // The engine cursor; "Nil pointer occured" (10009) while closed.
  TABSLocalCursor& Cursor() const;
  bool HasCursor() const { return cursor_ != nullptr; }
  virtual bool IsQuery() const { return false; }

  // A stream over a BLOB field of the field's own dataset's current record.
  std::unique_ptr<TABSStream> CreateBlobStream(TABSField& field, TBlobStreamMode mode) override;
  // The cursor's CloseBlob for the field, the active buffer current.
  void CloseBlob(const TABSField& field);

 protected:
  // The descendant's cursor, opened; it keeps it (and frees it in
  // DestroyCursor unless it belongs to another owner).
  virtual TABSLocalCursor* CreateCursor() = 0;
  virtual void DestroyCursor() = 0;
  // Called after the cursor is open and the fields are made (TABSTable
  // sets its index and range there).
  virtual void AfterCursorOpened() {}

  // The buffer field values are read from and written to.
  virtual uint8_t* ActiveBuffer() const;
  uint8_t* RecordBuffer() const { return buffer_; }
  TABSDatabase& DatabaseComponent() const;

  void InternalOpen() override;
  void InternalClose() override;
  void InternalFirst() override;
  void InternalLast() override;
  TABSGetRecordResult InternalGetRecord(TABSGetRecordMode mode) override;
  void InternalSetToActive() override;
  void InternalInitRecord() override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost(bool inserting) override;
  void InternalDelete() override;
  void InternalCancel(bool inserting) override;
  int64_t InternalRecordCount() override;
  int64_t InternalGetRecNo() override;
  void InternalSetRecNo(int64_t number) override;
  TBookmark InternalBookmark() override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  int InternalCompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  bool InternalLocate(const std::vector<std::string>& fields, const std::vector<TABSVariant>& values,
                      const TLocateOptions& options) override;
  void InternalFilterChanged() override;
  void GetFieldValue(const TABSField& field, TABSVariant& value) override;
  void SetFieldValue(const TABSField& field, const TABSVariant& value) override;
  bool IsReadOnly() const override { return read_only_; }

  // Whether the database behind the dataset is read-only.
  bool DatabaseReadOnly() const;

 private:
  friend class TABSBLOBStream;
  void ReleaseDatabase() noexcept;
  bool IsRequired(const std::string& physicalName) const;
  void AddStream(TABSBLOBStream& stream) { streams_.push_back(&stream); }
  void BlobFieldChanged(TABSField& field) { FieldChanged(field); }
  void RemoveStream(TABSBLOBStream& stream);

  // Forward walks of a table shared with other processes read the next rows
  // in batches, under one read lock of the table each, into a ring of
  // record buffers (what a dataset's buffers are for): every row still comes
  // from one committed state of the file, and a walk pays the file's lock
  // protocol once per batch instead of once per row.  Any other move drops
  // the batch.  The first batch after a move is one row (opening a table,
  // or a look-up, shows one), and each next one twice the last, up to
  // kReadAheadRows: only walks pay for rows they may not use.
  static constexpr int kReadAheadRows = 32;
  bool ReadAheadUsed() const;
  TABSGetRecordResult NextFromReadAhead();
  void DropReadAhead() {
    EndReadAheadBatch();
    read_ahead_batch_ = 1;
  }
  void EndReadAheadBatch() { read_ahead_count_ = read_ahead_next_ = 0; read_ahead_ended_ = false; }
  void FreeReadAhead();

  const void* owner_;
  std::string database_name_;
  std::string session_name_;
  bool in_memory_ = false;
  bool read_only_ = false;
  TABSDatabase* database_ = nullptr;
  TABSLocalCursor* cursor_ = nullptr;
  uint8_t* buffer_ = nullptr;
  // The record the filter callback is deciding about.
  const uint8_t* filter_record_ = nullptr;
  TABSCursorPosition before_insert_;
  std::vector<TABSBLOBStream*> streams_;
  bool refreshing_for_blob_ = false;
  std::vector<uint8_t*> read_ahead_;
  int read_ahead_count_ = 0;
  int read_ahead_next_ = 0;
  int read_ahead_batch_ = 1;  // the rows the next batch reads
  // The batch stopped at the end of the table.
  bool read_ahead_ended_ = false;
  TABSGetRecordResult read_ahead_end_result_ = grEnd;
};
