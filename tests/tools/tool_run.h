// Running a tool of the build as a program, as a user does.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct TRun {
  int status;          // the exit status, -1 when the program did not exit
  std::string output;  // standard output and standard error
};

// tools/<name> with the arguments, through the shell; `environment` holds
// NAME=value words set for the program alone.
inline TRun Program(const std::string& name, const std::string& arguments, const std::string& environment = "") {
  std::string command =
      environment + " " + std::string(TERMAVEG_BINARY_DIR "/tools/") + name + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}
