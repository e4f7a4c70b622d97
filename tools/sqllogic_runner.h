// The runner of SQL conformance files in the public sqllogictest format.
//
// A file is a sequence of records separated by blank lines:
//   statement ok | statement error     then one statement
//   query <types> [nosort|rowsort|valuesort] [label]
//                                       then the query, "----" and the
//                                       expected values, one per line, or
//                                       "N values hashing to H" (the MD5 of
//                                       the values, each followed by "\n")
//   hash-threshold N, halt, and the conditions skipif/onlyif <engine>
//   that come before a record.
// Every file runs on a fresh database of its own, through the query
// component, with SQL's three-valued comparisons on (clarification 18).
// This engine calls itself "termaveg": records only for other engines are
// skipped, and "skipif termaveg" would skip one.
//
// Where this dialect spells a construct differently, the statement text is
// rewritten mechanically before it runs, by the rewrites of this table (and
// nothing else; expected results are never touched):
//
//   construct in the file            spelled here as
//   ------------------------------   ----------------------------------------
//   SELECT ... without FROM          SELECT ... FROM slt_one_row (a table of
//                                    one row the runner makes in every
//                                    database; the FROM goes before WHERE,
//                                    GROUP BY, HAVING, ORDER BY)
//   SELECT ... LIMIT n               SELECT TOP n ...
//   column type TEXT                 VARCHAR(255)
//   type REAL (a column, CAST)       FLOAT
//
// A record that needs SQL this dialect does not have is skipped and
// counted by its reason (the table of reasons is in sqllogic_runner.cpp);
// every other record runs, and a result that differs is a failure.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TSQLLogicFailure {
  int Line = 0;
  std::string SQL;
  std::string Expected;
  std::string Got;
};

struct TSQLLogicReport {
  std::string Name;
  int Run = 0;
  int Passed = 0;
  int Failed = 0;
  int Skipped = 0;
  // Reasons of skipped records and how many each covers.
  std::map<std::string, int> SkipReasons;
  std::vector<TSQLLogicFailure> Failures;  // the first ones
  double Seconds = 0;
};

struct TSQLLogicOptions {
  // Failures kept per file.
  int KeptFailures = 5;
  // A folder for the files' databases (the system's temporary folder when empty).
  std::string WorkFolder;
};

// Runs one file.  A file that cannot be read raises std::runtime_error.
TSQLLogicReport RunSQLLogicFile(const std::string& path, const TSQLLogicOptions& options = {});

// --- the pieces, for tests ---

// The statement as this dialect spells it (the table above).
std::string RewriteSQL(const std::string& sql);
// Why this dialect cannot run the statement, or "" when it can.
std::string UnsupportedReason(const std::string& sql);
// The MD5 of a text as 32 lower-case hexadecimal digits.
std::string MD5Hex(const std::string& text);
// The values of a result as the format prints them, sorted as the mode says.
std::vector<std::string> SortedValues(std::vector<std::vector<std::string>> rows, const std::string& mode);
