#include "tools/command_line_parse.h"

#include <CLI/CLI.hpp>

#include <algorithm>

void UseToolConventions(CLI::App& app) {
  app.set_help_flag();
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Unknown options and extra arguments are kept to be told in the tool's
  // words rather than CLI11's.
  app.allow_extras();
}

std::optional<std::string> ParseToolCommandLine(CLI::App& app, int argc, char** argv,
                                                const std::function<std::string(const std::string& option)>& needsValue,
                                                const std::string& extraArgument) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ArgumentMismatch&) {
    // Every option of the tools takes one value, which CLI11 takes from the
    // next argument whatever it looks like: only an option that ends the
    // line can lack it.
    const std::string last = argv[argc - 1];
    return needsValue(last.substr(0, last.find('=')));
  } catch (const CLI::ParseError& e) {
    return std::string(e.what());
  }
  for (const std::string& extra : app.remaining()) {
    if (extra.size() > 1 && extra[0] == '-') return "unknown option " + extra;
    return extraArgument;
  }
  return std::nullopt;
}

std::vector<const CLI::Option*> GivenOptions(const CLI::App& app) {
  std::vector<const CLI::Option*> given;
  for (const CLI::Option* option : app.parse_order())
    if (std::find(given.begin(), given.end(), option) == given.end()) given.push_back(option);
  return given;
}

std::string GivenText(const CLI::Option& option) {
  return option.results().empty() ? std::string() : option.results().back();
}
