// TRecordReader: the records of a CSV or TSV file, as .import reads them.
//
// CSV follows RFC 4180: fields separated by commas, records by CR LF or LF;
// a field in double quotes may hold commas, line breaks and quotes (doubled).
// TSV is one record per line, fields separated by tabs, with \t, \n, \r and
// \\ standing for a tab, a line feed, a carriage return and a backslash
// (what the tsv output mode writes).
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

class TRecordReader {
 public:
  TRecordReader(std::istream& in, bool csv) : in_(in), csv_(csv) {}

  // The next record; false at the end of the file.  A quoted field that the
  // file leaves open raises std::runtime_error naming the line it began on.
  bool Next(std::vector<std::string>& fields);
  // The line the record read last began on (1-based).
  int64_t Line() const { return record_line_; }
  // Bytes consumed so far (for progress).
  int64_t BytesRead() const { return bytes_; }

 private:
  bool NextCsv(std::vector<std::string>& fields);
  bool NextTsv(std::vector<std::string>& fields);
  int Get();

  std::istream& in_;
  bool csv_;
  int64_t line_ = 1;
  int64_t record_line_ = 0;
  int64_t bytes_ = 0;
};
