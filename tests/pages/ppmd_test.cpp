// PPMd buffers (compression code 3): the streams of the variant's test
// vectors, the parameter word, round trips of many kinds of data at every
// level, damaged input, and sharing between threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/memory_manager.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/pages/compression.h"
#include "engine/pages/ppmd.h"
#include "engine/pages/ppmd_model.h"
#include "engine/pages/stream.h"
#include "french_rtf_text.h"

namespace {

std::string Compress(uint8_t level, const std::string& data) {
  TABSBuffer out;
  size_t outSize = 0;
  EXPECT_TRUE(PpmdCompressBuffer(level, data.data(), data.size(), out, outSize)) << "level " << int(level);
  EXPECT_LE(outSize, data.size() + data.size() / 20 + 50);
  return std::string(reinterpret_cast<const char*>(out.data()), outSize);
}

bool Decompress(const std::string& packed, int64_t expectedSize, std::string& data) {
  TABSBuffer out;
  size_t outSize = 123;
  const bool ok = PpmdDecompressBuffer(packed.data(), packed.size(), out, outSize, expectedSize);
  data.assign(reinterpret_cast<const char*>(out.data()), ok ? outSize : 0);
  if (!ok) {
    EXPECT_EQ(outSize, 0u);
  }
  return ok;
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

struct TDataCase {
  const char* name;
  std::string (*make)();
};

const TDataCase kDataCases[] = {
    {"empty", [] { return std::string(); }},
    {"one byte", [] { return std::string(1, '\xE9'); }},
    {"run of zeros", [] { return std::string(70000, '\0'); }},
    {"runs of all bytes", [] {
       std::string s;
       for (int b = 0; b < 256; ++b) s.append(1 + b * 7 % 300, static_cast<char>(b));
       return s;
     }},
    {"two alternating bytes", [] {
       std::string s;
       for (int i = 0; i < 20000; ++i) s += (i % 2) ? 'a' : 'b';
       return s;
     }},
    {"windows-1252 text", [] { return TFrenchTextGenerator(1).Text(200000); }},
    {"rtf articles", [] { return TFrenchTextGenerator(2).Articles(300000); }},
    {"random bytes", [] { return RandomBytes(100000, 3); }},
    {"text then random then text", [] {
       TFrenchTextGenerator g(4);
       return g.Text(50000) + RandomBytes(50000, 5) + g.Articles(50000);
     }},
    {"counting bytes", [] {
       std::string s;
       for (unsigned i = 0; i < 100000; ++i) s += static_cast<char>(i * i >> 3);
       return s;
     }},
};

// --- the variant's test vectors ---------------------------------------------------
//
// ../shared/ppmd-g holds inputs NAME.bin and, for some levels n, the exact
// stream NAME.Ln.ppmd that a variant G encoder writes for them (parameter
// word, range-coded data, end marker).  Streams written here must be read by
// any other program of the variant and the other way round, so both
// directions must be exact.

const std::filesystem::path kVectorDir = std::filesystem::path(TERMAVEG_SHARED_DIR) / "ppmd-g";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << path;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

struct TVector {
  std::string name;  // NAME.Ln
  uint8_t level;
  std::filesystem::path input, stream;
};

std::vector<TVector> Vectors() {
  std::vector<TVector> vectors;
  if (!std::filesystem::is_directory(kVectorDir)) return vectors;
  for (const auto& entry : std::filesystem::directory_iterator(kVectorDir)) {
    if (entry.path().extension() != ".ppmd") continue;
    const std::string stem = entry.path().stem().string();  // NAME.Ln
    const size_t dot = stem.rfind(".L");
    if (dot == std::string::npos || stem.size() != dot + 3) continue;
    vectors.push_back({stem, static_cast<uint8_t>(stem[dot + 2] - '0'), kVectorDir / (stem.substr(0, dot) + ".bin"),
                       entry.path()});
  }
  std::sort(vectors.begin(), vectors.end(), [](const TVector& a, const TVector& b) { return a.name < b.name; });
  return vectors;
}

// Compressing each input at its level gives exactly the stream; decompressing
// the stream gives exactly the input.
TEST(PpmdVariantG, EveryVectorInBothDirections) {
  const std::vector<TVector> vectors = Vectors();
  ASSERT_GE(vectors.size(), 49u) << "test vectors missing from " << kVectorDir;
  for (const TVector& v : vectors) {
    SCOPED_TRACE(v.name);
    const std::string input = ReadFile(v.input);
    const std::string stream = ReadFile(v.stream);
    EXPECT_TRUE(Compress(v.level, input) == stream);
    std::string back;
    ASSERT_TRUE(Decompress(stream, static_cast<int64_t>(input.size()), back));
    EXPECT_TRUE(back == input);
  }
}

// 200 KiB of random bytes fill the 2 MiB of level 1 three times: the model
// starts again after symbols 66925, 133339 and 198520, in the encoder and the
// decoder alike, and the stream still matches to its last byte.
TEST(PpmdVariantG, RestartsWhenTheMemoryRunsOutAtTheSamePoints) {
  const std::string input = ReadFile(kVectorDir / "random200k.bin");
  const std::string stream = ReadFile(kVectorDir / "random200k.L1.ppmd");
  ASSERT_EQ(input.size(), 204800u);
  ASSERT_GT(stream.size(), 4u);
  TABSPpmdParameters parameters;
  ASSERT_TRUE(PpmdParseParameterWord(LoadLE<uint32_t>(stream.data()), parameters));
  const uint32_t memory = parameters.memoryMiB << 20;
  std::vector<uint8_t> heap(TABSPpmdAllocator::kSpareBytes + memory);
  const std::vector<size_t> expectedRestarts = {66925, 133339, 198520};

  TABSPpmdModel encoder;
  encoder.Start(heap.data(), memory, static_cast<int>(parameters.order));
  std::string coded(stream.size() + 16, '\0');
  TABSPpmdRangeEncoder out(reinterpret_cast<uint8_t*>(coded.data()), coded.size());
  std::vector<size_t> restarts;
  for (size_t i = 0; i < input.size(); ++i) {
    ASSERT_TRUE(encoder.Encode(out, static_cast<uint8_t>(input[i])));
    if (encoder.RestartCount() != restarts.size()) restarts.push_back(i);
  }
  ASSERT_TRUE(encoder.Encode(out, TABSPpmdModel::kEndOfData));
  out.Flush();
  EXPECT_EQ(restarts, expectedRestarts);
  coded.resize(out.size());
  EXPECT_TRUE(coded == stream.substr(4));

  TABSPpmdModel decoder;
  decoder.Start(heap.data(), memory, static_cast<int>(parameters.order));
  TABSPpmdRangeDecoder in(reinterpret_cast<const uint8_t*>(stream.data()) + 4, stream.size() - 4);
  restarts.clear();
  size_t matched = 0;
  for (; matched < input.size(); ++matched) {
    if (decoder.Decode(in) != static_cast<uint8_t>(input[matched])) break;
    if (decoder.RestartCount() != restarts.size()) restarts.push_back(matched);
  }
  EXPECT_EQ(matched, input.size());
  EXPECT_EQ(decoder.Decode(in), TABSPpmdModel::kEndOfData);
  EXPECT_FALSE(in.overrun());
  EXPECT_EQ(restarts, expectedRestarts);
}

class PpmdRoundTrip : public ::testing::TestWithParam<int> {};

// Every kind of data at every level comes back byte for byte.
TEST_P(PpmdRoundTrip, EveryKindOfData) {
  const uint8_t level = static_cast<uint8_t>(GetParam());
  for (const TDataCase& c : kDataCases) {
    SCOPED_TRACE(c.name);
    const std::string data = c.make();
    const std::string packed = Compress(level, data);
    std::string back;
    ASSERT_TRUE(Decompress(packed, static_cast<int64_t>(data.size()), back));
    EXPECT_TRUE(back == data);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, PpmdRoundTrip, ::testing::Range(1, 10));

// Sizes across 1 MB: random data at the small levels fills the model memory
// many times over, so the model restarts at the same symbols in both
// directions; text at the top levels builds the deepest trees.
// Inputs large enough to fill the model's memory, so that encoder and decoder
// must restart it at the same symbol.  One case per test, so that the slow
// sizes run side by side.
struct TLargeInput {
  uint8_t level;
  bool random;
  size_t size;
};

class PpmdLargeInput : public testing::TestWithParam<TLargeInput> {};

TEST_P(PpmdLargeInput, RestartsTheModelInStep) {
  const TLargeInput& c = GetParam();
  const std::string data =
      c.random ? RandomBytes(c.size, 8) : TFrenchTextGenerator(7).Articles(1500000).substr(0, c.size);
  ASSERT_EQ(data.size(), c.size);
  const std::string packed = Compress(c.level, data);
  std::string back;
  ASSERT_TRUE(Decompress(packed, static_cast<int64_t>(data.size()), back));
  EXPECT_TRUE(back == data);
}

INSTANTIATE_TEST_SUITE_P(SizesAcrossOneMegabyte, PpmdLargeInput,
                         testing::Values(TLargeInput{1, true, 1048577}, TLargeInput{2, true, 999999},
                                         TLargeInput{4, false, 1048576}, TLargeInput{9, false, 1500000}),
                         [](const testing::TestParamInfo<TLargeInput>& info) {
                           return "Level" + std::to_string(info.param.level) +
                                  (info.param.random ? "Random" : "Text") + std::to_string(info.param.size);
                         });

TEST(Ppmd, CompressesTextWell) {
  const std::string text = TFrenchTextGenerator(9).Articles(500000);
  EXPECT_LT(Compress(6, text).size(), text.size() / 4);
  // A higher level never does much worse on text.
  EXPECT_LT(Compress(9, text).size(), Compress(1, text).size());
}

// The parameter word of each level: order - 1, memory - 1, variant 6.
TEST(Ppmd, ParameterWordOfEachLevel) {
  const struct {
    uint8_t level;
    unsigned order, memory;
  } levels[] = {{1, 2, 2},  {2, 3, 3},   {3, 4, 7},    {4, 5, 16},  {5, 7, 22},
                {6, 8, 25}, {7, 10, 40}, {8, 13, 100}, {9, 16, 100}};
  for (const auto& l : levels) {
    SCOPED_TRACE(int(l.level));
    const std::string packed = Compress(l.level, "abc");
    ASSERT_GE(packed.size(), 4u);
    const uint32_t word = LoadLE<uint32_t>(packed.data());
    EXPECT_EQ(word, (l.order - 1) | ((l.memory - 1) << 4) | (6u << 12));
    TABSPpmdParameters p;
    ASSERT_TRUE(PpmdParseParameterWord(word, p));
    EXPECT_EQ(p.order, l.order);
    EXPECT_EQ(p.memoryMiB, l.memory);
  }
  TABSBuffer out;
  size_t outSize = 0;
  for (uint8_t bad : {0, 10, 255}) EXPECT_FALSE(PpmdCompressBuffer(bad, "abc", 3, out, outSize)) << int(bad);
}

// A decoder refuses any variant but G, and orders below 2; it follows the
// word's order and memory, whatever level wrote it.
TEST(Ppmd, ParameterWordIsCheckedOnDecompression) {
  const std::string data = TFrenchTextGenerator(10).Text(20000);
  const std::string packed = Compress(3, data);
  std::string back;
  for (unsigned variant : {5u, 0u, 7u, 15u}) {
    std::string bad = packed;
    uint32_t word = LoadLE<uint32_t>(bad.data());
    StoreLE<uint32_t>(bad.data(), (word & ~0xF000u) | (variant << 12));
    EXPECT_FALSE(Decompress(bad, static_cast<int64_t>(data.size()), back)) << variant;
  }
  std::string orderOne = packed;
  StoreLE<uint32_t>(orderOne.data(), LoadLE<uint32_t>(orderOne.data()) & ~0xFu);
  EXPECT_FALSE(Decompress(orderOne, static_cast<int64_t>(data.size()), back));

  // Order 5 and 1 MiB: a word no level writes, still a valid stream.
  TABSPpmdParameters p{5, 1};
  EXPECT_EQ(PpmdParameterWord(p), 0x6004u);
}

TEST(Ppmd, ExpectedSizeBoundsTheOutput) {
  const std::string data = TFrenchTextGenerator(11).Text(10000);
  const std::string packed = Compress(5, data);
  std::string back;
  // Fewer bytes than were written: the prefix.
  ASSERT_TRUE(Decompress(packed, 4000, back));
  EXPECT_TRUE(back == data.substr(0, 4000));
  // More: the end marker comes first.
  EXPECT_FALSE(Decompress(packed, static_cast<int64_t>(data.size()) + 1, back));
  EXPECT_FALSE(Decompress(packed, -1, back));
  ASSERT_TRUE(Decompress(packed, 0, back));
  EXPECT_TRUE(back.empty());
  EXPECT_FALSE(Decompress(packed.substr(0, 3), 0, back));
}

// Damaged buffers fail or give wrong bytes; they never crash or overrun
// (the sanitizers watch), and a cut buffer never reads past its end.
TEST(Ppmd, DamagedInputFailsOrDiffers) {
  const std::string data = TFrenchTextGenerator(12).Articles(30000);
  const std::string packed = Compress(6, data);
  std::mt19937 random(13);
  int failed = 0;
  for (int trial = 0; trial < 200; ++trial) {
    std::string bad = packed;
    const size_t at = 4 + random() % (bad.size() - 4);
    bad[at] = static_cast<char>(bad[at] ^ (1 + random() % 255));
    std::string back;
    if (!Decompress(bad, static_cast<int64_t>(data.size()), back))
      ++failed;
    else
      EXPECT_FALSE(back == data) << "flip at " << at;
  }
  EXPECT_GT(failed, 0);
  // (The last bytes hold the end marker and the coder's flush, which the
  // decoder of a known size may not need: cut well before them.)
  for (size_t cut : {size_t{4}, size_t{5}, size_t{8}, packed.size() / 2, packed.size() - 12}) {
    std::string back;
    EXPECT_FALSE(Decompress(packed.substr(0, cut), static_cast<int64_t>(data.size()), back)) << cut;
  }
}

// Shuffled permutations of all 256 values (every symbol is new in its
// order-1 context) cost about as much as the compression buffer holds,
// n + n/20 + 50 bytes.  Four of them from seed 3 fill it exactly at level 9;
// from seed 20 they need one byte more, and the compressor answers false
// rather than write past its buffer.
std::string ShuffledPermutations(uint32_t seed, int count) {
  std::mt19937 random(seed);
  std::string data;
  for (int k = 0; k < count; ++k) {
    std::string permutation(256, '\0');
    for (int v = 0; v < 256; ++v) permutation[v] = static_cast<char>(v);
    for (int i = 255; i > 0; --i) std::swap(permutation[i], permutation[random() % (i + 1)]);
    data += permutation;
  }
  return data;
}

TEST(Ppmd, OutputFillsTheBufferExactlyOrFails) {
  const std::string full = ShuffledPermutations(3, 4);
  const size_t capacity = full.size() + full.size() / 20 + 50;
  const std::string packed = Compress(9, full);
  EXPECT_EQ(packed.size(), capacity);
  std::string back;
  ASSERT_TRUE(Decompress(packed, static_cast<int64_t>(full.size()), back));
  EXPECT_TRUE(back == full);

  const std::string over = ShuffledPermutations(20, 4);
  TABSBuffer out;
  size_t outSize = 1;
  for (uint8_t level : {1, 9}) {
    EXPECT_FALSE(PpmdCompressBuffer(level, over.data(), over.size(), out, outSize)) << int(level);
    EXPECT_EQ(outSize, 0u);
  }
}

// The model memory stays for the next buffer of the same size, is replaced
// for another size, and the engine's accounting sees exactly one model.
TEST(Ppmd, ModelMemoryIsKeptWhileTheSizeStays) {
  TABSMemoryManager& manager = TABSMemoryManager::Instance();
  const std::string data = "ab";
  Compress(6, data);
  const int64_t afterFirst = manager.Allocated();
  Compress(6, data);
  EXPECT_EQ(manager.Allocated(), afterFirst);
  Compress(1, data);  // 25 MiB give way to 2 MiB
  EXPECT_EQ(manager.Allocated(), afterFirst - (23 << 20));
}

// Buffers from several threads are coded one at a time, each correctly.
TEST(Ppmd, BuffersFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<int> good(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &good] {
      TFrenchTextGenerator generator(100 + t);
      for (int round = 0; round < 3; ++round) {
        const std::string data = generator.Articles(20000 + 1000 * t);
        const uint8_t level = static_cast<uint8_t>(1 + (t + round) % 4);
        TABSBuffer packed, back;
        size_t packedSize = 0, backSize = 0;
        if (!PpmdCompressBuffer(level, data.data(), data.size(), packed, packedSize)) return;
        if (!PpmdDecompressBuffer(packed.data(), packedSize, back, backSize, static_cast<int64_t>(data.size())))
          return;
        if (backSize == data.size() && std::memcmp(back.data(), data.data(), data.size()) == 0) ++good[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(good[t], 3) << t;
}

// Code 3 of the buffer entry points reaches this codec.
TEST(Ppmd, ReachedThroughCompressionCode3) {
  const std::string data = TFrenchTextGenerator(15).Articles(50000);
  TABSBuffer packed, back;
  size_t packedSize = 0, backSize = 0;
  ASSERT_TRUE(ABSCompressBuffer(kCompressionPpmd, 5, data.data(), data.size(), packed, packedSize));
  ASSERT_TRUE(ABSDecompressBuffer(kCompressionPpmd, packed.data(), packedSize, back, backSize,
                                  static_cast<int64_t>(data.size())));
  ASSERT_EQ(backSize, data.size());
  EXPECT_EQ(std::memcmp(back.data(), data.data(), data.size()), 0);
}

}  // namespace

// --- code 3 inside the compressed BLOB stream ----------------------------------

namespace {

TABSCompressedBLOBParams PpmdValue(uint8_t level, int32_t blockSize) {
  TABSCompressedBLOBParams params;
  params.blockSize = blockSize;
  params.compressionAlgorithm = kCompressionPpmd;
  params.compressionMode = level;
  return params;
}

std::string ReadAt(TABSStream& stream, int64_t position, int64_t count) {
  std::string bytes(static_cast<size_t>(count), '\0');
  stream.SetPosition(position);
  bytes.resize(static_cast<size_t>(stream.Read(bytes.data(), count)));
  return bytes;
}

// A value written in pieces (so the partly filled last block is decompressed,
// filled up and recompressed), opened again and read at random places.
TEST(PpmdBlobStream, ValueRoundTripsThroughBlocks) {
  const std::string value = TFrenchTextGenerator(16).Articles(250000);
  TABSMemoryStream work;
  TABSCompressedBLOBParams stored = PpmdValue(3, 102400);
  {
    TABSCompressedBLOBStream stream(work, false, true, stored);
    for (size_t at = 0; at < value.size(); at += 70001) {
      const size_t n = std::min<size_t>(70001, value.size() - at);
      ASSERT_EQ(stream.Write(value.data() + at, static_cast<int64_t>(n)), static_cast<int64_t>(n));
    }
    EXPECT_EQ(stream.BlockCount(), 3);
    EXPECT_LT(stream.StoredSize(), static_cast<int64_t>(value.size()) / 3);
    stored.blockCount = stream.BlockCount();
    stored.uncompressedSize = stream.UncompressedSize();
  }
  TABSCompressedBLOBStream reopened(work, false, false, stored);
  ASSERT_EQ(reopened.GetSize(), static_cast<int64_t>(value.size()));
  EXPECT_TRUE(ReadAt(reopened, 0, static_cast<int64_t>(value.size())) == value);
  for (int64_t at : {int64_t{0}, int64_t{102399}, int64_t{150000}, int64_t{204800}, int64_t{249990}})
    EXPECT_TRUE(ReadAt(reopened, at, 10) == value.substr(static_cast<size_t>(at), 10)) << at;
}

// A damaged middle block fails the reads that touch it, with one of the
// block errors; the blocks around it still read.
TEST(PpmdBlobStream, DamagedBlockFailsOnlyItsReads) {
  const std::string value = TFrenchTextGenerator(17).Articles(250000);
  TABSMemoryStream work;
  TABSCompressedBLOBParams stored = PpmdValue(5, 102400);
  int64_t middle = 0;
  uint32_t middleSize = 0;
  {
    TABSCompressedBLOBStream stream(work, false, true, stored);
    ASSERT_EQ(stream.Write(value.data(), static_cast<int64_t>(value.size())), static_cast<int64_t>(value.size()));
    stored.blockCount = stream.BlockCount();
    stored.uncompressedSize = stream.UncompressedSize();
    middle = stream.Blocks()[1].position;
    middleSize = stream.Blocks()[1].header.compressedSize;
  }
  work.Memory()[middle + TABSBlobBlockHeader::kSize + middleSize / 2] ^= 0x5A;
  TABSCompressedBLOBStream reopened(work, false, false, stored);
  int32_t code = 0;
  try {
    ReadAt(reopened, 150000, 10);
  } catch (const EABSException& e) {
    code = e.NativeError();
  }
  EXPECT_TRUE(code == 10087 || code == 10088 || code == 10089) << code;
  EXPECT_TRUE(ReadAt(reopened, 1000, 10) == value.substr(1000, 10));
  EXPECT_TRUE(ReadAt(reopened, 240000, 10) == value.substr(240000, 10));
}

}  // namespace
