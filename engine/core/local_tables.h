// Tables that never touch a database file: the in-memory tables of the
// "MEMORY" database and the temporary tables of the "TEMP" database (query
// results and other intermediate rows).
//
// Both keep their records in a record manager of their own and their index
// pages in a page manager of their own; temporary tables are append-only
// and spill to private temporary files beyond a tenth of the available
// memory, unless they are told to stay in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <map>
#include <vector>

#include "engine/core/database_data.h"
#include "engine/core/table_data.h"
#include "engine/pages/blob_descriptor.h"

class TABSStream;

class TABSMemoryPageManager;

// The part both kinds share: a table data over an owned page manager.
class TABSLocalTableData : public TABSTableData {
 public:
  TABSLocalTableData(TABSDatabaseData& database, std::string name, bool temporary);
  ~TABSLocalTableData() override;

  void CreateRecordManager() override;
  void CreateTable(TABSCursor& cursor, const TABSFieldDefs& fields, const TABSConstraintDefs& constraints,
                   const TABSIndexDefs& indexes) override;
  void DropTable(int32_t sessionID, bool keepObject) override;
  void EmptyTable(TABSCursor& cursor) override;
  void AddCursor(TABSCursor& cursor) override;
  void RemoveCursor(TABSCursor& cursor) override;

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
  std::unique_ptr<TABSCompressedBLOBStream> OpenBlobStream(TABSCursor& cursor, int fieldNo,
                                                           bool fromScratch) override;
  void WriteBlobFromStream(TABSCursor& cursor, int fieldNo, TABSCompressedBLOBStream& value) override;

  bool Temporary() const { return temporary_; }
  // Dropped while cursors were open: goes when the last one closes.
  bool DropPending() const { return drop_pending_; }

 private:
  // Pages are permanent at once outside a transaction.
  void CommitOutsideTransaction(TABSCursor& cursor);

  // BLOB values.  A temporary table appends them to its BLOB stream (in
  // memory, or spilling to a file past 1 MiB) and keeps the 8-byte position
  // in the field; a memory table keeps them in blocks of its own and the
  // block's 4-byte handle in the field.
  struct TBlobValue {
    TABSBlobDescriptor Descriptor;
    std::vector<uint8_t> Stored;
  };
  TBlobValue LoadBlob(const uint8_t* fieldValue);
  void FreeBlobs(const uint8_t* buffer);

  bool temporary_;
  bool drop_pending_ = false;
  std::unique_ptr<TABSPageManager> pages_;
  std::unique_ptr<TABSStream> blob_stream_;
  std::map<uint32_t, TBlobValue> blob_blocks_;
  uint32_t next_blob_ = 1;
};

// "TEMP" and "MEMORY": an object-ID counter from 1 under the database lock.
class TABSLocalDatabaseData : public TABSDatabaseData {
 public:
  TABSLocalDatabaseData(std::string name, bool temporary);

  TABSTableData& CreateTableData(TABSCursor& cursor) override;
  int32_t GetNextObjectID() override;

 private:
  bool temporary_;
  int32_t next_object_id_ = 0;
};
