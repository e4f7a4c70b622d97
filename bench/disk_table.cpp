// A disk table of 20000 rows with a 2 KB BLOB each, against SQLite doing the
// same work on the same data, both on files in $TMPDIR:
//   - bulk insert of every row in one transaction (ours: insert, then one
//     CommitChanges);
//   - point look-ups by an indexed integer (ours: FindKey on the index);
//   - reading every BLOB whole (ours: OpenBlobStream and one read);
//   - a full scan of the records (ours: GetRecord next in physical order).
//
// The table is (id INTEGER, name STRING(30), data BLOB) with an index on id;
// ids are inserted in a shuffled order.  Each value is 2048 bytes of RTF-like
// text, stored plain (compressed:0) or compressed (compressed:1): our BLOB
// field then compresses it with zlib at level 6, and the SQLite side
// compresses it with zlib at level 6 before binding it and decompresses it
// after reading it, so that both sides do the same compression work and
// store about the same bytes.  The plain form measures the engines alone.
// Neither side forces data to the disk at commit: ours runs at durability
// Off (its journal stays on), SQLite with synchronous=OFF (its rollback
// journal stays on); bench_commit compares the settings that flush.  SQLite has our page size (4096) and as many
// cache pages as our page cache holds.
//
// Our records hold a reference to their BLOB, not the BLOB, so a scan of
// our table reads small records only; SQLite's full scan reads a table laid
// out the same way, rows_scan(id, name), written beside rows with the same
// ids and names.
//
// Ours runs in multi-user mode, the dictionary's own (every read takes the
// table's read lock and re-reads its state; a scan keeps the read lock for
// the whole pass, as a query keeps it for its statement, and a bulk insert
// keeps the transaction's lock), and in single-user mode; SQLite
// in its normal locking mode (a shared lock and a check of the file's change
// counter per statement) and with locking_mode=EXCLUSIVE (the lock is kept).
// Compare BM_Ours<Op>/multi_user:1 with BM_SQLite<Op>/exclusive:0, and
// multi_user:0 with exclusive:1.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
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
#include "bench_folder.h"
#include "bench_session.h"

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#define TERMAVEG_BENCH_SQLITE 1
#endif

namespace {

constexpr int32_t kRows = 20000;
constexpr size_t kValueSize = 2048;
constexpr int kZlibLevel = 6;
enum { kFieldId = 0, kFieldName = 1, kFieldData = 2 };

// --- the data both sides store --------------------------------------------------------

// Ids 1 .. kRows in a fixed shuffled order: the order of insertion and of
// the look-ups.
const std::vector<int32_t>& Ids() {
  static const std::vector<int32_t> ids = [] {
    std::vector<int32_t> v(kRows);
    std::iota(v.begin(), v.end(), 1);
    std::shuffle(v.begin(), v.end(), std::mt19937(11));
    return v;
  }();
  return ids;
}

// The value of row `id`: words of an article in RTF, different for each row.
std::string Value(int32_t id) {
  static const char* const words[] = {"urzhiataer ", "meziant ", "{\\b restr} ", "kenrouedad\\par ",
                                      "fichier ",    "donn\\'e9es ", "{\\i r\\'e9seau} ", "\\'e9cran ",
                                      "pellgarga\\'f1 ", "m\\'e9moire ", "programme ", "c'hoari "};
  std::string v;
  v.reserve(kValueSize);
  uint32_t x = static_cast<uint32_t>(id) * 2654435761u + 1;
  while (v.size() < kValueSize) {
    x = x * 1103515245u + 12345u;
    v += words[(x >> 16) % 12];
    if ((x >> 8) % 7 == 0) v += std::to_string(x % 1000) + ' ';
  }
  v.resize(kValueSize);
  return v;
}

const std::vector<std::string>& Values() {
  static const std::vector<std::string> values = [] {
    std::vector<std::string> v(kRows + 1);
    for (int32_t id = 1; id <= kRows; ++id) v[static_cast<size_t>(id)] = Value(id);
    return v;
  }();
  return values;
}

std::string NameOf(int32_t id) { return "row " + std::to_string(id); }

std::string FileIn(const std::string& name) { return (std::filesystem::path(Folder()) / name).string(); }

// --- our side ------------------------------------------------------------------------------

// The file opened by one process, with one cursor on the table.
class TOurTable {
 public:
  TOurTable(const std::string& file, bool multiUser) : db_(file) {
    TABSDatabaseOpenOptions options;
    options.MultiUser = multiUser;
    options.Durability = TABSDurability::Off;
    bool repair = false;
    db_.OpenDatabase(options, repair);
    session_ = std::make_unique<TBenchSession>(db_.ConnectSession(multiUser));
    cursor.TableName = "rows";
    cursor.Session = session_.get();
  }
  ~TOurTable() {
    if (data) {
      data->ReleaseRecordBuffer(buffer.data());
      data->CloseForCursor(cursor);
    }
    db_.DisconnectSession(session_->SessionID());
  }

  void Create(bool compressed) {
    TABSFieldDefs fields;
    fields.AddField("id", adtInteger);
    fields.AddField("name", adtString, 30);
    TABSFieldDef& blob = fields.AddField("data", adtBlob);
    blob.BlobCompressionAlgorithm = compressed ? kCompressionZlib : kCompressionNone;
    blob.BlobCompressionMode = compressed ? kZlibLevel : 0;
    TABSIndexDefs indexes;
    TABSIndexDef& byId = indexes.AddCreated();
    byId.Name = "idx_rows_id";
    byId.SetColumns({"id"}, {"ASC"}, {"CASE"});
    TABSConstraintDefs constraints;
    db_.CreateTableData(cursor).CreateTable(cursor, fields, constraints, indexes);
  }
  void Open() {
    data = &static_cast<TABSDiskTableData&>(db_.GetTableData(cursor));
    data->OpenForCursor(cursor);
    buffer = TABSBuffer(static_cast<size_t>(cursor.RecordBufferSize()), true);
    cursor.CurrentRecordBuffer = buffer.data();
  }

  bool Insert(int32_t id, const std::string& value) {
    const TABSFieldDefs& fields = data->FieldDefs();
    InitBlankRecord(fields, buffer.data());
    StoreLE<int32_t>(buffer.data() + fields.Item(kFieldId).BufferOffset, id);
    ClearNullBit(buffer.data(), kFieldId);
    std::string name = NameOf(id);
    std::memcpy(buffer.data() + fields.Item(kFieldName).BufferOffset, name.c_str(), name.size() + 1);
    ClearNullBit(buffer.data(), kFieldName);
    auto stream = data->OpenBlobStream(cursor, kFieldData, true);
    stream->Write(value.data(), static_cast<int64_t>(value.size()));
    data->WriteBlobFromStream(cursor, kFieldData, *stream);
    return data->InsertRecord(cursor);
  }
  void Commit() { data->CommitChanges(session_->SessionID(), false); }
  size_t CachePages() { return db_.DiskPageManager().CacheCapacity(); }
  // A lock kept over many operations, as a statement or a transaction keeps it.
  bool Lock(uint8_t kind) { return data->LockTable(session_->SessionID(), kind, 900, 100); }
  void Unlock(uint8_t kind) { data->UnlockTable(session_->SessionID(), kind); }

  int32_t Id() const { return LoadLE<int32_t>(buffer.data() + data->FieldDefs().Item(kFieldId).BufferOffset); }
  const char* Name() const {
    return reinterpret_cast<const char*>(buffer.data() + data->FieldDefs().Item(kFieldName).BufferOffset);
  }

  TABSCursor cursor;
  TABSDiskTableData* data = nullptr;
  TABSBuffer buffer;

 private:
  TABSDiskDatabaseData db_;
  std::unique_ptr<TBenchSession> session_;
};

// A new file with every row, committed once.
void WriteOurFile(const std::string& file, bool multiUser, bool compressed, benchmark::State* state) {
  TABSDiskDatabaseData(file).CreateDatabase({});
  TOurTable t(file, multiUser);
  t.Create(compressed);
  t.Open();
  const std::vector<std::string>& values = Values();
  if (!t.Lock(lkTransaction)) {
    if (state) state->SkipWithError("the table lock was refused");
    return;
  }
  for (int32_t id : Ids())
    if (!t.Insert(id, values[static_cast<size_t>(id)])) {
      if (state) state->SkipWithError("an insert failed");
      t.Unlock(lkTransaction);
      return;
    }
  bool locked = t.Lock(lkWrite);
  t.Commit();
  if (locked) t.Unlock(lkWrite);
  t.Unlock(lkTransaction);
}

// The files the read benchmarks share, written once: BLOBs plain or compressed.
const std::string& OurFile(bool compressed) {
  static const std::string plain = [] {
    std::string f = FileIn("ours-read-plain.abs");
    WriteOurFile(f, true, false, nullptr);
    return f;
  }();
  static const std::string packed = [] {
    std::string f = FileIn("ours-read-zlib.abs");
    WriteOurFile(f, true, true, nullptr);
    return f;
  }();
  return compressed ? packed : plain;
}

// Arguments of the BLOB benchmarks: multi-user (exclusive for SQLite), compressed.
void BlobArguments(benchmark::internal::Benchmark* b, const char* mode) {
  b->ArgsProduct({{1, 0}, {0, 1}})->ArgNames({mode, "compressed"});
}
void OurBlobArguments(benchmark::internal::Benchmark* b) { BlobArguments(b, "multi_user"); }
void SQLiteBlobArguments(benchmark::internal::Benchmark* b) { BlobArguments(b, "exclusive"); }

void BM_OursBulkInsert(benchmark::State& state) {
  bool multiUser = state.range(0) != 0;
  bool compressed = state.range(1) != 0;
  Values();
  std::string file = FileIn("ours-insert.abs");
  for (auto _ : state) {
    WriteOurFile(file, multiUser, compressed, &state);
    state.PauseTiming();
    std::filesystem::remove(file);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OursBulkInsert)->Apply(OurBlobArguments)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OursPointLookup(benchmark::State& state) {
  TOurTable t(OurFile(false), state.range(0) != 0);
  t.Open();
  const TABSIndexDefs& indexes = t.data->IndexManager().IndexDefs();
  t.cursor.IndexID = indexes.GetItem(0).ObjectID;
  TABSBuffer key(static_cast<size_t>(t.cursor.RecordBufferSize()), true);
  InitBlankRecord(t.data->FieldDefs(), key.data());
  ClearNullBit(key.data(), kFieldId);
  t.cursor.SearchKeyBuffer = key.data();
  t.cursor.SearchKeyColumnCount = 1;
  uint8_t* keyField = key.data() + t.data->FieldDefs().Item(kFieldId).BufferOffset;
  const std::vector<int32_t>& ids = Ids();
  size_t i = 0;
  for (auto _ : state) {
    int32_t id = ids[i++ % ids.size()];
    StoreLE<int32_t>(keyField, id);
    if (!t.data->FindKey(t.cursor, ctEqual) || t.Id() != id || NameOf(id) != t.Name()) {
      state.SkipWithError("a look-up did not find its row");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OursPointLookup)->Arg(1)->Arg(0)->ArgName("multi_user");

void BM_OursReadEveryBlob(benchmark::State& state) {
  TOurTable t(OurFile(state.range(1) != 0), state.range(0) != 0);
  t.Open();
  const std::vector<std::string>& values = Values();
  std::string back(kValueSize, '\0');
  for (auto _ : state) {
    int32_t rows = 0;
    if (!t.Lock(lkRead)) state.SkipWithError("the read lock was refused");
    t.cursor.BeforeFirst = true;
    while (t.data->GetRecord(t.cursor, grmNext) == grFound) {
      auto stream = t.data->OpenBlobStream(t.cursor, kFieldData, false);
      if (stream->GetSize() != static_cast<int64_t>(kValueSize) ||
          stream->Read(back.data(), stream->GetSize()) != stream->GetSize() ||
          back != values[static_cast<size_t>(t.Id())]) {
        state.SkipWithError("a BLOB did not read back");
        return;
      }
      stream.reset();
      t.data->ReleaseRecordBuffer(t.buffer.data());
      ++rows;
    }
    t.Unlock(lkRead);
    if (rows != kRows) state.SkipWithError("the scan missed rows");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * kRows * static_cast<int64_t>(kValueSize));
}
BENCHMARK(BM_OursReadEveryBlob)->Apply(OurBlobArguments)->Unit(benchmark::kMillisecond);

void BM_OursFullScan(benchmark::State& state) {
  TOurTable t(OurFile(false), state.range(0) != 0);
  t.Open();
  for (auto _ : state) {
    int32_t rows = 0;
    int64_t sum = 0;
    if (!t.Lock(lkRead)) state.SkipWithError("the read lock was refused");
    t.cursor.BeforeFirst = true;
    while (t.data->GetRecord(t.cursor, grmNext) == grFound) {
      sum += t.Id();
      ++rows;
    }
    t.Unlock(lkRead);
    if (rows != kRows || sum != int64_t{kRows} * (kRows + 1) / 2) state.SkipWithError("the scan missed rows");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OursFullScan)->Arg(1)->Arg(0)->ArgName("multi_user")->Unit(benchmark::kMillisecond);

#ifdef TERMAVEG_BENCH_SQLITE

// --- SQLite ----------------------------------------------------------------------------------

std::string Compressed(const std::string& value) {
  uLongf size = compressBound(value.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(value.data()), value.size(),
            kZlibLevel);
  out.resize(size);
  return out;
}

// How many pages our page cache holds: SQLite gets as many.
size_t OurCachePages() {
  static const size_t pages = [] {
    TOurTable t(OurFile(false), false);
    return t.CachePages();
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
    sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
    statements_.push_back(s);
    return s;
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// With `scanTable`, the file gets rows_scan(id, name) too, the table the
// full scan reads.
bool WriteSQLiteFile(const std::string& file, bool exclusive, bool compressed, bool scanTable = false) {
  TSQLite db(file, exclusive);
  db.Exec("CREATE TABLE rows(id INTEGER, name TEXT, data BLOB)");
  db.Exec("CREATE INDEX idx_rows_id ON rows(id)");
  sqlite3_stmt* insert = db.Prepare("INSERT INTO rows VALUES(?, ?, ?)");
  const std::vector<std::string>& values = Values();
  db.Exec("BEGIN");
  for (int32_t id : Ids()) {
    std::string name = NameOf(id);
    const std::string& value = values[static_cast<size_t>(id)];
    std::string packed = compressed ? Compressed(value) : value;
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 3, packed.data(), static_cast<int>(packed.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) return false;
    sqlite3_reset(insert);
  }
  if (scanTable) {
    db.Exec("CREATE TABLE rows_scan(id INTEGER, name TEXT)");
    sqlite3_stmt* scanRow = db.Prepare("INSERT INTO rows_scan VALUES(?, ?)");
    for (int32_t id : Ids()) {
      std::string name = NameOf(id);
      sqlite3_bind_int(scanRow, 1, id);
      sqlite3_bind_text(scanRow, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(scanRow) != SQLITE_DONE) return false;
      sqlite3_reset(scanRow);
    }
  }
  db.Exec("COMMIT");
  return true;
}

const std::string& SQLiteFile(bool compressed) {
  static const std::string plain = [] {
    std::string f = FileIn("sqlite-read-plain.db");
    WriteSQLiteFile(f, false, false, true);
    return f;
  }();
  static const std::string packed = [] {
    std::string f = FileIn("sqlite-read-zlib.db");
    WriteSQLiteFile(f, false, true, true);
    return f;
  }();
  return compressed ? packed : plain;
}

void BM_SQLiteBulkInsert(benchmark::State& state) {
  Values();
  std::string file = FileIn("sqlite-insert.db");
  for (auto _ : state) {
    if (!WriteSQLiteFile(file, state.range(0) != 0, state.range(1) != 0)) state.SkipWithError("insert failed");
    state.PauseTiming();
    std::filesystem::remove(file);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SQLiteBulkInsert)->Apply(SQLiteBlobArguments)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SQLitePointLookup(benchmark::State& state) {
  TSQLite db(SQLiteFile(false), state.range(0) != 0);
  sqlite3_stmt* lookup = db.Prepare("SELECT id, name FROM rows WHERE id = ?");
  const std::vector<int32_t>& ids = Ids();
  size_t i = 0;
  for (auto _ : state) {
    int32_t id = ids[i++ % ids.size()];
    sqlite3_bind_int(lookup, 1, id);
    if (sqlite3_step(lookup) != SQLITE_ROW || sqlite3_column_int(lookup, 0) != id ||
        NameOf(id) != reinterpret_cast<const char*>(sqlite3_column_text(lookup, 1))) {
      state.SkipWithError("a look-up did not find its row");
      break;
    }
    sqlite3_reset(lookup);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SQLitePointLookup)->Arg(0)->Arg(1)->ArgName("exclusive");

void BM_SQLiteReadEveryBlob(benchmark::State& state) {
  const bool compressed = state.range(1) != 0;
  TSQLite db(SQLiteFile(compressed), state.range(0) != 0);
  sqlite3_stmt* scan = db.Prepare("SELECT id, data FROM rows");
  const std::vector<std::string>& values = Values();
  std::string back(kValueSize, '\0');
  for (auto _ : state) {
    int32_t rows = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      uLongf size = kValueSize;
      const auto* stored = static_cast<const Bytef*>(sqlite3_column_blob(scan, 1));
      const auto storedSize = static_cast<uLong>(sqlite3_column_bytes(scan, 1));
      bool read;
      if (compressed) {
        read = uncompress(reinterpret_cast<Bytef*>(back.data()), &size, stored, storedSize) == Z_OK;
      } else {
        read = storedSize == kValueSize;
        if (read) std::memcpy(back.data(), stored, storedSize);
      }
      if (!read || size != kValueSize || back != values[static_cast<size_t>(sqlite3_column_int(scan, 0))]) {
        state.SkipWithError("a BLOB did not read back");
        return;
      }
      ++rows;
    }
    sqlite3_reset(scan);
    if (rows != kRows) state.SkipWithError("the scan missed rows");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * kRows * static_cast<int64_t>(kValueSize));
}
BENCHMARK(BM_SQLiteReadEveryBlob)->Apply(SQLiteBlobArguments)->Unit(benchmark::kMillisecond);

void BM_SQLiteFullScan(benchmark::State& state) {
  TSQLite db(SQLiteFile(false), state.range(0) != 0);
  sqlite3_stmt* scan = db.Prepare("SELECT id, name FROM rows_scan");
  for (auto _ : state) {
    int32_t rows = 0;
    int64_t sum = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
      sum += sqlite3_column_int(scan, 0);
      ++rows;
    }
    sqlite3_reset(scan);
    if (rows != kRows || sum != int64_t{kRows} * (kRows + 1) / 2) state.SkipWithError("the scan missed rows");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SQLiteFullScan)->Arg(0)->Arg(1)->ArgName("exclusive")->Unit(benchmark::kMillisecond);

#endif

}  // namespace
