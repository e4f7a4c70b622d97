// abssql: an SQL shell over database files (the manual page is --help,
// options.cpp).
//
// Interactive when standard input is a terminal (line editing, history,
// prompts); otherwise it runs what standard input or -c gives and ends with
// exit status 0 when everything succeeded, 1 when something failed, and 2
// for a usage error.
#include <unistd.h>

#include <iostream>

#include "tools/abssql/interrupt.h"
#include "tools/abssql/options.h"
#include "tools/abssql/shell.h"
#include "tools/abssql/terminal_reader.h"

namespace {

// Long values are cut on a terminal, so that a row keeps to a screen line.
constexpr int kTerminalColumnWidth = 48;

int Run(const TOptions& options) {
  const bool terminalIn = ::isatty(STDIN_FILENO) != 0;
  const bool terminalOut = ::isatty(STDOUT_FILENO) != 0;
  const bool interactive = terminalIn && options.Commands.empty();
  TShellSettings settings;
  settings.Interactive = interactive;
  settings.Mode = options.Mode.value_or(terminalOut ? TOutputMode::Table : TOutputMode::Tsv);
  settings.Output.Headers = !options.NoHeaders;
  if (options.NullValue) settings.Output.NullValue = *options.NullValue;
  settings.Output.MaxColumnWidth = terminalOut ? kTerminalColumnWidth : 0;
  settings.Bail = options.Bail;
  settings.Verbose = options.Verbose;
  if (interactive) InstallInterruptHandler();

  TShell shell(std::cout, std::cerr, settings);
  if (!options.File.empty() && !shell.Open(options.File, options.Password) && (options.Bail || !interactive))
    return 1;
  if (!options.Commands.empty()) {
    for (const std::string& command : options.Commands)
      if (!shell.RunText(command, "")) break;
  } else if (interactive) {
    std::cout << "abssql: SQL shell over database files; .help lists the commands, Ctrl+D leaves\n";
    TTerminalLineSource terminal;
    shell.RunSource(terminal, "");
  } else {
    TStreamLineSource input(std::cin);
    shell.RunSource(input, "");
  }
  return shell.ExitStatus();
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (std::optional<int> stop = ParseOptions(argc, argv, options)) return *stop;
  try {
    return Run(options);
  } catch (const std::exception& e) {
    std::cerr << "abssql: " << e.what() << "\n";
    return 1;
  }
}
