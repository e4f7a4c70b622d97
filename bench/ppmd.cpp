// PPMd (compression code 3) against zlib level 9 and bzip2 level 9 on the
// same dictionary-like text: French RTF articles in Windows-1252, in one
// block of 1 MiB (the stored block size of levels 4 to 6).
//
// Each benchmark reports its speed (bytes of text per second) and its
// compressed size as a fraction of the text ("ratio").  The stream format
// (variant G) fixes what PPMd writes, so its ratio is the variant's; the
// speed is ours, and at level 6 it should stay no less than a third of
// bzip2's compression speed.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine/foundation/memory_manager.h"
#include "engine/pages/ppmd.h"
#include "tests/pages/french_rtf_text.h"

namespace {

const std::string& Text() {
  static const std::string text = TFrenchTextGenerator(2024).Articles(1 << 20);
  return text;
}

size_t ZlibCompress(const std::string& in, std::vector<char>& out) {
  uLongf size = compressBound(in.size());
  out.resize(size);
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()), in.size(), 9);
  return size;
}

size_t Bzip2Compress(const std::string& in, std::vector<char>& out) {
  unsigned size = static_cast<unsigned>(in.size() + in.size() / 100 + 600);
  out.resize(size);
  BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(in.data()), static_cast<unsigned>(in.size()), 9, 0, 0);
  return size;
}

void Report(benchmark::State& state, size_t compressed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(Text().size());
  state.counters["compressed"] = static_cast<double>(compressed);
}

void BM_PpmdCompress(benchmark::State& state) {
  const uint8_t level = static_cast<uint8_t>(state.range(0));
  TABSBuffer out;
  size_t size = 0;
  for (auto _ : state) {
    if (!PpmdCompressBuffer(level, Text().data(), Text().size(), out, size)) state.SkipWithError("compression failed");
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, size);
}
BENCHMARK(BM_PpmdCompress)->DenseRange(1, 9)->Unit(benchmark::kMillisecond);

void BM_PpmdDecompress(benchmark::State& state) {
  const uint8_t level = static_cast<uint8_t>(state.range(0));
  TABSBuffer packed, out;
  size_t packedSize = 0, size = 0;
  PpmdCompressBuffer(level, Text().data(), Text().size(), packed, packedSize);
  for (auto _ : state) {
    if (!PpmdDecompressBuffer(packed.data(), packedSize, out, size, static_cast<int64_t>(Text().size())))
      state.SkipWithError("decompression failed");
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, packedSize);
}
BENCHMARK(BM_PpmdDecompress)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_Zlib9Compress(benchmark::State& state) {
  std::vector<char> out;
  size_t size = 0;
  for (auto _ : state) {
    size = ZlibCompress(Text(), out);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, size);
}
BENCHMARK(BM_Zlib9Compress)->Unit(benchmark::kMillisecond);

void BM_Bzip2_9Compress(benchmark::State& state) {
  std::vector<char> out;
  size_t size = 0;
  for (auto _ : state) {
    size = Bzip2Compress(Text(), out);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, size);
}
BENCHMARK(BM_Bzip2_9Compress)->Unit(benchmark::kMillisecond);

void BM_Bzip2_9Decompress(benchmark::State& state) {
  std::vector<char> packed;
  const size_t packedSize = Bzip2Compress(Text(), packed);
  std::vector<char> out(Text().size());
  for (auto _ : state) {
    unsigned size = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffDecompress(out.data(), &size, packed.data(), static_cast<unsigned>(packedSize), 0, 0);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, packedSize);
}
BENCHMARK(BM_Bzip2_9Decompress)->Unit(benchmark::kMillisecond);

}  // namespace
