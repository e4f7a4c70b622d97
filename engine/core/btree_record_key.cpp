/*
 * Turns the indexed fields of a record buffer into a fixed-length key and orders such keys. The
 * constructor resolves the index columns once into offsets that the key builders and comparisons
 * then share. A long text or byte string may be kept only in part, so equal kept bytes do not
 * prove equal values; in a leaf such a tie is settled by reading the records and comparing keys
 * built from whole values. The number of compared columns and the compare lengths are state of the
 * object: they affect every later comparison until ResetComparison.
 */
#include "engine/core/btree_record_key.h"

#include <cstring>

#include "engine/core/collation.h"
#include "engine/core/field_defs.h"
#include "engine/core/index_defs.h"
#include "engine/core/record_layout.h"
#include "engine/core/variant_ops.h"
#include "engine/foundation/errors.h"

namespace {

// Values that a key may keep in part: texts and byte strings.
bool MayBeTruncated(TABSStorageType type) {
  return IsStringStorage(type) || type == astBytes || type == astVarBytes;
}

// Two zero bytes, so that a cut text ends in a full terminator even when its characters take two
// bytes.
constexpr int32_t kTruncationZeros = 2;

}  // namespace

TABSRecordKeyRef::TABSRecordKeyRef(const TABSIndexDef& index, const TABSFieldDefs* fields,
                                   TABSIndexRecordSource* records)
    : TABSBTreeKeyRef(0), records_(records), collation_(TABSCollation::UserDefault()) {
  if (!records) RaiseABSError(20044, "Pointer is nil");
  if (!fields) RaiseABSError(20045, "Pointer is nil");
  // Summed in 64 bits, so that an oversized key is caught by the check below before the size is
  // narrowed to 16 bits.
  int64_t keySize = 0, fullKeySize = 0;
  for (const TABSIndexColumn& indexColumn : index.Columns) {
    const int fieldNo = fields->IndexOfName(indexColumn.Name);
    if (fieldNo < 0) RaiseABSError(20043, "Cannot find index field '%s'", indexColumn.Name);
    const TABSFieldDef& field = fields->Item(fieldNo);
    if (IsBlobStorage(field.StorageType))
      RaiseABSError(20295,
                    "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please "
                    "use CAST(blob_field, string) function to convert BLOB field to a string expression before "
                    "indexing.",
                    field.Name);
    TABSRecordKeyColumn column;
    column.FieldNo = fieldNo;
    column.BufferOffset = field.BufferOffset;
    column.BufferSize = field.BufferSize;
    column.StorageType = field.StorageType;
    column.Descending = indexColumn.Descending;
    column.CaseInsensitive = indexColumn.CaseInsensitive;
    // A negative MaxIndexedSize, or one not below the field's size, keeps the whole value. With
    // MaxIndexedSize 20 and BufferSize 51 the column is cut: 1 + 20 + 2 = 23 bytes in the key, 1 +
    // 51 = 52 in the full key.
    column.Truncated = MayBeTruncated(field.StorageType) && indexColumn.MaxIndexedSize >= 0 &&
                       indexColumn.MaxIndexedSize < field.BufferSize;
    column.KeptSize = column.Truncated ? indexColumn.MaxIndexedSize : field.BufferSize;
    column.KeyOffset = static_cast<int32_t>(keySize);
    column.FullKeyOffset = static_cast<int32_t>(fullKeySize);
    keySize += 1 + column.KeptSize + (column.Truncated ? kTruncationZeros : 0);
    fullKeySize += 1 + field.BufferSize;
    any_truncated_ = any_truncated_ || column.Truncated;
    columns_.push_back(column);
  }
  // Keys are counted in 16 bits in every tree page.
  if (keySize > UINT16_MAX) RaiseABSError(20035, "Index key of %d bytes does not fit index pages", keySize);
  SetKeySize(static_cast<uint16_t>(keySize));
  full_key_size_ = static_cast<uint32_t>(fullKeySize);
  record_size_ = static_cast<uint32_t>(fields->RecordBufferSize());
  active_columns_ = ColumnCount();
  // Only ties between cut values read records, so an index that keeps all values whole needs none
  // of these buffers.
  if (any_truncated_) {
    search_record_ = TABSBuffer(record_size_ ? record_size_ : 1, true);
    entry_record_ = TABSBuffer(record_size_ ? record_size_ : 1, true);
    search_full_ = TABSBuffer(full_key_size_ ? full_key_size_ : 1, true);
    entry_full_ = TABSBuffer(full_key_size_ ? full_key_size_ : 1, true);
  }
}

// Zero, a negative count or one beyond the index's columns selects all columns.
void TABSRecordKeyRef::SetColumnCount(int32_t count) {
  active_columns_ = count <= 0 || count > ColumnCount() ? ColumnCount() : count;
}

void TABSRecordKeyRef::ResetComparison() {
  active_columns_ = ColumnCount();
  for (TABSRecordKeyColumn& column : columns_) column.CompareLength = -1;
}

// Each part is a flag byte, 1 for null, followed by the value. A null's value bytes are zeroed, so
// no leftover bytes of the record buffer get into the key.
void TABSRecordKeyRef::BuildKey(const uint8_t* record, uint8_t* key) const {
  for (const TABSRecordKeyColumn& column : columns_) {
    uint8_t* part = key + column.KeyOffset;
    const int32_t valueBytes = column.KeptSize + (column.Truncated ? kTruncationZeros : 0);
    if (IsNullBit(record, column.FieldNo)) {
      part[0] = 1;
      std::memset(part + 1, 0, valueBytes);
      continue;
    }
    part[0] = 0;
    std::memcpy(part + 1, record + column.BufferOffset, column.KeptSize);
    if (column.Truncated) std::memset(part + 1 + column.KeptSize, 0, kTruncationZeros);
  }
}

void TABSRecordKeyRef::BuildFullKey(const uint8_t* record, uint8_t* fullKey) const {
  for (const TABSRecordKeyColumn& column : columns_) {
    uint8_t* part = fullKey + column.FullKeyOffset;
    if (IsNullBit(record, column.FieldNo)) {
      part[0] = 1;
      std::memset(part + 1, 0, column.BufferSize);
    } else {
      part[0] = 0;
      std::memcpy(part + 1, record + column.BufferOffset, column.BufferSize);
    }
  }
}

// The offset and size come from the caller, so one routine serves both the stored key and the full
// key layout.
int TABSRecordKeyRef::CompareParts(const TABSRecordKeyColumn& column, const uint8_t* a, const uint8_t* b,
                                   int32_t offset, int32_t valueBytes) const {
  const uint8_t* x = a + offset;
  const uint8_t* y = b + offset;
  // Texts and byte strings are compared up to their first zero, but never
  // beyond the bytes the part holds: a byte string may hold no zero at all,
  // and a damaged page may hold a text without its terminator.
  int32_t length = column.CompareLength;
  if (IsStringStorage(column.StorageType) || column.StorageType == astBytes) {
    const int32_t characters = valueBytes / (IsWideStringStorage(column.StorageType) ? 2 : 1);
    // A length of -1 sets no limit of its own and becomes the part's capacity: a wide text in 22
    // value bytes is compared over at most 11 characters.
    if (length < 0 || length > characters) length = characters;
  }
  return KeyOrder(CompareValues(x + 1, y + 1, column.StorageType, column.StorageType, collation_,
                                column.CaseInsensitive, length, x[0] != 0, y[0] != 0));
}

// Looks only at the kept bytes, not at the zeros added after them. A value that fills them exactly
// gives false, since it looks the same as one that was cut. The caller has already ruled out
// nulls.
bool TABSRecordKeyRef::EndsInside(const TABSRecordKeyColumn& column, const uint8_t* value) {
  if (IsWideStringStorage(column.StorageType)) {
    // Steps by whole characters: a single zero byte may be just half of one, as in 41 00.
    for (int32_t i = 0; i + 1 < column.KeptSize; i += 2)
      if (value[i] == 0 && value[i + 1] == 0) return true;
    return false;
  }
  return std::memchr(value, 0, static_cast<size_t>(column.KeptSize)) != nullptr;
}

int TABSRecordKeyRef::CompareKeys(const TABSSearchKey& search, const uint8_t* entryKey,
                                  const TABSRecordID* entryRecordID, int32_t sessionID, bool full) {
  for (int32_t i = 0; i < active_columns_; ++i) {
    const TABSRecordKeyColumn& column = columns_[static_cast<size_t>(i)];
    int r = CompareParts(column, search.Key, entryKey, column.KeyOffset,
                         column.KeptSize + (column.Truncated ? kTruncationZeros : 0));
    // A null is complete in its flag byte, so only two non-null values can hide a difference in
    // the part cut off.
    if (r == 0 && column.Truncated && search.Key[column.KeyOffset] == 0 && entryKey[column.KeyOffset] == 0) {
      // Equal kept bytes: in a node the tie stands; in a leaf it is final
      // only when both values end inside them.
      if (!full) return 0;
      // With 3 bytes kept, "abcd" and "abce" both show "abc" and need their records, while "ab"
      // against "ab" is truly equal and the next column decides. Later columns must not be
      // consulted before this one is settled. The result covers all active columns with descending
      // order applied, so it is returned as it is.
      if (!EndsInside(column, search.Key + column.KeyOffset + 1) ||
          !EndsInside(column, entryKey + column.KeyOffset + 1))
        return CompareByRecords(search, entryRecordID, sessionID);
    }
    if (r != 0) return column.Descending ? -r : r;
  }
  return 0;
}

int TABSRecordKeyRef::CompareByRecords(const TABSSearchKey& search, const TABSRecordID* entryRecordID,
                                       int32_t sessionID) {
  // The entry of the searched record itself: the same record, equal keys.
  if (entryRecordID && search.RecordID && *entryRecordID == *search.RecordID) return 0;
  const uint8_t* searchRecord = search.Record;
  // The caller's record buffer is preferred; the record is read by its RecordID only when none was
  // given.
  if (!searchRecord && search.RecordID) {
    if (!records_->ReadRecord(sessionID, *search.RecordID, search_record_.data()))
      RaiseABSError(20253, "Cannot retrieve record for index");
    searchRecord = search_record_.data();
  }
  // Without a record on either side nothing can settle the tie.
  if (!searchRecord || !entryRecordID) return 0;
  if (!records_->ReadRecord(sessionID, *entryRecordID, entry_record_.data()))
    RaiseABSError(20170, "Cannot retrieve record for index");
  // Both sides are rebuilt in buffers owned by the object, so each call overwrites what the
  // previous one left there.
  BuildFullKey(searchRecord, search_full_.data());
  BuildFullKey(entry_record_.data(), entry_full_.data());
  return CompareFullKeys(search_full_.data(), entry_full_.data());
}

// Uses the same active columns and compare lengths as CompareKeys, so a search over fewer columns
// or a partial text keeps its meaning when records decide.
int TABSRecordKeyRef::CompareFullKeys(const uint8_t* a, const uint8_t* b) {
  for (int32_t i = 0; i < active_columns_; ++i) {
    const TABSRecordKeyColumn& column = columns_[static_cast<size_t>(i)];
    int r = CompareParts(column, a, b, column.FullKeyOffset, column.BufferSize);
    if (r != 0) return column.Descending ? -r : r;
  }
  return 0;
}
