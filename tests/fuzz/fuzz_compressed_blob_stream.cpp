// Stored BLOB values come from database pages that may be damaged: opening,
// reading, cutting and appending to a compressed value over arbitrary bytes,
// and decompressing arbitrary bytes, must end in an answer or an engine
// error, never a crash, a leak or a hang.
//
// Input: 8 bytes of parameters, then the work stream's bytes.
//   0     compression code (low 2 bits, or the whole byte when bit 7 is set)
//   1     level
//   2-3   block size (0 leaves the default for the level, which is large)
//   4-5   block count
//   6     bit 0 tolerant, bit 1 new value, bits 2-7 start position
//   7     seed of the read positions
#include <cstddef>
#include <cstdint>
#include <random>

#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/memory_manager.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/pages/compression.h"
#include "engine/pages/stream.h"

namespace {

void DecompressRaw(uint8_t algorithm, const uint8_t* data, size_t size, int64_t expected) {
  TABSBuffer out;
  size_t outSize = 0;
  try {
    if (ABSDecompressBuffer(algorithm, data, size, out, outSize, expected) && outSize > out.size()) __builtin_trap();
  } catch (const EABSException&) {
  }
}

void ExerciseStream(const uint8_t* params, const uint8_t* data, size_t size) {
  TABSMemoryStream work;
  work.Write(data, static_cast<int64_t>(size));

  TABSCompressedBLOBParams p;
  p.compressionAlgorithm = (params[0] & 0x80) ? params[0] : (params[0] & 3);
  p.compressionMode = params[1];
  p.blockSize = LoadLE<uint16_t>(params + 2);
  p.blockCount = LoadLE<uint16_t>(params + 4);
  p.startPosition = params[6] >> 2;
  p.uncompressedSize = static_cast<int64_t>(size);
  bool tolerant = params[6] & 1;
  bool isNew = params[6] & 2;

  try {
    TABSCompressedBLOBStream stream(work, tolerant, isNew, p);
    std::mt19937 generator(params[7]);
    uint8_t buffer[4096];
    int64_t valueSize = stream.GetSize();
    // A bounded number of reads: a damaged header can claim any size.
    for (int i = 0; i < 32 && valueSize > 0; ++i) {
      try {
        stream.SetPosition(std::uniform_int_distribution<int64_t>(0, valueSize)(generator));
        stream.Read(buffer, std::uniform_int_distribution<int64_t>(1, sizeof buffer)(generator));
      } catch (const EABSException&) {
      }
    }
    try {
      stream.SetSize(valueSize / 2);
    } catch (const EABSException&) {
    }
    try {
      stream.Seek(0, TABSSeekOrigin::End);
      stream.Write(data, static_cast<int64_t>(size < 3000 ? size : 3000));
    } catch (const EABSException&) {
    }
  } catch (const EABSException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint8_t* params = data;
  data += 8;
  size -= 8;
  // Real callers always know the size to expect; it bounds the output.
  int64_t expected = 1 + (LoadLE<uint16_t>(params + 2) << 4);
  DecompressRaw(kCompressionZlib, data, size, expected);
  DecompressRaw(kCompressionBzip2, data, size, expected);
  int64_t held = TABSMemoryManager::Instance().Allocated();
  ExerciseStream(params, data, size);
  // Every engine buffer taken on the way, errors included, is given back
  // (the PPMd coder keeps its model between buffers, by design).
  bool keepsModel = (params[0] & 0x80) ? params[0] == kCompressionPpmd : (params[0] & 3) == kCompressionPpmd;
  if (!keepsModel && TABSMemoryManager::Instance().Allocated() != held) __builtin_trap();
  return 0;
}
