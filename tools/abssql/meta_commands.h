// The shell's meta-commands: lines that start with "." (.open, .tables,
// .schema, .indexes, .import, .export, .dump, .read, .mode, .headers,
// .nullvalue, .blobs, .timer, .bail, .threevalued, .check, .help, .quit).
#pragma once

#include <string>
#include <vector>

class TShell;

// Runs one meta-command line; false when it failed (reported).
bool RunMetaCommand(TShell& shell, const std::string& line);

// The words of a meta-command line: blanks separate them, "..." or '...'
// keep blanks inside one.
std::vector<std::string> MetaWords(const std::string& line);

// The help text of the meta-commands (also the end of --help).
const char* MetaCommandHelp();
