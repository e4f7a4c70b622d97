// Decompressing arbitrary bytes as a PPMd buffer fails or yields some bytes,
// never crashes, overruns or hangs.  The first two input bytes choose the
// expected size (up to 64 KiB, which bounds the work); the rest is the
// buffer, whose parameter word is forced to variant G (the refusal of other
// variants is a unit test) with a memory field below 32 MiB, so that each run
// stays fast.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/memory_manager.h"
#include "engine/pages/ppmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int64_t expected = data[0] | (data[1] << 8);
  std::vector<uint8_t> buffer(data + 2, data + size);
  if (buffer.size() >= 4) buffer[1] = static_cast<uint8_t>((buffer[1] & 0x01) | 0x60);  // bits 8-15 of the word
  TABSBuffer out;
  size_t outSize = 0;
  if (PpmdDecompressBuffer(buffer.data(), buffer.size(), out, outSize, expected) &&
      outSize != static_cast<size_t>(expected))
    __builtin_trap();
  return 0;
}
