// The database and table components against SQLite's C API on the same data
// in the same run, both on files in $TMPDIR:
//   - opening the database and the table (ours: TABSDatabase and TABSTable
//     open, which reads the first row; SQLite: open, prepare the table's
//     SELECT, step to its first row, finalize, close);
//   - walking 20000 rows reading three fields (id, word, num);
//   - 10000 key searches by an indexed integer, reading one field;
//   - reading 2000 BLOBs whole (ours: FindKey and a TABSBLOBStream; SQLite:
//     SELECT body WHERE id = ? and the column's bytes).
// SQLite reuses its prepared statements (reset and bind between uses).
//
// The table is rows(id INTEGER, word STRING(30), num INTEGER, body BLOB)
// with an index on id; rows are inserted in a shuffled order of ids.  Each
// BLOB is 2048 bytes of RTF-like text, stored plain on both sides.  SQLite
// has our page size and as many cache pages as our page cache holds, and
// synchronous=OFF (our commits are not measured here).
//
// Ours runs in multi-user mode (the dictionary's: every read takes the
// table's read lock) and in single-user mode; SQLite in its normal locking
// mode (a shared lock per statement) and with locking_mode=EXCLUSIVE.
// Compare multi_user:1 with exclusive:0, and multi_user:0 with exclusive:1.
// Every benchmark reports the median of 5 repetitions.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/termaveg_db.h"
#include "bench_folder.h"

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#define TERMAVEG_BENCH_SQLITE 1
#endif

namespace {

constexpr int32_t kRows = 20000;
constexpr int kLookups = 10000;
constexpr int kBlobs = 2000;
constexpr size_t kBodySize = 2048;
constexpr int kRepetitions = 5;

// Ids 1 .. kRows in a fixed shuffled order: the order of insertion and of the look-ups.
const std::vector<int32_t>& Ids() {
  static const std::vector<int32_t> ids = [] {
    std::vector<int32_t> v(kRows);
    std::iota(v.begin(), v.end(), 1);
    std::shuffle(v.begin(), v.end(), std::mt19937(11));
    return v;
  }();
  return ids;
}

std::string WordOf(int32_t id) { return "word " + std::to_string(id); }
int32_t NumOf(int32_t id) { return id * 7 % 1000; }

std::string BodyOf(int32_t id) {
  static const char* const words[] = {"urzhiataer ", "meziant ", "{\\b restr} ", "kenrouedad\\par ",
                                      "fichier ",    "donn\\'e9es ", "{\\i r\\'e9seau} ", "\\'e9cran "};
  std::string v;
  uint32_t x = static_cast<uint32_t>(id) * 2654435761u + 1;
  while (v.size() < kBodySize) {
    x = x * 1103515245u + 12345u;
    v += words[(x >> 16) % 8];
  }
  v.resize(kBodySize);
  return v;
}

std::string FileIn(const std::string& name) { return (std::filesystem::path(Folder()) / name).string(); }

TABSVariant Int(int32_t v) {
  TABSVariant value;
  value.SetAsInteger(v);
  return value;
}

// --- ours ---------------------------------------------------------------------------------

// The database and table components of one benchmark; each gets a database
// name of its own.
struct TOurs {
  TOurs(const std::string& file, bool multiUser, bool open = true) {
    static int counter = 0;
    name = "bench" + std::to_string(++counter);
    db.SetDatabaseName(name);
    db.SetDatabaseFileName(file);
    db.SetMultiUser(multiUser);
    table.SetDatabaseName(name);
    table.SetTableName("rows");
    table.SetIndexName("idx_rows_id");
    if (open) {
      db.Open();
      table.Open();
    }
  }
  std::string name;
  TABSDatabase db;
  TABSTable table;
};

const std::string& OurFile() {
  static const std::string file = [] {
    std::string f = FileIn("ours.abs");
    TOurs ours(f, false, false);
    ours.db.CreateDatabase();
    ours.db.SetDurability(TABSDurability::Off);
    ours.db.Open();
    TABSFieldDefs& fields = ours.table.FieldDefs;
    fields.AddField("id", adtInteger);
    fields.AddField("word", adtString, 30);
    fields.AddField("num", adtInteger);
    fields.AddField("body", adtBlob);
    TABSIndexDef& byId = ours.table.IndexDefs.AddCreated();
    byId.Name = "idx_rows_id";
    byId.SetColumns({"id"}, {"ASC"}, {"CASE"});
    ours.table.CreateTable();
    ours.table.Open();
    ours.db.StartTransaction();
    for (int32_t id : Ids()) {
      ours.table.Insert();
      ours.table.FieldByName("id").SetAsInteger(id);
      ours.table.FieldByName("word").SetAsString(WordOf(id));
      ours.table.FieldByName("num").SetAsInteger(NumOf(id));
      ours.table.FieldByName("body").SetAsString(BodyOf(id));
      ours.table.Post();
    }
    ours.db.Commit();
    return f;
  }();
  return file;
}

void OurArguments(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(0)->ArgName("multi_user")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
}

void BM_OursOpen(benchmark::State& state) {
  const std::string& file = OurFile();
  bool multiUser = state.range(0) != 0;
  for (auto _ : state) {
    TOurs ours(file, multiUser);
    if (ours.table.FieldByName("id").AsInteger() == 0) state.SkipWithError("no first row");
  }
}
BENCHMARK(BM_OursOpen)->Apply(OurArguments)->Unit(benchmark::kMicrosecond);

void BM_OursWalk(benchmark::State& state) {
  TOurs ours(OurFile(), state.range(0) != 0);
  TABSTable& table = ours.table;
  TABSField& id = table.FieldByName("id");
  TABSField& word = table.FieldByName("word");
  TABSField& num = table.FieldByName("num");
  for (auto _ : state) {
    int64_t sum = 0;
    size_t letters = 0;
    int32_t rows = 0;
    for (table.First(); !table.Eof(); table.Next(), ++rows) {
      sum += id.AsInteger() + num.AsInteger();
      letters += word.AsString().size();
    }
    if (rows != kRows || sum == 0 || letters == 0) state.SkipWithError("the walk missed rows");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OursWalk)->Apply(OurArguments)->Unit(benchmark::kMillisecond);

void BM_OursFindKey(benchmark::State& state) {
  TOurs ours(OurFile(), state.range(0) != 0);
  TABSTable& table = ours.table;
  TABSField& num = table.FieldByName("num");
  const std::vector<int32_t>& ids = Ids();
  std::vector<TABSVariant> key(1);
  for (auto _ : state) {
    for (int i = 0; i < kLookups; ++i) {
      int32_t id = ids[static_cast<size_t>(i)];
      key[0].SetAsInteger(id);
      if (!table.FindKey(key) || num.AsInteger() != NumOf(id)) {
        state.SkipWithError("a look-up did not find its row");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_OursFindKey)->Apply(OurArguments)->Unit(benchmark::kMillisecond);

void BM_OursBlobs(benchmark::State& state) {
  TOurs ours(OurFile(), state.range(0) != 0);
  TABSTable& table = ours.table;
  TABSField& body = table.FieldByName("body");
  const std::vector<int32_t>& ids = Ids();
  std::vector<TABSVariant> key(1);
  std::string back(kBodySize, '\0');
  size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBlobs; ++i) {
      key[0].SetAsInteger(ids[static_cast<size_t>(i)]);
      if (!table.FindKey(key)) {
        state.SkipWithError("a look-up did not find its row");
        return;
      }
      std::unique_ptr<TABSStream> stream = table.CreateBlobStream(body, bmRead);
      if (stream->GetSize() != static_cast<int64_t>(kBodySize) ||
          stream->Read(back.data(), stream->GetSize()) != stream->GetSize()) {
        state.SkipWithError("a BLOB did not read back");
        return;
      }
      bytes += back.size();
    }
  }
  if (bytes == 0) state.SkipWithError("nothing read");
  state.SetItemsProcessed(state.iterations() * kBlobs);
  state.SetBytesProcessed(state.iterations() * kBlobs * static_cast<int64_t>(kBodySize));
}
BENCHMARK(BM_OursBlobs)->Apply(OurArguments)->Unit(benchmark::kMillisecond);

#ifdef TERMAVEG_BENCH_SQLITE

// --- SQLite -------------------------------------------------------------------------------

class TSQLite {
 public:
  TSQLite(const std::string& file, bool exclusive) {
    sqlite3_open(file.c_str(), &db_);
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA cache_size=2000");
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
    sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
    statements_.push_back(s);
    return s;
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

const std::string& SQLiteFile() {
  static const std::string file = [] {
    std::string f = FileIn("sqlite.db");
    TSQLite db(f, false);
    db.Exec("CREATE TABLE rows(id INTEGER, word TEXT, num INTEGER, body BLOB)");
    db.Exec("CREATE INDEX idx_rows_id ON rows(id)");
    db.Exec("BEGIN");
    sqlite3_stmt* insert = db.Prepare("INSERT INTO rows VALUES (?, ?, ?, ?)");
    for (int32_t id : Ids()) {
      std::string word = WordOf(id), body = BodyOf(id);
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_text(insert, 2, word.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, NumOf(id));
      sqlite3_bind_blob(insert, 4, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    db.Exec("COMMIT");
    return f;
  }();
  return file;
}

void SQLiteArguments(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->ArgName("exclusive")->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
}

void BM_SQLiteOpen(benchmark::State& state) {
  const std::string& file = SQLiteFile();
  for (auto _ : state) {
    TSQLite db(file, state.range(0) != 0);
    sqlite3_stmt* select = db.Prepare("SELECT id, word, num FROM rows");
    if (sqlite3_step(select) != SQLITE_ROW || sqlite3_column_int(select, 0) == 0)
      state.SkipWithError("no first row");
  }
}
BENCHMARK(BM_SQLiteOpen)->Apply(SQLiteArguments)->Unit(benchmark::kMicrosecond);

void BM_SQLiteWalk(benchmark::State& state) {
  TSQLite db(SQLiteFile(), state.range(0) != 0);
  sqlite3_stmt* select = db.Prepare("SELECT id, word, num FROM rows");
  for (auto _ : state) {
    int64_t sum = 0;
    size_t letters = 0;
    int32_t rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int(select, 0) + sqlite3_column_int(select, 2);
      letters += std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 1))).size();
      ++rows;
    }
    sqlite3_reset(select);
    if (rows != kRows || sum == 0 || letters == 0) state.SkipWithError("the walk missed rows");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SQLiteWalk)->Apply(SQLiteArguments)->Unit(benchmark::kMillisecond);

void BM_SQLiteFindKey(benchmark::State& state) {
  TSQLite db(SQLiteFile(), state.range(0) != 0);
  sqlite3_stmt* select = db.Prepare("SELECT num FROM rows WHERE id = ?");
  const std::vector<int32_t>& ids = Ids();
  for (auto _ : state) {
    for (int i = 0; i < kLookups; ++i) {
      int32_t id = ids[static_cast<size_t>(i)];
      sqlite3_bind_int(select, 1, id);
      if (sqlite3_step(select) != SQLITE_ROW || sqlite3_column_int(select, 0) != NumOf(id)) {
        state.SkipWithError("a look-up did not find its row");
        return;
      }
      sqlite3_reset(select);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_SQLiteFindKey)->Apply(SQLiteArguments)->Unit(benchmark::kMillisecond);

void BM_SQLiteBlobs(benchmark::State& state) {
  TSQLite db(SQLiteFile(), state.range(0) != 0);
  sqlite3_stmt* select = db.Prepare("SELECT body FROM rows WHERE id = ?");
  const std::vector<int32_t>& ids = Ids();
  std::string back(kBodySize, '\0');
  size_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBlobs; ++i) {
      sqlite3_bind_int(select, 1, ids[static_cast<size_t>(i)]);
      if (sqlite3_step(select) != SQLITE_ROW || sqlite3_column_bytes(select, 0) != static_cast<int>(kBodySize)) {
        state.SkipWithError("a BLOB did not read back");
        return;
      }
      std::memcpy(back.data(), sqlite3_column_blob(select, 0), kBodySize);
      bytes += back.size();
      sqlite3_reset(select);
    }
  }
  if (bytes == 0) state.SkipWithError("nothing read");
  state.SetItemsProcessed(state.iterations() * kBlobs);
  state.SetBytesProcessed(state.iterations() * kBlobs * static_cast<int64_t>(kBodySize));
}
BENCHMARK(BM_SQLiteBlobs)->Apply(SQLiteArguments)->Unit(benchmark::kMillisecond);

#endif

}  // namespace
