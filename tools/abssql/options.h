// abssql's command line.
//
//   abssql [FILE] [-c SQL]... [--password TEXT] [--bail] [--mode MODE]
//          [--no-headers] [--nullvalue TEXT] [--verbose] [--help]
//
// The password may come from ABS_PASSWORD instead, so that it appears on no
// command line.  --help writes the manual page (HelpText).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/abssql/output_format.h"

struct TOptions {
  std::string File;
  std::vector<std::string> Commands;  // -c, in order
  std::string Password;
  bool Bail = false;
  std::optional<TOutputMode> Mode;
  bool NoHeaders = false;
  std::optional<std::string> NullValue;
  bool Verbose = false;
};

// Parses the command line; answers an exit status when abssql should stop
// at once (0 after --help, 2 after a usage error, reported on standard error).
std::optional<int> ParseOptions(int argc, char** argv, TOptions& options);

// The manual page that --help writes.
std::string HelpText();
