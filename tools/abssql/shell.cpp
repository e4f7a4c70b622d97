/*
 * Drives a shell session: lines are read from a source, sorted into dot commands and SQL, and run
 * one at a time against a single open database. Row-giving statements are opened and streamed to a
 * formatter, others are just executed, and engine errors are caught per statement and reported in
 * input positions. The interrupt flag is shared with the running query and the row loop, and is
 * cleared once a statement has ended. Nested sources share the session but have their own
 * splitter.
 */
#include "tools/abssql/shell.h"

#include <cctype>
#include <iomanip>
#include <iostream>
#include <regex>
#include <sstream>

#include "tools/abssql/database_open.h"
#include "tools/abssql/interrupt.h"
#include "tools/abssql/meta_commands.h"
#include "tools/text_encoding.h"
#include "tools/tool_text.h"

namespace {

// The lines of `text` (line breaks "\n"); `number` counts from 1.
std::string LineOf(const std::string& text, int number) {
  std::istringstream in(text);
  std::string line;
  for (int i = 0; i < number && std::getline(in, line); ++i) {
  }
  return line;
}

bool IsBlankOnly(const std::string& line) {
  for (char c : line)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

bool IsQueryStatement(const std::string& text) {
  size_t i = 0;
  for (;;) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (text.compare(i, 2, "--") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) return false;
    } else if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i + 2);
      if (i == std::string::npos) return false;
      i += 2;
    } else {
      break;
    }
  }
  if (i < text.size() && text[i] == '(') return true;
  std::string word;
  // The whole run of letters is taken before comparing, so a word such as SELECTED does not pass
  // for SELECT.
  while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])))
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
  return word == "SELECT";
}

TShell::TShell(std::ostream& out, std::ostream& err, TShellSettings settings)
    : out_(out), err_(err), settings_(std::move(settings)) {}

TShell::~TShell() { CloseDatabase(); }

bool TShell::Open(const std::string& fileName, const std::string& password) {
  // The old database goes first because each one is opened under the same kDatabaseName; if
  // opening then fails, none is open. The arguments must not be references to FileName() or
  // Password(), which this call empties.
  CloseDatabase();
  try {
    database_ = OpenDatabaseFile(kDatabaseName, fileName, password, settings_.Interactive);
  } catch (const std::exception& e) {
    Error(fileName + ": " + Clean(e.what()));
    return false;
  }
  file_name_ = fileName;
  password_ = database_->Password();
  return true;
}

void TShell::CloseDatabase() {
  // The kept tables were opened in this database, so they are released before it.
  transaction_tables_.clear();
  last_query_.reset();
  database_.reset();
  file_name_.clear();
  password_.clear();
}

std::string TShell::Clean(const std::string& message) const { return ForTerminal(message, settings_.Verbose); }

void TShell::Error(const std::string& message) {
  failed_ = true;
  // Flushed first, so that on a terminal the rows already written appear before the message.
  out_.flush();
  err_ << "Error: " << message << "\n";
  err_.flush();
}

void TShell::Note(const std::string& message) {
  out_.flush();
  err_ << message << "\n";
  err_.flush();
}

bool TShell::RequireDatabase() {
  if (database_) return true;
  Error("no database is open: give a FILE or use .open FILE");
  return false;
}

bool TShell::RunText(const std::string& text, const std::string& sourceName) {
  TTextLineSource source(text);
  return RunSource(source, sourceName);
}

bool TShell::RunSource(TLineSource& source, const std::string& sourceName) {
  // A source can be run from within another, so the outer name is put back at the end for later
  // error messages.
  const std::string outerSource = source_name_;
  source_name_ = sourceName;
  ++read_depth_;
  TStatementSplitter splitter;
  bool go_on = true;
  while (go_on && !quit_) {
    const bool continuing = splitter.InStatement();
    TInputLine input = source.ReadLine(continuing ? "   ...> " : "abssql> ");
    if (input.Kind == TInputLine::TKind::End) break;
    if (input.Kind == TInputLine::TKind::Cancelled) {
      splitter.Discard();
      ClearInterrupt();
      continue;
    }
    const std::string& line = input.Text;
    if (!continuing) {
      // Only outside a statement does a leading dot mean a command; inside one, a line such as
      // ".5" is SQL text.
      size_t first = line.find_first_not_of(" \t");
      if (first != std::string::npos && line[first] == '.') {
        source.Remember(line);
        splitter.SetNextLine(splitter.NextLine() + 1);
        go_on = RunMeta(line.substr(first)) || !settings_.Bail;
        continue;
      }
      // A blank line after a pending comment is not skipped: the comment is already part of the
      // statement's text, and leaving out a line would shift the engine's line numbers.
      if (IsBlankOnly(line) && splitter.Empty()) {
        splitter.SetNextLine(splitter.NextLine() + 1);
        continue;
      }
    }
    splitter.AddLine(line);
    source.Remember(line);
    if (splitter.HasStatement()) go_on = RunReady(splitter);
  }
  // A last statement needs no ";" but is not run after a stop or a quit.
  if (go_on && !quit_) {
    if (std::optional<TStatement> rest = splitter.Finish()) go_on = RunStatement(*rest) || !settings_.Bail;
  }
  --read_depth_;
  source_name_ = outerSource;
  return go_on && !quit_;
}

bool TShell::RunReady(TStatementSplitter& splitter) {
  while (splitter.HasStatement()) {
    if (!RunStatement(splitter.TakeStatement()) && settings_.Bail) return false;
    if (quit_) return false;
  }
  return true;
}

bool TShell::RunMeta(const std::string& line) { return RunMetaCommand(*this, line); }

// The settings are made before Open, which runs the query. Exceptions are not caught here, so
// callers handle them.
std::unique_ptr<TABSQuery> TShell::OpenQuery(const std::string& sql) {
  auto query = std::make_unique<TABSQuery>();
  query->SetDatabaseName(kDatabaseName);
  query->SetThreeValuedComparisons(settings_.ThreeValued);
  query->SetInterruptFlag(InterruptFlag());
  query->SetSQLText(Utf8ToAnsi(sql));
  query->Open();
  return query;
}

bool TShell::RunStatement(const TStatement& statement) {
  if (!RequireDatabase()) return false;
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  try {
    if (IsQueryStatement(statement.Text)) {
      std::unique_ptr<TABSQuery> query = OpenQuery(statement.Text);
      WriteRows(*query, settings_.Mode, settings_.Output, settings_.Blobs, out_);
      // Reached only when the rows were written without an exception, so a failing SELECT leaves
      // the earlier query in place.
      last_query_ = statement;
    } else {
      TABSQuery query;
      query.SetDatabaseName(kDatabaseName);
      query.SetThreeValuedComparisons(settings_.ThreeValued);
      query.SetInterruptFlag(InterruptFlag());
      query.SetSQLText(Utf8ToAnsi(statement.Text));
      query.ExecSQL();
    }
  } catch (const std::exception& e) {
    ReportStatementError(Clean(e.what()), statement);
    ok = false;
  }
  // Done after failures too, since any statement may have changed whether a transaction is open or
  // which tables exist.
  KeepTablesOfTransaction();
  if (Interrupted()) {
    // An interrupt that surfaced as an exception has been reported already; this covers the row
    // loop ending quietly. Clearing the flag keeps it from stopping the next statement.
    if (ok) Error("interrupted");
    ok = false;
    ClearInterrupt();
  }
  if (settings_.Timer) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    out_ << "Run Time: " << std::fixed << std::setprecision(3) << took.count() << " s\n" << std::defaultfloat;
  }
  out_.flush();
  return ok;
}

void TShell::KeepTablesOfTransaction() {
  if (!database_ || !database_->InTransaction()) {
    transaction_tables_.clear();
    return;
  }
  std::vector<std::string> names;
  database_->GetTableNames(names);
  // Tables already held are skipped, so repeated calls open only the newcomers, such as a table
  // created within the transaction.
  for (const std::string& name : names) {
    bool kept = false;
    for (const auto& table : transaction_tables_) kept = kept || table->TableName() == name;
    if (kept) continue;
    auto table = std::make_unique<TABSTable>();
    table->SetDatabaseName(kDatabaseName);
    table->SetTableName(name);
    table->SetReadOnly(true);
    try {
      table->Open();
      transaction_tables_.push_back(std::move(table));
    } catch (const std::exception&) {
      // A table that cannot be opened now is not one the transaction changed.
    }
  }
}

void TShell::WriteRows(TABSDataSet& data, TOutputMode mode, const TOutputSettings& output, TBlobDisplay blobs,
                       std::ostream& out, bool textBlobsWhole) {
  std::vector<std::string> columns;
  for (int i = 0; i < data.FieldCount(); ++i) columns.push_back(AnsiToUtf8(data.Field(i).FieldName()));
  std::unique_ptr<TResultFormatter> formatter = MakeFormatter(mode, output, out);
  formatter->Begin(columns);
  std::vector<TCell> cells(columns.size());
  // An interrupt ends the loop between rows, and End still runs to finish the output. The flag is
  // left set for the caller to see.
  for (data.First(); !data.Eof() && !Interrupted(); data.Next()) {
    for (int i = 0; i < data.FieldCount(); ++i)
      cells[static_cast<size_t>(i)] = CellOf(data.Field(i), blobs, textBlobsWhole);
    formatter->Row(cells);
  }
  formatter->End();
}

void TShell::ReportStatementError(const std::string& message, const TStatement& statement) {
  // The engine counts lines and columns from the start of the statement's
  // text; the user counts them in the whole input.
  static const std::regex kPosition("at line ([0-9]+), column ([0-9]+)");
  std::smatch match;
  std::string shown = message;
  int line = 0, column = 0;
  if (std::regex_search(message, match, kPosition)) {
    line = std::stoi(match[1]);
    column = std::stoi(match[2]);
    const int inputLine = statement.Line + line - 1;
    const int inputColumn = line == 1 ? statement.Column + column - 1 : column;
    shown = match.prefix().str() + "at line " + std::to_string(inputLine) + ", column " + std::to_string(inputColumn) +
            match.suffix().str();
  }
  if (!source_name_.empty()) shown = source_name_ + ": " + shown;
  Error(shown);
  if (settings_.Interactive && line > 0) {
    // The engine's own line and column are used here, because the text shown is the statement's
    // and not the input's.
    std::string text = LineOf(statement.Text, line);
    // The engine counts a tab as one column; so does the caret's line.
    for (char& c : text)
      if (c == '\t') c = ' ';
    err_ << "  " << text << "\n  ";
    int at = 1;
    // One space is written per character, not per byte: for column 3 of "aéb" the two bytes of é
    // count once, and the caret lands under b. A column past the end puts it just after the text.
    for (size_t i = 0; i < text.size() && at < column; ++i)
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
        err_ << ' ';
        ++at;
      }
    err_ << "^\n";
    err_.flush();
  }
}
