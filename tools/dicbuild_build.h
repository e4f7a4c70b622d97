// Building a dictionary database from its sources.
//
// The term list and the articles are read and checked (dicbuild_sources.h,
// dicbuild_articles.h); the database is written beside the output, under a
// temporary name in the output's folder: table `term` (the rows in the
// list's order, the RTF articles compressed), then table `fts` (the word
// index computed from the articles' text as the view shows it,
// tools/word_index.h).  The written file is then checked as absinfo --check
// checks it, and only then renamed over the output.  A fault in the sources
// or a failure while writing leaves the output as it was (absent, or the
// previous dictionary) and no temporary file.
//
// The same sources and options give a byte-identical file: rows go in in a
// fixed order, and the engine's random page counters are drawn from a
// fixed seed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "tools/dicbuild_sources.h"
#include "tools/dictionary_writer.h"

struct TBuildOptions {
  std::filesystem::path Source;  // the term list, or the folder holding terms.tsv
  std::filesystem::path Output;
  TDictionaryFileOptions File;
  bool Progress = true;  // a progress bar when standard error is a terminal
};

struct TBuildResult {
  // Faults of the sources; when there is any, nothing was written.
  std::vector<TSourceProblem> Problems;
  size_t Terms = 0;
  size_t Articles = 0;       // distinct article files
  size_t Words = 0;          // words of all articles, repetitions counted
  size_t DistinctWords = 0;  // distinct words, case kept
  size_t FtsRows = 0;
  uintmax_t FileSize = 0;
  std::chrono::duration<double> Time{};
};

// Builds the dictionary; failures of writing or checking the file raise
// (an engine error, std::runtime_error), faults of the sources are
// returned.
TBuildResult BuildDictionary(const TBuildOptions& options);
