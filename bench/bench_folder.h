// The folder of a benchmark's files: a private folder in $TMPDIR, made at
// first use and removed with everything in it when the program ends; or, for
// profiling runs, the folder TERMAVEG_BENCH_DIR names, where the files are
// kept (and the benchmarks that can use them again do).
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

inline const std::string& Folder() {
  static const struct TFolder {
    TFolder() {
      if (const char* kept = std::getenv("TERMAVEG_BENCH_DIR")) {
        path = kept;
        keep = true;
        return;
      }
      std::string pattern = (std::filesystem::temp_directory_path() / "termaveg-bench-XXXXXX").string();
      if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
      path = pattern;
    }
    ~TFolder() {
      if (keep) return;
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
    bool keep = false;
  } folder;
  return folder.path;
}
