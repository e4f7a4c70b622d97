// The layout of a record.
//
// A record of a table with n fields is a null bitmap of ceil(n / 8) bytes
// followed by the fields in definition order, packed.  Field i owns bit
// (i mod 8) of bitmap byte (i div 8), least significant bit first; a set
// bit means NULL.  A record buffer gives each field its BufferSize; a stored
// record (in a record page) its StoredSize, which differs only for BLOB
// fields (6 stored bytes of their 10-byte reference).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_types.h"

class TABSFieldDefs;

inline constexpr int32_t NullBitmapSize(int32_t fieldCount) { return (fieldCount + 7) / 8; }

inline bool IsNullBit(const uint8_t* bitmap, int32_t i) { return (bitmap[i >> 3] >> (i & 7)) & 1; }
inline void SetNullBit(uint8_t* bitmap, int32_t i) { bitmap[i >> 3] |= static_cast<uint8_t>(1u << (i & 7)); }
inline void ClearNullBit(uint8_t* bitmap, int32_t i) { bitmap[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7))); }
inline void SetNullBit(uint8_t* bitmap, int32_t i, bool isNull) {
  isNull ? SetNullBit(bitmap, i) : ClearNullBit(bitmap, i);
}

// How a stored record of one layout becomes a record buffer, worked out
// once per layout (every record read goes through it): the byte runs that
// lie alike in both forms, copied as one memcpy each, the bytes no stored
// byte fills (BLOB handles' tails), and the last character of each text
// field, which is cleared.
struct TABSRecordConversion {
  struct TRun {
    uint32_t BufferOffset = 0;
    uint32_t StoredOffset = 0;
    uint32_t Size = 0;
  };
  struct TBytes {
    uint32_t Offset = 0;
    uint32_t Size = 0;
  };
  std::vector<TRun> Copies;
  std::vector<TBytes> Clears;
  std::vector<TBytes> Terminators;
  // The layout it was worked out for.
  int32_t FieldCount = -1;
  int32_t BufferSize = 0;
  int32_t StoredSize = 0;

  bool Fits(int32_t fieldCount, int32_t bufferSize, int32_t storedSize) const {
    return FieldCount == fieldCount && BufferSize == bufferSize && StoredSize == storedSize;
  }
  void Apply(const uint8_t* stored, uint8_t* buffer) const;
};
TABSRecordConversion MakeRecordConversion(const TABSFieldDefs& fields);

// A prefix followed by the text of a new GUID, for names of temporary
// objects such as temporary indexes.
std::string MakeUniqueName(std::string_view prefix);

// Record operations over the layout of a field list (offsets as computed by
// TABSFieldDefs::RecalculateOffsets).  Buffers are of the list's
// RecordBufferSize, stored records of its StoredRecordSize.

// A new blank record: every field NULL, every data byte zero.
void InitBlankRecord(const TABSFieldDefs& fields, uint8_t* buffer);
// Stored record to record buffer and back; the destination is zero-filled
// first, then the bitmap and each field's stored bytes are copied.  Into a
// buffer, the last character of every text field is zero, so that a stored
// text without its terminator (damage) still ends inside its field.
void StoredRecordToBuffer(const TABSFieldDefs& fields, const uint8_t* stored, uint8_t* buffer);
// Text fields end with a zero character: 1 byte for ANSI text, 2 for wide.
int32_t StringTerminatorSize(TABSStorageType type);
// Whether the `size` bytes of a text value of `type` hold its terminator.
bool HasStringTerminator(TABSStorageType type, const uint8_t* value, int32_t size);
void BufferToStoredRecord(const TABSFieldDefs& fields, const uint8_t* buffer, uint8_t* stored);
// Whether two record buffers hold the same record: equal bitmaps, then for
// each field its first StoredSize bytes compared as zero-terminated byte
// strings of at most that length.
bool RecordBuffersEqual(const TABSFieldDefs& fields, const uint8_t* a, const uint8_t* b);
