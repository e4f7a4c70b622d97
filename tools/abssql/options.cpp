/*
 * Fills a TOptions from the command line, or settles the run on the spot by returning an exit
 * status. ParseOptions lets CLI11 write most values directly into the options, then handles what
 * needs a second look: help, the mode name, an explicitly given null text and the password from
 * the environment. HelpText builds the manual page from fixed text with the meta-command help
 * spliced in, so the shell's .help and --help share one list of commands.
 */
#include "tools/abssql/options.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>

#include "tools/abssql/meta_commands.h"
#include "tools/command_line.h"

namespace {

// Goes out with each usage error. HelpText has its own copy of these lines with a different
// indent, so a new option has to be added in both places, and under OPTIONS as well.
const char kSynopsis[] =
    "usage: abssql [FILE] [-c SQL]... [--password TEXT] [--bail] [--mode MODE] [--no-headers]\n"
    "              [--nullvalue TEXT] [--verbose] [--help]\n";

}  // namespace

std::string HelpText() {
  std::string text =
      "NAME\n"
      "    abssql - SQL shell over database files\n"
      "\n"
      "SYNOPSIS\n"
      "    abssql [FILE] [-c SQL]... [--password TEXT] [--bail] [--mode MODE] [--no-headers]\n"
      "           [--nullvalue TEXT] [--verbose] [--help]\n"
      "\n"
      "DESCRIPTION\n"
      "    abssql opens the database file FILE (an empty one is created when there is none) and\n"
      "    runs SQL statements on it, each ended by \";\", and meta-commands, lines that begin\n"
      "    with \".\".  The file is shared: other programs may use it at the same time.\n"
      "\n"
      "    When standard input is a terminal, abssql reads lines with editing and a history\n"
      "    (~/.abssql_history; lines that mention a password are kept out of it).  A statement\n"
      "    may run over several lines: the prompt changes to \"...>\" until its \";\".  Ctrl+C\n"
      "    drops the line being typed or stops the statement running; Ctrl+D leaves.  An error\n"
      "    shows the engine's message with its line and column, and the line with a caret\n"
      "    under the column.\n"
      "\n"
      "    Otherwise abssql runs what standard input holds, or the text of each -c, and stops.\n"
      "\n"
      "OPTIONS\n"
      "    -c SQL           run SQL (statements and meta-commands, one per line) instead of\n"
      "                     reading standard input; may be given more than once\n"
      "    --password TEXT  password of an encrypted file (or set ABS_PASSWORD, which no other\n"
      "                     user can see); a new file made with a password is encrypted\n"
      "    --bail           stop at the first statement or command that fails\n"
      "    --mode MODE      output mode: table, box, csv, tsv, json or line (default: table on\n"
      "                     a terminal, tsv otherwise)\n"
      "    --no-headers     leave out the column names\n"
      "    --nullvalue TEXT the text shown for NULL (default: nothing)\n"
      "    --verbose        end engine messages with their native error code\n"
      "    -h, --help       this text\n"
      "\n"
      "META-COMMANDS\n";
  // Copies the meta-command help one line at a time, putting four blanks before each so that it
  // lines up with the other sections.
  for (const char* line = MetaCommandHelp(); *line;) {
    const char* end = line;
    while (*end && *end != '\n') ++end;
    text += "    " + std::string(line, end) + "\n";
    // Skips the line break, or stays on the terminating zero when the last line has none, so the
    // loop ends without reading past the string.
    line = *end ? end + 1 : end;
  }
  text +=
      "\n"
      "OUTPUT\n"
      "    Widths follow the data; on a terminal long values are cut to fit.  BLOB values show\n"
      "    as their size unless .blobs hex.  csv follows RFC 4180 (records end with CR LF); tsv\n"
      "    writes a tab, a line break and a backslash inside a value as \\t, \\n, \\r and \\\\.\n"
      "\n"
      "EXIT STATUS\n"
      "    0  every statement and command succeeded\n"
      "    1  one failed (with --bail, the first failure ends the run)\n"
      "    2  usage error\n"
      "\n"
      "ENVIRONMENT\n"
      "    ABS_PASSWORD     password of an encrypted file, when --password is not given\n"
      "\n"
      "EXAMPLES\n"
      "    abssql db.abs -c 'SELECT COUNT(*) FROM term;'\n"
      "    abssql old.abs -c .dump > dump.sql && abssql new.abs < dump.sql\n"
      "    abssql db.abs -c '.mode csv' -c 'SELECT * FROM term;' > term.csv\n";
  return text;
}

// The parse comes first, so a usage error wins over --help on the same command line. An empty
// result means the options are ready and the shell may start.
std::optional<int> ParseOptions(int argc, char** argv, TOptions& options) {
  CLI::App app{"SQL shell over database files", "abssql"};
  // Called without a name, this removes CLI11's built-in help option, which leaves -h and --help
  // free for the flag added below.
  app.set_help_flag();  // --help writes the manual page below
  bool help = false;
  std::string mode;
  std::string nullValue;
  app.add_flag("-h,--help", help);
  app.add_option("FILE", options.File);
  // A vector option would otherwise go on taking the words after its value. With this setting each
  // -c takes one, and in "-c 'SELECT 1;' db.abs" the file name still reaches FILE.
  app.add_option("-c", options.Commands)->allow_extra_args(false);
  app.add_option("--password", options.Password);
  app.add_flag("--bail", options.Bail);
  app.add_option("--mode", mode);
  app.add_flag("--no-headers", options.NoHeaders);
  CLI::Option* nullOption = app.add_option("--nullvalue", nullValue);
  app.add_flag("--verbose", options.Verbose);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return ReportUsageError("abssql", kSynopsis, e.what());
  }
  if (help) {
    std::cout << HelpText();
    return 0;
  }
  // The mode is read as text and converted here, so an unknown name becomes a usage error. Without
  // --mode the option stays empty, and Run chooses by whether output goes to a terminal.
  if (!mode.empty()) {
    options.Mode = OutputModeByName(mode);
    if (!options.Mode)
      return ReportUsageError("abssql", kSynopsis, "unknown mode " + mode + ": table, box, csv, tsv, json or line");
  }
  // The count tells an explicit --nullvalue '' from no option at all, which the string alone could
  // not.
  if (nullOption->count()) options.NullValue = nullValue;
  // The environment is consulted only when the command line left the password empty, so --password
  // takes precedence over it.
  if (options.Password.empty())
    if (const char* password = std::getenv("ABS_PASSWORD")) options.Password = password;
  return std::nullopt;
}
