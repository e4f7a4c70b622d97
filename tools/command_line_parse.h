// A tool's command line read by CLI11, its usage errors told in the tool's
// own words.
//
// The tools declare every option's value as text and check it themselves, so
// that a bad value is told together with the values that are good.  What
// CLI11 itself finds wrong becomes one of three messages:
//   an option that ends the line without its value   needsValue(option)
//   an option the tool does not have                  "unknown option X"
//   an argument beyond the tool's positional ones     extraArgument
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

// An app as the tools want it: no help flag of CLI11's (each tool writes its
// own text), and an option given twice takes the last value, as it always
// did.  Call it before adding the options.
void UseToolConventions(CLI::App& app);

// Parses argv; answers the message of a usage error, if any.
std::optional<std::string> ParseToolCommandLine(CLI::App& app, int argc, char** argv,
                                                const std::function<std::string(const std::string& option)>& needsValue,
                                                const std::string& extraArgument);

// The options the command line gave, each once, in the order it first gave
// them: errors are told for the first one, as a reader of the line meets it.
std::vector<const CLI::Option*> GivenOptions(const CLI::App& app);

// The option's value as the command line gave it (the last one, when given
// twice).
std::string GivenText(const CLI::Option& option);
