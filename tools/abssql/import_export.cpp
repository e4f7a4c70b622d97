/*
 * Moves rows between a delimited file and the database. RunImport keeps one TRecordReader for both
 * the column names and the rows, so its position decides what counts as data: for a new table the
 * first record is used up by CREATE TABLE, for an existing one it is inserted like the rest. The
 * rows go in one by one under a TImportTransaction, whose destructor rolls them back when the
 * function leaves before Commit. RunExport opens the file, runs the last query again and leaves
 * the formatting to the shell.
 */
#include "tools/abssql/import_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "engine/core/code_page.h"
#include "tools/abssql/interrupt.h"
#include "tools/abssql/record_reader.h"
#include "tools/abssql/shell.h"
#include "tools/abssql/value_text.h"
#include "tools/text_encoding.h"
#include "tools/tool_text.h"

namespace {

// Longer text goes into a memo column.
constexpr size_t kLongestTextColumn = 8000;
constexpr int64_t kProgressFromBytes = 1 << 20;

struct TFileArguments {
  bool Csv = true;
  std::string File;
  std::string Table;
};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// [--csv|--tsv] FILE [TABLE]: false when the words do not fit.
bool ParseFileArguments(const std::vector<std::string>& args, bool wantTable, TFileArguments& parsed) {
  std::vector<std::string> rest;
  // 0 means that no flag was seen, so the file's name decides; when both flags are given the later
  // one wins.
  int format = 0;
  // args[0] is the command word. Flags may stand before, between or after the other words, which
  // keep their order.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--csv" || args[i] == "--tsv") {
      format = args[i] == "--csv" ? 1 : 2;
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.size() != (wantTable ? 2u : 1u)) return false;
  parsed.File = rest[0];
  if (wantTable) parsed.Table = rest[1];
  parsed.Csv = format ? format == 1 : !(EndsWith(parsed.File, ".tsv") || EndsWith(parsed.File, ".tab"));
  return true;
}

// Shows how far a long import is, on one line of the terminal.
class TProgressLine {
 public:
  // Decided once for the whole import: 1048576 bytes is enough to show the line, 1048575 is not,
  // and a stderr that is no terminal gets none.
  TProgressLine(const std::string& file, int64_t total)
      : file_(file), total_(total), shown_(total >= kProgressFromBytes && ::isatty(STDERR_FILENO)) {}
  ~TProgressLine() {
    if (shown_ && drawn_) std::fprintf(stderr, "\r\033[K");
  }
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  void Update(int64_t bytes, int64_t rows) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call draws at once; later ones redraw after 200 ms at the earliest, since Update
    // is called for every row.
    if (drawn_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    drawn_ = true;
    // The carriage return goes back to the start of the same line. The percentage is rounded down:
    // 2999999 of 12000000 bytes shows as 24%, 3000000 as 25%.
    std::fprintf(stderr, "\rImporting %s: %3d%% (%lld rows)", file_.c_str(),
                 static_cast<int>(100 * bytes / std::max<int64_t>(total_, 1)), static_cast<long long>(rows));
    std::fflush(stderr);
  }

 private:
  std::string file_;
  int64_t total_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

std::string CreateStatement(const std::string& table, const std::vector<std::string>& columns,
                            const std::vector<size_t>& lengths) {
  std::string sql = "CREATE TABLE " + SqlName(table) + " (";
  for (size_t i = 0; i < columns.size(); ++i) {
    sql += (i ? ", " : "") + SqlName(columns[i]) + " ";
    // A longest value of 0 gives VARCHAR(1), so the width is never zero; 8000 gives VARCHAR(8000)
    // and 8001 gives MEMO.
    sql += lengths[i] > kLongestTextColumn ? std::string("MEMO")
                                           : "VARCHAR(" + std::to_string(std::max<size_t>(lengths[i], 1)) + ")";
  }
  return sql + ")";
}

// The longest value of every column after the first record (in the
// engine's characters).
std::vector<size_t> ColumnLengths(const TFileArguments& args, size_t columns) {
  // Reads through a stream of its own, so the caller's reader stays just past the first record.
  std::ifstream in(args.File, std::ios::binary);
  TRecordReader reader(in, args.Csv);
  std::vector<std::string> fields;
  std::vector<size_t> lengths(columns, 0);
  // Drops the record of column names, whose lengths must not widen the columns.
  reader.Next(fields);
  // Fields beyond the named columns are skipped here; RunImport refuses such a record when it
  // reaches it.
  while (reader.Next(fields))
    for (size_t i = 0; i < fields.size() && i < columns; ++i)
      lengths[i] = std::max(lengths[i], Utf8ToAnsi(fields[i]).size());
  return lengths;
}

// Rolls the import back unless it reached its commit.
class TImportTransaction {
 public:
  explicit TImportTransaction(TABSDatabase& database) : database_(database) { database_.StartTransaction(); }
  ~TImportTransaction() {
    if (!committed_) {
      // An exception leaving a destructor would end the program, so a failing rollback is
      // swallowed.
      try {
        database_.Rollback();
      } catch (...) {
      }
    }
  }
  TImportTransaction(const TImportTransaction&) = delete;
  TImportTransaction& operator=(const TImportTransaction&) = delete;
  void Commit() {
    database_.Commit();
    // Set after the engine's commit returns, so a commit that throws still leads to a rollback.
    committed_ = true;
  }

 private:
  TABSDatabase& database_;
  bool committed_ = false;
};

}  // namespace

bool RunImport(TShell& shell, const std::vector<std::string>& args) {
  TFileArguments parsed;
  if (!ParseFileArguments(args, true, parsed)) {
    shell.Error("usage: .import [--csv|--tsv] FILE TABLE");
    return false;
  }
  if (!shell.RequireDatabase()) return false;
  std::ifstream in(parsed.File, std::ios::binary);
  struct stat st {};
  if (!in || ::stat(parsed.File.c_str(), &st) != 0) {
    shell.Error("cannot open " + parsed.File);
    return false;
  }
  TRecordReader reader(in, parsed.Csv);
  std::vector<std::string> fields;
  const bool exists = shell.Database().TableExists(Utf8ToAnsi(parsed.Table));
  if (!exists) {
    if (!reader.Next(fields)) {
      shell.Error(parsed.File + " is empty: it names no columns for the new table " + parsed.Table);
      return false;
    }
    TStatement create{CreateStatement(parsed.Table, fields, ColumnLengths(parsed, fields.size())), 1, 1};
    if (!shell.RunStatement(create)) return false;
  }
  TABSTable table;
  table.SetDatabaseName(TShell::kDatabaseName);
  table.SetTableName(Utf8ToAnsi(parsed.Table));
  table.Open();
  TProgressLine progress(parsed.File, static_cast<int64_t>(st.st_size));
  int64_t rows = 0;
  {
    // Declared after table and in a block of its own, so the commit or rollback is over before
    // table is destroyed.
    TImportTransaction transaction(shell.Database());
    while (reader.Next(fields)) {
      if (Interrupted()) {
        shell.Error("interrupted: nothing was imported");
        return false;
      }
      // Checked before Append, so that the loop below can index fields by column and no value of a
      // longer record is dropped silently.
      if (static_cast<int>(fields.size()) != table.FieldCount()) {
        shell.Error(parsed.File + " line " + std::to_string(reader.Line()) + ": " + std::to_string(fields.size()) +
                    " fields where " + parsed.Table + " has " + std::to_string(table.FieldCount()) +
                    " columns; nothing was imported");
        return false;
      }
      try {
        table.Append();
        for (int i = 0; i < table.FieldCount(); ++i) {
          const std::string& value = fields[static_cast<size_t>(i)];
          // An empty field clears the column to NULL instead of storing an empty string.
          if (value.empty()) table.Field(i).Clear();
          else table.Field(i).SetAsString(Utf8ToAnsi(value));
        }
        table.Post();
      } catch (const std::exception& e) {
        // Append itself may be what failed, with no new record begun; Cancel is for one that was.
        if (table.State() == dsInsert) table.Cancel();
        shell.Error(parsed.File + " line " + std::to_string(reader.Line()) + ": " +
                    ForTerminal(e.what(), shell.Settings().Verbose) + "; nothing was imported");
        return false;
      }
      progress.Update(reader.BytesRead(), ++rows);
    }
    transaction.Commit();
  }
  if (shell.Settings().Interactive)
    shell.Note("Imported " + std::to_string(rows) + (rows == 1 ? " row" : " rows") + " into " + parsed.Table);
  return true;
}

bool RunExport(TShell& shell, const std::vector<std::string>& args) {
  TFileArguments parsed;
  if (!ParseFileArguments(args, false, parsed)) {
    shell.Error("usage: .export [--csv|--tsv] FILE");
    return false;
  }
  if (!shell.RequireDatabase()) return false;
  if (!shell.LastQuery()) {
    shell.Error("no query has given rows yet: .export writes the result of the last one");
    return false;
  }
  std::ofstream out(parsed.File, std::ios::binary | std::ios::trunc);
  if (!out) {
    shell.Error("cannot write " + parsed.File);
    return false;
  }
  std::unique_ptr<TABSQuery> query = shell.OpenQuery(shell.LastQuery()->Text);
  shell.WriteRows(*query, parsed.Csv ? TOutputMode::Csv : TOutputMode::Tsv, shell.Settings().Output,
                  TBlobDisplay::Hex, out, /*textBlobsWhole=*/true);
  // close writes what is still buffered, so an error such as a full disk shows in the test below.
  out.close();
  if (!out) {
    shell.Error("cannot write " + parsed.File);
    return false;
  }
  return true;
}
