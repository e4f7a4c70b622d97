// Speed and ratio of the BLOB compression codes on text like the articles
// (French prose with rich-text markup), and what a compressed BLOB stream
// costs to write, read through and read at random.
//
//   bench_compression --benchmark_counters_tabular=true
//
// Counters: bytes_per_second is uncompressed bytes; ratio is the
// compression ratio shown for BLOBs, (1 - compressed / uncompressed) x 100.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/pages/compressed_blob_stream.h"
#include "engine/pages/compression.h"
#include "engine/pages/stream.h"

namespace {

std::vector<uint8_t> ArticleText(size_t size) {
  static const char* const kWords[] = {
      "ordinateur", "programme", "fichier", "donn\xE9" "es", "r\xE9seau", "m\xE9moire", "logiciel", "clavier",
      "\xE9" "cran", "serveur", "base", "table", "index", "requ\xEA" "te", "champ", "enregistrement", "le", "la",
      "les", "de", "du", "des", "un", "une", "et", "ou", "pour", "dans", "sur", "avec", "{\\b ", "}", "\\par\r\n",
      "{\\i ", "\\'e9", "urzhiataer", "restr", "roadenno\xF9", "kenrouedad", "programmerezh", "kevreadenn"};
  std::mt19937 generator(42);
  std::uniform_int_distribution<size_t> pick(0, sizeof kWords / sizeof kWords[0] - 1);
  std::string text;
  while (text.size() < size) {
    text += kWords[pick(generator)];
    text += generator() % 11 == 0 ? ", " : " ";
  }
  return std::vector<uint8_t>(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

void Compress(benchmark::State& state) {
  uint8_t code = static_cast<uint8_t>(state.range(0)), level = static_cast<uint8_t>(state.range(1));
  std::vector<uint8_t> text = ArticleText(static_cast<size_t>(state.range(2)));
  size_t outSize = 0;
  for (auto _ : state) {
    TABSBuffer out;
    if (!ABSCompressBuffer(code, level, text.data(), text.size(), out, outSize)) state.SkipWithError("compress");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["ratio"] = (1.0 - static_cast<double>(outSize) / static_cast<double>(text.size())) * 100.0;
}

void Decompress(benchmark::State& state) {
  uint8_t code = static_cast<uint8_t>(state.range(0)), level = static_cast<uint8_t>(state.range(1));
  std::vector<uint8_t> text = ArticleText(static_cast<size_t>(state.range(2)));
  TABSBuffer packed;
  size_t packedSize = 0;
  if (!ABSCompressBuffer(code, level, text.data(), text.size(), packed, packedSize)) state.SkipWithError("compress");
  for (auto _ : state) {
    TABSBuffer out;
    size_t outSize = 0;
    if (!ABSDecompressBuffer(code, packed.data(), packedSize, out, outSize, static_cast<int64_t>(text.size())))
      state.SkipWithError("decompress");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["ratio"] = (1.0 - static_cast<double>(packedSize) / static_cast<double>(text.size())) * 100.0;
}

// Codes and levels on the default block (102400 bytes) and on a block of the
// default size for levels 4 to 6 (1048576 bytes).
void CodecArguments(benchmark::internal::Benchmark* b) {
  for (int64_t size : {102400, 1048576}) {
    for (int64_t level : {1, 6, 9}) b->Args({kCompressionZlib, level, size});
    for (int64_t level : {1, 5, 9}) b->Args({kCompressionBzip2, level, size});
  }
  b->ArgNames({"code", "level", "bytes"});
}

BENCHMARK(Compress)->Apply(CodecArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(Decompress)->Apply(CodecArguments)->Unit(benchmark::kMicrosecond);

// zlib's own one-call `uncompress` into a buffer of the known size, on the
// data Decompress reads with code 1: the most a decompression through the
// engine can do.  Compare Decompress/code:1 with ZlibUncompress.
void ZlibUncompress(benchmark::State& state) {
  uint8_t level = static_cast<uint8_t>(state.range(0));
  std::vector<uint8_t> text = ArticleText(static_cast<size_t>(state.range(1)));
  TABSBuffer packed;
  size_t packedSize = 0;
  if (!ABSCompressBuffer(kCompressionZlib, level, text.data(), text.size(), packed, packedSize))
    state.SkipWithError("compress");
  for (auto _ : state) {
    TABSBuffer out(text.size(), false);
    uLongf outSize = static_cast<uLongf>(text.size());
    if (uncompress(out.data(), &outSize, packed.data(), static_cast<uLong>(packedSize)) != Z_OK ||
        outSize != text.size())
      state.SkipWithError("uncompress");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ZlibUncompress)
    ->ArgsProduct({{1, 6, 9}, {102400, 1048576}})
    ->ArgNames({"level", "bytes"})
    ->Unit(benchmark::kMicrosecond);

// Zero blocks compress about a thousandfold; zlib's decompression buffer then
// grows in steps of the small compressed size, which this measures.
void DecompressZeros(benchmark::State& state) {
  std::vector<uint8_t> zeros(static_cast<size_t>(state.range(1)), 0);
  uint8_t code = static_cast<uint8_t>(state.range(0));
  TABSBuffer packed;
  size_t packedSize = 0;
  ABSCompressBuffer(code, code == kCompressionZlib ? 6 : 9, zeros.data(), zeros.size(), packed, packedSize);
  for (auto _ : state) {
    TABSBuffer out;
    size_t outSize = 0;
    if (!ABSDecompressBuffer(code, packed.data(), packedSize, out, outSize, static_cast<int64_t>(zeros.size())))
      state.SkipWithError("decompress");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * zeros.size()));
}
BENCHMARK(DecompressZeros)
    ->Args({kCompressionZlib, 102400})
    ->Args({kCompressionZlib, 1572864})
    ->Args({kCompressionBzip2, 1572864})
    ->ArgNames({"code", "bytes"})
    ->Unit(benchmark::kMicrosecond);

// The same zero blocks through zlib's `uncompress`.
void ZlibUncompressZeros(benchmark::State& state) {
  std::vector<uint8_t> zeros(static_cast<size_t>(state.range(0)), 0);
  TABSBuffer packed;
  size_t packedSize = 0;
  ABSCompressBuffer(kCompressionZlib, 6, zeros.data(), zeros.size(), packed, packedSize);
  for (auto _ : state) {
    TABSBuffer out(zeros.size(), false);
    uLongf outSize = static_cast<uLongf>(zeros.size());
    if (uncompress(out.data(), &outSize, packed.data(), static_cast<uLong>(packedSize)) != Z_OK)
      state.SkipWithError("uncompress");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * zeros.size()));
}
BENCHMARK(ZlibUncompressZeros)->Arg(102400)->Arg(1572864)->ArgName("bytes")->Unit(benchmark::kMicrosecond);

constexpr int64_t kValueSize = 4 << 20;

TABSCompressedBLOBParams ValueParams(uint8_t code, uint8_t level) {
  TABSCompressedBLOBParams params;
  params.blockSize = 102400;
  params.compressionAlgorithm = code;
  params.compressionMode = level;
  return params;
}

// Writing a 4 MiB value in pieces of 64 KiB (each refilling the last block).
void BlobStreamWrite(benchmark::State& state) {
  uint8_t code = static_cast<uint8_t>(state.range(0));
  std::vector<uint8_t> text = ArticleText(kValueSize);
  for (auto _ : state) {
    TABSMemoryStream work;
    TABSCompressedBLOBStream stream(work, false, true, ValueParams(code, 6));
    for (int64_t at = 0; at < kValueSize; at += 65536) stream.Write(text.data() + at, 65536);
  }
  state.SetBytesProcessed(state.iterations() * kValueSize);
}
BENCHMARK(BlobStreamWrite)->Arg(kCompressionNone)->Arg(kCompressionZlib)->Arg(kCompressionBzip2)->ArgName("code")
    ->Unit(benchmark::kMillisecond);

// Reading a stored 4 MiB value from start to end, as the article view does.
void BlobStreamReadThrough(benchmark::State& state) {
  uint8_t code = static_cast<uint8_t>(state.range(0));
  std::vector<uint8_t> text = ArticleText(kValueSize);
  TABSMemoryStream work;
  TABSCompressedBLOBParams params = ValueParams(code, 6);
  {
    TABSCompressedBLOBStream stream(work, false, true, params);
    stream.Write(text.data(), kValueSize);
    params.blockCount = stream.BlockCount();
    params.uncompressedSize = stream.UncompressedSize();
  }
  std::vector<uint8_t> out(kValueSize);
  for (auto _ : state) {
    TABSCompressedBLOBStream stream(work, false, false, params);
    if (stream.Read(out.data(), kValueSize) != kValueSize) state.SkipWithError("read");
  }
  state.SetBytesProcessed(state.iterations() * kValueSize);
}
BENCHMARK(BlobStreamReadThrough)->Arg(kCompressionNone)->Arg(kCompressionZlib)->Arg(kCompressionBzip2)
    ->ArgName("code")->Unit(benchmark::kMillisecond);

// One small read at a random position: one block decompression.
void BlobStreamRandomRead(benchmark::State& state) {
  uint8_t code = static_cast<uint8_t>(state.range(0));
  std::vector<uint8_t> text = ArticleText(kValueSize);
  TABSMemoryStream work;
  TABSCompressedBLOBStream stream(work, false, true, ValueParams(code, 6));
  stream.Write(text.data(), kValueSize);
  std::mt19937 generator(3);
  std::uniform_int_distribution<int64_t> position(0, kValueSize - 100);
  uint8_t buffer[100];
  for (auto _ : state) {
    stream.SetPosition(position(generator));
    stream.Read(buffer, sizeof buffer);
  }
}
BENCHMARK(BlobStreamRandomRead)->Arg(kCompressionZlib)->Arg(kCompressionBzip2)->ArgName("code")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
