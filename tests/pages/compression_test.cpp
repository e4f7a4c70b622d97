/*
 * Checks ABSCompressBuffer and ABSDecompressBuffer, which pick a codec by numeric code: 1 gives
 * zlib data, 2 gives bzip2 data and 3 is handed to the PPMd coder. Most tests compress sample text
 * through the Compress helper, decompress the result and compare the bytes, while others compare
 * it with what zlib, bzip2 or the PPMd coder produces when called directly. Refused and damaged
 * input, the capacity of the output buffer and the memory manager's accounting have tests of their
 * own. Throughout, an expected size of 0 means that the caller does not know the decompressed
 * size.
 */
#include "engine/pages/compression.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "engine/pages/ppmd.h"
#include "sample_text.h"

namespace {

// Holds any code and level pair, valid or not: the round trip suite and the table of refused
// settings both use it. It stays an aggregate so that entries can be written as {1, 6}.
struct TCodecCase {
  uint8_t algorithm;
  uint8_t level;
};

// Copies only the first size bytes, because a buffer's capacity is often larger than the result in
// it. The caller must pass a size no greater than the buffer's own.
std::vector<uint8_t> Bytes(const TABSBuffer& buffer, size_t size) {
  return std::vector<uint8_t>(buffer.data(), buffer.data() + size);
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so cannot be used in a
// function that returns a vector. After a failed compression the calling test therefore carries on
// with whatever outSize says.
std::vector<uint8_t> Compress(uint8_t algorithm, uint8_t level, const std::vector<uint8_t>& in) {
  TABSBuffer out;
  size_t outSize = 0;
  EXPECT_TRUE(ABSCompressBuffer(algorithm, level, in.data(), in.size(), out, outSize));
  return Bytes(out, outSize);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// TCodecCase. The int casts matter because a uint8_t would be streamed as a character.
void PrintTo(const TCodecCase& c, std::ostream* os) { *os << "code " << int(c.algorithm) << " level " << int(c.level); }

class CompressionRoundTrip : public ::testing::TestWithParam<TCodecCase> {};

TEST_P(CompressionRoundTrip, RestoresEveryByteWithAndWithoutTheExpectedSize) {
  const TCodecCase c = GetParam();
  for (size_t size : {size_t{0}, size_t{1}, size_t{1000}, size_t{300000}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> original = SampleText(size);
    std::vector<uint8_t> packed = Compress(c.algorithm, c.level, original);
    // Holds even for size 0, since both formats write a header and trailer around empty content.
    ASSERT_FALSE(packed.empty());
    // The first pass gives the true size and the second withholds it, so both ways of sizing the
    // output are exercised. For the empty input the two passes are the same.
    for (int64_t expected : {static_cast<int64_t>(size), int64_t{0}}) {
      TABSBuffer out;
      size_t outSize = 0;
      ASSERT_TRUE(ABSDecompressBuffer(c.algorithm, packed.data(), packed.size(), out, outSize, expected));
      EXPECT_EQ(Bytes(out, outSize), original);
    }
  }
}

// Data without redundancy comes out slightly larger than it went in, so this depends on the spare
// room in the compression buffer. By the formula checked in FollowTheSizingRules, 70000 bytes get
// 77012 rounded up to 77056.
TEST_P(CompressionRoundTrip, IncompressibleBytesStillRoundTrip) {
  const TCodecCase c = GetParam();
  std::vector<uint8_t> original = RandomBytes(70000);
  std::vector<uint8_t> packed = Compress(c.algorithm, c.level, original);
  TABSBuffer out;
  size_t outSize = 0;
  ASSERT_TRUE(ABSDecompressBuffer(c.algorithm, packed.data(), packed.size(), out, outSize, 70000));
  EXPECT_EQ(Bytes(out, outSize), original);
}

// Level 0 is listed for code 1 only, as bzip2 block sizes run from 1 to 9. Code 3 is left out
// because its coder may decline, which these tests would count as a failure.
INSTANTIATE_TEST_SUITE_P(ZlibAndBzip2, CompressionRoundTrip,
                         ::testing::Values(TCodecCase{1, 0}, TCodecCase{1, 1}, TCodecCase{1, 6}, TCodecCase{1, 9},
                                           TCodecCase{2, 1}, TCodecCase{2, 5}, TCodecCase{2, 9}));

// What is stored must be readable by the standard libraries alone, and be
// exactly what they produce with the same settings.
TEST(CompressionFormat, ZlibIsOneShotDeflateInTheZlibFormatAtTheLevel) {
  std::vector<uint8_t> original = SampleText(200000);
  for (int level : {1, 6, 9}) {
    std::vector<uint8_t> packed = Compress(1, static_cast<uint8_t>(level), original);
    std::vector<uint8_t> reference(compressBound(original.size()));
    // Goes in as the capacity and comes back as the length written, hence the resize before
    // comparing.
    uLongf referenceSize = reference.size();
    ASSERT_EQ(compress2(reference.data(), &referenceSize, original.data(), original.size(), level), Z_OK);
    reference.resize(referenceSize);
    EXPECT_EQ(packed, reference) << "level " << level;

    std::vector<uint8_t> restored(original.size());
    uLongf restoredSize = restored.size();
    ASSERT_EQ(uncompress(restored.data(), &restoredSize, packed.data(), packed.size()), Z_OK);
    EXPECT_EQ(restored, original);
  }
}

TEST(CompressionFormat, Bzip2UsesTheLevelAsBlockSizeWithVerbosityAndWorkFactorZero) {
  std::vector<uint8_t> original = SampleText(250000);
  for (int level : {1, 9}) {
    std::vector<uint8_t> packed = Compress(2, static_cast<uint8_t>(level), original);
    // The bound bzip2 documents for its worst case: the input plus one percent plus 600 bytes,
    // here 253100.
    std::vector<char> reference(original.size() + original.size() / 100 + 600);
    unsigned referenceSize = static_cast<unsigned>(reference.size());
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(reference.data(), &referenceSize,
                                       reinterpret_cast<char*>(original.data()),
                                       static_cast<unsigned>(original.size()), level, 0, 0),
              BZ_OK);
    EXPECT_EQ(packed, std::vector<uint8_t>(reference.begin(), reference.begin() + referenceSize)) << "level " << level;
    EXPECT_EQ(packed[3], '0' + level);  // "BZh" and the block size digit

    std::vector<char> restored(original.size());
    unsigned restoredSize = static_cast<unsigned>(restored.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(restored.data(), &restoredSize, reinterpret_cast<char*>(packed.data()),
                                         static_cast<unsigned>(packed.size()), 0, 0),
              BZ_OK);
    EXPECT_EQ(std::vector<uint8_t>(restored.begin(), restored.end()), original);
  }
}

// Every refusal answers false (and an empty result), never a copy of the
// input: the caller raises its own error.
TEST(CompressionFailures, UnknownCodesAndLevelsAreRefused) {
  std::vector<uint8_t> original = SampleText(5000);
  // Covers unknown codes first, then levels just outside and far outside the range. {2, 0} is
  // refused although {1, 0} is valid.
  const TCodecCase refused[] = {{0, 0}, {0, 6}, {4, 1}, {255, 1}, {1, 10}, {1, 255}, {2, 0}, {2, 10}};
  for (const TCodecCase& c : refused) {
    TABSBuffer out;
    // Starts at a nonzero value so that the check for 0 proves the call wrote it.
    size_t outSize = 99;
    EXPECT_FALSE(ABSCompressBuffer(c.algorithm, c.level, original.data(), original.size(), out, outSize))
        << int(c.algorithm) << "/" << int(c.level);
    EXPECT_EQ(outSize, 0u);
  }
  std::vector<uint8_t> packed = Compress(1, 6, original);
  for (uint8_t algorithm : {0, 4, 255}) {
    TABSBuffer out;
    size_t outSize = 99;
    EXPECT_FALSE(ABSDecompressBuffer(algorithm, packed.data(), packed.size(), out, outSize, 5000));
    EXPECT_EQ(outSize, 0u);
  }
}

TEST(CompressionFailures, DamagedTruncatedAndOverlongInputFails) {
  std::vector<uint8_t> original = SampleText(50000);
  for (uint8_t algorithm : {1, 2}) {
    SCOPED_TRACE(int(algorithm));
    std::vector<uint8_t> packed = Compress(algorithm, 6, original);
    // Shared by all the calls below, so the later successes also show that a failed call leaves
    // the buffer usable.
    TABSBuffer out;
    size_t outSize = 0;

    std::vector<uint8_t> truncated(packed.begin(), packed.begin() + packed.size() / 2);
    EXPECT_FALSE(ABSDecompressBuffer(algorithm, truncated.data(), truncated.size(), out, outSize, 50000));
    EXPECT_FALSE(ABSDecompressBuffer(algorithm, truncated.data(), truncated.size(), out, outSize, 0));

    // As long as the real stream, so only the content can be the reason for the refusal.
    std::vector<uint8_t> garbage = RandomBytes(packed.size());
    EXPECT_FALSE(ABSDecompressBuffer(algorithm, garbage.data(), garbage.size(), out, outSize, 50000));
    EXPECT_FALSE(ABSDecompressBuffer(algorithm, nullptr, 0, out, outSize, 50000));

    // More output than expected is damage: it stops there instead of
    // expanding on.  Less is answered, for the caller's size check.
    EXPECT_FALSE(ABSDecompressBuffer(algorithm, packed.data(), packed.size(), out, outSize, 49999));
    EXPECT_FALSE(ABSDecompressBuffer(algorithm, packed.data(), packed.size(), out, outSize, 100));
    ASSERT_TRUE(ABSDecompressBuffer(algorithm, packed.data(), packed.size(), out, outSize, 60000));
    EXPECT_EQ(outSize, 50000u);

    // Bytes after the end of the compressed stream are not part of it.
    std::vector<uint8_t> padded = packed;
    padded.insert(padded.end(), 100, 0xEE);
    ASSERT_TRUE(ABSDecompressBuffer(algorithm, padded.data(), padded.size(), out, outSize, 50000));
    EXPECT_EQ(Bytes(out, outSize), original);
  }
}

TEST(CompressionBuffers, FollowTheSizingRules) {
  std::vector<uint8_t> text = SampleText(100000);
  for (uint8_t algorithm : {1, 2}) {
    SCOPED_TRACE(int(algorithm));
    TABSBuffer out;
    size_t outSize = 0;
    ASSERT_TRUE(ABSCompressBuffer(algorithm, 6, text.data(), text.size(), out, outSize));
    // Input plus a tenth plus 12, rounded up to a multiple of 256: 110012 becomes 110080. The 267
    // is 12 plus the 255 used for rounding.
    EXPECT_EQ(out.size(), (100000u + 10000u + 267u) & ~size_t{255});
    std::vector<uint8_t> packed = Bytes(out, outSize);
    // Twice the input, rounded up the same way: 1000 packed bytes would give 2048.
    const size_t first = (2 * packed.size() + 255) & ~size_t{255};

    // Without a size the buffer starts at twice the input and doubles.
    TABSBuffer restored;
    size_t restoredSize = 0;
    ASSERT_TRUE(ABSDecompressBuffer(algorithm, packed.data(), packed.size(), restored, restoredSize, 0));
    EXPECT_EQ(restoredSize, 100000u);
    EXPECT_EQ(restored.size() % first, 0u);
    const size_t doublings = restored.size() / first;
    // A power of two shares no bits with the number below it: 8 & 7 is 0, but 6 & 5 is 4. This
    // shows that the buffer grew only by doubling.
    EXPECT_EQ(doublings & (doublings - 1), 0u) << restored.size();
    EXPECT_LT(restored.size(), 2 * 100000u);

    // The size the stream says is the buffer's size at once.
    ASSERT_TRUE(ABSDecompressBuffer(algorithm, packed.data(), packed.size(), restored, restoredSize, 100000));
    // Exactly the given size, without rounding to 256, even though the reused buffer was larger
    // after the previous call.
    EXPECT_EQ(restored.size(), 100000u);
  }
  // More than deflate can make of the input is no size to trust: the
  // buffer grows from twice the input instead of taking it.
  std::vector<uint8_t> small = SampleText(8000);
  std::vector<uint8_t> packed = Compress(1, 6, small);
  TABSBuffer restored;
  size_t restoredSize = 0;
  ASSERT_TRUE(ABSDecompressBuffer(1, packed.data(), packed.size(), restored, restoredSize, 8000));
  EXPECT_EQ(restored.size(), 8000u);
  // Deflate expands to little more than 1030 times its input, so a factor of 2000 cannot be true.
  const int64_t beyondDeflate = static_cast<int64_t>(packed.size()) * 2000;
  ASSERT_TRUE(ABSDecompressBuffer(1, packed.data(), packed.size(), restored, restoredSize, beyondDeflate));
  EXPECT_EQ(restoredSize, 8000u);
  EXPECT_LT(restored.size(), 2 * 8000u);
}

// Blocks that compress a thousandfold take a few doublings, not a step of
// the input's size per step of output.
TEST(CompressionBuffers, ZeroBlocksDecompressWithoutTheirSize) {
  std::vector<uint8_t> zeros(1572864, 0);
  for (uint8_t algorithm : {1, 2}) {
    SCOPED_TRACE(int(algorithm));
    std::vector<uint8_t> packed = Compress(algorithm, 9, zeros);
    // Guards the premise of the test: the 1.5 MiB of zeros must shrink to at most 3145 bytes, or
    // few doublings would be needed.
    ASSERT_LT(packed.size() * 500, zeros.size());
    TABSBuffer restored;
    size_t restoredSize = 0;
    ASSERT_TRUE(ABSDecompressBuffer(algorithm, packed.data(), packed.size(), restored, restoredSize, 0));
    EXPECT_EQ(Bytes(restored, restoredSize), zeros);
    EXPECT_LT(restored.size(), 2 * zeros.size());
  }
}

TEST(CompressionBuffers, ComeFromTheEngineMemoryManager) {
  TABSMemoryManager& manager = TABSMemoryManager::Instance();
  std::vector<uint8_t> text = SampleText(30000);
  // Compared as differences, so memory already held elsewhere does not matter.
  int64_t before = manager.Allocated();
  {
    TABSBuffer out;
    size_t outSize = 0;
    ASSERT_TRUE(ABSCompressBuffer(2, 9, text.data(), text.size(), out, outSize));
    // The manager counts the buffer's whole capacity, not the outSize bytes in use.
    EXPECT_EQ(manager.Allocated() - before, static_cast<int64_t>(out.size()));
    TABSBuffer restored;
    size_t restoredSize = 0;
    ASSERT_TRUE(ABSDecompressBuffer(2, out.data(), outSize, restored, restoredSize, 30000));
    // A failed decompression gives back what it took.
    int64_t held = manager.Allocated();
    TABSBuffer scratch;
    EXPECT_FALSE(ABSDecompressBuffer(2, out.data(), outSize / 2, scratch, restoredSize, 30000));
    // Frees whatever the failed call left in scratch, so that the total can be compared while out
    // and restored are still held.
    scratch.Reset();
    EXPECT_EQ(manager.Allocated(), held);
  }
  // The inner scope has ended, so the buffers' destructors must have returned everything.
  EXPECT_EQ(manager.Allocated(), before);
}

// Code 3 belongs to the PPMd coder: whatever it answers is what the engine
// answers, success or clean failure.
TEST(CompressionPpmd, CodeThreeGoesToThePpmdCoder) {
  std::vector<uint8_t> text = SampleText(20000);
  TABSBuffer direct, routed;
  size_t directSize = 0, routedSize = 0;
  bool directOk = PpmdCompressBuffer(4, text.data(), text.size(), direct, directSize);
  bool routedOk = ABSCompressBuffer(3, 4, text.data(), text.size(), routed, routedSize);
  // An empty result from the coder counts as a refusal, even when it reports success.
  ASSERT_EQ(routedOk, directOk && directSize > 0);
  if (!routedOk) {
    EXPECT_EQ(routedSize, 0u);
    return;
  }
  EXPECT_EQ(Bytes(routed, routedSize), Bytes(direct, directSize));
  TABSBuffer restored;
  size_t restoredSize = 0;
  ASSERT_TRUE(ABSDecompressBuffer(3, routed.data(), routedSize, restored, restoredSize, 20000));
  EXPECT_EQ(Bytes(restored, restoredSize), text);
}

}  // namespace
