// TShell: one session of the SQL shell over a database file.
//
// It keeps the open database (a TABSDatabase shared with other processes),
// the output settings the meta-commands change, and the outcome so far.
// Input goes through RunSource, which cuts it into statements and
// meta-commands (statement_splitter.h) and runs each: SQL through a
// TABSQuery, whose result rows go to the formatter of the current mode;
// meta-commands through meta_commands.h.
//
// A failing statement reports the engine's message, with its line and
// column told as positions of the input, and in interactive mode the line
// with a caret under the column; the shell goes on with the next statement
// unless Bail is set.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/termaveg_db.h"
#include "engine/components/query.h"
#include "tools/abssql/line_source.h"
#include "tools/abssql/output_format.h"
#include "tools/abssql/statement_splitter.h"
#include "tools/abssql/value_text.h"

struct TShellSettings {
  TOutputMode Mode = TOutputMode::Tsv;
  TOutputSettings Output;
  TBlobDisplay Blobs = TBlobDisplay::Size;
  bool Timer = false;
  bool Bail = false;
  // Standard input and output are a terminal: prompts, carets, cut values.
  bool Interactive = false;
  // Messages keep the engine's native error codes.
  bool Verbose = false;
  bool ThreeValued = false;
};

class TShell {
 public:
  static constexpr const char* kDatabaseName = "abssql";

  TShell(std::ostream& out, std::ostream& err, TShellSettings settings);
  ~TShell();
  TShell(const TShell&) = delete;
  TShell& operator=(const TShell&) = delete;

  // Opens the database file, creating an empty one when there is none;
  // false (reported) when it cannot be opened.
  bool Open(const std::string& fileName, const std::string& password);
  void CloseDatabase();
  bool HasDatabase() const { return database_ != nullptr; }
  const std::string& FileName() const { return file_name_; }
  const std::string& Password() const { return password_; }
  TABSDatabase& Database() { return *database_; }

  // Runs every statement and meta-command of the source; false when the
  // run stopped early (.quit, or an error with Bail).
  bool RunSource(TLineSource& source, const std::string& sourceName);
  // A text given whole (-c): its lines as a source.
  bool RunText(const std::string& text, const std::string& sourceName);

  // 0 when everything succeeded, 1 when something failed.
  int ExitStatus() const { return failed_ ? 1 : 0; }
  bool QuitRequested() const { return quit_; }
  void RequestQuit() { quit_ = true; }

  // --- what the meta-commands use ---
  TShellSettings& Settings() { return settings_; }
  std::ostream& Out() { return out_; }
  std::ostream& Err() { return err_; }
  // Reports a failure (counted in the exit status).
  void Error(const std::string& message);
  // Reports a note (not a failure).
  void Note(const std::string& message);
  // "no database is open" when none is; true when one is.
  bool RequireDatabase();
  // Writes the rows of an open dataset in `mode` (stopping at Ctrl+C).
  void WriteRows(TABSDataSet& data, TOutputMode mode, const TOutputSettings& output, TBlobDisplay blobs,
                 std::ostream& out, bool textBlobsWhole = false);
  // Runs one SQL statement as the user typed it (UTF-8); false when it failed.
  bool RunStatement(const TStatement& statement);
  // The text of the last query that gave rows (for .export), or nothing.
  const std::optional<TStatement>& LastQuery() const { return last_query_; }
  // Opens a query over `sql` (UTF-8) in the open database.
  std::unique_ptr<TABSQuery> OpenQuery(const std::string& sql);
  // .read nesting, so that a script reading itself ends.
  int ReadDepth() const { return read_depth_; }

 private:
  // Runs the statements the splitter holds; false when the run must stop.
  bool RunReady(TStatementSplitter& splitter);
  bool RunMeta(const std::string& line);
  void ReportStatementError(const std::string& message, const TStatement& statement);
  void KeepTablesOfTransaction();
  std::string Clean(const std::string& message) const;

  std::ostream& out_;
  std::ostream& err_;
  TShellSettings settings_;
  std::unique_ptr<TABSDatabase> database_;
  std::string file_name_;
  std::string password_;
  std::optional<TStatement> last_query_;
  // While a transaction is open, a table of every table of the database,
  // so that none is unloaded between the statements that change it and
  // the commit or rollback (a multi-user commit read the lock files of the
  // tables it changed, which unloading freed; after a rollback, a sorted
  // read of a table unloaded meanwhile still gives no rows).
  std::vector<std::unique_ptr<TABSTable>> transaction_tables_;
  std::string source_name_;
  bool failed_ = false;
  bool quit_ = false;
  int read_depth_ = 0;
};

// Whether the statement gives rows: it starts with SELECT or "(", after
// blanks and comments.
bool IsQueryStatement(const std::string& text);
