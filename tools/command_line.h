// Small pieces of the tools' command lines.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

// The exit status of a command line the tool cannot run.
inline constexpr int kExitUsageError = 2;

// The number an argument gives when it is a whole decimal number from `low`
// to `high`, nothing before or after it.
inline std::optional<long long> NumberArgument(const char* text, long long low, long long high) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return std::nullopt;
  return value;
}

// " (low to high)", the range an invalid number is told with.
inline std::string RangeText(long long low, long long high) {
  return " (" + std::to_string(low) + " to " + std::to_string(high) + ")";
}

// "program: message" and the usage text on standard error; answers the
// exit status of a usage error.
inline int ReportUsageError(const char* program, const char* usage, const std::string& message) {
  std::cerr << program << ": " << message << "\n" << usage;
  return kExitUsageError;
}
