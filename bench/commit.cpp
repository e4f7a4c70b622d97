// Commits against SQLite at matching settings, in the same run, on files in
// $TMPDIR (a real file system: the flushes reach the device):
//   - 300 commits of one row each (BM_*OneRowCommits, one iteration = 300);
//   - 20000 rows in one commit (BM_*BulkCommit, one iteration = the rows,
//     the commit and nothing else: each starts from an empty table).
// Ours at each durability (0 Off, 1 Normal, 2 Full); SQLite with its
// rollback journal (journal_mode=DELETE, its default) at synchronous=OFF,
// NORMAL and FULL (modes 0 to 2), and in WAL mode at NORMAL and FULL (3, 4).
// Compare durability:2 with mode:2 (the target: no slower) and with mode:4,
// durability:1 with modes 1 and 3, durability:0 with mode:0.
//
// The rows: (id INTEGER indexed, name STRING(30), data BLOB of 200 bytes
// stored plain) on both sides, 4096-byte pages.  Ours runs in multi-user
// mode (multi_user:1, the dictionary's: each commit under the table's write
// lock, as a shared file is written, and every change of the free-space
// maps journaled) and in single-user mode (multi_user:0).
//
// Flushes per commit are counted with strace, for instance
//   strace -f -c -e trace=fsync,fdatasync build-bench/bench/bench_commit
//     --benchmark_filter='OneRowCommits/durability:2'
// (divide by the 300 commits of each repetition).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/cursor.h"
#include "engine/core/index_manager.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/storage/commit_journal.h"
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

constexpr int kOneRowCommits = 300;
constexpr int32_t kBulkRows = 20000;
constexpr size_t kValueSize = 200;

std::string Value(int32_t id) {
  std::string v(kValueSize, ' ');
  uint32_t x = static_cast<uint32_t>(id) * 2654435761u + 1;
  for (char& c : v) {
    x = x * 1103515245u + 12345u;
    c = "kenrouedad urzhiataer \\par "[(x >> 16) % 27];
  }
  return v;
}

std::string NameOf(int32_t id) { return "row " + std::to_string(id); }

std::string FreshFile(const std::string& name) {
  std::string file = (std::filesystem::path(Folder()) / name).string();
  std::error_code ignored;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(file + suffix, ignored);
  return file;
}

// --- ours --------------------------------------------------------------------------------

enum { kFieldId = 0, kFieldName = 1, kFieldData = 2 };

// A new file with the table, open in multi-user mode at `durability`.
class TOurTable {
 public:
  TOurTable(const std::string& file, TABSDurability durability, bool multiUser) : db_(file) {
    TABSDiskDatabaseData(file).CreateDatabase({});
    TABSDatabaseOpenOptions options;
    options.Durability = durability;
    options.MultiUser = multiUser;
    bool repair = false;
    db_.OpenDatabase(options, repair);
    session_ = std::make_unique<TBenchSession>(db_.ConnectSession(multiUser));
    cursor_.TableName = "rows";
    cursor_.Session = session_.get();
    TABSFieldDefs fields;
    fields.AddField("id", adtInteger);
    fields.AddField("name", adtString, 30);
    fields.AddField("data", adtBlob);
    TABSIndexDefs indexes;
    TABSIndexDef& byId = indexes.AddCreated();
    byId.Name = "idx_id";
    byId.SetColumns({"id"}, {"ASC"}, {""});
    TABSConstraintDefs constraints;
    auto& created = static_cast<TABSDiskTableData&>(db_.CreateTableData(cursor_));
    created.CreateTable(cursor_, fields, constraints, indexes);
    table_ = &static_cast<TABSDiskTableData&>(db_.GetTableData(cursor_));
    table_->OpenForCursor(cursor_);
    buffer_ = TABSBuffer(static_cast<size_t>(cursor_.RecordBufferSize()), true);
    cursor_.CurrentRecordBuffer = buffer_.data();
  }
  ~TOurTable() {
    table_->ReleaseRecordBuffer(buffer_.data());
    table_->CloseForCursor(cursor_);
    db_.DisconnectSession(session_->SessionID());
  }

  void Insert(int32_t id) {
    const TABSFieldDefs& fields = table_->FieldDefs();
    uint8_t* b = buffer_.data();
    InitBlankRecord(fields, b);
    StoreLE<int32_t>(b + fields.Item(kFieldId).BufferOffset, id);
    ClearNullBit(b, kFieldId);
    std::string name = NameOf(id);
    std::memcpy(b + fields.Item(kFieldName).BufferOffset, name.c_str(), name.size() + 1);
    ClearNullBit(b, kFieldName);
    std::string value = Value(id);
    auto stream = table_->OpenBlobStream(cursor_, kFieldData, true);
    stream->Write(value.data(), static_cast<int64_t>(value.size()));
    table_->WriteBlobFromStream(cursor_, kFieldData, *stream);
    if (!table_->InsertRecord(cursor_)) throw std::runtime_error("insert failed");
  }
  // Rows inserted and committed under the table's write lock, taken as a
  // cursor posting rows takes it.
  void Commit(int32_t first, int32_t count) {
    int32_t slot = session_->SessionID();
    if (!table_->LockTable(slot, lkWrite, 900, 100)) throw std::runtime_error("locked");
    for (int32_t id = first; id < first + count; ++id) Insert(id);
    table_->CommitChanges(slot, false);
    table_->UnlockTable(slot, lkWrite);
  }

 private:
  TABSDiskDatabaseData db_;
  std::unique_ptr<TBenchSession> session_;
  TABSCursor cursor_;
  TABSDiskTableData* table_ = nullptr;
  TABSBuffer buffer_;
};

TABSDurability DurabilityOf(const benchmark::State& state) {
  return static_cast<TABSDurability>(state.range(0));
}

void BM_OursOneRowCommits(benchmark::State& state) {
  TOurTable table(FreshFile("ours-one.abs"), DurabilityOf(state), state.range(1) != 0);
  int32_t next = 1;
  for (auto _ : state) {
    for (int c = 0; c < kOneRowCommits; ++c) table.Commit(next++, 1);
  }
  state.SetItemsProcessed(state.iterations() * kOneRowCommits);
}
BENCHMARK(BM_OursOneRowCommits)
    ->ArgNames({"durability", "multi_user"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OursBulkCommit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto table = std::make_unique<TOurTable>(FreshFile("ours-bulk.abs"), DurabilityOf(state), state.range(1) != 0);
    state.ResumeTiming();
    table->Commit(1, kBulkRows);
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBulkRows);
}
BENCHMARK(BM_OursBulkCommit)
    ->ArgNames({"durability", "multi_user"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- SQLite ------------------------------------------------------------------------------

#ifdef TERMAVEG_BENCH_SQLITE

struct TSQLiteMode {
  const char* journal;
  const char* synchronous;
};
constexpr TSQLiteMode kModes[] = {
    {"DELETE", "OFF"}, {"DELETE", "NORMAL"}, {"DELETE", "FULL"}, {"WAL", "NORMAL"}, {"WAL", "FULL"}};

class TSQLiteTable {
 public:
  TSQLiteTable(const std::string& file, const TSQLiteMode& mode) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    Exec("PRAGMA page_size=4096");
    Exec(std::string("PRAGMA journal_mode=") + mode.journal);
    Exec(std::string("PRAGMA synchronous=") + mode.synchronous);
    Exec("CREATE TABLE rows(id INTEGER, name TEXT, data BLOB)");
    Exec("CREATE INDEX idx_id ON rows(id)");
    sqlite3_prepare_v2(db_, "INSERT INTO rows VALUES(?, ?, ?)", -1, &insert_, nullptr);
  }
  ~TSQLiteTable() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  void Commit(int32_t first, int32_t count) {
    Exec("BEGIN");
    for (int32_t id = first; id < first + count; ++id) {
      std::string name = NameOf(id), value = Value(id);
      sqlite3_bind_int(insert_, 1, id);
      sqlite3_bind_text(insert_, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert_, 3, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
      sqlite3_reset(insert_);
    }
    Exec("COMMIT");
  }

 private:
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string text = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(text);
    }
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

void BM_SQLiteOneRowCommits(benchmark::State& state) {
  TSQLiteTable table(FreshFile("sqlite-one.db"), kModes[state.range(0)]);
  int32_t next = 1;
  for (auto _ : state) {
    for (int c = 0; c < kOneRowCommits; ++c) table.Commit(next++, 1);
  }
  state.SetItemsProcessed(state.iterations() * kOneRowCommits);
}
BENCHMARK(BM_SQLiteOneRowCommits)
    ->ArgName("mode")
    ->DenseRange(0, 4)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SQLiteBulkCommit(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto table = std::make_unique<TSQLiteTable>(FreshFile("sqlite-bulk.db"), kModes[state.range(0)]);
    state.ResumeTiming();
    table->Commit(1, kBulkRows);
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBulkRows);
}
BENCHMARK(BM_SQLiteBulkCommit)
    ->ArgName("mode")
    ->DenseRange(0, 4)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#endif

}  // namespace
