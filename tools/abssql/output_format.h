// Result formatters: how the shell writes the rows of a query, one class per
// output mode.
//
//   table  columns aligned in an ASCII frame (+---+), numbers to the right
//   box    the same in Unicode box-drawing characters
//   csv    comma-separated values, quoted where needed (RFC 4180)
//   tsv    tab-separated values; tab, line break and backslash escaped as
//          \t, \n, \r and \\ so that one row stays one line
//   json   an array of objects, one per row, values typed
//   line   one "name = value" line per column, a blank line between rows
//
// A formatter gets the column names once, then the rows; the framed modes
// keep the rows until the end, since their widths follow the data.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

enum class TOutputMode { Table, Box, Csv, Tsv, Json, Line };

// The mode of a name ("table", "box", ...), or nothing.
std::optional<TOutputMode> OutputModeByName(const std::string& name);
const char* OutputModeName(TOutputMode mode);

// One value as the shell shows it.  Text is UTF-8; a NULL has no text (the
// formatter writes the configured null text).
struct TCell {
  enum class TKind : uint8_t { Text, Number, Boolean, Blob };
  TKind Kind = TKind::Text;
  bool Null = false;
  std::string Text;
};

struct TOutputSettings {
  bool Headers = true;
  std::string NullValue;
  // Widest a framed column gets before its values are cut (0: no limit).
  int MaxColumnWidth = 0;
};

class TResultFormatter {
 public:
  virtual ~TResultFormatter() = default;
  virtual void Begin(const std::vector<std::string>& columns) = 0;
  virtual void Row(const std::vector<TCell>& cells) = 0;
  virtual void End() = 0;
};

std::unique_ptr<TResultFormatter> MakeFormatter(TOutputMode mode, const TOutputSettings& settings,
                                                std::ostream& out);

// A CSV field as written: quoted when it holds a comma, a quote, a line
// break or blanks at its ends, with quotes doubled.
std::string CsvField(const std::string& text);
// A TSV field as written: tab, CR, LF and backslash escaped.
std::string TsvField(const std::string& text);
