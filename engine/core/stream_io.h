// Reading and writing the items of stored definitions.
//
// Each item of a definition's byte form is read or written with a native
// error code of its own: a read or write that moves fewer bytes than asked
// raises the stream error under that code, so a damaged or truncated
// definition stream names the item where it ended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/byte_order.h"
#include "engine/pages/stream.h"

// Exactly `count` bytes, else "Cannot read from stream. Position = %d,
// Stream size = %d, Block size = %d, Bytes Read = %d" under `code`.
void ReadExact(TABSStream& stream, void* buffer, int64_t count, int32_t code);
// The read error itself, for callers that check a count before reading.
[[noreturn]] void RaiseReadError(TABSStream& stream, int64_t position, int64_t count, int64_t got, int32_t code);

// Exactly `count` bytes, else the write twin of that error under `code`.
void WriteExact(TABSStream& stream, const void* buffer, int64_t count, int32_t code);

template <typename T>
T ReadItem(TABSStream& stream, int32_t code) {
  uint8_t bytes[sizeof(T)];
  ReadExact(stream, bytes, sizeof bytes, code);
  return LoadLE<T>(bytes);
}

template <typename T>
void WriteItem(TABSStream& stream, T value, int32_t code) {
  uint8_t bytes[sizeof(T)];
  StoreLE<T>(bytes, value);
  WriteExact(stream, bytes, sizeof bytes, code);
}

// Booleans are one byte: any non-zero value reads as true, true is written as 255.
inline bool ReadBool(TABSStream& stream, int32_t code) { return ReadItem<uint8_t>(stream, code) != 0; }
inline void WriteBool(TABSStream& stream, bool value, int32_t code) {
  WriteItem<uint8_t>(stream, value ? 255 : 0, code);
}

// A short string: one length byte, then the characters (no terminator).
std::string ReadShortString(TABSStream& stream, int32_t lengthCode, int32_t charsCode);
void WriteShortString(TABSStream& stream, std::string_view text, int32_t lengthCode, int32_t charsCode);
