// Arbitrary statement texts run through the query component against a small
// database: the texts may read, change and redefine its tables, start and
// end transactions.  Every run starts from a fresh copy of the same file,
// so that one input's changes never decide what the next one finds.  Bad
// input may only raise engine errors: no crash, no overrun, no leak, no
// other exception.  Afterwards the file must still pass the inspector's
// check: a statement that failed half-way must not leave it damaged.
//
// The text is cut at 2 KiB, and a text with a command reading more than
// four tables is left alone: a cross join of many copies of a table is correct
// SQL whose work grows with the power of the row count, which would only
// make the run slow, not find a fault.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/components/database.h"
#include "engine/components/local_session.h"
#include "engine/components/query.h"
#include "engine/core/code_page.h"
#include "engine/foundation/errors.h"
#include "engine/sql/lexer.h"
#include "engine/storage/database_checker.h"
#include "engine/storage/disk_database.h"

namespace {

constexpr const char* kDatabaseName = "fuzz";
constexpr int kMaxTableReferences = 4;

const char* const kFixtureStatements[] = {
    "CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(12), c FLOAT DEFAULT 1.5, d DATE, m MEMO, "
    "n AUTOINC, w WIDESTRING(6) NOT NULL DEFAULT 'x')",
    "CREATE INDEX t_b ON t (b DESC NOCASE)",
    "INSERT INTO t (a, b, c, d, m) VALUES (1, 'un', 2.5, '2024-01-31', 'memo'), (2, 'daou', NULL, NULL, NULL), "
    "(3, NULL, -1e10, '1999-12-31', 'tri')",
    "CREATE TABLE u (a INTEGER, e VARCHAR(4), f LOGICAL)",
    "CREATE UNIQUE INDEX u_a ON u (a)",
    "INSERT INTO u VALUES (2, 'a%_', TRUE), (4, '', FALSE), (NULL, NULL, NULL)",
};

// A file database, opened by a database component while the object lives.
class TOpenDatabase {
 public:
  explicit TOpenDatabase(const std::string& file) {
    database_.SetDatabaseName(kDatabaseName);
    database_.SetDatabaseFileName(file);
    database_.SetDurability(TABSDurability::Off);
    database_.Open();
  }
  ~TOpenDatabase() { database_.Close(); }
  TOpenDatabase(const TOpenDatabase&) = delete;
  TOpenDatabase& operator=(const TOpenDatabase&) = delete;

 private:
  TABSDatabase database_;
};

void Run(const std::string& sql, bool open) {
  TABSQuery query;
  query.SetDatabaseName(kDatabaseName);
  query.SetSQLText(sql);
  if (!open) {
    query.ExecSQL();
    return;
  }
  query.Open();
  // Read every row and field of the result, then close it.
  for (int rows = 0; !query.Eof() && rows < 1000; ++rows, query.Next())
    for (int i = 0; i < query.FieldCount(); ++i) (void)query.Field(i).AsString();
}

struct TFixture {
  TFixture() {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("fuzz_sql_statement." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    source = (dir / "source.abs").string();
    work = (dir / "work.abs").string();
    {
      TABSLocalSession creator;
      creator.DatabaseName = kDatabaseName;
      creator.DatabaseFileName = source;
      creator.PageSize = 1024;
      creator.CreateDatabase();
    }
    TOpenDatabase database(source);
    for (const char* sql : kFixtureStatements) Run(sql, false);
  }
  ~TFixture() { std::filesystem::remove_all(std::filesystem::path(source).parent_path()); }

  std::string source;
  std::string work;
};

// The most tables one command of the text reads (a fixture table's name
// after FROM, JOIN or a comma); -1 when the lexer refuses the text (then it
// runs: the processor must refuse it the same way).
int TableReferences(const std::string& text) {
  int most = 0;
  try {
    TABSLexer lexer(text, nullptr);
    while (lexer.NextCommand()) {
      int count = 0;
      bool afterListStart = false;
      TToken token;
      for (bool more = lexer.GetCurrentToken(token); more; more = lexer.GetNextToken(token)) {
        if (afterListStart && (AnsiSameText(token.Text, "t") || AnsiSameText(token.Text, "u"))) ++count;
        afterListStart = token.TokenType == ttComma || TABSLexer::IsKeyword(token, kwFROM) ||
                         TABSLexer::IsKeyword(token, kwJOIN);
      }
      most = std::max(most, count);
    }
  } catch (const EABSException&) {
    return -1;
  }
  return most;
}

void CheckFile(const std::string& file) {
  TABSDiskDatabaseData db(file);
  TABSDatabaseOpenOptions options;
  options.MultiUser = true;
  bool needRepair = false;
  db.OpenDatabase(options, needRepair);
  TABSDatabaseChecker checker(db);
  checker.Check();
  checker.CheckTables();
  db.CloseDatabase();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFixture fixture;
  if (size < 1) return 0;
  // The first byte: open the result or only execute the text.
  const bool open = data[0] & 1;
  std::string text(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 2048));
  if (TableReferences(text) > kMaxTableReferences) return 0;

  std::filesystem::copy_file(fixture.source, fixture.work, std::filesystem::copy_options::overwrite_existing);
  {
    TOpenDatabase database(fixture.work);
    try {
      Run(text, open);
    } catch (const EABSException&) {
    }
  }
  // The statements ran outside any transaction the text left open, which
  // closing rolled back: what remains must be a sound file.
  try {
    CheckFile(fixture.work);
  } catch (const EABSException& e) {
    std::fprintf(stderr, "the database file fails its check after the statements: %s\n", e.what());
    __builtin_trap();
  }
  return 0;
}
