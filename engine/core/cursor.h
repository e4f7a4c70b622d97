// TABSCursor: one open view of one table through one session.
//
// This is the part of the cursor that the table data reads and writes: who
// is asking (the session), the definitions of the table as the cursor sees
// them, the record buffer the next operation works on, the position, the
// active index, the filters, the range, the search key, the record bitmap
// and the position cache.  The engine cursor of the session layer derives
// from it and adds the operations the datasets call.
//
// Record buffers as the cursor sizes them: the field data (null bitmap and
// values, DataSize bytes), then the 6-byte position of the record the buffer
// holds, then a bookmark flag byte; datasets append their calculated fields.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/btree_key.h"
#include "engine/core/constraint_defs.h"
#include "engine/core/field_defs.h"
#include "engine/core/index_defs.h"
#include "engine/core/record_bitmap.h"
#include "engine/core/record_id.h"
#include "engine/core/scan_conditions.h"
#include "engine/foundation/memory_manager.h"

class TABSSessionSequences;
// Where the cursor's last walk through the scan engine stands (table_scan.cpp).
struct TABSScanContinuation;

// What the table data needs of the session a cursor works for.
class TABSSessionState {
 public:
  virtual ~TABSSessionState() = default;
  virtual int32_t SessionID() const = 0;
  virtual bool InTransaction() const = 0;
  // The session's last automatic values, by sequence; may be absent.
  virtual TABSSessionSequences* Sequences() { return nullptr; }
};

// The last position found through an index during a scan; reused when the
// scan goes on from the same record of the same index and the table has not
// changed meanwhile.
struct TABSIndexPositionCache {
  TABSKeyPath Path;
  int32_t IndexID = -1;
  TABSRecordID RecordID;
  int32_t ChangeCounter = -1;
  bool Valid() const { return IndexID != -1 && !Path.Empty(); }
  void Clear() {
    Path.Clear();
    IndexID = -1;
    RecordID = TABSRecordID();
    ChangeCounter = -1;
  }
};

// One end of a range on the active index.
struct TABSRangeKey {
  TABSBuffer Key;  // a key buffer: field data of the key fields
  int32_t ColumnCount = 0;
  bool Exclusive = false;
  bool Present() const { return !Key.empty(); }
};

class TABSCursor {
 public:
  TABSCursor() = default;
  TABSCursor(const TABSCursor&) = delete;
  TABSCursor& operator=(const TABSCursor&) = delete;
  virtual ~TABSCursor() = default;

  int32_t SessionID() const { return Session ? Session->SessionID() : -1; }
  bool InTransaction() const { return Session && Session->InTransaction(); }
  bool HasIndex() const { return IndexID != -1; }
  bool HasFilter() const { return FilterExpression || SecondFilterExpression || FilterCallback; }
  bool HasRange() const { return RangeStart.Present() || RangeEnd.Present(); }
  bool IsRestricted() const { return HasFilter() || HasRange() || Bitmap.Active; }
  // The record buffer the next operation works on.
  uint8_t* CurrentBuffer() const { return CurrentRecordBuffer; }

  // Sizes derived from the field definitions (the table data tells them).
  void SetRecordSizes(int32_t dataSize);
  int32_t DataSize() const { return data_size_; }
  int32_t RecordBufferSize() const { return data_size_ + 7; }
  int32_t KeyBufferSize() const { return data_size_ + 6; }
  // The position stored after the field data of a record buffer.
  TABSRecordID BufferPosition(const uint8_t* buffer) const;
  void SetBufferPosition(uint8_t* buffer, TABSRecordID id) const;

  // Identity and options.
  std::string TableName;
  TABSSessionState* Session = nullptr;
  bool InMemory = false;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool CreateIfMissing = false;
  // A temporary table's cursor: no constraints are made for its indexes.
  bool TemporaryTable = false;
  // Temporary indexes made for this cursor carry this owner.
  int32_t OwnerID = -1;

  // Definitions of the table as the cursor sees them.
  TABSFieldDefs FieldDefs;
  TABSIndexDefs IndexDefs;
  TABSConstraintDefs ConstraintDefs;

  // Active index (-1: physical order).
  std::string IndexName;
  int32_t IndexID = -1;

  // Position.
  TABSRecordID RecordID;
  bool BeforeFirst = true;
  bool AfterLast = false;
  uint8_t* CurrentRecordBuffer = nullptr;

  // Filters: two expressions (the dataset's and the SQL layer's), a callback
  // into the dataset, and the bitmap of the records that pass.
  TABSScanExpression* FilterExpression = nullptr;
  TABSScanExpression* SecondFilterExpression = nullptr;
  std::function<bool(const uint8_t* recordBuffer)> FilterCallback;
  TABSRecordBitmap Bitmap;
  // Rows shown distinct on their first columns (0: all rows).
  int32_t DistinctColumnCount = 0;
  // A reader that needs no particular order: a walk of the filters that
  // starts afresh and goes through another index than the active one makes
  // that index the active one, so that each step goes on along its range
  // instead of looking for the next record in the former order.
  bool FollowsScanPath = false;

  // Range on the active index.
  TABSRangeKey RangeStart;
  TABSRangeKey RangeEnd;

  // Key search: a key buffer with the search values, and how many leading
  // index columns it covers.
  uint8_t* SearchKeyBuffer = nullptr;
  int32_t SearchKeyColumnCount = 0;
  // Compare string columns over the search value's length.
  bool PartialKeySearch = false;

  TABSIndexPositionCache PositionCache;
  // The plan and position of the cursor's last filtered or ranged move, so
  // that the next move in the same direction, from the record it found, with
  // the same order, filters and range and the table unchanged, goes on from
  // there instead of planning the scan again.  Owned by the scan engine.
  std::shared_ptr<TABSScanContinuation> ScanContinuation;

 private:
  int32_t data_size_ = 0;
};
