#include "engine/pages/compression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/pages/ppmd.h"

namespace {

size_t RoundUp256(size_t n) { return (n + 255) & ~size_t{255}; }

// The starting size of a zlib or bzip2 compression buffer.
size_t CompressionCapacity(size_t n) { return (n + n / 10 + 267) & ~size_t{255}; }

// Moves `buffer` into a block of `capacity` bytes keeping its first `keep`
// bytes.  The added bytes are about to be overwritten by the codec, so they
// are not cleared.
void Grow(TABSBuffer& buffer, size_t capacity, size_t keep) {
  TABSBuffer bigger(capacity, false);
  if (keep > 0) std::memcpy(bigger.data(), buffer.data(), keep);
  buffer = std::move(bigger);
}

// The first size of a decompression buffer: the size the stream says it
// holds, when it says one no larger than `largestTrusted` (0: any), so that
// a sound block is decompressed in one call into a buffer of the right size;
// otherwise twice the input (the buffer then doubles as it fills).
size_t FirstOutputSize(size_t inSize, int64_t expectedSize, uint64_t largestTrusted) {
  if (expectedSize > 0 && (largestTrusted == 0 || static_cast<uint64_t>(expectedSize) <= largestTrusted))
    return static_cast<size_t>(expectedSize);
  return std::max<size_t>(RoundUp256(2 * inSize), 256);
}

// The next size of a decompression buffer that filled up: twice as large, so
// that a block of any ratio costs a number of copies logarithmic in its size.
size_t GrownOutputSize(size_t capacity) { return capacity * 2; }

// deflate cannot compress beyond about 1032 to 1: a stream claiming more
// than that of its input is damaged, and the claim is not taken as a size.
constexpr uint64_t kDeflateLargestRatio = 1032;
uint64_t LargestInflatedSize(size_t inSize) { return static_cast<uint64_t>(inSize) * kDeflateLargestRatio + 1024; }

// True when decompressed output has passed what the caller expects.
bool PastExpected(uint64_t produced, int64_t expectedSize) {
  return expectedSize > 0 && produced > static_cast<uint64_t>(expectedSize);
}

class TZlibDeflate {
 public:
  z_stream z{};
  bool ready = false;
  int level = -1;
  ~TZlibDeflate() {
    if (ready) deflateEnd(&z);
  }
  // Ready for a new stream at `level`.  A compressor of the same level is
  // reset rather than made again: setting one up costs more than a small
  // block's compression, and the output is the same.
  bool Start(int wanted) {
    if (ready && level == wanted) return deflateReset(&z) == Z_OK;
    if (ready) deflateEnd(&z);
    z = z_stream{};
    ready = deflateInit(&z, wanted) == Z_OK;
    level = ready ? wanted : -1;
    return ready;
  }
};

class TZlibInflate {
 public:
  z_stream z{};
  bool ready = false;
  ~TZlibInflate() {
    if (ready) inflateEnd(&z);
  }
  // Ready for a new stream; kept between buffers like the compressor.
  bool Start() {
    if (ready && inflateReset(&z) == Z_OK) return true;
    if (ready) inflateEnd(&z);
    z = z_stream{};
    ready = inflateInit(&z) == Z_OK;
    return ready;
  }
};

class TBzip2Compress {
 public:
  bz_stream s{};
  bool ready = false;
  ~TBzip2Compress() {
    if (ready) BZ2_bzCompressEnd(&s);
  }
};

class TBzip2Decompress {
 public:
  bz_stream s{};
  bool ready = false;
  ~TBzip2Decompress() {
    if (ready) BZ2_bzDecompressEnd(&s);
  }
};

// One-shot deflate in the zlib format: all input and Z_FINISH at once.
bool ZlibCompress(uint8_t level, const void* in, size_t inSize, TABSBuffer& out, size_t& outSize) {
  // One compressor per thread, kept between buffers.
  thread_local TZlibDeflate d;
  if (!d.Start(level)) return false;
  size_t capacity = CompressionCapacity(inSize);
  out = TABSBuffer(capacity, false);
  d.z.next_in = static_cast<Bytef*>(const_cast<void*>(in));
  d.z.avail_in = static_cast<uInt>(inSize);
  for (;;) {
    d.z.next_out = out.data() + d.z.total_out;
    d.z.avail_out = static_cast<uInt>(capacity - d.z.total_out);
    int rc = deflate(&d.z, Z_FINISH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    if (d.z.avail_out != 0) return false;  // no progress with room left: cannot happen with sound input
    Grow(out, capacity + 256, d.z.total_out);
    capacity += 256;
  }
  outSize = d.z.total_out;
  return outSize > 0;
}

bool ZlibDecompress(const void* in, size_t inSize, TABSBuffer& out, size_t& outSize, int64_t expectedSize) {
  thread_local TZlibInflate d;
  if (!d.Start()) return false;
  size_t capacity = FirstOutputSize(inSize, expectedSize, LargestInflatedSize(inSize));
  out = TABSBuffer(capacity, false);
  d.z.next_in = static_cast<Bytef*>(const_cast<void*>(in));
  d.z.avail_in = static_cast<uInt>(inSize);
  for (;;) {
    d.z.next_out = out.data() + d.z.total_out;
    d.z.avail_out = static_cast<uInt>(std::min<size_t>(capacity - d.z.total_out, UINT_MAX));
    // Z_FINISH: the whole input is here, so a stream that completes in the
    // room given needs no sliding window (no allocation, no copy).
    int rc = inflate(&d.z, Z_FINISH);
    if (PastExpected(d.z.total_out, expectedSize)) return false;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;  // damaged data
    if (d.z.avail_out != 0) return false;               // input ended before the stream did
    const size_t grown = GrownOutputSize(capacity);
    Grow(out, grown, d.z.total_out);
    capacity = grown;
  }
  outSize = d.z.total_out;
  return true;
}

bool Bzip2Compress(uint8_t level, const void* in, size_t inSize, TABSBuffer& out, size_t& outSize) {
  TBzip2Compress c;
  if (BZ2_bzCompressInit(&c.s, level, 0, 0) != BZ_OK) return false;
  c.ready = true;
  size_t capacity = CompressionCapacity(inSize);
  out = TABSBuffer(capacity, false);
  c.s.next_in = static_cast<char*>(const_cast<void*>(in));
  c.s.avail_in = static_cast<unsigned>(inSize);
  size_t produced = 0;
  for (;;) {
    c.s.next_out = reinterpret_cast<char*>(out.data()) + produced;
    c.s.avail_out = static_cast<unsigned>(capacity - produced);
    int rc = BZ2_bzCompress(&c.s, BZ_FINISH);
    produced = capacity - c.s.avail_out;
    if (rc == BZ_STREAM_END) break;
    if (rc != BZ_FINISH_OK) return false;
    if (c.s.avail_out != 0) continue;
    Grow(out, capacity + 256, produced);
    capacity += 256;
  }
  outSize = produced;
  return outSize > 0;
}

bool Bzip2Decompress(const void* in, size_t inSize, TABSBuffer& out, size_t& outSize, int64_t expectedSize) {
  TBzip2Decompress d;
  if (BZ2_bzDecompressInit(&d.s, 0, 0) != BZ_OK) return false;
  d.ready = true;
  size_t capacity = FirstOutputSize(inSize, expectedSize, 0);
  out = TABSBuffer(capacity, false);
  d.s.next_in = static_cast<char*>(const_cast<void*>(in));
  d.s.avail_in = static_cast<unsigned>(inSize);
  size_t produced = 0;
  for (;;) {
    d.s.next_out = reinterpret_cast<char*>(out.data()) + produced;
    const size_t room = std::min<size_t>(capacity - produced, UINT_MAX);
    d.s.avail_out = static_cast<unsigned>(room);
    int rc = BZ2_bzDecompress(&d.s);
    produced += room - d.s.avail_out;
    if (PastExpected(produced, expectedSize)) return false;
    if (rc == BZ_STREAM_END) break;
    if (rc != BZ_OK) return false;           // damaged data
    if (d.s.avail_out != 0) return false;    // input ended before the stream did
    const size_t grown = GrownOutputSize(capacity);
    Grow(out, grown, produced);
    capacity = grown;
  }
  outSize = produced;
  return true;
}

// zlib and bzip2 count their input in 32 bits; so does the engine's block
// format.  Larger buffers are refused rather than cut.
bool FitsCodec(size_t n) { return n <= UINT_MAX; }

}  // namespace

bool ABSCompressBuffer(uint8_t algorithm, uint8_t level, const void* in, size_t inSize, TABSBuffer& out,
                       size_t& outSize) {
  outSize = 0;
  switch (algorithm) {
    case kCompressionZlib:
      return FitsCodec(inSize) && ZlibCompress(level, in, inSize, out, outSize);
    case kCompressionBzip2:
      return FitsCodec(inSize) && Bzip2Compress(level, in, inSize, out, outSize);
    case kCompressionPpmd:
      return PpmdCompressBuffer(level, in, inSize, out, outSize) && outSize > 0;
    default:
      return false;
  }
}

bool ABSDecompressBuffer(uint8_t algorithm, const void* in, size_t inSize, TABSBuffer& out, size_t& outSize,
                         int64_t expectedSize) {
  outSize = 0;
  bool ok = false;
  switch (algorithm) {
    case kCompressionZlib:
      ok = FitsCodec(inSize) && ZlibDecompress(in, inSize, out, outSize, expectedSize);
      break;
    case kCompressionBzip2:
      ok = FitsCodec(inSize) && Bzip2Decompress(in, inSize, out, outSize, expectedSize);
      break;
    case kCompressionPpmd:
      ok = PpmdDecompressBuffer(in, inSize, out, outSize, expectedSize) && !PastExpected(outSize, expectedSize);
      break;
    default:
      break;
  }
  if (!ok) outSize = 0;
  return ok;
}
