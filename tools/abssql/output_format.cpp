/*
 * Writes query results as text in one of six layouts. MakeFormatter picks the class for a mode,
 * and the caller then drives it with Begin, a Row for each record and End, in that order. The
 * separated, JSON and line formatters write as rows arrive; the framed one stores them and writes
 * everything in End. Each formatter holds its own copy of the settings but only a reference to the
 * stream, so the stream must outlive it. CsvField and TsvField do the escaping for the separated
 * modes.
 */
#include "tools/abssql/output_format.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// Characters on a terminal: code points, each taken as one column (the
// engine's text is Windows-1252, which has no double-width characters).
size_t DisplayWidth(const std::string& text) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a character counts once at
  // its lead byte: "é" is two bytes and one column.
  size_t width = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++width;
  return width;
}

// The first `width` characters of `text`, the last of them an ellipsis when
// it was cut.
std::string CutToWidth(const std::string& text, size_t width) {
  // A width of 0 means no limit. It has to be caught here, as width - 1 below would wrap around.
  if (width == 0 || DisplayWidth(text) <= width) return text;
  size_t characters = 0, bytes = 0;
  for (; bytes < text.size(); ++bytes) {
    if ((static_cast<unsigned char>(text[bytes]) & 0xC0) != 0x80) {
      // Stops at the lead byte of the character that no longer fits, so no UTF-8 sequence is
      // split. With width 5, "abcdefgh" keeps "abcd" and the ellipsis takes the fifth column.
      if (characters == width - 1) break;
      ++characters;
    }
  }
  return text.substr(0, bytes) + "\u2026";
}

// Control characters would break the frame: they are shown escaped.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

// Draws the table and box modes, which differ only in their frame characters. Memory use grows
// with the result, because all rows are kept until End knows the column widths.
class TFramedFormatter : public TResultFormatter {
 public:
  TFramedFormatter(bool box, const TOutputSettings& settings, std::ostream& out)
      : box_(box), settings_(settings), out_(out) {}

  // Dropping the old rows lets the same formatter start another result.
  void Begin(const std::vector<std::string>& columns) override {
    columns_ = columns;
    rows_.clear();
  }
  void Row(const std::vector<TCell>& cells) override { rows_.push_back(cells); }

  void End() override {
    const size_t n = columns_.size();
    std::vector<size_t> widths(n, 0);
    std::vector<std::vector<std::string>> texts;
    texts.reserve(rows_.size());
    for (const std::vector<TCell>& row : rows_) {
      std::vector<std::string> line;
      // A row shorter than the column list is filled up with default cells. Those are not NULL, so
      // they show as blanks and not as the configured null text.
      for (size_t i = 0; i < n; ++i) line.push_back(Shown(i < row.size() ? row[i] : TCell{}));
      texts.push_back(std::move(line));
    }
    std::vector<std::string> header;
    for (size_t i = 0; i < n; ++i) header.push_back(CutToWidth(OneLine(columns_[i]), Limit()));
    // Each width is the longest text after escaping and cutting, so the limit already holds. The
    // header counts only when it will be printed.
    for (size_t i = 0; i < n; ++i) {
      if (settings_.Headers) widths[i] = DisplayWidth(header[i]);
      for (const auto& line : texts) widths[i] = std::max(widths[i], DisplayWidth(line[i]));
    }
    Rule(widths, 0);
    if (settings_.Headers) {
      Line(widths, header, nullptr);
      Rule(widths, 1);
    }
    for (size_t r = 0; r < texts.size(); ++r) Line(widths, texts[r], &rows_[r]);
    Rule(widths, 2);
  }

 private:
  // Zero and negative settings both become 0, which CutToWidth takes as no limit.
  size_t Limit() const { return settings_.MaxColumnWidth > 0 ? static_cast<size_t>(settings_.MaxColumnWidth) : 0; }

  // Escaping comes before cutting, so the width is measured on what is really printed; a line
  // break counts as the two characters "\n". The null text is treated in the same way.
  std::string Shown(const TCell& cell) const {
    return CutToWidth(OneLine(cell.Null ? settings_.NullValue : cell.Text), Limit());
  }

  // kind 0: the top, 1: under the header, 2: the bottom.
  void Rule(const std::vector<size_t>& widths, int kind) {
    static const char* kBox[3][3] = {{"┌", "┬", "┐"}, {"├", "┼", "┤"}, {"└", "┴", "┘"}};
    const char* left = box_ ? kBox[kind][0] : "+";
    const char* middle = box_ ? kBox[kind][1] : "+";
    const char* right = box_ ? kBox[kind][2] : "+";
    const char* dash = box_ ? "─" : "-";
    out_ << left;
    for (size_t i = 0; i < widths.size(); ++i) {
      // The two extra dashes cover the blank that Line puts on each side of a value. Widths 3 and
      // 1 give "+-----+---+" in table mode.
      for (size_t k = 0; k < widths[i] + 2; ++k) out_ << dash;
      out_ << (i + 1 < widths.size() ? middle : right);
    }
    // Without columns the loop never writes a right corner, so it is added here to close the
    // frame.
    if (widths.empty()) out_ << right;
    out_ << "\n";
  }

  void Line(const std::vector<size_t>& widths, const std::vector<std::string>& texts, const std::vector<TCell>* row) {
    const char* bar = box_ ? "│" : "|";
    out_ << bar;
    for (size_t i = 0; i < widths.size(); ++i) {
      // Cannot go below zero, because End took each width as the maximum over all the texts
      // printed in that column. A text left out of that maximum would make this unsigned
      // subtraction wrap.
      const size_t pad = widths[i] - DisplayWidth(texts[i]);
      // Only numbers that are not NULL go to the right. The header passes no row and is therefore
      // set to the left.
      const bool right = row && i < row->size() && !(*row)[i].Null && (*row)[i].Kind == TCell::TKind::Number;
      out_ << " ";
      if (right) out_ << std::string(pad, ' ') << texts[i];
      else out_ << texts[i] << std::string(pad, ' ');
      out_ << " " << bar;
    }
    out_ << "\n";
  }

  bool box_;
  TOutputSettings settings_;
  std::ostream& out_;
  std::vector<std::string> columns_;
  std::vector<std::vector<TCell>> rows_;
};

class TSeparatedFormatter : public TResultFormatter {
 public:
  TSeparatedFormatter(bool csv, const TOutputSettings& settings, std::ostream& out)
      : csv_(csv), settings_(settings), out_(out) {}

  void Begin(const std::vector<std::string>& columns) override {
    if (settings_.Headers) Write(columns);
  }
  void Row(const std::vector<TCell>& cells) override {
    std::vector<std::string> texts;
    // The null text passes through the same escaping as real values, so one with a comma is quoted
    // in CSV. With the default empty null text, NULL and an empty string look alike in the output.
    for (const TCell& cell : cells) texts.push_back(cell.Null ? settings_.NullValue : cell.Text);
    Write(texts);
  }
  void End() override { out_.flush(); }

 private:
  void Write(const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i) out_ << (csv_ ? ',' : '\t');
      out_ << (csv_ ? CsvField(texts[i]) : TsvField(texts[i]));
    }
    // RFC 4180 ends records with CR LF; a TSV line is a text line.
    out_ << (csv_ ? "\r\n" : "\n");
  }

  bool csv_;
  TOutputSettings settings_;
  std::ostream& out_;
};

// Writes the array piece by piece: Begin opens it, each row brings its own separator, and End
// closes it, so the output is complete JSON only after End. A result without rows comes out as
// "[]".
class TJsonFormatter : public TResultFormatter {
 public:
  TJsonFormatter(const TOutputSettings& settings, std::ostream& out) : settings_(settings), out_(out) {}

  void Begin(const std::vector<std::string>& columns) override {
    columns_ = columns;
    rows_ = 0;
    out_ << "[";
  }
  void Row(const std::vector<TCell>& cells) override {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    // ordered_json keeps the keys in column order, where the plain json type would sort them. Keys
    // are unique, so of columns sharing a name the last value stays.
    for (size_t i = 0; i < columns_.size() && i < cells.size(); ++i) row[columns_[i]] = Value(cells[i]);
    // The separator is written before a row, so no comma follows the last one. The dump is
    // compact, one row to a line, and the replace handler substitutes invalid UTF-8 where the
    // default would throw in the middle of the output.
    out_ << (rows_++ ? ",\n " : "\n ") << row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  void End() override { out_ << (rows_ ? "\n]\n" : "]\n"); }

 private:
  static nlohmann::ordered_json Value(const TCell& cell) {
    if (cell.Null) return nullptr;
    switch (cell.Kind) {
      case TCell::TKind::Number: {
        // Integers stay exact; other numbers go as JSON numbers when they read as one.
        try {
          size_t used = 0;
          long long integer = std::stoll(cell.Text, &used);
          // Accepted only if the whole text was consumed. "12" becomes the integer 12; for "1.50"
          // stoll stops after the "1", and stod then yields 1.5.
          if (used == cell.Text.size()) return integer;
          double real = std::stod(cell.Text, &used);
          if (used == cell.Text.size()) return real;
        } catch (const std::exception&) {
        }
        // Text that is no number ends up here as a JSON string. So does an integer too large for
        // long long: stoll throws, and the string keeps all its digits.
        return cell.Text;
      }
      case TCell::TKind::Boolean: return cell.Text == "True" || cell.Text == "TRUE" || cell.Text == "true" || cell.Text == "1";
      default: return cell.Text;
    }
  }

  TOutputSettings settings_;
  std::ostream& out_;
  std::vector<std::string> columns_;
  size_t rows_ = 0;
};

class TLineFormatter : public TResultFormatter {
 public:
  TLineFormatter(const TOutputSettings& settings, std::ostream& out) : settings_(settings), out_(out) {}

  void Begin(const std::vector<std::string>& columns) override {
    columns_ = columns;
    width_ = 0;
    rows_ = 0;
    // Names are padded on the left to the longest one, which lines up the "=" signs. This needs
    // only the column names, so rows can be written at once.
    for (const std::string& name : columns_) width_ = std::max(width_, DisplayWidth(name));
  }
  void Row(const std::vector<TCell>& cells) override {
    // The blank line goes before each row but the first, so none trails the output.
    if (rows_++) out_ << "\n";
    for (size_t i = 0; i < columns_.size() && i < cells.size(); ++i)
      out_ << std::string(width_ - DisplayWidth(columns_[i]), ' ') << columns_[i] << " = "
           << (cells[i].Null ? settings_.NullValue : cells[i].Text) << "\n";
  }
  void End() override { out_.flush(); }

 private:
  TOutputSettings settings_;
  std::ostream& out_;
  std::vector<std::string> columns_;
  size_t width_ = 0;
  size_t rows_ = 0;
};

}  // namespace

// Compares with the names from OutputModeName, so both directions share one spelling; case counts.
// A new mode must be added to this list too, or its name will not be recognised.
std::optional<TOutputMode> OutputModeByName(const std::string& name) {
  for (TOutputMode mode : {TOutputMode::Table, TOutputMode::Box, TOutputMode::Csv, TOutputMode::Tsv,
                           TOutputMode::Json, TOutputMode::Line})
    if (name == OutputModeName(mode)) return mode;
  return std::nullopt;
}

const char* OutputModeName(TOutputMode mode) {
  switch (mode) {
    case TOutputMode::Table: return "table";
    case TOutputMode::Box: return "box";
    case TOutputMode::Csv: return "csv";
    case TOutputMode::Tsv: return "tsv";
    case TOutputMode::Json: return "json";
    case TOutputMode::Line: return "line";
  }
  return "table";
}

// The settings are copied into the formatter, so a later change to the shell's settings does not
// affect one already made.
std::unique_ptr<TResultFormatter> MakeFormatter(TOutputMode mode, const TOutputSettings& settings,
                                                std::ostream& out) {
  switch (mode) {
    case TOutputMode::Table: return std::make_unique<TFramedFormatter>(false, settings, out);
    case TOutputMode::Box: return std::make_unique<TFramedFormatter>(true, settings, out);
    case TOutputMode::Csv: return std::make_unique<TSeparatedFormatter>(true, settings, out);
    case TOutputMode::Tsv: return std::make_unique<TSeparatedFormatter>(false, settings, out);
    case TOutputMode::Json: return std::make_unique<TJsonFormatter>(settings, out);
    case TOutputMode::Line: return std::make_unique<TLineFormatter>(settings, out);
  }
  return nullptr;
}

std::string CsvField(const std::string& text) {
  // Blanks at either end are quoted because some readers would trim them. An empty text is written
  // as nothing, without quotes.
  const bool quote = text.find_first_of(",\"\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    // A quote inside the field is written twice: say "hi" becomes "say ""hi""".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Escaping the backslash itself keeps the form reversible: a real tab becomes \t, while a
// backslash followed by a t in the data becomes \\t.
std::string TsvField(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}
