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

void StoredRecordToBuffer(const TABSFieldDefs& fields, const uint8_t* stored, uint8_t* buffer) {
  // Every read of a record comes here: fields that lie alike in both forms
  // are copied as one run, and only the bytes no field covers are cleared.
  size_t bufferRun = 0, storedRun = 0, runLength = static_cast<size_t>(fields.NullBitmapBytes());
  auto flush = [&] {
    if (runLength > 0) std::memcpy(buffer + bufferRun, stored + storedRun, runLength);
  };
  size_t covered = runLength;  // bytes of the buffer written or about to be
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& f = fields.Item(i);
    const size_t at = static_cast<size_t>(f.BufferOffset), from = static_cast<size_t>(f.StoredOffset);
    const size_t size = static_cast<size_t>(f.StoredSize);
    if (at > covered) std::memset(buffer + covered, 0, at - covered);
    if (at == bufferRun + runLength && from == storedRun + runLength) {
      runLength += size;
    } else {
      flush();
      bufferRun = at;
      storedRun = from;
      runLength = size;
    }
    covered = std::max(covered, at + size);
    if (f.BufferSize > f.StoredSize) {
      // The rest of the field (a BLOB's handle) stays zero.
      flush();
      bufferRun += runLength;
      storedRun += runLength;
      runLength = 0;
      std::memset(buffer + at + size, 0, static_cast<size_t>(f.BufferSize - f.StoredSize));
      covered = std::max(covered, at + static_cast<size_t>(f.BufferSize));
    }
  }
  flush();
  const size_t total = static_cast<size_t>(fields.RecordBufferSize());
  if (total > covered) std::memset(buffer + covered, 0, total - covered);
  // Text ends at the latest in the field's last character: a damaged
  // record without its terminating zero must not lead a reader of the
  // buffer (which looks for the zero) past the field.  A sound record
  // holds zero there already.
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& f = fields.Item(i);
    if (IsStringStorage(f.StorageType) && f.StoredSize >= StringTerminatorSize(f.StorageType))
      std::memset(buffer + f.BufferOffset + f.StoredSize - StringTerminatorSize(f.StorageType), 0,
                  static_cast<size_t>(StringTerminatorSize(f.StorageType)));
  }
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
