// Compression of whole buffers by the engine's compression codes:
//   0 none, 1 zlib (deflate in the zlib format), 2 bzip2, 3 PPMd variant G.
// The level byte selects the strength: for zlib the zlib level (0 to 9), for
// bzip2 the block size in units of 100000 bytes (1 to 9, work factor 0), for
// PPMd a row of order and model memory (ppmd.h).
//
// Both routines answer false on any failure (an unknown code, a level the
// algorithm refuses, damaged or truncated input, an empty result), so that
// each caller raises the engine error of its own place.  Code 0 is refused
// too: data stored plain never passes through here, and a routine that
// answered "compressed" with a copy would hide a caller's wrong code.  Only
// the engine memory manager's own errors (no memory, the limit) escape as
// exceptions.
//
// Output buffers follow fixed sizing rules, so that what a compression costs
// in engine memory does not depend on the library's estimates:
//   - zlib and bzip2 compression start at n + n/10 + 267 rounded down to a
//     multiple of 256 and grow by 256 bytes whenever the output fills;
//   - zlib decompression starts at the expected size when it is 1 to 10000,
//     bzip2 decompression at the expected size when it is not 0; otherwise
//     both start at n rounded up to a multiple of 256 and grow by that
//     rounded n whenever the output fills.
// With an expected size above 0 the output may not exceed it: decompression
// stops and fails as soon as it does, so that damaged input cannot make a
// small block expand without bound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/memory_manager.h"

enum : uint8_t {
  kCompressionNone = 0,
  kCompressionZlib = 1,
  kCompressionBzip2 = 2,
  kCompressionPpmd = 3,
};

// Compresses `inSize` bytes; `out` receives a buffer holding `outSize` bytes
// of compressed data (the buffer may be larger).
bool ABSCompressBuffer(uint8_t algorithm, uint8_t level, const void* in, size_t inSize, TABSBuffer& out,
                       size_t& outSize);

// Decompresses `inSize` bytes; `expectedSize` is the uncompressed size when
// known (0 or less when not).  Bytes after the end of the compressed stream
// are ignored.
bool ABSDecompressBuffer(uint8_t algorithm, const void* in, size_t inSize, TABSBuffer& out, size_t& outSize,
                         int64_t expectedSize);
