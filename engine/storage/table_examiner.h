// TABSTableInspector: one table of a database file as the inspector sees it.
//
// The table is opened the engine's own way, through a cursor of an
// inspector session, and its rows are read with GetRecord in physical order
// (pages by ascending number, then slots), so the inspector sees exactly what
// every other reader of the file sees.  On top of that it walks the table's
// own structures:
//   - the record page index and the slot bitmaps of the record pages;
//   - every stored text ends with its zero inside its field;
//   - every index tree, and its entries against the records;
//   - the BLOB page index and the small-BLOB pages, and every BLOB value of
//     every record, read whole through its compressed stream (which checks
//     every block's sizes and CRC).
// Summarize() answers the figures; Check() raises EABSDamage naming table,
// page, record or index for the first damage, engine errors included.  The
// row walk and ReadBlob raise EABSDamage for the damage they meet (rows that
// do not add up to the record count, BLOB values that cannot be read);
// other engine errors pass.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor.h"
#include "engine/foundation/memory_manager.h"

class TABSBTree;
class TABSDiskBlobManager;
class TABSDiskDatabaseData;
class TABSDiskTableData;
class TABSBTreeRecordIndex;

// A session of the inspector: a connection of its own to the database, in
// the database's mode, disconnected when it goes.
class TABSInspectorSession final : public TABSSessionState {
 public:
  explicit TABSInspectorSession(TABSDiskDatabaseData& database);
  ~TABSInspectorSession() override;
  TABSInspectorSession(const TABSInspectorSession&) = delete;
  TABSInspectorSession& operator=(const TABSInspectorSession&) = delete;

  int32_t SessionID() const override { return id_; }
  bool InTransaction() const override { return false; }

 private:
  TABSDiskDatabaseData& db_;
  int32_t id_;
};

// One B+ tree of a table.
struct TABSTreeSummary {
  int32_t RootPageNo = -1;
  int32_t Pages = 0;
  int32_t Depth = 0;  // levels, the root's included
  int64_t Entries = 0;
};

struct TABSTableSummary {
  int64_t RecordCount = 0;  // as the table's state counts them
  uint32_t RecordSize = 0;  // of a stored record
  int32_t RecordsPerPage = 0;
  int32_t RecordPages = 0;
  TABSTreeSummary RecordPageIndex;
  std::vector<TABSTreeSummary> Indexes;  // in the order of the index definitions
  bool HasBlobFields = false;
  TABSTreeSummary BlobPageIndex;
  int32_t SmallBlobPages = 0;
  int64_t SmallBlobBytes = 0;  // entries with their headers, as the BLOB page index counts them
  int64_t SmallBlobValues = 0;
  int64_t LargeBlobValues = 0;
  int64_t LargeBlobPages = 0;  // pages of their streams
};

class TABSTableInspector {
 public:
  // Opens the table (engine errors pass: 30396 for an unknown name).
  TABSTableInspector(TABSDiskDatabaseData& database, TABSSessionState& session, const std::string& name);
  ~TABSTableInspector();
  TABSTableInspector(const TABSTableInspector&) = delete;
  TABSTableInspector& operator=(const TABSTableInspector&) = delete;

  TABSDiskTableData& Table() const { return *table_; }
  const std::string& Name() const;
  int32_t TableID() const;
  const TABSFieldDefs& Fields() const;
  const TABSIndexDefs& Indexes() const;
  const TABSConstraintDefs& Constraints() const;
  // The table's record count, as its state says.
  int64_t RecordCount();

  // --- rows in physical order ---
  // Back before the first row (where a new inspector stands).
  void Rewind();
  // The next row into Record(); false after the last.  Raises EABSDamage
  // when the walk yields more or fewer rows than the table counts, or runs
  // into a record that is not available.
  bool Next();
  const uint8_t* Record() const { return buffer_.data(); }
  TABSRecordID RecordID() const { return cursor_.RecordID; }
  // 1-based number of the current row.
  int64_t RowNumber() const { return row_; }
  // "record 3 (page 9, slot 2)", for messages.
  std::string RowText() const;
  // Feeds the whole value of BLOB field `fieldNo` of the current row to
  // `sink` in pieces (nothing for NULL) and answers its length.  Raises
  // EABSDamage when the stored value cannot be loaded, disagrees with its
  // descriptor or fails a block's check.
  int64_t ReadBlob(int fieldNo, const std::function<void(const uint8_t*, size_t)>& sink);

  TABSTableSummary Summarize();
  // Raises EABSDamage for the first damage found.
  void Check();

 private:
  // Raises EABSDamage: the table's name, then `message` (": what" or
  // ", where: what").
  [[noreturn]] void Damage(const std::string& message) const;
  TABSBTreeRecordIndex& RecordIndex(int position) const;
  // The root of the BLOB page index: the last 4 bytes of the table
  // definition stream, which the table data keeps to itself.
  int32_t StoredBlobIndexRoot() const;
  // `what` names the tree in messages.
  TABSTreeSummary SummarizeTree(const std::string& what, TABSBTree& tree) const;
  void CheckRecordPages();
  // Every text of every record, as stored, ends inside its field.
  void CheckStoredTexts();
  void CheckIndexTree(int position);
  void CheckBlobPages();
  // Every record in physical order: its entry in every index, its BLOB values.
  void CheckRows();
  void CheckBlobValue(int fieldNo);
  // Loads stored BLOB values with their descriptors (the table data's own
  // BLOB manager keeps descriptors to itself).
  TABSDiskBlobManager& BlobReader();
  // Every entry in key order names an existing record and the records come
  // in the order the index compares them (by their full values: the tree's
  // own check takes truncated string keys that tie across pages as equal).
  // Answers the number of entries.
  int64_t CheckIndexEntries(int position);

  TABSDiskDatabaseData& db_;
  TABSSessionState& session_;
  TABSCursor cursor_;
  TABSDiskTableData* table_ = nullptr;
  TABSBuffer buffer_;
  std::unique_ptr<TABSDiskBlobManager> blob_reader_;
  int64_t row_ = 0;
  int64_t counted_ = 0;  // the record count when the walk began
};
