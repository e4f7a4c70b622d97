// Running abssql (and the other tools) as a user does from a shell script:
// standard input from a text, standard output and standard error apart.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct TShellRun {
  int Status = -1;  // the exit status, -1 when the program did not exit
  std::string Out;
  std::string Err;
};

inline std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteWhole(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string Quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// tools/<program> with `arguments` (already quoted for the shell) in `dir`,
// `input` on its standard input.
inline TShellRun RunTool(const std::filesystem::path& dir, const std::string& program, const std::string& arguments,
                         const std::string& input = "", const std::string& environment = "") {
  const std::filesystem::path in = dir / "stdin.txt", out = dir / "stdout.txt", err = dir / "stderr.txt";
  WriteWhole(in, input);
  const std::string command = "cd " + Quote(dir.string()) + " && " + environment + " " TERMAVEG_BINARY_DIR "/tools/" +
                              program + " " + arguments + " < " + Quote(in.string()) + " > " + Quote(out.string()) +
                              " 2> " + Quote(err.string());
  const int status = std::system(command.c_str());
  TShellRun run;
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Out = ReadWhole(out);
  run.Err = ReadWhole(err);
  return run;
}

// A fresh folder for one test, removed with it.
class TScratchDir {
 public:
  TScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "abssql-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};
