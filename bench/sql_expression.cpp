// Conditions evaluated by the expression layer over 200000 rows of a disk
// table, against SQLite doing the same work on the same rows in the same
// run, both on files in $TMPDIR:
//   - tokenna LIKE '%tion'   a suffix: every row is read and matched;
//   - tokenna LIKE 'ab%'     a prefix: every row is read and compared
//                            (ours answers LIKE by scanning; SQLite's LIKE,
//                            which ignores case, cannot use its index either);
//   - tokenna = 'x'          one word, through the index on tokenna;
//   - a 10-term arithmetic expression of the row's numbers compared with 0;
//   - and, to tell the evaluation from the reading, a pass with the
//     cheapest condition that is true on every row (c = c), which no index
//     answers.
// Each counts the rows that pass (ours: the cursor's filter and
// GetFilteredRecordCount; SQLite: SELECT COUNT(*) ... WHERE); both sides
// parse their condition once, outside the timed loop.
//
// The table is words(tokenna STRING(60), a INTEGER, b INTEGER, c INTEGER,
// x FLOAT) with an index on tokenna; the words are made of syllables,
// lower-case, so that case does not change what LIKE finds.  Ours opens the
// file in single-user mode, SQLite with locking_mode=EXCLUSIVE; SQLite gets
// the same page size and as many cache pages as our page cache holds.
//
// Medians of 5 repetitions:
//   bench_sql_expression --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/cursor.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/sql/expression.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_table_data.h"
#include "bench_folder.h"
#include "bench_session.h"

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#define TERMAVEG_BENCH_SQLITE 1
#endif

namespace {

constexpr int32_t kRows = 200000;
constexpr const char* kArithmetic = "a + b * 2 - c / 3 + x * 1.5 - a * b + c - 7 + b / 2 - x * x + a > 0";
enum TCondition { cdSuffix, cdPrefix, cdWord, cdArithmetic, cdEveryRow };

struct TRow {
  std::string Word;
  int32_t A, B, C;
  double X;
};

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = [] {
    static const char* const syllables[] = {"ab", "ac", "ba", "ca", "tion", "ment", "ar", "or",
                                            "ie", "ou", "ik", "er", "an", "ti", "on", "ez"};
    std::mt19937 random(19);
    std::vector<TRow> r;
    r.reserve(kRows);
    for (int32_t i = 0; i < kRows; ++i) {
      std::string word;
      for (int n = 2 + static_cast<int>(random() % 3); n > 0; --n) word += syllables[random() % 16];
      r.push_back({word, static_cast<int32_t>(random() % 1000) - 500, static_cast<int32_t>(random() % 100),
                   static_cast<int32_t>(random() % 50) + 1, static_cast<double>(random() % 10000) / 100.0});
    }
    return r;
  }();
  return rows;
}

// The word `tokenna = 'x'` looks for: one that several rows hold.
const std::string& SearchedWord() { return Rows()[1234].Word; }

std::string ConditionText(int condition) {
  switch (condition) {
    case cdSuffix: return "tokenna LIKE '%tion'";
    case cdPrefix: return "tokenna LIKE 'ab%'";
    case cdWord: return "tokenna = '" + SearchedWord() + "'";
    case cdArithmetic: return kArithmetic;
    default: return "c = c";
  }
}

// --- ours ----------------------------------------------------------------------------------------

class TOurTable {
 public:
  explicit TOurTable(const std::string& file) : db_(file) {
    TABSDatabaseOpenOptions options;
    options.MultiUser = false;
    options.Exclusive = true;
    bool repair = false;
    db_.OpenDatabase(options, repair);
    session_ = std::make_unique<TBenchSession>(db_.ConnectSession(false));
    cursor.TableName = "words";
    cursor.Session = session_.get();
  }
  ~TOurTable() {
    cursor.FilterExpression = nullptr;
    if (data) {
      data->ReleaseRecordBuffer(buffer.data());
      data->CloseForCursor(cursor);
    }
    db_.DisconnectSession(session_->SessionID());
  }

  void Create() {
    TABSFieldDefs fields;
    fields.AddField("tokenna", adtString, 60);
    fields.AddField("a", adtInteger);
    fields.AddField("b", adtInteger);
    fields.AddField("c", adtInteger);
    fields.AddField("x", adtFloat);
    TABSIndexDefs indexes;
    indexes.AddCreated().Name = "idx_words_tokenna";
    indexes.GetItem(0).SetColumns({"tokenna"}, {"ASC"}, {"CASE"});
    TABSConstraintDefs constraints;
    db_.CreateTableData(cursor).CreateTable(cursor, fields, constraints, indexes);
  }
  void Open() {
    data = &static_cast<TABSDiskTableData&>(db_.GetTableData(cursor));
    data->OpenForCursor(cursor);
    buffer = TABSBuffer(static_cast<size_t>(cursor.RecordBufferSize()), true);
    cursor.CurrentRecordBuffer = buffer.data();
  }
  void Insert(const TRow& row) {
    const TABSFieldDefs& f = data->FieldDefs();
    InitBlankRecord(f, buffer.data());
    std::memcpy(buffer.data() + f.Item(0).BufferOffset, row.Word.c_str(), row.Word.size() + 1);
    StoreLE<int32_t>(buffer.data() + f.Item(1).BufferOffset, row.A);
    StoreLE<int32_t>(buffer.data() + f.Item(2).BufferOffset, row.B);
    StoreLE<int32_t>(buffer.data() + f.Item(3).BufferOffset, row.C);
    StoreLE<double>(buffer.data() + f.Item(4).BufferOffset, row.X);
    for (int i = 0; i < 5; ++i) ClearNullBit(buffer.data(), i);
    if (!data->InsertRecord(cursor)) throw std::runtime_error("insert failed");
  }
  void Commit() { data->CommitChanges(session_->SessionID(), false); }
  size_t CachePages() { return db_.DiskPageManager().CacheCapacity(); }

  // The rows that pass the filter, counted again from scratch.
  int64_t Count() {
    cursor.Bitmap.Invalid = true;
    return data->GetFilteredRecordCount(cursor);
  }

  TABSCursor cursor;
  TABSDiskTableData* data = nullptr;
  TABSBuffer buffer;

 private:
  TABSDiskDatabaseData db_;
  std::unique_ptr<TBenchSession> session_;
};

const std::string& OurFile() {
  static const std::string file = [] {
    std::string name = (std::filesystem::path(Folder()) / "words.abs").string();
    TABSDiskDatabaseData(name).CreateDatabase({});
    TOurTable t(name);
    t.Create();
    t.Open();
    for (const TRow& row : Rows()) t.Insert(row);
    t.Commit();
    return name;
  }();
  return file;
}

void BM_Ours(benchmark::State& state) {
  TOurTable t(OurFile());
  t.Open();
  TABSExpression filter;
  filter.ParseFilter(t.cursor, t.data, ConditionText(static_cast<int>(state.range(0))), false, false);
  t.cursor.FilterExpression = &filter;
  int64_t count = 0;
  for (auto _ : state) {
    count = t.Count();
    benchmark::DoNotOptimize(count);
  }
  state.counters["rows"] = static_cast<double>(count);
}

// --- SQLite ----------------------------------------------------------------------------------------

#ifdef TERMAVEG_BENCH_SQLITE
class TSQLite {
 public:
  explicit TSQLite(const std::string& file) {
    sqlite3_open(file.c_str(), &db_);
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA locking_mode=EXCLUSIVE");
  }
  ~TSQLite() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }
  sqlite3* Handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

const std::string& SQLiteFile() {
  static const std::string file = [] {
    std::string name = (std::filesystem::path(Folder()) / "words.sqlite").string();
    TSQLite db(name);
    db.Exec("CREATE TABLE words(tokenna TEXT, a INTEGER, b INTEGER, c INTEGER, x REAL)");
    db.Exec("CREATE INDEX idx_words_tokenna ON words(tokenna)");
    db.Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db.Handle(), "INSERT INTO words VALUES (?1, ?2, ?3, ?4, ?5)", -1, &insert, nullptr);
    for (const TRow& row : Rows()) {
      sqlite3_bind_text(insert, 1, row.Word.c_str(), static_cast<int>(row.Word.size()), SQLITE_STATIC);
      sqlite3_bind_int(insert, 2, row.A);
      sqlite3_bind_int(insert, 3, row.B);
      sqlite3_bind_int(insert, 4, row.C);
      sqlite3_bind_double(insert, 5, row.X);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    db.Exec("COMMIT");
    db.Exec("ANALYZE");
    return name;
  }();
  return file;
}

void BM_SQLite(benchmark::State& state) {
  size_t cachePages;
  {
    TOurTable t(OurFile());
    cachePages = t.CachePages();
  }
  TSQLite db(SQLiteFile());
  db.Exec("PRAGMA cache_size=" + std::to_string(cachePages));
  std::string sql = "SELECT COUNT(*) FROM words WHERE " + ConditionText(static_cast<int>(state.range(0)));
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db.Handle(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db.Handle()));
  int64_t count = 0;
  for (auto _ : state) {
    sqlite3_step(statement);
    count = sqlite3_column_int64(statement, 0);
    sqlite3_reset(statement);
    benchmark::DoNotOptimize(count);
  }
  sqlite3_finalize(statement);
  state.counters["rows"] = static_cast<double>(count);
}
#endif

void Conditions(benchmark::internal::Benchmark* b) {
  b->ArgName("condition")->Arg(cdSuffix)->Arg(cdPrefix)->Arg(cdWord)->Arg(cdArithmetic)->Arg(cdEveryRow);
  b->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_Ours)->Apply(Conditions);
#ifdef TERMAVEG_BENCH_SQLITE
BENCHMARK(BM_SQLite)->Apply(Conditions);
#endif
