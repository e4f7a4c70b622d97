// TABSBTreeRecordIndex: one index of a table, a B+ tree from keys built of
// record values (btree_record_key.h) to the RecordIDs of the records.
//
// The index lives in pages of its page manager (the table's, or for a
// temporary index the session's temporary pages) under the root page its
// definition stores as RootPageNo.  Entries with equal keys are kept in
// RecordID order, so one record's entry is found by its key and RecordID.
//
// Positions are key paths (btree_key.h).  The table data keeps one of them
// between the steps of a scan (its position cache) and hands it back to
// GetRecord while it still describes the record it asks about; the index
// then moves from it without searching the tree again.
//
// Records are reached through the table's record source
// (btree_record_source.h), and the records an index changes come from a
// TABSIndexCursor.  Every operation releases every page it pinned, on every
// path.  Without a tree (RootPageNo -1) the operations raise "Invalid page
// number" with a code of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/core/btree.h"
#include "engine/core/btree_record_key.h"
#include "engine/core/btree_record_source.h"
#include "engine/core/record_manager.h"

class TABSBitsArray;
class TABSFieldDefs;
class TABSIndexDef;

// A key condition as the index sees it: the entries whose key compares with
// the key built from KeyRecord (a record buffer with the key fields set) as
// Comparison says, over the first ColumnCount columns (0: all of them).
// PartialMatch compares string columns over the search value's length.
struct TABSIndexCondition {
  TABSComparisonType Comparison = ctEqual;
  const uint8_t* KeyRecord = nullptr;
  int32_t ColumnCount = 0;
  bool PartialMatch = false;
  // Only for the start of a range: entries whose key equals the condition's
  // are ordered by RecordID too, so that ">" (forward) or "<" (backward)
  // starts right after (before) the entry of this record, whatever the
  // number of equal keys before it.
  const TABSRecordID* RecordID = nullptr;
};

// Where a range scan through the index stands between its steps.  The
// entries of the current leaf that the end condition admits are copied out
// when the walk reaches the leaf, so that a walk reads each leaf page once,
// however many steps it takes, and compares keys a few times per leaf rather
// than once per entry.
struct TABSIndexRangeState {
  TABSKeyPath Path;  // where the first call's search stopped
  bool Finished = false;
  // Admitted entries of the current leaf, in walk order, and the next one to give.
  std::vector<TABSRecordID> Ahead;
  size_t NextAhead = 0;
  // The leaf to read when Ahead runs out: the neighbour of a leaf whose
  // entries the end condition all admitted; -1 when the walk ends there.
  int32_t NextLeaf = -1;
  // Leaves read, against a damaged chain of links.
  int64_t LeavesRead = 0;
};

// The operations the table data asks of any index of a table.
class TABSIndex {
 public:
  virtual ~TABSIndex() = default;

  virtual void CreateIndex(int32_t sessionID, TABSIndexDef& definition, bool fillFromTable) = 0;
  virtual void DropIndex(int32_t sessionID) = 0;
  virtual void EmptyIndex(int32_t sessionID) = 0;
  virtual void AssignDef(TABSIndexDef& definition) = 0;
  virtual void RebuildIndex(int32_t sessionID) = 0;
  virtual void GetRecord(int32_t sessionID, TABSRecordRequest& request, TABSKeyPath* position,
                         bool positionKnown) = 0;
  virtual void GetRecordNearKey(int32_t sessionID, TABSRecordRequest& request, const uint8_t* keyRecord,
                                TABSKeyPath* position) = 0;
  virtual bool FindRecordEntry(int32_t sessionID, TABSRecordID recordID, TABSKeyPath& path,
                               const uint8_t* record) = 0;
  virtual int ComparePaths(const TABSKeyPath& a, const TABSKeyPath& b) = 0;
  virtual int64_t GetRecNoOfRecord(int32_t sessionID, TABSRecordID recordID, const uint8_t* record) = 0;
  virtual TABSRecordID GetRecordIDOfRecNo(int32_t sessionID, int64_t recNo) = 0;
  virtual void ReduceBitmapToDistinct(int32_t sessionID, TABSBitsArray& bitmap, int32_t columnCount) = 0;
  virtual bool FindInRange(int32_t sessionID, bool firstCall, TABSIndexRangeState& state, TABSRecordID& recordID,
                           uint8_t* record, const TABSIndexCondition* start, const TABSIndexCondition* end,
                           bool forward) = 0;
  virtual int64_t CountInRange(int32_t sessionID, const TABSIndexCondition* start, const TABSIndexCondition* end,
                               bool forward) = 0;
  virtual int CompareRecords(const uint8_t* a, const uint8_t* b, int32_t columnCount) = 0;
  virtual int CompareWithCondition(const uint8_t* record, const TABSIndexCondition& condition) = 0;
  virtual int64_t EstimateRangeCount(int32_t sessionID, const TABSIndexCondition& a, const TABSIndexCondition* b,
                                     int64_t recordCount) = 0;
  virtual bool IsKeyFree(int32_t sessionID, const uint8_t* record) = 0;
  virtual bool IsKeyFreeForUpdate(int32_t sessionID, const uint8_t* oldRecord, const uint8_t* newRecord) = 0;
  virtual void InsertKey(const TABSIndexCursor& cursor) = 0;
  virtual void DeleteKey(const TABSIndexCursor& cursor) = 0;
  virtual void UpdateKey(const TABSIndexCursor& cursor, bool oldPhase) = 0;
  virtual int32_t GetNodeCapacity() const = 0;
  virtual TABSRecordID GetRecordIDAtPath(int32_t sessionID, const TABSKeyPath& path) = 0;
};

class TABSBTreeRecordIndex final : public TABSIndex {
 public:
  // `fields` and `records` belong to the table and outlive the index.
  TABSBTreeRecordIndex(TABSPageManager& pageManager, const TABSFieldDefs& fields, TABSIndexRecordSource& records);

  // Makes the key, allocates a new root, stores it as the definition's
  // RootPageNo and, with `fillFromTable`, inserts the key of every record.
  void CreateIndex(int32_t sessionID, TABSIndexDef& definition, bool fillFromTable) override;
  // Frees every page, the root included; RootPageNo becomes -1.
  void DropIndex(int32_t sessionID) override;
  // Frees every page but the root, which becomes empty.
  void EmptyIndex(int32_t sessionID) override;
  // Attaches to the tree of an existing definition.
  void AssignDef(TABSIndexDef& definition) override;
  // DropIndex, then CreateIndex filled from the table.
  void RebuildIndex(int32_t sessionID) override;

  // The first, last, next or prior record in key order (20053 for a current
  // read).  A move starts from request.RecordID unless GoToFirst or
  // GoToLast is set; the record's entry is searched unless `positionKnown`
  // says *position already holds its path.  On success RecordID is set, the
  // record is read into RecordBuffer (when given) and *position (when
  // given) holds the new path.  A record no longer in the table gives
  // grNotAvailable.
  void GetRecord(int32_t sessionID, TABSRecordRequest& request, TABSKeyPath* position, bool positionKnown) override;
  // For a record that no longer exists: the first entry after its key
  // (moving forward) or the last before it (moving back), its key built
  // from `keyRecord` and ordered with request.RecordID.
  void GetRecordNearKey(int32_t sessionID, TABSRecordRequest& request, const uint8_t* keyRecord,
                        TABSKeyPath* position) override;

  // The entry of the record with that RecordID and values.
  bool FindRecordEntry(int32_t sessionID, TABSRecordID recordID, TABSKeyPath& path, const uint8_t* record) override;
  int ComparePaths(const TABSKeyPath& a, const TABSKeyPath& b) override { return a.Compare(b); }
  // 1-based number of the record in key order; -1 when it has no entry.
  int64_t GetRecNoOfRecord(int32_t sessionID, TABSRecordID recordID, const uint8_t* record) override;
  // The record with that 1-based number (20074 for an empty index, 20075
  // beyond its entries).
  TABSRecordID GetRecordIDOfRecNo(int32_t sessionID, int64_t recNo) override;
  // Among the records whose bits are set (bits by this index's position
  // numbers), clears the bit of every record whose first `columnCount` key
  // columns equal those of the last record kept.
  void ReduceBitmapToDistinct(int32_t sessionID, TABSBitsArray& bitmap, int32_t columnCount) override;

  // One step of a range scan: the first call stands on the first entry that
  // satisfies `start` in the scan direction (the first or last entry
  // without one), later calls on the next entry; the scan ends at the first
  // entry that does not satisfy `end` (the first entry is not tested
  // against `end` when `end` is `start`).  False when it ended.  Later calls
  // may be given another `start` (it is not read again) but the same `end`.
  bool FindInRange(int32_t sessionID, bool firstCall, TABSIndexRangeState& state, TABSRecordID& recordID,
                   uint8_t* record, const TABSIndexCondition* start, const TABSIndexCondition* end,
                   bool forward) override;
  // The number of entries such a scan would give, from the entry counts of
  // the leaves: keys are compared a few times per leaf, and no record is read.
  int64_t CountInRange(int32_t sessionID, const TABSIndexCondition* start, const TABSIndexCondition* end,
                       bool forward) override;
  // Orders two record buffers by their full keys over `columnCount` columns.
  int CompareRecords(const uint8_t* a, const uint8_t* b, int32_t columnCount) override;
  // Orders a record buffer against a condition's key as the condition
  // compares (its columns, and the search value's length for partial-match
  // string columns): "record <comparison> key" holds as the result says.
  int CompareWithCondition(const uint8_t* record, const TABSIndexCondition& condition) override;
  // -1 for ">" and ">=", 1 for "<" and "<=", 0 for "=".
  static int ConditionDirection(const TABSIndexCondition& condition);
  // The records that satisfy `a` (and `b` when given), from the positions
  // of the first and last matching entries in the tree; within
  // [0, recordCount], 0 when a condition matches nothing.
  int64_t EstimateRangeCount(int32_t sessionID, const TABSIndexCondition& a, const TABSIndexCondition* b,
                             int64_t recordCount) override;

  // Unique and primary indexes: no entry has this record's key.  Others: true.
  bool IsKeyFree(int32_t sessionID, const uint8_t* record) override;
  bool IsKeyFreeForUpdate(int32_t sessionID, const uint8_t* oldRecord, const uint8_t* newRecord) override;

  void InsertKey(const TABSIndexCursor& cursor) override;
  // 20027 when the record has no entry.
  void DeleteKey(const TABSIndexCursor& cursor) override;
  // When the record's key changes: the old entry goes in the old phase
  // (20250 when it is missing), the new one comes in the other.
  void UpdateKey(const TABSIndexCursor& cursor, bool oldPhase) override;

  // Node entries a page holds: PageDataSize div (KeySize + 4).
  int32_t GetNodeCapacity() const override;
  // 20108 for an empty path.
  TABSRecordID GetRecordIDAtPath(int32_t sessionID, const TABSKeyPath& path) override;

  // Position numbers for bitmaps over this index's order: sparse, but
  // growing with the key order.  A path's number sums, over its levels,
  // (entry index + 1) x (node capacity + 1) ^ (levels below).
  int64_t PositionOfPath(const TABSKeyPath& path) const;
  // The path of a position number (false when no entry has it).
  bool PathOfPosition(int32_t sessionID, int64_t position, TABSKeyPath& path);

  // Checks the tree (see TABSBTree::CheckIntegrity).
  void CheckIntegrity(int32_t sessionID);

  TABSIndexDef* Definition() const { return def_; }
  TABSRecordKeyRef& Key() const { return *key_; }
  TABSBTree& Tree() const { return *tree_; }

 private:
  // Sets up the key and tree for a definition.
  void Attach(TABSIndexDef& definition);
  void CheckRoot(int32_t code) const;
  // A key built from a record, with the search it makes.
  struct TKey;
  // Range scans: the first entry in the walk direction from `start`, its
  // leaf pinned in `leaf` and its position in it in `from` (false when no
  // entry satisfies `start`); then the entries of a leaf that `end` admits.
  bool StartRange(int32_t sessionID, TABSIndexRangeState& state, const TABSIndexCondition* start, bool forward,
                  std::optional<TABSBTreePage>& leaf, int32_t& from);
  int32_t AdmitEntries(int32_t sessionID, const TABSBTreePage& leaf, int32_t from, const TABSIndexCondition* end,
                       bool forward, bool testFirst, TABSIndexRangeState& state, bool keepIDs);
  // The next leaf of a walk; 20032 when a damaged chain of links loops.
  TABSBTreePage NextLeafOfRange(int32_t sessionID, TABSIndexRangeState& state);
  // Compares over a condition's columns (and lengths) while it lives.
  class TConditionScope;

  TABSPageManager& pm_;
  const TABSFieldDefs& fields_;
  TABSIndexRecordSource& records_;
  TABSIndexDef* def_ = nullptr;
  std::unique_ptr<TABSRecordKeyRef> key_;
  std::unique_ptr<TABSBTree> tree_;
  // Full keys of the two sides of a record comparison, kept between calls.
  TABSBuffer full_a_, full_b_;
};
