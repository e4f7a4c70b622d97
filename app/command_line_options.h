// The options of the command-line look-ups:
//
//   termaveg --lookup TERM  [--db FILE] [--json]
//   termaveg --search WORD  [--db FILE] [--json]
//   termaveg --terms PREFIX [--db FILE]
//
// Any of --lookup, --search or --terms asks for a look-up instead of the
// window; exactly one of them is allowed.  An option's value may follow it as
// the next argument or after "=" (--db=FILE).
#pragma once

#include <string>
#include <vector>

enum class TLookupAction { Lookup, Search, Terms, Help };

struct TCommandLineOptions {
  TLookupAction Action = TLookupAction::Help;
  // The term, search word or prefix, as given (the locale's encoding).
  std::string Text;
  // The database file; empty for the db.abs beside the program.
  std::string DatabaseFile;
  bool Json = false;
};

// Whether the arguments ask for a look-up or the help rather than the
// window: one of them is --lookup, --search or --terms (or their "=" forms),
// --help or -h.
bool WantsCommandLineLookup(int argc, char** argv);

// Reads the arguments (argv[0] is the program).  Returns the problem of a
// usage error, empty when `options` holds what was asked.
std::string ParseCommandLineOptions(int argc, char** argv, TCommandLineOptions& options);

// The text --help prints.
extern const char* const kCommandLineUsage;
