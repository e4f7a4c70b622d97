// Look-ups from the command line: the data module's answers on standard
// output, for terminals, scripts and editors.
//
//   --lookup TERM  finds the term as the index pane does (the term itself,
//                  ignoring case, else the terms that begin with it) and
//                  prints its article as the article view's plain text, after
//                  a first line with the term and its kind; several matches
//                  print a numbered list of terms instead.
//   --search WORD  searches the articles as the search pane does (folding,
//                  `*` wildcards, ranking, the first 100 matching words) and
//                  prints TERM<TAB>OCCURRENCES per article in ranked order;
//                  the number of matching words goes to standard error.
//   --terms PREFIX the terms that begin with PREFIX, one per line (for the
//                  shell's completion).
//   --json         the results of --lookup or --search as one JSON object.
//
// No window is made and no display is needed: only Qt's core and the RTF
// reader, which builds its document without a GUI application, are used,
// and the single-instance rule of the window does not apply.  Output is
// UTF-8 with lines ended by a line feed; messages are the window's French
// texts.
#pragma once

#include <cstdio>

#include "app/command_line_options.h"

class TDictionaryStore;

inline constexpr int kLookupFound = 0;
inline constexpr int kLookupNothingFound = 1;
inline constexpr int kLookupFailed = 2;  // a usage error, a missing or defective database

// Runs the look-up of `options` (not Help) on `store`: results to `out`,
// messages to `err`.  Returns the exit status.
int RunLookup(const TCommandLineOptions& options, TDictionaryStore& store, std::FILE* out, std::FILE* err);

// The program's entry for the look-ups (WantsCommandLineLookup is true):
// reads the options, opens the database (--db or db.abs in
// `programDirectory`) and runs the look-up.  Returns the exit status.
int RunCommandLineLookup(int argc, char** argv, const std::string& programDirectory);
