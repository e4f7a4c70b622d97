// The data module on a large dictionary, against SQLite doing the same work
// on the same rows in the same run.
//
// The dictionary is one dicbuild wrote (bench/dicbuild_large.sh --keep DIR
// makes 50000 synthetic articles in the sample's shape); DIR is given by
// TERMAVEG_BENCH_DICTIONARY and holds db.abs and src/ (its sources).  SQLite
// gets the same two tables with the same indexes (term by id_term, fts by
// tokenna; the articles stored as plain RTF) and, for the word searches, an
// FTS5 table over the articles' plain text as the article view shows it
// (accents removed by its tokenizer, as the word table's folded column has
// them).
//
//   open + term index   TDM made (db.abs opened) and LoadTermIndex; SQLite
//                       opened and "SELECT term, id_term, main FROM term" read
//   article             LoadArticle of a random id, its RTF read whole
//   search/<text>       SearchArticles; SQLite runs the same count, the same
//                       100-row read, the same tally and ranking and the same
//                       look-ups of the terms; fts5/<text> asks FTS5 for the
//                       articles of the word ranked by occurrences
//
//   TERMAVEG_BENCH_DICTIONARY=DIR bench_data_module --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true
//
// With TERMAVEG_BENCH_DIR the SQLite copy is kept there and used again.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/platform/ansi_text.h"
#include "bench_folder.h"
#include "app/platform/rtf_reader.h"
#include "dictionary/article_tally.h"
#include "dictionary/data_module.h"
#include "dictionary/number_list.h"
#include "dictionary/search_text.h"
#include "dictionary/statements.h"
#include "engine/components/blob_stream.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/pages/stream.h"

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#define TERMAVEG_BENCH_SQLITE 1
#endif

namespace {

namespace fs = std::filesystem;

std::string DictionaryDir() {
  const char* dir = getenv("TERMAVEG_BENCH_DICTIONARY");
  return dir ? dir : "";
}

class TCountedItems : public TTermItems {
 public:
  void Clear() override { count = 0; }
  void BeginUpdate() override {}
  void EndUpdate() override {}
  void Add(const std::string& term, TermRef ref) override {
    benchmark::DoNotOptimize(term.data());
    benchmark::DoNotOptimize(ref);
    ++count;
  }
  int64_t count = 0;
};

class TBytesView : public TArticleView {
 public:
  void Clear() override { bytes.clear(); }
  void LoadRichText(TABSStream& stream) override {
    bytes.resize(static_cast<size_t>(stream.GetSize() - stream.GetPosition()));
    stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  std::string bytes;
};

struct TTermRow {
  int32_t Id;
  std::string Term;
  int32_t Main;
  std::string Rtf;
};

std::vector<int32_t>& ArticleIds() {
  static std::vector<int32_t> ids;
  return ids;
}

const char* const kSearches[] = {"frequent", "rare", "urzhia*", "*tion", "*a*e*"};
std::string gFrequentWord, gRareWord;

std::string SearchText(int which) {
  if (which == 0) return gFrequentWord;
  if (which == 1) return gRareWord;
  return kSearches[which];
}

// --- ours ------------------------------------------------------------------

// The articles' ids, the word of the longest article list and a word of
// an article or two, read from db.abs.
void ChooseArticlesAndWords() {
  TABSDatabase database;
  database.SetDatabaseName("choice");
  database.SetDatabaseFileName(DictionaryDir() + "/db.abs");
  database.Open();
  TABSTable term;
  term.SetDatabaseName("choice");
  term.SetTableName("term");
  term.Open();
  for (; !term.Eof(); term.Next()) ArticleIds().push_back(term.FieldByName("id_term").AsInteger());
  term.Close();
  TABSTable fts;
  fts.SetDatabaseName("choice");
  fts.SetTableName("fts");
  fts.Open();
  size_t mostIds = 0;
  // A word split over several rows (a long article list) is no rare word,
  // whatever the length of its last row: count the rows of each word.
  std::map<std::string, std::pair<int, size_t>> rowsAndIds;
  for (; !fts.Eof(); fts.Next()) {
    const std::string token = fts.FieldByName("token").AsString();
    const std::string ids = fts.FieldByName("id_articles").AsString();
    if (token != fts.FieldByName("tokenna").AsString()) continue;
    if (ids.size() > mostIds) {
      mostIds = ids.size();
      gFrequentWord = token;
    }
    auto& [rows, idsLength] = rowsAndIds[token];
    ++rows;
    idsLength = ids.size();
  }
  for (const auto& [token, rows] : rowsAndIds)
    if (rows.first == 1 && rows.second <= 6 && token.size() > 5) {  // one or two articles
      gRareWord = token;
      break;
    }
}

std::unique_ptr<TDM>& SharedModule();

void BM_Ours_OpenAndTermIndex(benchmark::State& state) {
  SharedModule().reset();
  TCountedItems items;
  for (auto _ : state) {
    TDM dm(DictionaryDir());
    std::string error;
    if (dm.LoadTermIndex(items, error) != kStoreOK) state.SkipWithError(error.c_str());
  }
  state.counters["terms"] = static_cast<double>(items.count);
}

// The module the article and search benchmarks share.  The database name
// "dbDic" is one per process, so the open benchmark, which makes modules of
// its own, first lets this one go.
std::unique_ptr<TDM>& SharedModule() {
  static std::unique_ptr<TDM> dm;
  return dm;
}

TDM& Module() {
  if (!SharedModule()) SharedModule() = std::make_unique<TDM>(DictionaryDir());
  return *SharedModule();
}

void BM_Ours_Article(benchmark::State& state) {
  std::mt19937 random(5);
  TBytesView view;
  std::string error;
  const std::vector<int32_t>& ids = ArticleIds();
  for (auto _ : state) {
    if (Module().LoadArticle(ids[random() % ids.size()], view, error) != kStoreOK) state.SkipWithError(error.c_str());
  }
}

void BM_Ours_Search(benchmark::State& state) {
  const std::string text = SearchText(static_cast<int>(state.range(0)));
  state.SetLabel(text);
  TCountedItems items;
  TFoundTokens tokens;
  std::string error;
  int32_t count = 0;
  int result = 0;
  for (auto _ : state) {
    result = Module().SearchArticles(text, tokens, error, items, count);
    if (result == kStoreFailed) state.SkipWithError(error.c_str());
  }
  state.counters["words"] = count;
  state.counters["articles"] = static_cast<double>(items.count);
}

#ifdef TERMAVEG_BENCH_SQLITE
// --- SQLite ----------------------------------------------------------------

std::string SqliteFile() { return (fs::path(Folder()) / "data_module.sqlite").string(); }

// A copy kept in TERMAVEG_BENCH_DIR serves again while the dictionary is
// the one it was made from.  Its size tells (a build of other sources has
// another); its time does not: every multi-user open writes its connection
// slot into the file.
std::string CopiedDictionarySize() {
  std::error_code error;
  const auto size = fs::file_size(DictionaryDir() + "/db.abs", error);
  return error ? std::string() : std::to_string(size);
}

std::string CopyStampFile() { return SqliteFile() + ".source"; }

bool KeptCopyIsCurrent() {
  std::ifstream stamp(CopyStampFile());
  std::string size;
  return fs::exists(SqliteFile()) && std::getline(stamp, size) && size == CopiedDictionarySize();
}

void StampCopy() { std::ofstream(CopyStampFile()) << CopiedDictionarySize() << "\n"; }

void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql.c_str(), message);
    sqlite3_free(message);
    std::exit(1);
  }
}

class TStatement {
 public:
  TStatement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s: %s\n", sql, sqlite3_errmsg(db));
      std::exit(1);
    }
  }
  ~TStatement() { sqlite3_finalize(statement_); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  sqlite3_stmt* operator*() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

std::string Column(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

// The plain text as UTF-8 for FTS5 (its tokenizer folds Unicode, not
// Windows-1252).
std::string PlainTextUtf8(const std::string& rtf) {
  return RtfPlainText(QByteArray(rtf.data(), static_cast<qsizetype>(rtf.size()))).toStdString();
}

// Copies both tables from db.abs into a fresh SQLite file, with the same
// indexes, and fills the FTS5 table.
void BuildSqliteCopy() {
  const std::string file = SqliteFile();
  fs::remove(file);
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  Exec(db, "PRAGMA page_size = 4096; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
  Exec(db, "CREATE TABLE term (id_term INTEGER, term TEXT, main INTEGER, rtf BLOB)");
  Exec(db, "CREATE TABLE fts (token TEXT, tokenna TEXT, id_articles TEXT, occurs TEXT)");
  Exec(db, "CREATE VIRTUAL TABLE article USING fts5(body, tokenize = 'unicode61 remove_diacritics 2')");
  Exec(db, "BEGIN");
  TABSDatabase database;
  database.SetDatabaseName("bench");
  database.SetDatabaseFileName(DictionaryDir() + "/db.abs");
  database.Open();
  {
    TABSTable term;
    term.SetDatabaseName("bench");
    term.SetTableName("term");
    term.Open();
    TStatement insert(db, "INSERT INTO term VALUES (?1, ?2, ?3, ?4)");
    TStatement insertText(db, "INSERT INTO article (rowid, body) VALUES (?1, ?2)");
    for (; !term.Eof(); term.Next()) {
      const int32_t id = term.FieldByName("id_term").AsInteger();
      const std::string name = term.FieldByName("term").AsString();
      auto stream = term.CreateBlobStream(term.FieldByName("rtf"), bmRead);
      std::string rtf(static_cast<size_t>(stream->GetSize()), '\0');
      stream->Read(rtf.data(), static_cast<int64_t>(rtf.size()));
      sqlite3_bind_int(*insert, 1, id);
      sqlite3_bind_text(*insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(*insert, 3, term.FieldByName("main").AsInteger());
      sqlite3_bind_blob(*insert, 4, rtf.data(), static_cast<int>(rtf.size()), SQLITE_TRANSIENT);
      sqlite3_step(*insert);
      sqlite3_reset(*insert);
      const std::string text = PlainTextUtf8(rtf);
      sqlite3_bind_int(*insertText, 1, id);
      sqlite3_bind_text(*insertText, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_step(*insertText);
      sqlite3_reset(*insertText);
    }
  }
  {
    TABSTable fts;
    fts.SetDatabaseName("bench");
    fts.SetTableName("fts");
    fts.Open();
    TStatement insert(db, "INSERT INTO fts VALUES (?1, ?2, ?3, ?4)");
    for (; !fts.Eof(); fts.Next()) {
      std::string values[4] = {fts.FieldByName("token").AsString(), fts.FieldByName("tokenna").AsString(),
                               fts.FieldByName("id_articles").AsString(), fts.FieldByName("occurs").AsString()};
      for (int i = 0; i < 4; ++i)
        sqlite3_bind_text(*insert, i + 1, values[i].data(), static_cast<int>(values[i].size()), SQLITE_TRANSIENT);
      sqlite3_step(*insert);
      sqlite3_reset(*insert);
    }
  }
  Exec(db, "COMMIT");
  Exec(db, "CREATE INDEX idx_term_id_article ON term (id_term)");
  Exec(db, "CREATE INDEX idx_fts_tokenna ON fts (tokenna)");
  Exec(db, "ANALYZE");
  sqlite3_close(db);
}

sqlite3* OpenSqlite() {
  sqlite3* db = nullptr;
  sqlite3_open_v2(SqliteFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // LIKE compares case as ours does (and may then use the index for a prefix).
  Exec(db, "PRAGMA case_sensitive_like = ON");
  return db;
}

sqlite3* Sqlite() {
  static sqlite3* db = OpenSqlite();
  return db;
}

void BM_SQLite_OpenAndTermIndex(benchmark::State& state) {
  int64_t count = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(SqliteFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    {
      TStatement select(db, "SELECT term, id_term, main FROM term");
      count = 0;
      while (sqlite3_step(*select) == SQLITE_ROW) {
        const std::string term = Column(*select, 0);
        benchmark::DoNotOptimize(PackTermRef(sqlite3_column_int(*select, 1), sqlite3_column_int(*select, 2)));
        ++count;
      }
    }
    sqlite3_close(db);
  }
  state.counters["terms"] = static_cast<double>(count);
}

void BM_SQLite_Article(benchmark::State& state) {
  std::mt19937 random(5);
  TStatement select(Sqlite(), "SELECT rtf FROM term WHERE id_term = ?1");
  const std::vector<int32_t>& ids = ArticleIds();
  std::string bytes;
  for (auto _ : state) {
    sqlite3_bind_int(*select, 1, ids[random() % ids.size()]);
    if (sqlite3_step(*select) != SQLITE_ROW) state.SkipWithError("no article");
    bytes.assign(static_cast<const char*>(sqlite3_column_blob(*select, 0)),
                 static_cast<size_t>(sqlite3_column_bytes(*select, 0)));
    sqlite3_reset(*select);
  }
}

void BM_SQLite_Search(benchmark::State& state) {
  const std::string text = SearchText(static_cast<int>(state.range(0)));
  state.SetLabel(text);
  const TSearchCondition condition = BuildSearchCondition(text);
  // The literal of the condition, without its quotes (SQLite gets it bound).
  const std::string value = condition.Literal.substr(1, condition.Literal.size() - 2);
  const bool like = condition.Operator == TSearchOperator::Like;
  TStatement count(Sqlite(), like ? "SELECT COUNT(*) FROM fts WHERE tokenna LIKE ?1"
                                  : "SELECT COUNT(*) FROM fts WHERE tokenna = ?1");
  TStatement rows(Sqlite(), like ? "SELECT token, id_articles, occurs FROM fts WHERE tokenna LIKE ?1 LIMIT 100"
                                 : "SELECT token, id_articles, occurs FROM fts WHERE tokenna = ?1 LIMIT 100");
  TStatement term(Sqlite(), "SELECT term, id_term, main FROM term WHERE id_term = ?1");
  int64_t words = 0, articles = 0;
  for (auto _ : state) {
    sqlite3_bind_text(*count, 1, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    sqlite3_step(*count);
    words = sqlite3_column_int(*count, 0);
    sqlite3_reset(*count);
    TArticleTally tally;
    TFoundTokens tokens;
    sqlite3_bind_text(*rows, 1, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    while (sqlite3_step(*rows) == SQLITE_ROW) {
      tokens.insert(Column(*rows, 0));
      AddOccurrences(tally, Column(*rows, 1), Column(*rows, 2));
    }
    sqlite3_reset(*rows);
    articles = 0;
    for (const TTallyItem& article : RankArticles(tally)) {
      sqlite3_bind_int(*term, 1, DigitRunToInt32(article.Number));
      if (sqlite3_step(*term) == SQLITE_ROW) {
        const std::string name = Column(*term, 0);
        benchmark::DoNotOptimize(PackTermRef(sqlite3_column_int(*term, 1), sqlite3_column_int(*term, 2)));
        ++articles;
      }
      sqlite3_reset(*term);
    }
  }
  state.counters["words"] = static_cast<double>(words);
  state.counters["articles"] = static_cast<double>(articles);
}

// FTS5 over the plain text: the articles of a word (or of a prefix), ranked
// by its own measure, with their terms.  It has no pattern with a `*`
// before letters, so it runs the whole word and the prefix only.
void BM_SQLite_Fts5(benchmark::State& state) {
  const std::string text = SearchText(static_cast<int>(state.range(0)));
  state.SetLabel(text);
  const std::string query = "\"" + AnsiToQString(text).remove(QLatin1Char('*')).toStdString() + "\"" +
                            (text.ends_with('*') ? "*" : "");
  TStatement select(Sqlite(),
                    "SELECT t.term, t.id_term, t.main FROM article JOIN term t ON t.id_term = article.rowid "
                    "WHERE article MATCH ?1 ORDER BY rank");
  int64_t articles = 0;
  for (auto _ : state) {
    sqlite3_bind_text(*select, 1, query.data(), static_cast<int>(query.size()), SQLITE_STATIC);
    articles = 0;
    while (sqlite3_step(*select) == SQLITE_ROW) {
      const std::string name = Column(*select, 0);
      ++articles;
    }
    sqlite3_reset(*select);
  }
  state.counters["articles"] = static_cast<double>(articles);
}
#endif

void Register() {
  BENCHMARK(BM_Ours_OpenAndTermIndex)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_Ours_Article)->Unit(benchmark::kMicrosecond);
  BENCHMARK(BM_Ours_Search)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
#ifdef TERMAVEG_BENCH_SQLITE
  BENCHMARK(BM_SQLite_OpenAndTermIndex)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_SQLite_Article)->Unit(benchmark::kMicrosecond);
  BENCHMARK(BM_SQLite_Search)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_SQLite_Fts5)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (DictionaryDir().empty() || !fs::exists(DictionaryDir() + "/db.abs")) {
    std::fprintf(stderr,
                 "Set TERMAVEG_BENCH_DICTIONARY to a folder holding db.abs "
                 "(bash bench/dicbuild_large.sh --keep DIR makes one).\n");
    return 2;
  }
  ChooseArticlesAndWords();
#ifdef TERMAVEG_BENCH_SQLITE
  if (!KeptCopyIsCurrent()) {
    std::fprintf(stderr, "Copying the dictionary into SQLite...\n");
    BuildSqliteCopy();
    StampCopy();
  }
#endif
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
