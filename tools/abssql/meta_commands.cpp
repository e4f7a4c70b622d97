/*
 * Turns one line of text into a call on the shell. RunMetaCommand splits the line into words,
 * looks the first one up in a table of handlers, and passes the shell and all the words on. A
 * handler checks its argument count first, then, where it needs one, that a database is open, and
 * only then does its work. Settings commands write straight into the shell's settings, while
 * listing commands fetch table names from the engine and print them. False means failure, and the
 * handlers written here report it through the shell before returning it, so a caller adds no
 * message of its own.
 */
#include "tools/abssql/meta_commands.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

#include "engine/core/code_page.h"
#include "tools/abssql/dump.h"
#include "tools/abssql/import_export.h"
#include "tools/abssql/schema_text.h"
#include "tools/abssql/shell.h"
#include "tools/replacement_file.h"
#include "tools/text_encoding.h"
#include "tools/tool_text.h"

namespace {

// A script that reads itself would never end.
constexpr int kMaxReadDepth = 16;

using TArguments = std::vector<std::string>;

// LIKE's wildcards, ignoring ASCII case: "%" any run, "_" one character.
bool Matches(const std::string& pattern, const std::string& text, size_t p = 0, size_t t = 0) {
  // The text must match from its first character to its last. For "t%m" against "term", "t"
  // matches, then "%" tries "erm", "rm" and "m" in turn and succeeds on the last.
  while (p < pattern.size()) {
    if (pattern[p] == '%') {
      // The run may be empty (k == t) or reach the end of the text (k == text.size()), so a
      // trailing "%" also matches when nothing is left.
      for (size_t k = t; k <= text.size(); ++k)
        if (Matches(pattern, text, p + 1, k)) return true;
      return false;
    }
    // The pattern still wants a character here, "_" included, but the text is used up.
    if (t >= text.size()) return false;
    // The casts matter because std::tolower is undefined for negative values, which bytes of
    // non-ASCII characters can be where char is signed.
    if (pattern[p] != '_' &&
        std::tolower(static_cast<unsigned char>(pattern[p])) != std::tolower(static_cast<unsigned char>(text[t])))
      return false;
    ++p;
    ++t;
  }
  // With the pattern used up, leftover text is a mismatch: "ter" does not match "term".
  return t == text.size();
}

// Needs an open database, so the handlers call RequireDatabase before they get here. The names
// keep the engine's encoding: they go back to the engine as they are and pass through AnsiToUtf8
// only for display.
std::vector<std::string> TableNames(TShell& shell) {
  std::vector<std::string> names;
  shell.Database().GetTableNames(names);
  return names;  // Windows-1252
}

// The table of that name (UTF-8, any case) as the engine spells it, or nothing.
std::optional<std::string> FindTable(TShell& shell, const std::string& name) {
  // The typed name is converted once and compared in the engine's encoding. What is returned is
  // the table's own spelling, not what the user typed.
  const std::string wanted = Utf8ToAnsi(name);
  for (const std::string& table : TableNames(shell))
    if (AnsiSameText(table, wanted)) return table;
  // Reported here, so callers just return false on an empty result; a second message would be a
  // duplicate.
  shell.Error("no such table: " + name);
  return std::nullopt;
}

// The table a meta-command names as its argument, or every table without one;
// nothing when the named table does not exist (FindTable has said so).
std::optional<std::vector<std::string>> NamedOrAllTables(TShell& shell, const TArguments& args) {
  // args[0] is the command itself, so fewer than two words means no table was named.
  if (args.size() < 2) return TableNames(shell);
  std::optional<std::string> table = FindTable(shell, args[1]);
  if (!table) return std::nullopt;
  return std::vector<std::string>{*table};
}

// Accepts exactly "on" or "off" in lower case. An empty result means the usage error has been
// reported, which differs from a value of false.
std::optional<bool> OnOff(TShell& shell, const TArguments& args, const std::string& command) {
  if (args.size() == 2 && (args[1] == "on" || args[1] == "off")) return args[1] == "on";
  shell.Error("usage: " + command + " on|off");
  return std::nullopt;
}

// The flag is a reference into the shell's settings and changes only after the argument has been
// accepted; a bad one leaves the old setting in force. args[0] puts the command's own name into
// the usage message.
bool SetFlag(TShell& shell, const TArguments& args, bool& flag) {
  std::optional<bool> value = OnOff(shell, args, args[0]);
  if (value) flag = *value;
  return value.has_value();
}

bool Open(TShell& shell, const TArguments& args) {
  if (args.size() != 2) {
    shell.Error("usage: .open FILE");
    return false;
  }
  // The password of the file open so far stays with that file; another file
  // asks for its own.
  return shell.Open(args[1], "");
}

// The pattern is compared with the UTF-8 form of the name, the one that is printed. A pattern that
// matches no table prints nothing and still succeeds.
bool Tables(TShell& shell, const TArguments& args) {
  if (args.size() > 2) {
    shell.Error("usage: .tables [PATTERN]");
    return false;
  }
  if (!shell.RequireDatabase()) return false;
  for (const std::string& name : TableNames(shell)) {
    const std::string shown = AnsiToUtf8(name);
    if (args.size() == 1 || Matches(args[1], shown)) shell.Out() << shown << "\n";
  }
  return true;
}

// The table name is resolved before anything is printed, so an unknown table gives an error and no
// partial output.
bool Schema(TShell& shell, const TArguments& args) {
  if (args.size() > 2) {
    shell.Error("usage: .schema [TABLE]");
    return false;
  }
  if (!shell.RequireDatabase()) return false;
  const std::optional<std::vector<std::string>> tables = NamedOrAllTables(shell, args);
  if (!tables) return false;
  for (const std::string& table : *tables) {
    // The statements come without a terminator; the ";" added on output lets the printed text be
    // run again as SQL.
    TTableSchema schema = ReadTableSchema(TShell::kDatabaseName, table);
    shell.Out() << schema.CreateTable << ";\n";
    for (const std::string& index : schema.CreateIndexes) shell.Out() << index << ";\n";
  }
  return true;
}

bool Indexes(TShell& shell, const TArguments& args) {
  if (args.size() > 2) {
    shell.Error("usage: .indexes [TABLE]");
    return false;
  }
  if (!shell.RequireDatabase()) return false;
  const std::optional<std::vector<std::string>> tables = NamedOrAllTables(shell, args);
  if (!tables) return false;
  // The table prefix appears only when no table was named. For a table Term with an index ByName,
  // ".indexes" prints "Term.ByName" and ".indexes Term" prints "ByName".
  for (const std::string& table : *tables)
    for (const std::string& index : IndexNames(TShell::kDatabaseName, table))
      shell.Out() << (args.size() == 2 ? "" : AnsiToUtf8(table) + ".") << index << "\n";
  return true;
}

// A missing argument, an extra one and an unknown name all leave mode empty, so one usage message
// covers the three and the current mode stays.
bool Mode(TShell& shell, const TArguments& args) {
  std::optional<TOutputMode> mode = args.size() == 2 ? OutputModeByName(args[1]) : std::nullopt;
  if (!mode) {
    shell.Error("usage: .mode table|box|csv|tsv|json|line");
    return false;
  }
  shell.Settings().Mode = *mode;
  return true;
}

bool NullValue(TShell& shell, const TArguments& args) {
  if (args.size() > 2) {
    shell.Error("usage: .nullvalue TEXT");
    return false;
  }
  // Without an argument the null text goes back to empty.
  shell.Settings().Output.NullValue = args.size() == 2 ? args[1] : "";
  return true;
}

bool Blobs(TShell& shell, const TArguments& args) {
  if (args.size() == 2 && (args[1] == "hex" || args[1] == "size")) {
    shell.Settings().Blobs = args[1] == "hex" ? TBlobDisplay::Hex : TBlobDisplay::Size;
    return true;
  }
  shell.Error("usage: .blobs hex|size");
  return false;
}

bool Read(TShell& shell, const TArguments& args) {
  if (args.size() != 2) {
    shell.Error("usage: .read FILE");
    return false;
  }
  // Checked before the file is opened. At depth 16 a further .read is refused, which is what ends
  // a script that includes itself.
  if (shell.ReadDepth() >= kMaxReadDepth) {
    shell.Error(".read: scripts nested more than " + std::to_string(kMaxReadDepth) + " deep");
    return false;
  }
  // Binary mode hands the script's bytes over without line-end translation.
  std::ifstream in(args[1], std::ios::binary);
  if (!in) {
    shell.Error("cannot open " + args[1]);
    return false;
  }
  TStreamLineSource source(in);
  const int before = shell.ExitStatus();
  const bool whole = shell.RunSource(source, args[1]);
  return whole && shell.ExitStatus() == before;
}

bool Check(TShell& shell, const TArguments& args) {
  if (args.size() != 1) {
    shell.Error("usage: .check");
    return false;
  }
  if (!shell.RequireDatabase()) return false;
  // The inspector reads the file on its own, with nothing of this process
  // holding it; the database opens again afterwards.
  const std::string file = shell.FileName(), password = shell.Password();
  // File name and password were copied above, because both are needed again to reopen the database
  // after this close.
  shell.CloseDatabase();
  bool sound = true;
  try {
    // Damage arrives as an exception. It is caught here and not left to RunMetaCommand, since the
    // reopening below must happen either way.
    CheckWrittenDatabase(file, password);
  } catch (const std::exception& e) {
    shell.Error(file + " is damaged: " + ForTerminal(e.what(), shell.Settings().Verbose));
    sound = false;
  }
  if (sound) shell.Out() << file << ": no damage found\n";
  // Open stands first in the condition so that it runs even when damage was found; with the
  // operands swapped, a damaged file would leave the shell without its database.
  return shell.Open(file, password) && sound;
}

bool Help(TShell& shell, const TArguments&) {
  shell.Out() << MetaCommandHelp();
  return true;
}

bool Quit(TShell& shell, const TArguments&) {
  shell.RequestQuit();
  return true;
}

using TCommand = std::function<bool(TShell&, const TArguments&)>;

// The map is built on the first call and then shared. Lookup is exact, so case counts and
// abbreviations are not accepted. The lambdas fetch their flag from the shell at each call, and a
// new command also needs its entry in MetaCommandHelp.
const std::map<std::string, TCommand>& Commands() {
  static const std::map<std::string, TCommand> kCommands = {
      {".open", Open},
      {".tables", Tables},
      {".schema", Schema},
      {".indexes", Indexes},
      {".import", RunImport},
      {".export", RunExport},
      {".dump", RunDump},
      {".read", Read},
      {".mode", Mode},
      {".headers", [](TShell& s, const TArguments& a) { return SetFlag(s, a, s.Settings().Output.Headers); }},
      {".nullvalue", NullValue},
      {".blobs", Blobs},
      {".timer", [](TShell& s, const TArguments& a) { return SetFlag(s, a, s.Settings().Timer); }},
      {".bail", [](TShell& s, const TArguments& a) { return SetFlag(s, a, s.Settings().Bail); }},
      {".threevalued", [](TShell& s, const TArguments& a) { return SetFlag(s, a, s.Settings().ThreeValued); }},
      {".check", Check},
      {".help", Help},
      {".quit", Quit},
      {".exit", Quit},
  };
  return kCommands;
}

}  // namespace

// Quotes count only at the start of a word, and there is no escape inside them. For example,
// .import "my file.csv" Term gives three words, the second being my file.csv without its quotes. A
// pair of quotes with nothing between gives an empty word, which still counts as an argument.
std::vector<std::string> MetaWords(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"' || line[i] == '\'') {
      const char quote = line[i++];
      while (i < line.size() && line[i] != quote) word += line[i++];
      // Steps over the closing quote. If it is missing, the word took the rest of the line and i
      // now lies past the end, which stops the outer loop.
      ++i;
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

// A line with no words counts as success. An exception from a handler is reported under the
// command's name and becomes a plain false, so the shell can go on with the next line.
bool RunMetaCommand(TShell& shell, const std::string& line) {
  TArguments args = MetaWords(line);
  if (args.empty()) return true;
  auto command = Commands().find(args[0]);
  if (command == Commands().end()) {
    shell.Error("unknown command " + args[0] + ": .help lists the commands");
    return false;
  }
  try {
    return command->second(shell, args);
  } catch (const std::exception& e) {
    shell.Error(args[0] + ": " + ForTerminal(e.what(), shell.Settings().Verbose));
    return false;
  }
}

// Printed as it stands by .help, and indented line by line by HelpText for the manual page.
// Continuation lines are padded by hand to the description column.
const char* MetaCommandHelp() {
  return ".open FILE               close the database and open FILE (created when missing)\n"
         ".tables [PATTERN]        list the tables, or those whose names match PATTERN (% and _)\n"
         ".schema [TABLE]          the CREATE TABLE and CREATE INDEX statements of every table, or of TABLE\n"
         ".indexes [TABLE]         list the indexes of every table, or of TABLE\n"
         ".import [--csv|--tsv] FILE TABLE\n"
         "                         read rows from FILE into TABLE; a missing TABLE is created, its\n"
         "                         columns named by the file's first row\n"
         ".export [--csv|--tsv] FILE\n"
         "                         write the result of the last query to FILE\n"
         ".dump [TABLE]            a script of CREATE and INSERT statements that rebuilds the database\n"
         "                         (or TABLE) in a new file\n"
         ".read FILE               run the statements and commands of FILE\n"
         ".mode MODE               output mode: table, box, csv, tsv, json or line\n"
         ".headers on|off          column names above the rows\n"
         ".nullvalue TEXT          the text shown for NULL (default: nothing)\n"
         ".blobs hex|size          BLOB values shown in hexadecimal or as their size (default)\n"
         ".timer on|off            show how long each statement took\n"
         ".bail on|off             stop at the first error\n"
         ".threevalued on|off      SQL's three-valued comparisons (a NULL operand makes a comparison NULL)\n"
         ".check                   check every structure of the database file, as absinfo --check does\n"
         ".help                    this text\n"
         ".quit, .exit             leave the shell\n";
}
