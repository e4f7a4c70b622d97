// The dictionary's own look-ups on a synthetic dictionary of 20000 articles
// (the database absgen writes), against SQLite doing the same work on the
// same rows in the same run:
//   - a word read as a range of the index on fts.tokenna: every row of the
//     most frequent word, and its first 100 rows (the search's count and
//     TOP 100 row queries), and a prefix as a range ('k' to 'l', 'd' to 'e':
//     what LIKE 'k%' asks);
//   - counting the rows of those ranges (ours: GetFilteredRecordCount; SQLite:
//     SELECT COUNT(*));
//   - an article by id_term with its whole RTF, stored plain and compressed
//     with zlib at level 6 (ours: FindKey on idx_term_id_article and a read
//     of the BLOB stream; SQLite: a prepared SELECT and, for the compressed
//     form, uncompress of the value it stored compressed the same way).
//
// Ours runs in multi-user mode (the dictionary's: a statement keeps the
// table's read lock while it runs) and in single-user mode; SQLite in its
// normal locking mode and with locking_mode=EXCLUSIVE.  Compare
// multi_user:1 with exclusive:0 and multi_user:0 with exclusive:1.  SQLite
// gets the same page size (4096) and as many cache pages as our page cache
// holds; neither side forces data to the disk.
//
// TERMAVEG_BENCH_DIR=folder keeps the database files there for later runs
// (profiling).  For medians of interleaved repetitions:
//   bench_dictionary --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//                    --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/core/cursor.h"
#include "engine/core/index_manager.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_table_data.h"
#include "engine/storage/table_lock_manager.h"
#include "tools/dictionary_writer.h"
#include "tools/synthetic_dictionary.h"
#include "bench_folder.h"
#include "bench_session.h"

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#define TERMAVEG_BENCH_SQLITE 1
#endif

namespace {

using namespace dictionary_schema;

constexpr int32_t kArticles = 20000;
constexpr uint32_t kSeed = 1;
constexpr int kZlibLevel = kRtfCompressionLevel;

// The ranges of fts.tokenna the benchmarks read, by number.
enum TRange { rgWord = 0, rgPrefixK = 1, rgPrefixD = 2 };

// --- the rows both sides store -----------------------------------------------------------------

struct TArticle {
  int32_t Id;
  std::string Term;
  int32_t Main;
  std::string Rtf;
};

struct TDictionaryRows {
  std::vector<TArticle> Articles;
  std::vector<TFtsRow> Words;
  // The folded word with the most rows, and how many rows each range holds.
  std::string MostFrequentWord;
  std::map<int, int64_t> RangeRows;
};

const TDictionaryRows& Rows() {
  static const TDictionaryRows rows = [] {
    TDictionaryRows r;
    ForEachSyntheticRow(
        kArticles, kSeed,
        [&](int32_t id, const std::string& term, int32_t main, const std::string& rtf) {
          r.Articles.push_back({id, term, main, rtf});
        },
        [&](const TFtsRow& row, size_t, size_t) { r.Words.push_back(row); });
    std::map<std::string, int64_t> perWord;
    for (const TFtsRow& row : r.Words) ++perWord[row.TokenNA];
    int64_t most = 0;
    for (const auto& [word, count] : perWord)
      if (count > most) {
        most = count;
        r.MostFrequentWord = word;
      }
    r.RangeRows[rgWord] = most;
    for (const TFtsRow& row : r.Words) {
      if (!row.TokenNA.empty() && row.TokenNA[0] == 'k') ++r.RangeRows[rgPrefixK];
      if (!row.TokenNA.empty() && row.TokenNA[0] == 'd') ++r.RangeRows[rgPrefixD];
    }
    return r;
  }();
  return rows;
}

// The bounds of a range: [low, high], or [low, high) for a prefix.
struct TBounds {
  std::string Low, High;
  bool HighExclusive;
};

TBounds BoundsOf(int range) {
  switch (range) {
    case rgPrefixK: return {"k", "l", true};
    case rgPrefixD: return {"d", "e", true};
    default: return {Rows().MostFrequentWord, Rows().MostFrequentWord, false};
  }
}

// The article ids in a fixed shuffled order: the order of the look-ups.
const std::vector<int32_t>& ArticleOrder() {
  static const std::vector<int32_t> ids = [] {
    std::vector<int32_t> v(kArticles);
    std::iota(v.begin(), v.end(), 1);
    std::shuffle(v.begin(), v.end(), std::mt19937(7));
    return v;
  }();
  return ids;
}

std::string FileIn(const std::string& name) { return (std::filesystem::path(Folder()) / name).string(); }
bool Kept(const std::string& file) { return std::getenv("TERMAVEG_BENCH_DIR") && std::filesystem::exists(file); }

// --- our side ----------------------------------------------------------------------------------

// Our dictionary file with its RTF stored plain (code 0) or compressed with zlib.
const std::string& OurFile(bool compressed) {
  static std::map<bool, std::string> files;
  std::string& file = files[compressed];
  if (file.empty()) {
    file = FileIn(compressed ? "ours-zlib.abs" : "ours-plain.abs");
    if (Kept(file)) return file;
    TDictionaryFileOptions options;
    options.BlobCompression = compressed ? kCompressionZlib : kCompressionNone;
    TDictionaryWriter writer(file, options);
    const TDictionaryRows& rows = Rows();
    for (const TArticle& a : rows.Articles) writer.AddTerm(a.Id, a.Term, a.Main, a.Rtf);
    writer.Commit();
    for (size_t i = 0; i < rows.Words.size(); ++i) {
      writer.AddFtsRow(rows.Words[i]);
      if (i % 5000 == 4999) writer.Commit();
    }
    writer.Close();
  }
  return file;
}

// The file opened by one process, with a cursor on one table ordered by
// its index.
class TOurTable {
 public:
  TOurTable(const std::string& file, const char* table, bool multiUser) : db_(file) {
    TABSDatabaseOpenOptions options;
    options.MultiUser = multiUser;
    bool repair = false;
    db_.OpenDatabase(options, repair);
    session_ = std::make_unique<TBenchSession>(db_.ConnectSession(multiUser));
    cursor.TableName = table;
    cursor.Session = session_.get();
    data = &static_cast<TABSDiskTableData&>(db_.GetTableData(cursor));
    data->OpenForCursor(cursor);
    buffer = TABSBuffer(static_cast<size_t>(cursor.RecordBufferSize()), true);
    cursor.CurrentRecordBuffer = buffer.data();
    cursor.IndexID = data->IndexManager().IndexDefs().GetItem(0).ObjectID;
  }
  ~TOurTable() {
    data->ReleaseRecordBuffer(buffer.data());
    data->CloseForCursor(cursor);
    db_.DisconnectSession(session_->SessionID());
  }

  // A key buffer with one field set.
  TABSBuffer Key(int field, const std::string& text) const {
    TABSBuffer key(static_cast<size_t>(cursor.RecordBufferSize()), true);
    InitBlankRecord(data->FieldDefs(), key.data());
    std::memcpy(key.data() + data->FieldDefs().Item(field).BufferOffset, text.c_str(), text.size() + 1);
    ClearNullBit(key.data(), field);
    return key;
  }
  void SetRange(int range) {
    TBounds bounds = BoundsOf(range);
    cursor.RangeStart.Key = Key(ffTokenNA, bounds.Low);
    cursor.RangeStart.ColumnCount = 1;
    cursor.RangeStart.Exclusive = false;
    cursor.RangeEnd.Key = Key(ffTokenNA, bounds.High);
    cursor.RangeEnd.ColumnCount = 1;
    cursor.RangeEnd.Exclusive = bounds.HighExclusive;
  }

  // A lock kept over a statement, as a query keeps it.
  bool Lock() { return data->LockTable(session_->SessionID(), lkRead, 900, 100); }
  void Unlock() { data->UnlockTable(session_->SessionID(), lkRead); }

  const uint8_t* Field(int i) const { return buffer.data() + data->FieldDefs().Item(i).BufferOffset; }
  size_t TextLength(int i) const { return std::strlen(reinterpret_cast<const char*>(Field(i))); }

  TABSCursor cursor;
  TABSDiskTableData* data = nullptr;
  TABSBuffer buffer;

 private:
  TABSDiskDatabaseData db_;
  std::unique_ptr<TBenchSession> session_;
};

// Arguments: multi-user, range, rows to read (0: all).
void BM_OursWordRange(benchmark::State& state) {
  TOurTable t(OurFile(false), kFtsTable, state.range(0) != 0);
  const int range = static_cast<int>(state.range(1));
  const int64_t limit = state.range(2) > 0 ? state.range(2) : INT64_MAX;
  const int64_t expected = std::min(limit, Rows().RangeRows.at(range));
  t.SetRange(range);
  int64_t total = 0;
  for (auto _ : state) {
    if (!t.Lock()) state.SkipWithError("the read lock was refused");
    t.cursor.BeforeFirst = true;
    t.cursor.AfterLast = false;
    int64_t rows = 0;
    size_t bytes = 0;
    while (rows < limit && t.data->GetRecord(t.cursor, grmNext) == grFound) {
      bytes += t.TextLength(ffToken) + t.TextLength(ffIdArticles) + t.TextLength(ffOccurs);
      ++rows;
    }
    t.Unlock();
    benchmark::DoNotOptimize(bytes);
    if (rows != expected) {
      state.SkipWithError("the range did not give its rows");
      break;
    }
    total += rows;
  }
  state.SetItemsProcessed(total);
}
BENCHMARK(BM_OursWordRange)
    ->ArgsProduct({{1, 0}, {rgWord}, {0, 100}})
    ->ArgsProduct({{1, 0}, {rgPrefixK, rgPrefixD}, {0}})
    ->ArgNames({"multi_user", "range", "limit"})
    ->Unit(benchmark::kMicrosecond);

// Arguments: multi-user, range.
void BM_OursWordCount(benchmark::State& state) {
  TOurTable t(OurFile(false), kFtsTable, state.range(0) != 0);
  const int range = static_cast<int>(state.range(1));
  t.SetRange(range);
  for (auto _ : state) {
    if (!t.Lock()) state.SkipWithError("the read lock was refused");
    // Each count is a new statement: nothing of the last count is reused.
    t.cursor.Bitmap.Invalid = true;
    int64_t count = t.data->GetFilteredRecordCount(t.cursor);
    t.Unlock();
    if (count != Rows().RangeRows.at(range)) {
      state.SkipWithError("the count is wrong");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OursWordCount)
    ->ArgsProduct({{1, 0}, {rgWord, rgPrefixK, rgPrefixD}})
    ->ArgNames({"multi_user", "range"})
    ->Unit(benchmark::kMicrosecond);

// Arguments: multi-user, compressed.
void BM_OursArticle(benchmark::State& state) {
  TOurTable t(OurFile(state.range(1) != 0), kTermTable, state.range(0) != 0);
  TABSBuffer key(static_cast<size_t>(t.cursor.RecordBufferSize()), true);
  InitBlankRecord(t.data->FieldDefs(), key.data());
  ClearNullBit(key.data(), tfIdTerm);
  uint8_t* keyField = key.data() + t.data->FieldDefs().Item(tfIdTerm).BufferOffset;
  t.cursor.SearchKeyBuffer = key.data();
  t.cursor.SearchKeyColumnCount = 1;
  const std::vector<TArticle>& articles = Rows().Articles;
  const std::vector<int32_t>& order = ArticleOrder();
  std::string rtf;
  size_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const TArticle& article = articles[static_cast<size_t>(order[i++ % order.size()] - 1)];
    StoreLE<int32_t>(keyField, article.Id);
    if (!t.Lock()) state.SkipWithError("the read lock was refused");
    bool found = t.data->FindKey(t.cursor, ctEqual);
    int64_t size = -1;
    if (found) {
      auto stream = t.data->OpenBlobStream(t.cursor, tfRtf, false);
      size = stream->GetSize();
      rtf.resize(static_cast<size_t>(size));
      if (stream->Read(rtf.data(), size) != size) size = -1;
    }
    t.data->ReleaseRecordBuffer(t.buffer.data());
    t.Unlock();
    if (size != static_cast<int64_t>(article.Rtf.size())) {
      state.SkipWithError("an article did not read back");
      break;
    }
    bytes += size;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_OursArticle)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"multi_user", "compressed"})
    ->Unit(benchmark::kMicrosecond);

#ifdef TERMAVEG_BENCH_SQLITE

// --- SQLite --------------------------------------------------------------------------------------

std::string Compressed(const std::string& value) {
  uLongf size = compressBound(value.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(value.data()), value.size(),
            kZlibLevel);
  out.resize(size);
  return out;
}

// How many pages our page cache holds: SQLite gets as many.
int64_t OurCachePages() {
  static const int64_t pages = [] {
    TABSDiskDatabaseData db(OurFile(false));
    TABSDatabaseOpenOptions options;
    bool repair = false;
    db.OpenDatabase(options, repair);
    int64_t capacity = static_cast<int64_t>(db.DiskPageManager().CacheCapacity());
    db.CloseDatabase();
    return capacity;
  }();
  return pages;
}

class TSQLite {
 public:
  TSQLite(const std::string& file, bool exclusive) {
    sqlite3_open(file.c_str(), &db_);
    Exec("PRAGMA page_size=4096");
    Exec(("PRAGMA cache_size=" + std::to_string(OurCachePages())).c_str());
    Exec("PRAGMA synchronous=OFF");
    if (exclusive) Exec("PRAGMA locking_mode=EXCLUSIVE");
  }
  ~TSQLite() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void Exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    statements_.push_back(s);
    return s;
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// The same dictionary in SQLite: term(id_term, term, main, rtf, rtf_size)
// with rtf plain or zlib-compressed (rtf_size, the size uncompressed, tells
// uncompress its output size), fts(token, tokenna, id_articles, occurs),
// and the two indexes.
const std::string& SQLiteFile(bool compressed) {
  static std::map<bool, std::string> files;
  std::string& file = files[compressed];
  if (file.empty()) {
    file = FileIn(compressed ? "sqlite-zlib.db" : "sqlite-plain.db");
    if (Kept(file)) return file;
    TSQLite db(file, false);
    db.Exec("CREATE TABLE term(id_term INTEGER, term TEXT, main INTEGER, rtf BLOB, rtf_size INTEGER)");
    db.Exec("CREATE INDEX idx_term_id_article ON term(id_term)");
    db.Exec("CREATE TABLE fts(token TEXT, tokenna TEXT, id_articles TEXT, occurs TEXT)");
    db.Exec("CREATE INDEX idx_fts_tokenna ON fts(tokenna)");
    sqlite3_stmt* term = db.Prepare("INSERT INTO term VALUES(?, ?, ?, ?, ?)");
    sqlite3_stmt* fts = db.Prepare("INSERT INTO fts VALUES(?, ?, ?, ?)");
    auto text = [](sqlite3_stmt* s, int column, const std::string& value) {
      sqlite3_bind_text(s, column, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    };
    db.Exec("BEGIN");
    for (const TArticle& a : Rows().Articles) {
      std::string stored = compressed ? Compressed(a.Rtf) : a.Rtf;
      sqlite3_bind_int(term, 1, a.Id);
      text(term, 2, a.Term);
      sqlite3_bind_int(term, 3, a.Main);
      sqlite3_bind_blob(term, 4, stored.data(), static_cast<int>(stored.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(term, 5, static_cast<int64_t>(a.Rtf.size()));
      if (sqlite3_step(term) != SQLITE_DONE) throw std::runtime_error("insert into term failed");
      sqlite3_reset(term);
    }
    for (const TFtsRow& row : Rows().Words) {
      text(fts, 1, row.Token);
      text(fts, 2, row.TokenNA);
      text(fts, 3, row.IdArticles);
      text(fts, 4, row.Occurs);
      if (sqlite3_step(fts) != SQLITE_DONE) throw std::runtime_error("insert into fts failed");
      sqlite3_reset(fts);
    }
    db.Exec("COMMIT");
  }
  return file;
}

void BindBounds(sqlite3_stmt* s, int range) {
  TBounds bounds = BoundsOf(range);
  sqlite3_bind_text(s, 1, bounds.Low.data(), static_cast<int>(bounds.Low.size()), SQLITE_TRANSIENT);
  if (range != rgWord) sqlite3_bind_text(s, 2, bounds.High.data(), static_cast<int>(bounds.High.size()), SQLITE_TRANSIENT);
}

// Arguments: exclusive, range, rows to read (0: all).
void BM_SQLiteWordRange(benchmark::State& state) {
  TSQLite db(SQLiteFile(false), state.range(0) != 0);
  const int range = static_cast<int>(state.range(1));
  const int64_t limit = state.range(2);
  std::string where = range == rgWord ? "tokenna = ?1" : "tokenna >= ?1 AND tokenna < ?2";
  std::string sql = "SELECT token, id_articles, occurs FROM fts WHERE " + where;
  if (limit > 0) sql += " LIMIT " + std::to_string(limit);
  sqlite3_stmt* select = db.Prepare(sql.c_str());
  BindBounds(select, range);
  const int64_t expected = std::min(limit > 0 ? limit : INT64_MAX, Rows().RangeRows.at(range));
  int64_t total = 0;
  for (auto _ : state) {
    int64_t rows = 0;
    size_t bytes = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      for (int c = 0; c < 3; ++c) {
        sqlite3_column_text(select, c);
        bytes += static_cast<size_t>(sqlite3_column_bytes(select, c));
      }
      ++rows;
    }
    sqlite3_reset(select);
    benchmark::DoNotOptimize(bytes);
    if (rows != expected) {
      state.SkipWithError("the range did not give its rows");
      break;
    }
    total += rows;
  }
  state.SetItemsProcessed(total);
}
BENCHMARK(BM_SQLiteWordRange)
    ->ArgsProduct({{0, 1}, {rgWord}, {0, 100}})
    ->ArgsProduct({{0, 1}, {rgPrefixK, rgPrefixD}, {0}})
    ->ArgNames({"exclusive", "range", "limit"})
    ->Unit(benchmark::kMicrosecond);

// Arguments: exclusive, range.
void BM_SQLiteWordCount(benchmark::State& state) {
  TSQLite db(SQLiteFile(false), state.range(0) != 0);
  const int range = static_cast<int>(state.range(1));
  std::string where = range == rgWord ? "tokenna = ?1" : "tokenna >= ?1 AND tokenna < ?2";
  sqlite3_stmt* count = db.Prepare(("SELECT COUNT(*) FROM fts WHERE " + where).c_str());
  BindBounds(count, range);
  for (auto _ : state) {
    int64_t n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_reset(count);
    if (n != Rows().RangeRows.at(range)) {
      state.SkipWithError("the count is wrong");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SQLiteWordCount)
    ->ArgsProduct({{0, 1}, {rgWord, rgPrefixK, rgPrefixD}})
    ->ArgNames({"exclusive", "range"})
    ->Unit(benchmark::kMicrosecond);

// Arguments: exclusive, compressed.
void BM_SQLiteArticle(benchmark::State& state) {
  const bool compressed = state.range(1) != 0;
  TSQLite db(SQLiteFile(compressed), state.range(0) != 0);
  sqlite3_stmt* select = db.Prepare("SELECT rtf, rtf_size FROM term WHERE id_term = ?");
  const std::vector<TArticle>& articles = Rows().Articles;
  const std::vector<int32_t>& order = ArticleOrder();
  std::string rtf;
  size_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const TArticle& article = articles[static_cast<size_t>(order[i++ % order.size()] - 1)];
    sqlite3_bind_int(select, 1, article.Id);
    int64_t size = -1;
    if (sqlite3_step(select) == SQLITE_ROW) {
      const void* stored = sqlite3_column_blob(select, 0);
      const int storedSize = sqlite3_column_bytes(select, 0);
      size = sqlite3_column_int64(select, 1);
      rtf.resize(static_cast<size_t>(size));
      if (compressed) {
        uLongf out = static_cast<uLongf>(size);
        if (uncompress(reinterpret_cast<Bytef*>(rtf.data()), &out, static_cast<const Bytef*>(stored),
                       static_cast<uLong>(storedSize)) != Z_OK ||
            out != static_cast<uLongf>(size))
          size = -1;
      } else {
        std::memcpy(rtf.data(), stored, static_cast<size_t>(storedSize));
      }
    }
    sqlite3_reset(select);
    if (size != static_cast<int64_t>(article.Rtf.size())) {
      state.SkipWithError("an article did not read back");
      break;
    }
    bytes += size;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SQLiteArticle)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"exclusive", "compressed"})
    ->Unit(benchmark::kMicrosecond);

#endif

}  // namespace
