/*
 * Tells whether the arguments ask for a look-up, and turns them into a TCommandLineOptions or a
 * message about the first problem met. WantsCommandLineLookup merely scans for a telling option,
 * while ParseCommandLineOptions reads the arguments in full and then checks how they combine. Both
 * recognise the actions through IsOption and one shared table, so they accept the same spellings.
 */
#include "app/command_line_options.h"

#include <optional>
#include <string_view>

const char* const kCommandLineUsage =
    "Usage:\n"
    "  termaveg                          opens the dictionary window\n"
    "  termaveg --lookup TERM [--db FILE] [--json]\n"
    "      prints the article of TERM (the exact term, ignoring case, else the terms\n"
    "      that begin with it: several are listed, numbered)\n"
    "  termaveg --search WORD [--db FILE] [--json]\n"
    "      searches the articles for WORD ('*' stands for any run of characters) and\n"
    "      prints TERM<TAB>OCCURRENCES per article found, most occurrences first; the\n"
    "      number of matching words goes to standard error\n"
    "  termaveg --terms PREFIX [--db FILE]\n"
    "      prints the terms that begin with PREFIX (ignoring case), one per line\n"
    "  termaveg --version | --help\n"
    "Options:\n"
    "  --db FILE   the dictionary database (default: db.abs beside the program)\n"
    "  --json      the same results as one JSON object\n"
    "Output is UTF-8.  Exit status: 0 something was found, 1 nothing was, 2 a usage\n"
    "error or a missing or defective database.\n";

namespace {

// The order must match the first values of TLookupAction, because the parser casts the index to
// that type: "--search" at index 1 becomes TLookupAction::Search.
constexpr std::string_view kActionOptions[] = {"--lookup", "--search", "--terms"};

// "--name" or "--name=value" for `name`; the value when it was given with "=".
bool IsOption(std::string_view argument, std::string_view name, std::optional<std::string>& inlineValue) {
  if (argument == name) {
    inlineValue.reset();
    return true;
  }
  // The character after the name must be "=", so "--lookups" does not pass for "--lookup".
  // "--lookup=eau" yields "eau", and "--lookup=" yields an empty value, which differs from none.
  if (argument.size() > name.size() && argument.substr(0, name.size()) == name && argument[name.size()] == '=') {
    inlineValue = std::string(argument.substr(name.size() + 1));
    return true;
  }
  return false;
}

}  // namespace

bool WantsCommandLineLookup(int argc, char** argv) {
  std::optional<std::string> ignored;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return true;
    // --db and --json are not looked for, so on their own they do not ask for a look-up.
    for (std::string_view name : kActionOptions)
      if (IsOption(argument, name, ignored)) return true;
  }
  return false;
}

std::string ParseCommandLineOptions(int argc, char** argv, TCommandLineOptions& options) {
  options = {};
  bool actionGiven = false;
  bool helpAsked = false;
  bool databaseGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    std::optional<std::string> inlineValue;
    // The value of the option just read: after "=" or the next argument.
    auto value = [&](std::string_view name, std::string& into) -> std::string {
      if (inlineValue) {
        into = *inlineValue;
        return {};
      }
      if (i + 1 >= argc) return std::string(name) + " needs a value";
      // Advancing the loop's own index keeps the value from being read as an option. It is taken
      // whatever it looks like: "--lookup --json" looks up the term "--json".
      into = argv[++i];
      return {};
    };
    if (argument == "--help" || argument == "-h") {
      helpAsked = true;
    } else if (argument == "--json") {
      options.Json = true;
    } else if (IsOption(argument, "--db", inlineValue)) {
      if (databaseGiven) return "--db is given twice";
      databaseGiven = true;
      if (std::string problem = value("--db", options.DatabaseFile); !problem.empty()) return problem;
      if (options.DatabaseFile.empty()) return "--db needs a file name";
    } else {
      bool matched = false;
      for (size_t k = 0; k < std::size(kActionOptions) && !matched; ++k) {
        if (!IsOption(argument, kActionOptions[k], inlineValue)) continue;
        matched = true;
        if (actionGiven) return "give one of --lookup, --search and --terms";
        actionGiven = true;
        options.Action = static_cast<TLookupAction>(k);
        if (std::string problem = value(kActionOptions[k], options.Text); !problem.empty()) return problem;
      }
      if (!matched) return "unknown argument " + std::string(argument);
    }
  }
  // Standing before the checks on the action, this lets --help appear alone or beside one.
  // Problems met inside the loop have already been returned and win over it.
  if (helpAsked) {
    options.Action = TLookupAction::Help;
    return {};
  }
  if (!actionGiven) return "give one of --lookup, --search and --terms";
  if (options.Json && options.Action == TLookupAction::Terms) return "--terms has no --json form";
  // An empty prefix is valid for --terms, where it stands for all terms; the other two actions
  // need a text.
  if (options.Text.empty() && options.Action != TLookupAction::Terms)
    return options.Action == TLookupAction::Lookup ? "--lookup needs a term" : "--search needs a word";
  return {};
}
