// Two checks on arbitrary bytes.
//
// Decompressing them as a PPMd buffer fails or yields exactly the expected
// number of bytes, and never crashes, overruns or hangs.  The first two input
// bytes choose the expected size (up to 64 KiB, which bounds the work); the
// rest is the buffer, whose parameter word is forced to variant G (the
// refusal of other variants is a unit test) with a memory field below 32 MiB,
// so that each run stays fast.
//
// Compressing them (at level 1 to 4, from the first byte) gives a buffer that
// decompresses back to them: whatever the symbols, the encoder's and the
// decoder's models stay in step, through every way the tree grows and every
// restart.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/memory_manager.h"
#include "engine/pages/ppmd.h"

namespace {

void DecompressArbitraryBytes(const uint8_t* data, size_t size) {
  const int64_t expected = data[0] | (data[1] << 8);
  std::vector<uint8_t> buffer(data + 2, data + size);
  if (buffer.size() >= 4) buffer[1] = static_cast<uint8_t>((buffer[1] & 0x01) | 0x60);  // bits 8-15 of the word
  TABSBuffer out;
  size_t outSize = 0;
  if (PpmdDecompressBuffer(buffer.data(), buffer.size(), out, outSize, expected) &&
      outSize != static_cast<size_t>(expected))
    __builtin_trap();
}

void RoundTrip(const uint8_t* data, size_t size) {
  const uint8_t level = static_cast<uint8_t>(1 + data[0] % 4);
  TABSBuffer packed, back;
  size_t packedSize = 0, backSize = 0;
  if (!PpmdCompressBuffer(level, data, size, packed, packedSize)) return;  // did not fit its buffer
  if (!PpmdDecompressBuffer(packed.data(), packedSize, back, backSize, static_cast<int64_t>(size)) ||
      backSize != size || std::memcmp(back.data(), data, size) != 0)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  DecompressArbitraryBytes(data, size);
  RoundTrip(data, size);
  return 0;
}
