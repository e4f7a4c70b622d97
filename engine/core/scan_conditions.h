// Scan conditions: the restrictions one positioning request puts on records.
//
// Every search of the table data that is more than a read by RecordID (a key
// search, locating by an expression, a step of a filtered or range-limited
// cursor, a filter bitmap refresh) is described as a list of scan conditions
// before the scan engine chooses how to walk the table:
//   - a key condition compares the leading ColumnCount columns of an index's
//     key with the key values held in KeyRecord (a record buffer whose index
//     fields are set), by one comparison type;
//   - an expression condition holds a boolean expression evaluated per
//     record.
// The list is then merged (condition_merge.h) and an access path is chosen
// over it (access_path.h).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/btree.h"
#include "engine/foundation/memory_manager.h"

class TABSFieldDefs;
class TABSIndexDefs;
class TABSScanSearchConditionArray;

// What the scan engine needs of an expression: whether a record satisfies
// it, and which key conditions on the table's indexes stand for it.  The
// expression layer derives its expressions from this class.  A condition
// never owns its expression: the expression belongs to the request (the
// cursor's filter, the expression to locate by) and outlives the scan.
class TABSScanExpression {
 public:
  virtual ~TABSScanExpression() = default;
  // Whether the record in `recordBuffer` (a record buffer of the table)
  // satisfies the expression.
  virtual bool IsSatisfiedBy(const uint8_t* recordBuffer) = 0;
  // Appends key conditions on the table's indexes (key records are record
  // buffers of `fields`) that every satisfying record meets; answers true
  // when they say exactly what the expression says, so that the records
  // they let through need not be tested again.  The base adds none.
  virtual bool AddScanConditions(TABSScanSearchConditionArray& /*conditions*/, const TABSIndexDefs& /*indexes*/,
                                 const TABSFieldDefs& /*fields*/) {
    return false;
  }
};

// Orders two key records over their first `columnCount` index columns, as
// the index with `indexID` compares keys: negative when `keyP` sorts before
// `keyQ`, 0 when equal, positive after.
using TABSKeyComparer =
    std::function<int(int32_t indexID, const uint8_t* keyP, const uint8_t* keyQ, int32_t columnCount)>;

// -1 for a lower bound (">", ">="), 1 for an upper bound ("<", "<="), 0 for "=".
int ScanConditionDirection(TABSComparisonType comparison);

class TABSScanSearchCondition {
 public:
  static constexpr int32_t kNoIndex = -1;

  TABSScanSearchCondition() = default;
  // A key condition; the key record is copied unless `borrowKey` is set, in
  // which case it must outlive the condition.
  TABSScanSearchCondition(int32_t indexID, TABSComparisonType comparison, const uint8_t* keyRecord,
                          int32_t keyRecordSize, int32_t columnCount, bool borrowKey = false);
  // An expression condition.
  explicit TABSScanSearchCondition(TABSScanExpression* expression);

  // A copy always owns a copy of the key record, so that it stays valid
  // when the original (or the buffer it borrowed) goes away.
  TABSScanSearchCondition(const TABSScanSearchCondition& other);
  TABSScanSearchCondition& operator=(const TABSScanSearchCondition& other);
  TABSScanSearchCondition(TABSScanSearchCondition&& other) noexcept;
  TABSScanSearchCondition& operator=(TABSScanSearchCondition&& other) noexcept;
  ~TABSScanSearchCondition() = default;

  bool IsExpressionCondition() const { return Expression != nullptr; }
  bool IsKeyCondition() const { return Expression == nullptr && IndexID >= 0; }

  // The key values, or null when the condition has none.
  const uint8_t* KeyRecord() const { return key_; }
  int32_t KeyRecordSize() const { return key_size_; }
  bool OwnsKeyRecord() const { return key_ != nullptr && key_ == owned_key_.data(); }
  // Takes a private copy of `size` bytes (none for a null or empty key).
  void CopyKeyRecord(const uint8_t* keyRecord, int32_t size);
  // Refers to a buffer of the caller without copying it.
  void BorrowKeyRecord(const uint8_t* keyRecord, int32_t size);

  // The expression to evaluate per record; null for key conditions.
  TABSScanExpression* Expression = nullptr;
  TABSComparisonType Comparison = ctEqual;
  // How many leading index columns the key covers.
  int32_t ColumnCount = 0;
  int32_t IndexID = kNoIndex;
  // Set by the expression layer when key conditions derived from the
  // expression cover it exactly: it need not be evaluated again.
  bool Satisfied = false;
  // String columns are compared over the search value's length only.
  bool PartialMatch = false;
  // The expression layer's own bookkeeping of which of its nodes this
  // condition stands for; the scan engine only carries them along.
  std::vector<int32_t> CoveredNodes;
  std::vector<int32_t> ParentNodes;

 private:
  void CopyFieldsFrom(const TABSScanSearchCondition& other);

  TABSBuffer owned_key_;
  const uint8_t* key_ = nullptr;
  int32_t key_size_ = 0;
};

// The owned list of a request's conditions, in the order they were built.
//
// Errors: adding a condition that is neither an expression condition nor
// names an index, 10388 "Invalid scan condition - indexID = %d, count = %d"
// (with its index ID and column count); deleting outside the list, 10413
// "Invalid item number - ItemNo = %d, ItemCount = %d".
class TABSScanSearchConditionArray {
 public:
  TABSScanSearchConditionArray() = default;
  TABSScanSearchConditionArray(const TABSScanSearchConditionArray&) = default;
  TABSScanSearchConditionArray& operator=(const TABSScanSearchConditionArray&) = default;
  TABSScanSearchConditionArray(TABSScanSearchConditionArray&&) noexcept = default;
  TABSScanSearchConditionArray& operator=(TABSScanSearchConditionArray&&) noexcept = default;

  // Appends a copy and answers its position.
  int32_t Add(const TABSScanSearchCondition& condition);
  int32_t Add(TABSScanSearchCondition&& condition);
  // Appends an expression condition for `expression` and answers its position.
  int32_t AddExpression(TABSScanExpression* expression);
  void Delete(int32_t itemNo);
  void Clear() { items_.clear(); }

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  TABSScanSearchCondition& operator[](int32_t itemNo) { return items_[static_cast<size_t>(itemNo)]; }
  const TABSScanSearchCondition& operator[](int32_t itemNo) const { return items_[static_cast<size_t>(itemNo)]; }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  static void CheckValid(const TABSScanSearchCondition& condition);

  std::vector<TABSScanSearchCondition> items_;
};
