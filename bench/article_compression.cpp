// Which compression code the dictionary builder stores the articles with:
// for each code (0 none, 1 zlib, 2 bzip2, 3 PPMd, at the builder's level 6
// and block size), the size of table `term` holding the articles, and the
// time to load one article as the program does (a key search on
// idx_term_id_article, then the whole RTF read through the BLOB stream,
// decompressed and its CRC checked), in a random order.  Two sets of
// articles: the sample's (data/, 218 articles of about 450 bytes) and 20000
// synthetic articles in the sample's shape.
//
// Counters: raw_B and stored_B, an article's RTF and its stored stream (the
// compressed block with its 20-byte header), means over the set; file_KB,
// the size of a file holding table `term` alone, so that the codes differ
// only by how the articles are stored.
//
//   bench_article_compression --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/cursor.h"
#include "engine/core/index_manager.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/pages/compression.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_table_data.h"
#include "engine/storage/table_lock_manager.h"
#include "tools/dictionary_writer.h"
#include "tools/synthetic_articles.h"
#include "bench_folder.h"
#include "bench_session.h"

namespace {

namespace fs = std::filesystem;
using namespace dictionary_schema;

enum TCorpus { kSample = 0, kSynthetic = 1 };
constexpr int32_t kSyntheticArticles = 20000;

struct TArticle {
  int32_t Id;
  std::string Term;
  int32_t Main;
  std::string Rtf;
};

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The sample's articles, from data/terms.tsv.
std::vector<TArticle> SampleArticles() {
  const fs::path data = fs::path(TERMAVEG_SOURCE_DIR) / "data";
  std::istringstream lines(ReadText(data / "terms.tsv"));
  std::vector<TArticle> articles;
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    std::istringstream split(line);
    for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
    if (cells.size() == 4) articles.push_back({std::stoi(cells[0]), cells[2], std::stoi(cells[1]), ReadText(data / cells[3])});
  }
  return articles;
}

std::vector<TArticle> SyntheticArticles() {
  TSyntheticDictionary dictionary(kSyntheticArticles, 1, TSyntheticShape::LikeTheSample());
  std::vector<TArticle> articles;
  for (int32_t id = 1; id <= kSyntheticArticles; ++id) {
    TSyntheticArticle a = dictionary.Article(id);
    articles.push_back({id, a.Term, a.Main, ArticleRtf(a.Paragraphs)});
  }
  return articles;
}

const std::vector<TArticle>& Articles(int corpus) {
  static const std::vector<TArticle> sample = SampleArticles();
  static const std::vector<TArticle> synthetic = SyntheticArticles();
  return corpus == kSample ? sample : synthetic;
}

// Table `term` of the corpus with its articles stored with `code`.
const std::string& TermFile(int corpus, int code) {
  static std::map<std::pair<int, int>, std::string> files;
  std::string& file = files[{corpus, code}];
  if (file.empty()) {
    file = (fs::path(Folder()) / ("term-" + std::to_string(corpus) + "-" + std::to_string(code) + ".abs")).string();
    TDictionaryFileOptions options;
    options.BlobCompression = static_cast<uint8_t>(code);
    TDictionaryWriter writer(file, options);
    size_t n = 0;
    for (const TArticle& a : Articles(corpus)) {
      writer.AddTerm(a.Id, a.Term, a.Main, a.Rtf);
      if (++n % 500 == 0) writer.Commit();
    }
    writer.Close();
  }
  return file;
}

// Loads articles by id as the program does: in multi-user mode, a key
// search under the table's read lock, the whole BLOB read.
void BM_LoadArticle(benchmark::State& state) {
  const int corpus = static_cast<int>(state.range(0));
  const int code = static_cast<int>(state.range(1));
  const std::vector<TArticle>& articles = Articles(corpus);
  const std::string& file = TermFile(corpus, code);

  TABSDiskDatabaseData db(file);
  TABSDatabaseOpenOptions options;
  options.MultiUser = true;
  bool repair = false;
  db.OpenDatabase(options, repair);
  TBenchSession session(db.ConnectSession(true));
  TABSCursor cursor;
  cursor.TableName = kTermTable;
  cursor.Session = &session;
  auto& data = static_cast<TABSDiskTableData&>(db.GetTableData(cursor));
  data.OpenForCursor(cursor);
  TABSBuffer buffer(static_cast<size_t>(cursor.RecordBufferSize()), true);
  cursor.CurrentRecordBuffer = buffer.data();
  cursor.IndexID = data.IndexManager().IndexDefs().GetItem(0).ObjectID;
  TABSBuffer key(static_cast<size_t>(cursor.RecordBufferSize()), true);
  InitBlankRecord(data.FieldDefs(), key.data());
  ClearNullBit(key.data(), tfIdTerm);
  uint8_t* keyField = key.data() + data.FieldDefs().Item(tfIdTerm).BufferOffset;
  cursor.SearchKeyBuffer = key.data();
  cursor.SearchKeyColumnCount = 1;

  std::vector<size_t> order(articles.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::string rtf;
  size_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const TArticle& article = articles[order[i++ % order.size()]];
    StoreLE<int32_t>(keyField, article.Id);
    if (!data.LockTable(session.SessionID(), lkRead, 900, 100)) state.SkipWithError("the read lock was refused");
    int64_t size = -1;
    if (data.FindKey(cursor, ctEqual)) {
      auto stream = data.OpenBlobStream(cursor, tfRtf, false);
      size = stream->GetSize();
      rtf.resize(static_cast<size_t>(size));
      if (stream->Read(rtf.data(), size) != size) size = -1;
    }
    data.ReleaseRecordBuffer(buffer.data());
    data.UnlockTable(session.SessionID(), lkRead);
    if (size != static_cast<int64_t>(article.Rtf.size())) {
      state.SkipWithError("an article did not read back");
      break;
    }
    bytes += size;
  }
  data.CloseForCursor(cursor);
  db.DisconnectSession(session.SessionID());
  state.SetBytesProcessed(bytes);
  double raw = 0, stored = 0;
  for (const TArticle& a : articles) {
    raw += static_cast<double>(a.Rtf.size());
    TABSBuffer out;
    size_t outSize = a.Rtf.size();
    if (code != kCompressionNone &&
        !ABSCompressBuffer(static_cast<uint8_t>(code), kRtfCompressionLevel, a.Rtf.data(), a.Rtf.size(), out, outSize))
      state.SkipWithError("an article did not compress");
    stored += static_cast<double>(outSize + (code != kCompressionNone ? 20 : 0));
  }
  state.counters["raw_B"] = raw / static_cast<double>(articles.size());
  state.counters["stored_B"] = stored / static_cast<double>(articles.size());
  const auto fileSize = static_cast<double>(fs::file_size(file));
  state.counters["file_KB"] = fileSize / 1024;
}
BENCHMARK(BM_LoadArticle)
    ->ArgsProduct({{kSample, kSynthetic}, {0, 1, 2, 3}})
    ->ArgNames({"synthetic", "code"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
