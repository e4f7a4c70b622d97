#include "engine/pages/compressed_blob_stream.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"
#include "engine/pages/temporary_stream.h"
#include "sample_text.h"

namespace {

constexpr int32_t kBlock = 102400;

struct TRaised {
  int32_t code = 0;
  std::string message;
};

TRaised Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const EABSException& e) {
    return {e.NativeError(), e.what()};
  }
  return {};
}

TABSCompressedBLOBParams NewValue(uint8_t algorithm, uint8_t level = 6, int32_t blockSize = kBlock,
                                  int64_t start = 0) {
  TABSCompressedBLOBParams params;
  params.blockSize = blockSize;
  params.startPosition = start;
  params.compressionAlgorithm = algorithm;
  params.compressionMode = level;
  return params;
}

// The parameters under which a written value is opened again.
TABSCompressedBLOBParams StoredValue(TABSCompressedBLOBStream& written) {
  TABSCompressedBLOBParams params = NewValue(written.CompressionAlgorithm(), written.CompressionMode(),
                                             written.BlockSize(), written.StartPosition());
  params.blockCount = written.BlockCount();
  params.uncompressedSize = written.UncompressedSize();
  return params;
}

std::vector<uint8_t> ReadRange(TABSStream& stream, int64_t position, int64_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  stream.SetPosition(position);
  int64_t got = count > 0 ? stream.Read(bytes.data(), count) : 0;
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

std::vector<uint8_t> ReadAll(TABSStream& stream) { return ReadRange(stream, 0, stream.GetSize()); }

std::vector<uint8_t> WorkBytes(TABSMemoryStream& work) {
  return std::vector<uint8_t>(work.Memory(), work.Memory() + work.GetSize());
}

void Append(TABSStream& stream, const std::vector<uint8_t>& bytes) {
  stream.Seek(0, TABSSeekOrigin::End);
  ASSERT_EQ(stream.Write(bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
}

// Stores `value` as a new value in `work` and answers the parameters to
// open it again.
TABSCompressedBLOBParams Store(TABSMemoryStream& work, const std::vector<uint8_t>& value,
                               const TABSCompressedBLOBParams& params) {
  TABSCompressedBLOBStream stream(work, false, true, params);
  Append(stream, value);
  return StoredValue(stream);
}

uint32_t ZlibFormCrc(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32(0xFFFFFFFFu, data, static_cast<uInt>(size))) ^ 0xFFFFFFFFu;
}

// The stored form, decoded with nothing but the standard libraries.
struct TRawBlock {
  uint32_t c, u, crc;
  uint64_t distance;
  std::vector<uint8_t> content;
};

std::vector<TRawBlock> DecodeByHand(const std::vector<uint8_t>& stored, uint8_t algorithm) {
  std::vector<TRawBlock> blocks;
  size_t at = 0;
  while (at < stored.size()) {
    TRawBlock b;
    b.c = LoadLE<uint32_t>(&stored[at]);
    b.u = LoadLE<uint32_t>(&stored[at + 4]);
    b.crc = LoadLE<uint32_t>(&stored[at + 8]);
    b.distance = LoadLE<uint64_t>(&stored[at + 12]);
    b.content.resize(b.u);
    if (algorithm == kCompressionZlib) {
      uLongf size = b.u;
      EXPECT_EQ(uncompress(b.content.data(), &size, &stored[at + 20], b.c), Z_OK);
      EXPECT_EQ(size, b.u);
    } else {
      unsigned size = b.u;
      EXPECT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(b.content.data()), &size,
                                           reinterpret_cast<char*>(const_cast<uint8_t*>(&stored[at + 20])), b.c, 0, 0),
                BZ_OK);
      EXPECT_EQ(size, b.u);
    }
    blocks.push_back(std::move(b));
    at += blocks.back().distance;
  }
  EXPECT_EQ(at, stored.size()) << "the chain ends exactly at the end of the stored form";
  return blocks;
}

class BlockLayout : public ::testing::TestWithParam<uint8_t> {};

TEST_P(BlockLayout, AValueIsAChainOfStandardStreamsWithTwentyByteHeaders) {
  const uint8_t algorithm = GetParam();
  std::vector<uint8_t> value = SampleText(250000);
  TABSMemoryStream work;
  TABSCompressedBLOBStream stream(work, false, true, NewValue(algorithm, algorithm == kCompressionZlib ? 6 : 9));
  Append(stream, value);

  std::vector<TRawBlock> raw = DecodeByHand(WorkBytes(work), algorithm);
  ASSERT_EQ(raw.size(), 3u);
  const uint32_t sizes[] = {102400, 102400, 45200};
  int64_t offset = 0, compressed = 0;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(raw[i].u, sizes[i]);
    EXPECT_EQ(raw[i].distance, 20u + raw[i].c);
    EXPECT_EQ(raw[i].content, std::vector<uint8_t>(value.begin() + offset, value.begin() + offset + sizes[i]));
    EXPECT_EQ(raw[i].crc, ZlibFormCrc(raw[i].content.data(), raw[i].content.size()));
    EXPECT_EQ(stream.Blocks()[i].position, i == 0 ? 0 : stream.Blocks()[i - 1].position + 20 + raw[i - 1].c);
    offset += sizes[i];
    compressed += raw[i].c;
  }
  EXPECT_EQ(stream.BlockCount(), 3);
  EXPECT_EQ(stream.UncompressedSize(), 250000);
  EXPECT_EQ(stream.CompressedSize(), compressed);
  EXPECT_EQ(stream.StoredSize(), work.GetSize());
  EXPECT_DOUBLE_EQ(stream.CompressionRatio(), (1.0 - compressed / 250000.0) * 100.0);
  EXPECT_GT(stream.CompressionRatio(), 50.0) << "text compresses";

  TABSCompressedBLOBStream reopened(work, false, false, StoredValue(stream));
  EXPECT_EQ(reopened.BlockCount(), 3);
  EXPECT_EQ(reopened.GetSize(), 250000);
  EXPECT_EQ(ReadAll(reopened), value);
}

INSTANTIATE_TEST_SUITE_P(ZlibAndBzip2, BlockLayout, ::testing::Values(kCompressionZlib, kCompressionBzip2));

TEST(CompressedBlobStream, CodeZeroStoresTheValueItselfWithoutHeaders) {
  std::vector<uint8_t> value = SampleText(5000);
  TABSMemoryStream work;
  TABSCompressedBLOBParams params = Store(work, value, NewValue(kCompressionNone, 0));
  EXPECT_EQ(params.blockCount, 0);
  EXPECT_EQ(WorkBytes(work), value);
  TABSCompressedBLOBStream reopened(work, false, false, params);
  EXPECT_EQ(reopened.StoredSize(), 5000);
  EXPECT_DOUBLE_EQ(reopened.CompressionRatio(), 0.0);
  EXPECT_EQ(ReadRange(reopened, 4990, 100).size(), 10u);
  uint8_t byte;
  EXPECT_EQ(reopened.Read(&byte, 1), 0) << "code 0 reads plainly, also at the end";
  // Code 0 writes plainly, also inside the value.
  reopened.SetPosition(10);
  EXPECT_EQ(reopened.Write("XY", 2), 2);
  EXPECT_EQ(work.Memory()[10], 'X');
}

TEST(CompressedBlobStream, AValueMayStartInsideTheWorkStream) {
  for (uint8_t algorithm : {kCompressionNone, kCompressionZlib}) {
    TABSMemoryStream work;
    std::vector<uint8_t> prefix(100, 0xAB);
    Append(work, prefix);
    std::vector<uint8_t> value = SampleText(150000, 3);
    TABSCompressedBLOBParams params = Store(work, value, NewValue(algorithm, 6, kBlock, 100));
    EXPECT_EQ(std::vector<uint8_t>(work.Memory(), work.Memory() + 100), prefix);
    TABSCompressedBLOBStream reopened(work, false, false, params);
    EXPECT_EQ(ReadAll(reopened), value);
    reopened.SetSize(50);
    EXPECT_EQ(work.GetSize(), algorithm == kCompressionNone ? 150 : 100 + reopened.StoredSize());
    EXPECT_EQ(std::vector<uint8_t>(work.Memory(), work.Memory() + 100), prefix);
  }
}

struct TRoundTripCase {
  uint8_t algorithm;
  uint8_t level;
  int32_t blockSize;
};

void PrintTo(const TRoundTripCase& c, std::ostream* os) {
  *os << "code " << int(c.algorithm) << " level " << int(c.level) << " block " << c.blockSize;
}

class CompressedRoundTrip : public ::testing::TestWithParam<TRoundTripCase> {};

TEST_P(CompressedRoundTrip, EverySizeAroundTheBlockSizeAndSeveralMegabytes) {
  const TRoundTripCase c = GetParam();
  const int64_t bs = c.blockSize;
  for (int64_t size : {int64_t{0}, int64_t{1}, bs - 1, bs, bs + 1, int64_t{3} * 1024 * 1024 + 17}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> value = SampleText(static_cast<size_t>(size), static_cast<uint32_t>(size));
    TABSMemoryStream work;
    TABSCompressedBLOBParams params = Store(work, value, NewValue(c.algorithm, c.level, c.blockSize));
    if (c.algorithm != kCompressionNone) {
      EXPECT_EQ(params.blockCount, (size + bs - 1) / bs);
    }
    TABSCompressedBLOBStream reopened(work, false, false, params);
    EXPECT_EQ(reopened.GetSize(), size);
    EXPECT_EQ(ReadAll(reopened), value);
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, CompressedRoundTrip,
                         ::testing::Values(TRoundTripCase{kCompressionNone, 0, kBlock},
                                           TRoundTripCase{kCompressionZlib, 1, kBlock},
                                           TRoundTripCase{kCompressionZlib, 9, 4096},
                                           TRoundTripCase{kCompressionBzip2, 1, kBlock},
                                           TRoundTripCase{kCompressionBzip2, 9, 300000}));

TEST(CompressedBlobStream, WritesInOddPiecesStoreWhatOneWriteStores) {
  std::vector<uint8_t> value = SampleText(400000);
  for (uint8_t algorithm : {kCompressionZlib, kCompressionBzip2}) {
    SCOPED_TRACE(int(algorithm));
    TABSMemoryStream whole;
    Store(whole, value, NewValue(algorithm));

    TABSMemoryStream pieces;
    TABSCompressedBLOBStream stream(pieces, false, true, NewValue(algorithm));
    const int64_t sizes[] = {1, 7, 997, 4093, 65537, 102399, 3, 102401};
    int64_t written = 0;
    for (size_t i = 0; written < 400000; ++i) {
      int64_t n = std::min<int64_t>(sizes[i % 8], 400000 - written);
      ASSERT_EQ(stream.Write(value.data() + written, n), n);
      written += n;
      EXPECT_EQ(stream.GetSize(), written);
      EXPECT_EQ(stream.BlockCount(), (written + kBlock - 1) / kBlock);
    }
    EXPECT_EQ(WorkBytes(pieces), WorkBytes(whole)) << "each piece refilled the partial last block in place";
    EXPECT_EQ(ReadAll(stream), value);
  }
}

TEST(CompressedBlobStream, WritesBelowTheEndWriteNothing) {
  std::vector<uint8_t> value = SampleText(1000);
  TABSMemoryStream work;
  TABSCompressedBLOBStream stream(work, false, true, NewValue(kCompressionZlib));
  Append(stream, value);
  std::vector<uint8_t> before = WorkBytes(work);
  stream.SetPosition(999);
  EXPECT_EQ(stream.Write("zz", 2), 0);
  EXPECT_EQ(WorkBytes(work), before);
  EXPECT_EQ(stream.GetSize(), 1000);
}

TEST(CompressedBlobStream, SeeksAndReadsAtRandomPositions) {
  std::vector<uint8_t> value = SampleText(1000000, 11);
  TABSMemoryStream work;
  TABSCompressedBLOBStream stream(work, false, false, Store(work, value, NewValue(kCompressionZlib, 6, 65536)));
  std::mt19937 generator(5);
  for (int i = 0; i < 200; ++i) {
    int64_t position = std::uniform_int_distribution<int64_t>(0, 999999)(generator);
    int64_t count = std::uniform_int_distribution<int64_t>(1, 200000)(generator);
    int64_t expected = std::min<int64_t>(count, 1000000 - position);
    ASSERT_EQ(ReadRange(stream, position, count),
              std::vector<uint8_t>(value.begin() + position, value.begin() + position + expected))
        << position << "+" << count;
    EXPECT_EQ(stream.GetPosition(), position + expected);
  }
  EXPECT_EQ(stream.Seek(-10, TABSSeekOrigin::End), 999990);
  EXPECT_EQ(stream.Seek(-2000000, TABSSeekOrigin::Current), 0);
  // A read that can yield nothing is an error, at the end and past it.
  uint8_t byte;
  for (int64_t position : {int64_t{1000000}, int64_t{5000000}}) {
    stream.SetPosition(position);
    TRaised r = Raised([&] { stream.Read(&byte, 1); });
    EXPECT_EQ(r.message, "Cannot read from stream. ReadSize = 1 - Native error: 10090");
  }
  EXPECT_EQ(stream.Read(&byte, 0), 0);
}

struct TCutCase {
  uint8_t algorithm;
  int64_t newSize;
};

void PrintTo(const TCutCase& c, std::ostream* os) { *os << "code " << int(c.algorithm) << " to " << c.newSize; }

class CompressedCut : public ::testing::TestWithParam<TCutCase> {};

TEST_P(CompressedCut, KeepsThePrefixAsIfWrittenAloneAndAppendsAfterIt) {
  const TCutCase c = GetParam();
  std::vector<uint8_t> value = SampleText(300000);
  TABSMemoryStream work;
  TABSCompressedBLOBStream stream(work, false, false, Store(work, value, NewValue(c.algorithm)));
  stream.SetPosition(299000);
  stream.SetSize(c.newSize);
  EXPECT_EQ(stream.GetSize(), c.newSize);
  EXPECT_EQ(stream.GetPosition(), std::min<int64_t>(299000, c.newSize));
  std::vector<uint8_t> prefix(value.begin(), value.begin() + c.newSize);
  EXPECT_EQ(ReadAll(stream), prefix);

  TABSMemoryStream fresh;
  TABSCompressedBLOBParams params = Store(fresh, prefix, NewValue(c.algorithm));
  EXPECT_EQ(WorkBytes(work), WorkBytes(fresh));
  EXPECT_EQ(stream.BlockCount(), params.blockCount);

  std::vector<uint8_t> tail = SampleText(150000, 9);
  Append(stream, tail);
  prefix.insert(prefix.end(), tail.begin(), tail.end());
  TABSCompressedBLOBStream reopened(work, false, false, StoredValue(stream));
  EXPECT_EQ(ReadAll(reopened), prefix);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CompressedCut,
                         ::testing::Values(TCutCase{kCompressionZlib, 0}, TCutCase{kCompressionZlib, 1},
                                           TCutCase{kCompressionZlib, kBlock - 1}, TCutCase{kCompressionZlib, kBlock},
                                           TCutCase{kCompressionZlib, kBlock + 1},
                                           TCutCase{kCompressionZlib, 2 * kBlock + 50000},
                                           TCutCase{kCompressionBzip2, 150000}, TCutCase{kCompressionNone, 150000}));

TEST(CompressedBlobStream, ExtendingAddsZeroBytes) {
  for (uint8_t algorithm : {kCompressionNone, kCompressionZlib, kCompressionBzip2}) {
    SCOPED_TRACE(int(algorithm));
    std::vector<uint8_t> value = SampleText(50000);
    TABSMemoryStream work;
    TABSCompressedBLOBStream stream(work, false, true, NewValue(algorithm));
    Append(stream, value);
    stream.SetSize(300000);
    value.resize(300000, 0);
    // A write past the end extends with zeros up to its position first.
    stream.SetPosition(350000);
    std::vector<uint8_t> tail = SampleText(1000, 4);
    ASSERT_EQ(stream.Write(tail.data(), 1000), 1000);
    value.resize(350000, 0);
    value.insert(value.end(), tail.begin(), tail.end());
    EXPECT_EQ(stream.GetSize(), 351000);
    TABSCompressedBLOBStream reopened(work, false, false, StoredValue(stream));
    EXPECT_EQ(ReadAll(reopened), value);
    if (algorithm != kCompressionNone) {
      EXPECT_EQ(reopened.BlockCount(), 4);
      EXPECT_GT(reopened.CompressionRatio(), 90.0) << "zeros compress";
    }
  }
}

// A value of three blocks (102400, 102400, 45200) stored with zlib.
class DamagedValue : public ::testing::Test {
 protected:
  void SetUp() override {
    value_ = SampleText(250000);
    params_ = Store(work_, value_, NewValue(kCompressionZlib));
    TABSCompressedBLOBStream stream(work_, false, false, params_);
    blocks_ = stream.Blocks();
  }
  uint8_t* Header(size_t block) { return work_.Memory() + blocks_[block].position; }
  uint8_t* Payload(size_t block) { return Header(block) + 20; }
  // Reads that touch only blocks 0 and 2 succeed.
  void ExpectOtherBlocksRead(TABSCompressedBLOBStream& stream) {
    EXPECT_EQ(ReadRange(stream, 0, kBlock), std::vector<uint8_t>(value_.begin(), value_.begin() + kBlock));
    EXPECT_EQ(ReadRange(stream, 2 * kBlock, 45200), std::vector<uint8_t>(value_.begin() + 2 * kBlock, value_.end()));
  }

  std::vector<uint8_t> value_;
  TABSMemoryStream work_;
  TABSCompressedBLOBParams params_;
  std::vector<TABSCompressedBLOBStream::TBlock> blocks_;
};

TEST_F(DamagedValue, AFlippedByteFailsOnlyTheReadsOfItsBlock) {
  for (size_t offset : {size_t{0}, size_t{1}, size_t{2}, size_t{500}, size_t{blocks_[1].header.compressedSize / 2},
                        size_t{blocks_[1].header.compressedSize - 1}}) {
    SCOPED_TRACE(offset);
    Payload(1)[offset] ^= 0x40;
    TABSCompressedBLOBStream stream(work_, false, false, params_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      TRaised r = Raised([&] { ReadRange(stream, kBlock + 10, 5); });
      EXPECT_TRUE(r.code == 10087 || r.code == 10088 || r.code == 10089) << r.message;
      r = Raised([&] { ReadRange(stream, kBlock - 5, 10); });  // also a read that starts in block 0
      EXPECT_TRUE(r.code == 10087 || r.code == 10088 || r.code == 10089) << r.message;
    }
    ExpectOtherBlocksRead(stream);
    Payload(1)[offset] ^= 0x40;
  }
}

TEST_F(DamagedValue, EachCheckHasItsOwnError) {
  uint32_t c1 = blocks_[1].header.compressedSize;
  uint32_t crc1 = blocks_[1].header.crc32;
  std::vector<uint8_t> saved(Header(1), Header(1) + 20 + c1);
  struct TCase {
    std::function<void()> damage;
    std::string message;
  };
  const std::vector<TCase> cases = {
      {[&] { StoreLE<uint32_t>(Header(1) + 4, 102401); },
       "Decompress buffer failed. UncompSize = 102400, Header.UncompSize = 102401 - Native error: 10088"},
      // More output than the header admits stops the decompression.
      {[&] { StoreLE<uint32_t>(Header(1) + 4, 1000); },
       "Decompress buffer failed. CompAlg = 1, InSize = " + std::to_string(c1) +
           ", OutSize = 1000 - Native error: 10087"},
      {[&] { StoreLE<uint32_t>(Header(1) + 8, crc1 ^ 1); },
       "Decompress buffer failed. CheckSum = " + std::to_string(crc1) + ", Header.Crc32 = " + std::to_string(crc1 ^ 1) +
           " - Native error: 10089"},
      {[&] { std::memset(Payload(1), 0, 2); },
       "Decompress buffer failed. CompAlg = 1, InSize = " + std::to_string(c1) +
           ", OutSize = 102400 - Native error: 10087"},
  };
  for (const TCase& c : cases) {
    c.damage();
    TABSCompressedBLOBStream stream(work_, false, false, params_);
    // Block 1 still starts at 102400, whatever its header says.
    EXPECT_EQ(Raised([&] { ReadRange(stream, kBlock + 1, 1); }).message, c.message);
    EXPECT_EQ(ReadRange(stream, 0, kBlock), std::vector<uint8_t>(value_.begin(), value_.begin() + kBlock));
    std::memcpy(Header(1), saved.data(), saved.size());
  }
  TABSCompressedBLOBStream stream(work_, false, false, params_);
  EXPECT_EQ(ReadAll(stream), value_);
}

TEST_F(DamagedValue, MissingPayloadBytesFailTheirBlockRead) {
  int64_t stored = work_.GetSize();
  work_.SetSize(stored - 10);
  TABSCompressedBLOBStream stream(work_, false, false, params_);
  EXPECT_EQ(Raised([&] { ReadRange(stream, 2 * kBlock, 1); }).message,
            "Cannot read from stream. Position = " + std::to_string(blocks_[2].position + 20) +
                ", Stream size = " + std::to_string(stored - 10) +
                ", Block size = " + std::to_string(blocks_[2].header.compressedSize) +
                ", Bytes Read = " + std::to_string(blocks_[2].header.compressedSize - 10) + " - Native error: 10086");
  EXPECT_EQ(ReadRange(stream, 0, 10), std::vector<uint8_t>(value_.begin(), value_.begin() + 10));
  // A compressed size far beyond the stream fails the same way, without
  // taking a buffer for it.
  StoreLE<uint32_t>(Header(1), 0xFFFFFFF0u);
  TABSCompressedBLOBStream huge(work_, false, false, params_);
  EXPECT_EQ(Raised([&] { ReadRange(huge, kBlock, 1); }).code, 10086);
}

TEST_F(DamagedValue, ATruncatedStreamFailsStrictlyOrYieldsItsWholeBlocks) {
  int64_t cutAt = blocks_[2].position + 12;  // inside the third header
  work_.SetSize(cutAt);
  EXPECT_EQ(Raised([&] { TABSCompressedBLOBStream strict(work_, false, false, params_); }).message,
            "Stream size = " + std::to_string(cutAt) + " too small. Should be at least = " +
                std::to_string(blocks_[2].position + 20) + " - Native error: 10082");
  TABSCompressedBLOBStream tolerant(work_, true, false, params_);
  EXPECT_EQ(tolerant.BlockCount(), 2);
  EXPECT_EQ(tolerant.GetSize(), 2 * kBlock);
  EXPECT_EQ(ReadAll(tolerant), std::vector<uint8_t>(value_.begin(), value_.begin() + 2 * kBlock));

  // A block count above the blocks stored reads the same way.
  work_.SetSize(0);
  params_ = Store(work_, value_, NewValue(kCompressionZlib));
  params_.blockCount = 7;
  EXPECT_EQ(Raised([&] { TABSCompressedBLOBStream strict(work_, false, false, params_); }).code, 10082);
  TABSCompressedBLOBStream more(work_, true, false, params_);
  EXPECT_EQ(more.BlockCount(), 3);
  EXPECT_EQ(ReadAll(more), value_);
}

TEST_F(DamagedValue, AChainThatCannotBeFollowedIsRefused) {
  params_.blockCount = 1000000000;  // with distances of 0 the walk would never end
  for (uint64_t distance : {uint64_t{0}, uint64_t{19}, uint64_t{0x7FFFFFFFFFFFFFFF}}) {
    SCOPED_TRACE(distance);
    StoreLE<uint64_t>(Header(1) + 12, distance);
    TRaised r = Raised([&] { TABSCompressedBLOBStream stream(work_, true, false, params_); });
    EXPECT_EQ(r.code, 10083) << r.message;
  }
  StoreLE<uint64_t>(Header(1) + 12, 0);
  EXPECT_EQ(Raised([&] { TABSCompressedBLOBStream stream(work_, true, false, params_); }).message,
            "Cannot set stream position to " + std::to_string(blocks_[1].position) +
                ". Position = " + std::to_string(blocks_[1].position + 20) +
                ", Size = " + std::to_string(work_.GetSize()) + " - Native error: 10083");
}

TEST(CompressedBlobStream, AppendingNeverLeavesAGapAfterADamagedLastHeader) {
  // Two full blocks: an append starts a new block where the last header's
  // distance leads, here far beyond the work stream.
  std::vector<uint8_t> value = SampleText(2 * kBlock);
  TABSMemoryStream work;
  TABSCompressedBLOBParams params = Store(work, value, NewValue(kCompressionZlib));
  int64_t stored = work.GetSize();
  int64_t last = TABSCompressedBLOBStream(work, false, false, params).Blocks()[1].position;
  StoreLE<uint64_t>(work.Memory() + last + 12, uint64_t{1} << 40);
  TABSCompressedBLOBStream stream(work, true, false, params);
  ASSERT_EQ(stream.BlockCount(), 2);
  stream.Seek(0, TABSSeekOrigin::End);
  TRaised r = Raised([&] { stream.Write(value.data(), 10); });
  EXPECT_EQ(r.code, 10099) << r.message;
  EXPECT_EQ(r.message.rfind("Cannot set stream position to " + std::to_string(last + (int64_t{1} << 40)) + ".", 0), 0u)
      << r.message;
  EXPECT_EQ(work.GetSize(), stored);
  EXPECT_EQ(stream.GetSize(), 2 * kBlock);
}

TEST(CompressedBlobStream, OpeningChecksTheStartAndTheSizeOfPlainValues) {
  TABSMemoryStream work;
  std::vector<uint8_t> value = SampleText(1000);
  Append(work, value);
  TABSCompressedBLOBParams params = NewValue(kCompressionNone, 0, kBlock, -5);
  EXPECT_EQ(Raised([&] { TABSCompressedBLOBStream stream(work, false, false, params); }).message,
            "Cannot set stream position to -5. Position = 0, Size = 1000 - Native error: 10103");

  params = NewValue(kCompressionNone, 0, kBlock, 200);
  params.uncompressedSize = 900;
  EXPECT_EQ(Raised([&] { TABSCompressedBLOBStream stream(work, false, false, params); }).message,
            "Stream size = 1000 too small. Should be at least = 1100 - Native error: 10081");
  TABSCompressedBLOBStream tolerant(work, true, false, params);
  EXPECT_EQ(tolerant.GetSize(), 800);
  EXPECT_EQ(ReadAll(tolerant), std::vector<uint8_t>(value.begin() + 200, value.end()));
}

TEST(CompressedBlobStream, BlockSizesDefaultByLevel) {
  const std::pair<uint8_t, int32_t> table[] = {{0, 102400},  {1, 524288},  {3, 524288}, {4, 1048576},
                                               {6, 1048576}, {7, 1572864}, {9, 1572864}};
  for (auto [level, size] : table) {
    EXPECT_EQ(TABSCompressedBLOBStream::DefaultBlockSize(level), size) << int(level);
    TABSMemoryStream work;
    TABSCompressedBLOBStream stream(work, false, true, NewValue(kCompressionZlib, level, 0));
    EXPECT_EQ(stream.BlockSize(), size);
  }
  std::vector<uint8_t> value = SampleText(600000);
  TABSMemoryStream work;
  TABSCompressedBLOBParams params = Store(work, value, NewValue(kCompressionBzip2, 2, -1));
  EXPECT_EQ(params.blockSize, 524288);
  EXPECT_EQ(params.blockCount, 2);
}

TEST(CompressedBlobStream, ACompressionFailureIsReportedWithItsParameters) {
  std::vector<uint8_t> value = SampleText(1000);
  const struct {
    uint8_t algorithm, level;
  } refused[] = {{9, 6}, {kCompressionZlib, 10}, {kCompressionBzip2, 0}};
  for (auto c : refused) {
    TABSMemoryStream work;
    TABSCompressedBLOBStream stream(work, false, true, NewValue(c.algorithm, c.level));
    EXPECT_EQ(Raised([&] { stream.Write(value.data(), 1000); }).message,
              "Compress buffer failed. CompAlg = " + std::to_string(c.algorithm) +
                  ", CompMode = " + std::to_string(c.level) + ", InSize = 1000, OutSize = 0 - Native error: 10085");
    EXPECT_EQ(work.GetSize(), 0) << "nothing is stored";
    EXPECT_EQ(stream.GetSize(), 0);
  }
}

// A work stream that takes only so many bytes more.
class TFillingStream : public TABSMemoryStream {
 public:
  int64_t budget = INT64_MAX;
  int64_t Write(const void* buffer, int64_t count) override {
    int64_t n = std::min(count, budget);
    budget -= n;
    return TABSMemoryStream::Write(buffer, n);
  }
};

TEST(CompressedBlobStream, ShortWritesOfTheWorkStreamAreErrors) {
  std::vector<uint8_t> value = SampleText(1000);
  struct TCase {
    uint8_t algorithm;
    int64_t before;  // bytes stored while the work stream takes all
    int64_t budget;
    int32_t code;
  };
  const TCase cases[] = {
      {kCompressionZlib, 0, 10, 10095},   // a new block's header
      {kCompressionZlib, 0, 30, 10096},   // its compressed bytes
      {kCompressionZlib, 500, 10, 10100},  // the refilled last block's header
      {kCompressionZlib, 500, 30, 10101},  // its compressed bytes
      {kCompressionNone, 0, 10, 10097},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.code);
    TFillingStream work;
    TABSCompressedBLOBStream stream(work, false, true, NewValue(c.algorithm));
    if (c.before > 0) {
      ASSERT_EQ(stream.Write(value.data(), c.before), c.before);
    }
    work.budget = c.budget;
    TRaised r = Raised([&] { stream.Write(value.data() + c.before, 1000 - c.before); });
    EXPECT_EQ(r.code, c.code) << r.message;
  }
  TFillingStream work;
  work.budget = 600;
  TABSCompressedBLOBStream plain(work, false, true, NewValue(kCompressionNone));
  EXPECT_EQ(Raised([&] { plain.Write(value.data(), 1000); }).message,
            "Cannot write to stream. Position = 0, Stream size = 600, Block size = 1000, Bytes Write = 600 - "
            "Native error: 10097");
}

TEST(CompressedBlobStream, WorksOverATemporaryStreamThatMovedToAFile) {
  std::vector<uint8_t> value = RandomBytes(1500000);  // stays larger than the memory limit compressed
  auto work = std::make_unique<TABSTemporaryStream>();
  TABSTemporaryStream* temporary = work.get();
  TABSCompressedBLOBStream stream(std::move(work), false, true, NewValue(kCompressionZlib, 1, 200000));
  Append(stream, value);
  EXPECT_FALSE(temporary->IsInMemory());
  EXPECT_EQ(&stream.WorkStream(), temporary);
  TABSCompressedBLOBStream reopened(stream.WorkStream(), false, false, StoredValue(stream));
  EXPECT_EQ(ReadRange(reopened, 1234567, 100000),
            std::vector<uint8_t>(value.begin() + 1234567, value.begin() + 1334567));
  reopened.SetSize(700000);
  EXPECT_EQ(ReadAll(reopened), std::vector<uint8_t>(value.begin(), value.begin() + 700000));
}

}  // namespace
