// The cursor's record buffers and field values: allocation, blank records,
// values in the dataset's form and as variants, the projection onto visible
// fields, and key normalisation.
#include <cstring>
#include <limits>
#include <stdexcept>

#include "engine/components/local_cursor.h"
#include "engine/core/field_data.h"
#include "engine/core/field_manager.h"
#include "engine/core/record_layout.h"
#include "engine/core/table_data.h"
#include "engine/foundation/errors.h"
#include "engine/pages/compressed_blob_stream.h"

namespace {

// Sizes derived from the data size must stay inside a signed 32-bit integer.
int32_t CheckedSize(int64_t size) {
  // The callers add in 64 bits, so a data size near 2147483647 reaches this test as the true sum
  // instead of wrapping first.
  if (size > std::numeric_limits<int32_t>::max()) throw std::overflow_error("Integer overflow");
  return static_cast<int32_t>(size);
}

// The bytes a string value takes up to its terminator, bounded by the slot.
int32_t StringValueSize(const TABSFieldDef& field, const uint8_t* value) {
  if (IsWideStringStorage(field.StorageType)) {
    // The last 16-bit unit is kept for the terminator. A 20-byte slot has 10 units, the scan stops
    // after at most 9, and the result is at most (9 + 1) * 2 = 20 bytes; "abc" gives 8.
    int32_t chars = field.BufferSize / 2;
    int32_t n = 0;
    while (n < chars - 1 && (value[2 * n] | value[2 * n + 1]) != 0) ++n;
    return (n + 1) * 2;
  }
  // The size includes the terminator, so "abc" in a 10-byte slot takes 4 bytes. A slot with no
  // zero byte counts as full.
  const void* end = std::memchr(value, 0, static_cast<size_t>(field.BufferSize));
  return end ? static_cast<int32_t>(static_cast<const uint8_t*>(end) - value) + 1 : field.BufferSize;
}

}  // namespace

// --- record buffers ---------------------------------------------------------------

uint8_t* TABSLocalCursor::AllocRecordBuffer() {
  return static_cast<uint8_t*>(
      TABSMemoryManager::Instance().AllocateCleared(static_cast<uint64_t>(CheckedSize(int64_t{DataSize()} + 7))));
}

// A key buffer goes back through FreeKeyBuffer, which does not involve the table as
// FreeRecordBuffer does.
uint8_t* TABSLocalCursor::AllocKeyBuffer() {
  return static_cast<uint8_t*>(
      TABSMemoryManager::Instance().AllocateCleared(static_cast<uint64_t>(CheckedSize(int64_t{DataSize()} + 6))));
}

// The table is told first, under its guard, while the pointer still names live memory. Without a
// table only the memory is released.
void TABSLocalCursor::FreeRecordBuffer(uint8_t* buffer) {
  if (!buffer) return;
  if (table_) {
    std::lock_guard<std::recursive_mutex> guard(table_->Guard());
    table_->ReleaseRecordBuffer(buffer);
  }
  void* block = buffer;
  TABSMemoryManager::Instance().Free(block);
}

void TABSLocalCursor::FreeKeyBuffer(uint8_t* buffer) {
  if (!buffer) return;
  void* block = buffer;
  TABSMemoryManager::Instance().Free(block);
}

// The order matters: zeros first, then the null bitmap at the front of the record set to all ones
// so that the fields start as null, then the defaults on top. A temporary table, or a cursor
// without a table, keeps the blank record.
void TABSLocalCursor::InitRecordBuffer(uint8_t* buffer, bool applyDefaults) {
  std::memset(buffer, 0, static_cast<size_t>(DataSize()));
  std::memset(buffer, 0xFF, static_cast<size_t>(NullBitmapSize(FieldDefs.Count())));
  if (applyDefaults && !TemporaryTable && table_) {
    std::lock_guard<std::recursive_mutex> guard(table_->Guard());
    table_->FieldManager().ApplyDefaults(buffer);
  }
}

// --- field values ---------------------------------------------------------------

int32_t TABSLocalCursor::PhysicalFieldNo(int32_t fieldNo, int32_t errorCode) const {
  // Turns a visible field number into the physical one that SetProjection stored in FieldNo. With
  // a projection showing physical fields 4 and 1, visible 0 gives 4 and visible 1 gives 1. The
  // caller supplies the error code, so the code tells which operation was refused.
  if (fieldNo < 0 || fieldNo >= VisibleFieldDefs.Count())
    RaiseABSError(errorCode, "Invalid field number - FieldNo = %d, FieldCount = %d", fieldNo,
                  VisibleFieldDefs.Count());
  return VisibleFieldDefs.Item(fieldNo).FieldNo;
}

bool TABSLocalCursor::GetFieldValue(int32_t fieldNo, void* destination, const uint8_t* record) const {
  return GetFieldData(PhysicalFieldNo(fieldNo, 10005), FieldDefs, destination, record);
}

void TABSLocalCursor::SetFieldValue(int32_t fieldNo, const void* source, uint8_t* record) const {
  SetFieldData(PhysicalFieldNo(fieldNo, 10006), FieldDefs, source, record);
}

// Without a record the cursor's current buffer is read. A missing buffer or a set null bit gives a
// cleared variant that still carries the field's storage type.
void TABSLocalCursor::GetFieldVariant(TABSVariant& value, int32_t fieldNo, bool physical,
                                      const uint8_t* record) const {
  int32_t p = fieldNo;
  if (!physical) {
    p = PhysicalFieldNo(fieldNo, 20191);
  } else if (fieldNo < 0 || fieldNo >= FieldDefs.Count()) {
    RaiseABSError(10317, "Invalid field number - FieldNo = %d, FieldCount = %d", fieldNo, FieldDefs.Count());
  }
  const uint8_t* buffer = record ? record : CurrentBuffer();
  const TABSFieldDef& field = FieldDefs.Item(p);
  if (!buffer || IsNullBit(buffer, p)) {
    value.Clear(field.StorageType);
    return;
  }
  const uint8_t* bytes = buffer + field.BufferOffset;
  if (IsBlobStorage(field.StorageType)) {
    // The whole value, read through the table data's stream.
    auto& self = const_cast<TABSLocalCursor&>(*this);
    // OpenBlobStream receives the cursor and a field number but no record, so the record is handed
    // over through CurrentRecordBuffer. It must be put back on both the normal and the failing
    // path, or the cursor would go on pointing at the caller's buffer.
    uint8_t* saved = self.CurrentRecordBuffer;
    self.CurrentRecordBuffer = const_cast<uint8_t*>(buffer);
    std::unique_ptr<TABSCompressedBLOBStream> stream;
    try {
      std::lock_guard<std::recursive_mutex> guard(TableData().Guard());
      stream = TableData().OpenBlobStream(self, p, false);
    } catch (...) {
      self.CurrentRecordBuffer = saved;
      throw;
    }
    self.CurrentRecordBuffer = saved;
    int64_t size = stream->GetSize();
    // An empty blob comes out the same as a null one, so a reader of the variant cannot tell the
    // two apart.
    if (size == 0) {
      value.Clear(field.StorageType);
      return;
    }
    TABSBuffer data(static_cast<size_t>(size), false);
    stream->SetPosition(0);
    int64_t read = stream->Read(data.data(), size);
    value.SetData(data.data(), static_cast<int32_t>(read), TABSVariant::kCopy, field.StorageType);
    return;
  }
  // A string ends at its terminator, so leftover bytes behind it stay out of the variant; other
  // types take the whole slot.
  int32_t size = IsStringStorage(field.StorageType) ? StringValueSize(field, bytes) : field.BufferSize;
  value.SetData(bytes, size, TABSVariant::kCopy, field.StorageType);
}

void TABSLocalCursor::SetFieldVariant(const TABSVariant& value, int32_t fieldNo, uint8_t* record,
                                      bool physical) const {
  int32_t p = fieldNo;
  if (!physical) {
    p = PhysicalFieldNo(fieldNo, 20192);
  } else if (fieldNo < 0 || fieldNo >= FieldDefs.Count()) {
    RaiseABSError(20193, "Invalid field number - FieldNo = %d, FieldCount = %d", fieldNo, FieldDefs.Count());
  }
  uint8_t* buffer = record ? record : CurrentBuffer();
  const TABSFieldDef& field = FieldDefs.Item(p);
  uint8_t* slot = buffer + field.BufferOffset;
  if (IsBlobStorage(field.StorageType)) {
    auto& self = const_cast<TABSLocalCursor&>(*this);
    uint8_t* saved = self.CurrentRecordBuffer;
    self.CurrentRecordBuffer = buffer;
    try {
      std::lock_guard<std::recursive_mutex> guard(TableData().Guard());
      std::unique_ptr<TABSCompressedBLOBStream> stream = TableData().OpenBlobStream(self, p, true);
      // A null value writes nothing, but the stream still goes to WriteBlobFromStream below, so
      // the table data handles both cases.
      if (!value.IsNull()) {
        TABSVariant bytes(value);
        // Values that are neither blob nor string, such as numbers, are stored in a blob as their
        // text.
        if (!bytes.IsBlob() && !bytes.IsString()) bytes.ConvertTo(astString);
        int32_t size = bytes.DataSize();
        // A string value is stored as its characters, without terminator.
        if (bytes.IsString()) size = std::max(0, size - (bytes.IsWideString() ? 2 : 1));
        stream->Write(bytes.Data(), size);
      }
      TableData().WriteBlobFromStream(self, p, *stream);
    } catch (...) {
      self.CurrentRecordBuffer = saved;
      throw;
    }
    self.CurrentRecordBuffer = saved;
    return;
  }
  // The slot is zeroed as well as flagged, so a null field keeps no bytes of its former value.
  if (value.IsNull()) {
    std::memset(slot, 0, static_cast<size_t>(field.BufferSize));
    SetNullBit(buffer, p);
    return;
  }
  // The conversion works on a copy and comes before the slot is cleared. If it throws, the
  // caller's value, the old field value and its null bit are unchanged.
  TABSVariant converted(value);
  if (converted.ValueType() != field.StorageType) converted.ConvertTo(field.StorageType);
  std::memset(slot, 0, static_cast<size_t>(field.BufferSize));
  if (converted.IsString()) {
    // A string longer than the field is cut to the field's size.
    int32_t unit = converted.IsWideString() ? 2 : 1;
    // One unit is held back for the terminator, which the clearing above has already put there.
    // For a 10-byte narrow field and 15 characters (16 bytes with terminator), min(15, 9) copies 9
    // bytes and the tenth stays zero.
    int32_t size = std::min(converted.DataSize() - unit, field.BufferSize - unit);
    std::memcpy(slot, converted.Data(), static_cast<size_t>(std::max(0, size)));
  } else {
    converted.WriteToBuffer(slot, field.BufferSize);
  }
  ClearNullBit(buffer, p);
}

// Zeroes what lies behind each string's terminator, so that equal strings are also equal byte for
// byte: "ab" followed by old characters becomes "ab" followed by zeros. FindKey and SetRange pass
// their keys through here. Fields of other types are not touched.
void TABSLocalCursor::NormalizeKey(uint8_t* buffer) const {
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    const TABSFieldDef& field = FieldDefs.Item(i);
    if (!IsStringStorage(field.StorageType)) continue;
    uint8_t* slot = buffer + field.BufferOffset;
    if (IsNullBit(buffer, i)) {
      std::memset(slot, 0, static_cast<size_t>(field.BufferSize));
      continue;
    }
    int32_t used = StringValueSize(field, slot);
    std::memset(slot + used, 0, static_cast<size_t>(field.BufferSize - used));
  }
}

// The source number may be visible or physical, but the target number is taken as visible. A null
// is settled first, then blobs go through a variant, fields of identical form are copied as bytes,
// and the rest are converted through a variant.
void TABSLocalCursor::CopyFieldValue(int32_t fieldNo, bool physical, TABSLocalCursor& target, int32_t targetFieldNo) {
  int32_t p = fieldNo;
  if (!physical) {
    p = PhysicalFieldNo(fieldNo, 10501);
  } else if (fieldNo < 0 || fieldNo >= FieldDefs.Count()) {
    RaiseABSError(10501, "Invalid field number - FieldNo = %d, FieldCount = %d", fieldNo, FieldDefs.Count());
  }
  int32_t q = target.PhysicalFieldNo(targetFieldNo, 10502);
  const TABSFieldDef& from = FieldDefs.Item(p);
  const TABSFieldDef& to = target.FieldDefs.Item(q);
  uint8_t* source = CurrentBuffer();
  uint8_t* destination = target.CurrentBuffer();
  if (IsNullBit(source, p)) {
    std::memset(destination + to.BufferOffset, 0, static_cast<size_t>(to.BufferSize));
    SetNullBit(destination, q);
    return;
  }
  if (IsBlobStorage(from.StorageType) || IsBlobStorage(to.StorageType)) {
    TABSVariant value;
    GetFieldVariant(value, p, true);
    // q is already physical, so passing true keeps the projection from being applied twice. The
    // null record selects the target's current buffer.
    target.SetFieldVariant(value, q, nullptr, true);
    return;
  }
  // The sizes must match too: copying a 10-byte string into a 20-byte slot as bytes would read 10
  // bytes past the source slot.
  if (from.StorageType == to.StorageType && from.BufferSize == to.BufferSize) {
    std::memcpy(destination + to.BufferOffset, source + from.BufferOffset, static_cast<size_t>(to.BufferSize));
    ClearNullBit(destination, q);
    return;
  }
  TABSVariant value;
  GetFieldVariant(value, p, true);
  target.SetFieldVariant(value, q, nullptr, true);
}

// --- projection -------------------------------------------------------------------

void TABSLocalCursor::SetProjection(const std::vector<std::string>& aliases,
                                    const std::vector<std::string>& fieldNames) {
  if (aliases.size() != fieldNames.size())
    RaiseABSError(10321, "Error - different list lengths. L1 = %d, L2 = %d", static_cast<int32_t>(aliases.size()),
                  static_cast<int32_t>(fieldNames.size()));
  if (fieldNames.empty()) RaiseABSError(10322, "No fields were specified while setting projection");
  // The new list is built aside, so an unknown field name raises an error with the old projection
  // still in place. Names are looked up among the physical fields, so a projection does not build
  // on the previous one.
  TABSFieldDefs visible;
  for (size_t i = 0; i < fieldNames.size(); ++i) {
    int physical = FieldDefs.IndexOfName(fieldNames[i]);
    if (physical < 0) RaiseABSError(10323, "Cannot find field %s", fieldNames[i]);
    // A name already taken becomes name_1, name_2 and so on.
    std::string name = aliases[i].empty() ? fieldNames[i] : aliases[i];
    std::string candidate = name;
    // Each try starts again from the plain name: with ID and ID_1 taken, another ID becomes ID_2,
    // not ID_1_1.
    for (int n = 1; visible.IndexOfName(candidate) >= 0; ++n) candidate = name + "_" + std::to_string(n);
    TABSFieldDef& field = visible.AddCreated();
    field.Assign(FieldDefs.Item(physical));
    field.Name = candidate;
    // This number links the visible field to its slot in the record; PhysicalFieldNo returns it.
    field.FieldNo = physical;
  }
  VisibleFieldDefs.Assign(visible);
  // The physical numbers are written again after the assignment, so they hold whatever Assign does
  // with FieldNo.
  for (int i = 0; i < VisibleFieldDefs.Count(); ++i)
    VisibleFieldDefs.Item(i).FieldNo = visible.Item(i).FieldNo;
}
