#include "engine/core/bits_array.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/core/stream_io.h"
#include "engine/foundation/errors.h"
#include "engine/pages/stream.h"

namespace {

constexpr std::array<uint8_t, 256> MakeBitsPerByte() {
  std::array<uint8_t, 256> table{};
  for (int value = 0; value < 256; ++value)
    for (int bit = 0; bit < 8; ++bit) table[value] += (value >> bit) & 1;
  return table;
}

// Bytes are scanned eight at a time where whole words fit; words are read
// with memcpy so that the buffer needs no alignment.
inline uint64_t Word(const uint8_t* bytes) { return LoadLE<uint64_t>(bytes); }

}  // namespace

const std::array<uint8_t, 256> TABSBitsArray::kBitsPerByte = MakeBitsPerByte();

TABSBitsArray::TABSBitsArray(int32_t bitCount) { Resize(bitCount); }

void TABSBitsArray::Resize(int32_t bitCount) {
  bitCount = std::max(bitCount, 0);
  int32_t newBytes = ByteCountOf(bitCount);
  if (bitCount < bit_count_) {
    bit_count_ = bitCount;
    bytes_.Resize(static_cast<size_t>(newBytes));
    MaskTail();
    set_count_ = CountBytes(0, newBytes);
  } else if (bitCount > bit_count_) {
    // The bytes beyond the old size are already zero (new bits are clear).
    if (static_cast<size_t>(newBytes) > bytes_.size())
      bytes_.Resize(std::max(static_cast<size_t>(newBytes), 2 * bytes_.size()));
    bit_count_ = bitCount;
  }
}

void TABSBitsArray::MaskTail() {
  if (bit_count_ & 7) Data()[bit_count_ >> 3] &= static_cast<uint8_t>((1u << (bit_count_ & 7)) - 1);
}

void TABSBitsArray::SetBit(int32_t bit) {
  if (bit < 0 || bit >= bit_count_) RaiseABSError(10394, "Invalid bit no = %d, number of bits = %d", bit, bit_count_);
  uint8_t& byte = Data()[bit >> 3];
  uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
  if (!(byte & mask)) {
    byte |= mask;
    set_count_++;
  }
}

void TABSBitsArray::ClearBit(int32_t bit) {
  if (bit < 0 || bit >= bit_count_) RaiseABSError(10395, "Invalid bit no = %d, number of bits = %d", bit, bit_count_);
  uint8_t& byte = Data()[bit >> 3];
  uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
  if (byte & mask) {
    byte &= static_cast<uint8_t>(~mask);
    set_count_--;
  }
}

void TABSBitsArray::ClearAll() {
  if (bit_count_ > 0) std::memset(Data(), 0, static_cast<size_t>(ByteCount()));
  set_count_ = 0;
}

void TABSBitsArray::SetAll() {
  if (bit_count_ == 0) return;
  std::memset(Data(), 0xFF, static_cast<size_t>(ByteCount()));
  MaskTail();
  set_count_ = bit_count_;
}

int32_t TABSBitsArray::CountBytes(int32_t firstByte, int32_t lastByte) const {
  const uint8_t* bytes = Data();
  int32_t count = 0;
  int32_t i = firstByte;
  for (; i + 8 <= lastByte; i += 8) count += std::popcount(Word(bytes + i));
  for (; i < lastByte; ++i) count += kBitsPerByte[bytes[i]];
  return count;
}

int32_t TABSBitsArray::SelectSetBit(int32_t k) const {
  if (k < 0 || k >= set_count_) return -1;
  if (set_count_ == bit_count_) return k;
  const uint8_t* bytes = Data();
  int32_t byteCount = ByteCount();
  int32_t i = 0;
  int32_t before = 0;  // set bits in bytes before i
  for (; i + 8 <= byteCount; i += 8) {
    int32_t inWord = std::popcount(Word(bytes + i));
    if (before + inWord > k) break;
    before += inWord;
  }
  for (; i < byteCount; ++i) {
    int32_t inByte = kBitsPerByte[bytes[i]];
    if (before + inByte > k) break;
    before += inByte;
  }
  // The k-th set bit lies in byte i.
  for (int32_t bit = 0; bit < 8; ++bit) {
    if ((bytes[i] >> bit) & 1) {
      if (before == k) return i * 8 + bit;
      before++;
    }
  }
  return -1;  // not reached: the set count says the bit exists
}

int32_t TABSBitsArray::RankOfBit(int32_t bit) const {
  if (bit <= 0) return 0;
  if (bit >= bit_count_) return set_count_;
  int32_t fullBytes = bit >> 3;
  int32_t rank = CountBytes(0, fullBytes);
  if (bit & 7) rank += kBitsPerByte[Data()[fullBytes] & ((1u << (bit & 7)) - 1)];
  return rank;
}

int32_t TABSBitsArray::NextSetBit(int32_t from) const {
  from = std::max(from, 0);
  if (from >= bit_count_) return -1;
  const uint8_t* bytes = Data();
  int32_t byteCount = ByteCount();
  int32_t i = from >> 3;
  uint8_t first = static_cast<uint8_t>(bytes[i] & (0xFFu << (from & 7)));
  if (first) return i * 8 + std::countr_zero(first);
  for (++i; i + 8 <= byteCount; i += 8)
    if (uint64_t w = Word(bytes + i)) return i * 8 + std::countr_zero(w);
  for (; i < byteCount; ++i)
    if (bytes[i]) return i * 8 + std::countr_zero(bytes[i]);
  return -1;
}

int32_t TABSBitsArray::NextClearBit(int32_t from) const {
  from = std::max(from, 0);
  if (from >= bit_count_) return -1;
  const uint8_t* bytes = Data();
  int32_t byteCount = ByteCount();
  int32_t i = from >> 3;
  int32_t found = -1;
  uint8_t first = static_cast<uint8_t>(~bytes[i] & (0xFFu << (from & 7)));
  if (first) {
    found = i * 8 + std::countr_zero(first);
  } else {
    for (++i; found < 0 && i + 8 <= byteCount; i += 8)
      if (uint64_t w = ~Word(bytes + i)) found = i * 8 + std::countr_zero(w);
    for (; found < 0 && i < byteCount; ++i)
      if (uint8_t b = static_cast<uint8_t>(~bytes[i])) found = i * 8 + std::countr_zero(b);
  }
  // The clear tail of the last byte lies beyond the array.
  return found < bit_count_ ? found : -1;
}

int32_t TABSBitsArray::PriorSetBit(int32_t from) const {
  from = std::min(from, bit_count_ - 1);
  if (from < 0) return -1;
  const uint8_t* bytes = Data();
  int32_t i = from >> 3;
  uint8_t first = static_cast<uint8_t>(bytes[i] & (0xFFu >> (7 - (from & 7))));
  if (first) return i * 8 + 7 - std::countl_zero(first);
  for (--i; i >= 7; i -= 8)
    if (uint64_t w = Word(bytes + i - 7)) return (i - 7) * 8 + 63 - std::countl_zero(w);
  for (; i >= 0; --i)
    if (bytes[i]) return i * 8 + 7 - std::countl_zero(bytes[i]);
  return -1;
}

int32_t TABSBitsArray::PriorClearBit(int32_t from) const {
  from = std::min(from, bit_count_ - 1);
  if (from < 0) return -1;
  const uint8_t* bytes = Data();
  int32_t i = from >> 3;
  uint8_t first = static_cast<uint8_t>(~bytes[i] & (0xFFu >> (7 - (from & 7))));
  if (first) return i * 8 + 7 - std::countl_zero(first);
  for (--i; i >= 7; i -= 8)
    if (uint64_t w = ~Word(bytes + i - 7)) return (i - 7) * 8 + 63 - std::countl_zero(w);
  for (; i >= 0; --i)
    if (uint8_t b = static_cast<uint8_t>(~bytes[i])) return i * 8 + 7 - std::countl_zero(b);
  return -1;
}

void TABSBitsArray::SaveToStream(TABSStream& stream) const {
  WriteItem<int32_t>(stream, bit_count_, 10401);
  WriteItem<int32_t>(stream, set_count_, 10401);
  WriteExact(stream, Data(), ByteCount(), 10401);
}

void TABSBitsArray::LoadFromStream(TABSStream& stream) {
  int64_t position = stream.GetPosition();
  int32_t bitCount = ReadItem<int32_t>(stream, 10398);
  ReadItem<int32_t>(stream, 10398);  // the set count: recounted from the bytes below
  if (bitCount < 0) RaiseReadError(stream, position, 8, 8, 10398);
  // Read into a fresh array so that a short stream leaves this one as it was.
  TABSBitsArray loaded(bitCount);
  ReadExact(stream, loaded.Data(), loaded.ByteCount(), 10400);
  if (bitCount > 0) {
    loaded.MaskTail();
    loaded.set_count_ = loaded.CountBytes(0, loaded.ByteCount());
  }
  *this = std::move(loaded);
}
