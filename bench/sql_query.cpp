// Statements through the query component on a synthetic dictionary of
// 20000 articles (the database absgen writes, its RTF stored plain), against
// SQLite running the same statement texts on the same rows, with indexes on
// the same columns (term.id_term, fts.tokenna), in the same run:
//   - the dictionary's five statements: the term list, an article's RTF by
//     id_term, the count of a word's rows and of a prefix's (LIKE 'k%'), and
//     the first 100 rows of a word and of a prefix;
//   - a join of fts with term, a GROUP BY over fts, ORDER BY term of all
//     terms;
//   - 20000 single-row INSERTs in one transaction.
// Each iteration builds the statement from its text, runs it and reads
// every row of its result, as the dictionary does (SQLite prepares the text
// each time too).
//
// Ours opens the file in multi-user mode (the dictionary's); SQLite gets the
// same page size and as many cache pages as our page cache holds; neither
// side forces data to the disk.
//
// For medians of interleaved repetitions:
//   bench_sql_query --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//                   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/local_session.h"
#include "engine/components/query.h"
#include "engine/storage/disk_database.h"
#include "tools/dictionary_writer.h"
#include "tools/synthetic_dictionary.h"
#include "tools/word_index.h"
#include "bench_folder.h"

namespace {

constexpr int32_t kArticles = 20000;
constexpr uint32_t kSeed = 1;
constexpr int kInserts = 20000;

// --- the statements ------------------------------------------------------------------------

enum TStatement {
  stTermList,
  stArticle,
  stCountWord,
  stCountPrefix,
  stTopWord,
  stTopPrefix,
  stJoin,
  stGroupBy,
  stOrderByTerm,
};

const char* const kStatementNames[] = {"term_list", "article",  "count_word", "count_prefix", "top100_word",
                                       "top100_prefix", "join_fts_term", "group_by_fts", "order_by_term"};

struct TRowsOfTheRun {
  std::string MostFrequentWord;
  size_t FtsRows = 0;
};

const TRowsOfTheRun& RunRows();

// The text of a statement; `top` is this dialect's TOP n or SQLite's LIMIT n.
std::string StatementText(int statement, bool ours, int32_t article) {
  const std::string word = "'" + RunRows().MostFrequentWord + "'";
  auto top = [&](const std::string& rest) {
    return ours ? "SELECT TOP 100 token, id_articles, occurs FROM fts WHERE " + rest
                : "SELECT token, id_articles, occurs FROM fts WHERE " + rest + " LIMIT 100";
  };
  switch (statement) {
    case stTermList: return "SELECT term, id_term, main FROM term";
    case stArticle: return "SELECT rtf FROM term WHERE id_term = " + std::to_string(article);
    case stCountWord: return "SELECT COUNT(*) cnt FROM  fts WHERE tokenna = " + word;
    case stCountPrefix: return "SELECT COUNT(*) cnt FROM  fts WHERE tokenna LIKE 'k%'";
    case stTopWord: return top("tokenna = " + word);
    case stTopPrefix: return top("tokenna LIKE 'k%'");
    case stJoin:
      return "SELECT f.token, f.occurs, t.id_term FROM fts f JOIN term t ON t.term = f.token WHERE f.tokenna LIKE 'k%'";
    case stGroupBy: return "SELECT tokenna, COUNT(*) FROM fts GROUP BY tokenna";
    default: return "SELECT term, id_term FROM term ORDER BY term";
  }
}

// --- the files -----------------------------------------------------------------------------

std::string FileIn(const std::string& name) { return (std::filesystem::path(Folder()) / name).string(); }

// A file left in a kept folder by an earlier run is used again (profiling runs
// would otherwise spend most of their time making the files).
bool KeptFrom(const std::string& path) {
  return std::getenv("TERMAVEG_BENCH_DIR") != nullptr && std::filesystem::exists(path);
}

const std::string& OurFile();

// How many pages our page cache holds: SQLite gets as many.
int64_t OurCachePages() {
  static const int64_t pages = [] {
    TABSDiskDatabaseData db(OurFile());
    TABSDatabaseOpenOptions options;
    bool repair = false;
    db.OpenDatabase(options, repair);
    int64_t capacity = static_cast<int64_t>(db.DiskPageManager().CacheCapacity());
    db.CloseDatabase();
    return capacity;
  }();
  return pages;
}

class TSQLiteFile {
 public:
  explicit TSQLiteFile(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA cache_size=" + std::to_string(OurCachePages()));
    Exec("PRAGMA synchronous=OFF");
  }
  ~TSQLiteFile() { sqlite3_close(db_); }
  TSQLiteFile(const TSQLiteFile&) = delete;
  TSQLiteFile& operator=(const TSQLiteFile&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("SQLite: " + message);
    }
  }
  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

const std::string& OurFile() {
  static const std::string file = [] {
    std::string path = FileIn("ours.abs");
    if (KeptFrom(path)) return path;
    TDictionaryFileOptions options;
    options.BlobCompression = kCompressionNone;
    options.Durability = TABSDurability::Off;
    TDictionaryWriter writer(path, options);
    std::vector<TFtsRow> words;
    ForEachSyntheticRow(
        kArticles, kSeed,
        [&](int32_t id, const std::string& term, int32_t main, const std::string& rtf) {
          writer.AddTerm(id, term, main, rtf);
        },
        [&](const TFtsRow& row, size_t, size_t) { words.push_back(row); });
    writer.Commit();
    for (size_t i = 0; i < words.size(); ++i) {
      writer.AddFtsRow(words[i]);
      if (i % 5000 == 4999) writer.Commit();
    }
    writer.Close();
    return path;
  }();
  return file;
}

const std::string& SQLiteFile() {
  static const std::string file = [] {
    std::string path = FileIn("sqlite.db");
    if (KeptFrom(path)) return path;
    TSQLiteFile db(path);
    db.Exec("CREATE TABLE term(id_term INTEGER, term TEXT, main INTEGER, rtf BLOB)");
    db.Exec("CREATE INDEX idx_term_id_article ON term(id_term)");
    db.Exec("CREATE TABLE fts(token TEXT, tokenna TEXT, id_articles TEXT, occurs TEXT)");
    db.Exec("CREATE INDEX idx_fts_tokenna ON fts(tokenna)");
    db.Exec("BEGIN");
    sqlite3_stmt* term = nullptr;
    sqlite3_stmt* fts = nullptr;
    sqlite3_prepare_v2(db.Handle(), "INSERT INTO term VALUES(?, ?, ?, ?)", -1, &term, nullptr);
    sqlite3_prepare_v2(db.Handle(), "INSERT INTO fts VALUES(?, ?, ?, ?)", -1, &fts, nullptr);
    auto text = [](sqlite3_stmt* s, int column, const std::string& value) {
      sqlite3_bind_text(s, column, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    };
    ForEachSyntheticRow(
        kArticles, kSeed,
        [&](int32_t id, const std::string& t, int32_t main, const std::string& rtf) {
          sqlite3_bind_int(term, 1, id);
          text(term, 2, t);
          sqlite3_bind_int(term, 3, main);
          sqlite3_bind_blob(term, 4, rtf.data(), static_cast<int>(rtf.size()), SQLITE_TRANSIENT);
          if (sqlite3_step(term) != SQLITE_DONE) throw std::runtime_error("insert into term failed");
          sqlite3_reset(term);
        },
        [&](const TFtsRow& row, size_t, size_t) {
          text(fts, 1, row.Token);
          text(fts, 2, row.TokenNA);
          text(fts, 3, row.IdArticles);
          text(fts, 4, row.Occurs);
          if (sqlite3_step(fts) != SQLITE_DONE) throw std::runtime_error("insert into fts failed");
          sqlite3_reset(fts);
        });
    sqlite3_finalize(term);
    sqlite3_finalize(fts);
    db.Exec("COMMIT");
    db.Exec("ANALYZE");
    return path;
  }();
  return file;
}

const TRowsOfTheRun& RunRows() {
  static const TRowsOfTheRun rows = [] {
    TRowsOfTheRun r;
    // Counting the words means generating every article again: a kept
    // folder keeps the figures too.
    const std::string figures = FileIn("rows.txt");
    if (KeptFrom(figures)) {
      std::ifstream in(figures);
      if (in >> r.MostFrequentWord >> r.FtsRows) return r;
      r = TRowsOfTheRun();
    }
    std::map<std::string, int64_t> perWord;
    ForEachSyntheticRow(
        kArticles, kSeed, [](int32_t, const std::string&, int32_t, const std::string&) {},
        [&](const TFtsRow& row, size_t, size_t) {
          ++perWord[row.TokenNA];
          ++r.FtsRows;
        });
    int64_t most = 0;
    for (const auto& [word, count] : perWord)
      if (count > most) {
        most = count;
        r.MostFrequentWord = word;
      }
    if (std::getenv("TERMAVEG_BENCH_DIR")) std::ofstream(figures) << r.MostFrequentWord << ' ' << r.FtsRows << '\n';
    return r;
  }();
  return rows;
}

// --- our side ------------------------------------------------------------------------------

class TOurDatabase {
 public:
  explicit TOurDatabase(const std::string& file) {
    database_.SetDatabaseName("bench");
    database_.SetDatabaseFileName(file);
    database_.SetMultiUser(true);
    database_.SetDurability(TABSDurability::Off);
    database_.Open();
  }
  ~TOurDatabase() { database_.Close(); }

  // Runs a text and reads every field of every row; answers the rows.
  int64_t Read(TABSQuery& query, const std::string& sql) {
    query.Close();
    query.SetDatabaseName("bench");
    query.SetSQLText(sql);
    query.Open();
    int64_t rows = 0;
    size_t bytes = 0;
    for (; !query.Eof(); query.Next(), ++rows)
      for (int i = 0; i < query.FieldCount(); ++i) bytes += query.Field(i).AsString().size();
    benchmark::DoNotOptimize(bytes);
    query.Close();
    return rows;
  }
  void Exec(TABSQuery& query, const std::string& sql) {
    query.Close();
    query.SetDatabaseName("bench");
    query.SetSQLText(sql);
    query.ExecSQL();
  }

 private:
  TABSDatabase database_;
};

int64_t SQLiteRead(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  int64_t rows = 0;
  size_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      sqlite3_column_text(statement, i);
      bytes += static_cast<size_t>(sqlite3_column_bytes(statement, i));
    }
    ++rows;
  }
  sqlite3_finalize(statement);
  benchmark::DoNotOptimize(bytes);
  return rows;
}

// Both files and the figures of their rows, made before any timing.
void MakeFiles() {
  (void)RunRows();
  (void)OurFile();
  (void)SQLiteFile();
}

// Article numbers in a fixed scattered order.
int32_t ArticleAt(int64_t i) { return static_cast<int32_t>((i * 7919) % kArticles) + 1; }

// Argument: the statement.  Both sides must give the same number of rows.
void BM_OursStatement(benchmark::State& state) {
  const int statement = static_cast<int>(state.range(0));
  state.SetLabel(kStatementNames[statement]);
  MakeFiles();
  TOurDatabase db(OurFile());
  TABSQuery query;
  TSQLiteFile reference(SQLiteFile());
  int64_t i = 0;
  for (auto _ : state) {
    int32_t article = ArticleAt(i++);
    int64_t rows = db.Read(query, StatementText(statement, true, article));
    if (i == 1) {
      state.PauseTiming();
      int64_t expected = SQLiteRead(reference.Handle(), StatementText(statement, false, article));
      state.ResumeTiming();
      if (rows != expected) {
        state.SkipWithError(("rows differ from SQLite's: " + std::to_string(rows) + " against " +
                             std::to_string(expected)).c_str());
        break;
      }
    }
  }
}

void BM_SQLiteStatement(benchmark::State& state) {
  const int statement = static_cast<int>(state.range(0));
  state.SetLabel(kStatementNames[statement]);
  MakeFiles();
  TSQLiteFile db(SQLiteFile());
  int64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(SQLiteRead(db.Handle(), StatementText(statement, false, ArticleAt(i++))));
}

void StatementArguments(benchmark::internal::Benchmark* b) {
  for (int s = stTermList; s <= stOrderByTerm; ++s) b->Arg(s);
  b->ArgName("statement")->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_OursStatement)->Apply(StatementArguments);
BENCHMARK(BM_SQLiteStatement)->Apply(StatementArguments);

std::string InsertText(int i) {
  return "INSERT INTO bulk VALUES (" + std::to_string(i) + ", 'ger " + std::to_string(i) + "', " +
         std::to_string(i % 97) + ")";
}

void BM_OursInserts(benchmark::State& state) {
  MakeFiles();
  TOurDatabase db(OurFile());
  TABSQuery query;
  for (auto _ : state) {
    state.PauseTiming();
    db.Exec(query, "DROP TABLE IF EXISTS bulk");
    db.Exec(query, "CREATE TABLE bulk (id INTEGER, name VARCHAR(20), n INTEGER)");
    db.Exec(query, "CREATE INDEX bulk_id ON bulk (id)");
    state.ResumeTiming();
    db.Exec(query, "START TRANSACTION");
    for (int i = 0; i < kInserts; ++i) db.Exec(query, InsertText(i));
    db.Exec(query, "COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kInserts);
}
BENCHMARK(BM_OursInserts)->Unit(benchmark::kMillisecond);

void BM_SQLiteInserts(benchmark::State& state) {
  MakeFiles();
  TSQLiteFile db(SQLiteFile());
  for (auto _ : state) {
    state.PauseTiming();
    db.Exec("DROP TABLE IF EXISTS bulk");
    db.Exec("CREATE TABLE bulk (id INTEGER, name TEXT, n INTEGER)");
    db.Exec("CREATE INDEX bulk_id ON bulk (id)");
    state.ResumeTiming();
    db.Exec("BEGIN");
    for (int i = 0; i < kInserts; ++i) db.Exec(InsertText(i));
    db.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kInserts);
}
BENCHMARK(BM_SQLiteInserts)->Unit(benchmark::kMillisecond);

}  // namespace
