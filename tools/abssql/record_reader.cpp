/*
 * Parses a stream into records, one per call, in the format fixed at construction. Both parsers
 * take their bytes from one counting function, so line and byte totals keep step with the parse.
 * Nothing past the record is consumed, and the next call continues from there.
 */
#include "tools/abssql/record_reader.h"

#include <stdexcept>

int TRecordReader::Get() {
  const int c = in_.get();
  if (c == std::char_traits<char>::eof()) return -1;
  ++bytes_;
  if (c == '\n') ++line_;
  return c;
}

bool TRecordReader::Next(std::vector<std::string>& fields) {
  fields.clear();
  // Taken before parsing, because a quoted field can move line_ on by several lines.
  record_line_ = line_;
  return csv_ ? NextCsv(fields) : NextTsv(fields);
}

bool TRecordReader::NextCsv(std::vector<std::string>& fields) {
  int c = Get();
  // End of input before the first byte means no record, so a final line break adds no empty one; a
  // blank line still gives one empty field.
  if (c < 0) return false;
  std::string field;
  for (;;) {
    if (c == '"' && field.empty()) {
      // A quoted field runs to the quote that no second quote follows.
      const int64_t opened = line_;
      for (;;) {
        c = Get();
        if (c < 0) throw std::runtime_error("line " + std::to_string(opened) + ": a quoted field is never closed");
        if (c == '"') {
          // The byte after a quote decides: "a""b" gives a"b, while "a", leaves the loop with the
          // comma in c.
          c = Get();
          if (c != '"') break;
        }
        field += static_cast<char>(c);
      }
      // Whatever follows the closing quote up to the separator stays part of the field.
      while (c >= 0 && c != ',' && c != '\n' && c != '\r') {
        field += static_cast<char>(c);
        c = Get();
      }
    }
    if (c < 0 || c == '\n') {
      fields.push_back(std::move(field));
      return true;
    }
    if (c == '\r') {
      // Only peeked at, so that after a lone CR the next byte is still there to be parsed.
      const int next = in_.peek();
      if (next == '\n') {
        Get();
        fields.push_back(std::move(field));
        return true;
      }
      field += '\r';
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field += static_cast<char>(c);
    }
    c = Get();
  }
}

bool TRecordReader::NextTsv(std::vector<std::string>& fields) {
  int c = Get();
  if (c < 0) return false;
  std::string field;
  for (;; c = Get()) {
    if (c < 0 || c == '\n') {
      if (!field.empty() && field.back() == '\r') field.pop_back();
      fields.push_back(std::move(field));
      return true;
    }
    if (c == '\t') {
      fields.push_back(std::move(field));
      field.clear();
    } else if (c == '\\') {
      const int next = Get();
      switch (next) {
        case 't': field += '\t'; break;
        case 'n': field += '\n'; break;
        case 'r': field += '\r'; break;
        case '\\': field += '\\'; break;
        case -1: field += '\\'; break;
        // An unknown escape keeps its backslash: \q stays \q.
        default:
          field += '\\';
          field += static_cast<char>(next);
      }
    } else {
      field += static_cast<char>(c);
    }
  }
}
