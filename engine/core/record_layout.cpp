#include "engine/core/record_layout.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_types.h"
#include "engine/core/field_defs.h"
#include "engine/foundation/platform.h"

std::string MakeUniqueName(std::string_view prefix) { return std::string(prefix) + ABSCreateGuid(); }

void InitBlankRecord(const TABSFieldDefs& fields, uint8_t* buffer) {
  std::memset(buffer, 0, static_cast<size_t>(fields.RecordBufferSize()));
  for (int i = 0; i < fields.Count(); ++i) SetNullBit(buffer, i);
}

TABSRecordConversion MakeRecordConversion(const TABSFieldDefs& fields) {
  TABSRecordConversion plan;
  plan.FieldCount = fields.Count();
  plan.BufferSize = fields.RecordBufferSize();
  plan.StoredSize = fields.StoredRecordSize();
  // Runs of fields that lie alike in both forms are merged, so that a
  // table without BLOBs is one copy.
  auto copy = [&](size_t at, size_t from, size_t size) {
    if (size == 0) return;
    if (!plan.Copies.empty()) {
      TABSRecordConversion::TRun& last = plan.Copies.back();
      if (last.BufferOffset + last.Size == at && last.StoredOffset + last.Size == from) {
        last.Size += static_cast<uint32_t>(size);
        return;
      }
    }
    plan.Copies.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(from), static_cast<uint32_t>(size)});
  };
  auto clear = [&](size_t at, size_t size) {
    if (size == 0) return;
    if (!plan.Clears.empty() && plan.Clears.back().Offset + plan.Clears.back().Size == at) {
      plan.Clears.back().Size += static_cast<uint32_t>(size);
      return;
    }
    plan.Clears.push_back({static_cast<uint32_t>(at), static_cast<uint32_t>(size)});
  };
  copy(0, 0, static_cast<size_t>(fields.NullBitmapBytes()));
  size_t covered = static_cast<size_t>(fields.NullBitmapBytes());  // bytes of the buffer written
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& f = fields.Item(i);
    const size_t at = static_cast<size_t>(f.BufferOffset), size = static_cast<size_t>(f.StoredSize);
    if (at > covered) clear(covered, at - covered);
    copy(at, static_cast<size_t>(f.StoredOffset), size);
    // The rest of the field (a BLOB's handle) stays zero.
    if (f.BufferSize > f.StoredSize) clear(at + size, static_cast<size_t>(f.BufferSize - f.StoredSize));
    covered = std::max(covered, at + static_cast<size_t>(std::max(f.BufferSize, f.StoredSize)));
  }
  const size_t total = static_cast<size_t>(fields.RecordBufferSize());
  if (total > covered) clear(covered, total - covered);
  // Text ends at the latest in the field's last character: a damaged
  // record without its terminating zero must not lead a reader of the
  // buffer (which looks for the zero) past the field.  A sound record
  // holds zero there already.
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& f = fields.Item(i);
    const int32_t terminator = StringTerminatorSize(f.StorageType);
    if (IsStringStorage(f.StorageType) && f.StoredSize >= terminator)
      plan.Terminators.push_back(
          {static_cast<uint32_t>(f.BufferOffset + f.StoredSize - terminator), static_cast<uint32_t>(terminator)});
  }
  return plan;
}

void TABSRecordConversion::Apply(const uint8_t* stored, uint8_t* buffer) const {
  for (const TRun& run : Copies) std::memcpy(buffer + run.BufferOffset, stored + run.StoredOffset, run.Size);
  for (const TBytes& bytes : Clears) std::memset(buffer + bytes.Offset, 0, bytes.Size);
  for (const TBytes& bytes : Terminators) std::memset(buffer + bytes.Offset, 0, bytes.Size);
}

void StoredRecordToBuffer(const TABSFieldDefs& fields, const uint8_t* stored, uint8_t* buffer) {
  const TABSRecordConversion& plan = fields.StoredRecordConversion();
  if (plan.Fits(fields.Count(), fields.RecordBufferSize(), fields.StoredRecordSize())) {
    plan.Apply(stored, buffer);
    return;
  }
  // Offsets not laid out by RecalculateOffsets (or changed since).
  MakeRecordConversion(fields).Apply(stored, buffer);
}

int32_t StringTerminatorSize(TABSStorageType type) { return IsWideStringStorage(type) ? 2 : 1; }

bool HasStringTerminator(TABSStorageType type, const uint8_t* value, int32_t size) {
  if (!IsWideStringStorage(type)) return size > 0 && std::memchr(value, 0, static_cast<size_t>(size)) != nullptr;
  for (int32_t i = 0; i + 1 < size; i += 2)
    if (value[i] == 0 && value[i + 1] == 0) return true;
  return false;
}

void BufferToStoredRecord(const TABSFieldDefs& fields, const uint8_t* buffer, uint8_t* stored) {
  std::memset(stored, 0, static_cast<size_t>(fields.StoredRecordSize()));
  std::memcpy(stored, buffer, static_cast<size_t>(fields.NullBitmapBytes()));
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& f = fields.Item(i);
    std::memcpy(stored + f.StoredOffset, buffer + f.BufferOffset, static_cast<size_t>(f.StoredSize));
  }
}

namespace {

// Wide text up to the first zero unit common to both, at most `bytes` bytes.
bool WideTextEqual(const uint8_t* a, const uint8_t* b, int32_t bytes) {
  for (int32_t i = 0; i + 1 < bytes; i += 2) {
    if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
    if (a[i] == 0 && a[i + 1] == 0) return true;
  }
  return true;
}

}  // namespace

bool RecordBuffersEqual(const TABSFieldDefs& fields, const uint8_t* a, const uint8_t* b) {
  if (std::memcmp(a, b, static_cast<size_t>(fields.NullBitmapBytes())) != 0) return false;
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& f = fields.Item(i);
    const uint8_t* x = a + f.BufferOffset;
    const uint8_t* y = b + f.BufferOffset;
    size_t n = static_cast<size_t>(f.StoredSize);
    // Text ends at its terminator; every other value is compared whole, since
    // a zero byte inside a number or a BLOB reference ends nothing.
    bool equal = IsAnsiStringStorage(f.StorageType)   ? std::strncmp(reinterpret_cast<const char*>(x),
                                                                         reinterpret_cast<const char*>(y), n) == 0
                 : IsWideStringStorage(f.StorageType) ? WideTextEqual(x, y, f.StoredSize)
                                                      : std::memcmp(x, y, n) == 0;
    if (!equal) return false;
  }
  return true;
}
