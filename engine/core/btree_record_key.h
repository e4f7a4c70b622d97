// TABSRecordKeyRef: the keys of a record index, built from record values.
//
// A key is the concatenation of one part per index column, in column order:
//   - 1 byte null flag (1 when the field is NULL, 0 otherwise);
//   - the field's value bytes in record-buffer encoding (BufferSize bytes,
//     zero for NULL), except that a string or byte-array value longer than
//     the column's MaxIndexedSize keeps only its first MaxIndexedSize bytes,
//     followed by 2 zero bytes (a truncated part, which stays terminated for
//     narrow and wide strings alike).
// Only string and byte-array values are truncated: a number cut short would
// no longer be a number, so other values always keep their BufferSize bytes.
//
// Parts compare column by column with CompareValues under the user's
// collation: NULL before every value, descending columns reversed, string
// columns with or without case as the column says and, for partial-key
// searches, over the search value's length only.  When two truncated parts
// tie, node pages count them equal at once (the tree settles such ties
// below); leaf pages settle them by the full values, unless both values end
// inside the kept bytes: the records of both sides are read through the
// table's record source and their full (untruncated) keys compared.
//
// The search key's own record is taken from the search (TABSSearchKey) when
// it carries one, else read by its RecordID.  The entry of the very record
// being searched for is settled from that record too, so that the entry of a
// record already changed or deleted in the table is still found.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/btree_key.h"
#include "engine/core/btree_record_source.h"
#include "engine/core/data_types.h"
#include "engine/foundation/memory_manager.h"

class TABSCollation;
class TABSFieldDefs;
class TABSIndexDef;

struct TABSRecordKeyColumn {
  int32_t FieldNo = 0;
  int32_t BufferOffset = 0;
  int32_t BufferSize = 0;
  TABSStorageType StorageType = astNone;
  bool Descending = false;
  bool CaseInsensitive = false;
  // The value keeps only KeptSize bytes in the key (plus 2 zero bytes).
  bool Truncated = false;
  int32_t KeptSize = 0;
  // Offsets of the part (its null flag) in a key and in a full key.
  int32_t KeyOffset = 0;
  int32_t FullKeyOffset = 0;
  // Characters compared; -1 for the whole value.
  int32_t CompareLength = -1;
};

class TABSRecordKeyRef final : public TABSBTreeKeyRef {
 public:
  // Errors: 20044 without a record source, 20045 without field definitions
  // ("Pointer is nil"), 20043 for a column that names no field, 20295 for a
  // BLOB field.
  TABSRecordKeyRef(const TABSIndexDef& index, const TABSFieldDefs* fields, TABSIndexRecordSource* records);

  int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }
  int32_t ActiveColumnCount() const { return active_columns_; }
  const TABSRecordKeyColumn& Column(int32_t i) const { return columns_[static_cast<size_t>(i)]; }
  // Bytes of a full key: BufferSize + 1 per column.
  uint32_t FullKeySize() const { return full_key_size_; }
  uint32_t RecordSize() const { return record_size_; }

  // Compares only the first `count` columns (0 or more than there are: all).
  void SetColumnCount(int32_t count) override;
  // Compares column `i` over `length` characters (-1: the whole value).
  void SetCompareLength(int32_t i, int32_t length) { columns_[static_cast<size_t>(i)].CompareLength = length; }
  // Back to every column, whole values.
  void ResetComparison();

  void BuildKey(const uint8_t* record, uint8_t* key) const;
  void BuildFullKey(const uint8_t* record, uint8_t* fullKey) const;

  int CompareKeys(const TABSSearchKey& search, const uint8_t* entryKey, const TABSRecordID* entryRecordID,
                  int32_t sessionID, bool full) override;
  int CompareFullKeys(const uint8_t* a, const uint8_t* b) override;
  bool NodeOrderIsExact() const override { return !any_truncated_; }

 private:
  // The parts at `offset` of two keys, whose values hold `valueBytes` bytes.
  int CompareParts(const TABSRecordKeyColumn& column, const uint8_t* a, const uint8_t* b, int32_t offset,
                   int32_t valueBytes) const;
  // Whether a kept value ends inside the kept bytes.
  static bool EndsInside(const TABSRecordKeyColumn& column, const uint8_t* value);
  int CompareByRecords(const TABSSearchKey& search, const TABSRecordID* entryRecordID, int32_t sessionID);

  std::vector<TABSRecordKeyColumn> columns_;
  int32_t active_columns_ = 0;
  uint32_t full_key_size_ = 0;
  uint32_t record_size_ = 0;
  bool any_truncated_ = false;
  TABSIndexRecordSource* records_;
  const TABSCollation& collation_;
  // Scratch room for settling ties by records: two records, two full keys.
  TABSBuffer search_record_, entry_record_, search_full_, entry_full_;
};
