// sqllogic: runs SQL conformance files (the public sqllogictest format)
// through the query component, each on a fresh database of its own.
//
//   sqllogic [--failures N] [--expect FILE] TEST...
//
// For every file one line "NAME: run R, passed P, failed F, skipped S",
// then its first failures (statement, expected, got) and how many records
// each skip reason covers.  The exit status is 0 when nothing failed; with
// --expect, whose FILE lists "NAME PASSES" per line (the figures recorded
// in the repository), it is 0 when no file passes fewer records than its
// figure, and 1 otherwise (each such file is named).
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/sqllogic_runner.h"

namespace {

const char kUsage[] =
    "usage: sqllogic [--failures N] [--expect FILE] TEST...\n"
    "  --failures N   failures shown per file (0 to 1000, default 5)\n"
    "  --expect FILE  pass counts to hold: lines \"NAME PASSES\"; the status is 1 when a file passes fewer\n";

std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  TSQLLogicOptions options;
  std::string expectFile;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (argument == "--failures" || argument == "--expect") {
      if (i + 1 >= argc) return ReportUsageError("sqllogic", kUsage, argument + " needs a value");
      const char* value = argv[++i];
      if (argument == "--expect") {
        expectFile = value;
        continue;
      }
      auto number = NumberArgument(value, 0, 1000);
      if (!number) return ReportUsageError("sqllogic", kUsage, "--failures takes a number from 0 to 1000");
      options.KeptFailures = static_cast<int>(*number);
      continue;
    }
    if (!argument.empty() && argument[0] == '-') return ReportUsageError("sqllogic", kUsage, "unknown option " + argument);
    files.push_back(argument);
  }
  if (files.empty()) return ReportUsageError("sqllogic", kUsage, "no test file given");

  std::map<std::string, int> expected;
  if (!expectFile.empty()) {
    std::ifstream in(expectFile);
    if (!in) {
      std::cerr << "sqllogic: cannot read " << expectFile << "\n";
      return kExitUsageError;
    }
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string name;
      int passes = 0;
      if (words >> name >> passes) expected[name] = passes;
    }
  }

  bool anyFailed = false;
  bool belowRecord = false;
  for (const std::string& file : files) {
    TSQLLogicReport report;
    try {
      report = RunSQLLogicFile(file, options);
    } catch (const std::exception& e) {
      std::cerr << "sqllogic: " << file << ": " << e.what() << "\n";
      return 1;
    }
    std::cout << report.Name << ": run " << report.Run << ", passed " << report.Passed << ", failed "
              << report.Failed << ", skipped " << report.Skipped << " (" << std::fixed << std::setprecision(1)
              << report.Seconds << " s)\n";
    for (const TSQLLogicFailure& failure : report.Failures)
      std::cout << "  line " << failure.Line << ": " << OneLine(failure.SQL) << "\n    expected: " << failure.Expected
                << "\n    got:      " << OneLine(failure.Got) << "\n";
    for (const auto& [reason, count] : report.SkipReasons) std::cout << "  skipped " << count << ": " << reason << "\n";
    anyFailed = anyFailed || report.Failed > 0;
    auto record = expected.find(report.Name);
    if (record != expected.end() && report.Passed < record->second) {
      belowRecord = true;
      std::cout << "  passes fewer records than recorded: " << report.Passed << " < " << record->second << "\n";
    }
  }
  if (!expectFile.empty()) return belowRecord ? 1 : 0;
  return anyFailed ? 1 : 0;
}
