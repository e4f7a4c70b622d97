// Texts the command-line tools show: counts that read right in the
// singular, and engine messages as a user wants them on a terminal.
#pragma once

#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

// "1 article", "2 articles".
inline std::string Counted(int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// An engine message without its trailing " - Native error: N", which says
// something to the engine's developers only, unless `verbose`.
inline std::string ForTerminal(const std::string& message, bool verbose) {
  if (verbose) return message;
  static const std::regex kNativeError(" - Native error: *[0-9]+$");
  return std::regex_replace(message, kNativeError, "");
}
