// dicbuild: builds the dictionary database db.abs from its sources.
//
//   dicbuild SRC OUT [--blob-alg 0|1|2|3] [--page-size N] [--no-progress]
//
// SRC is a term list in the form of data/terms.tsv (or the folder holding
// terms.tsv); OUT the database to write.  See dicbuild_build.h for what is
// written and checked, and the usage text below for the options.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "engine/foundation/errors.h"
#include "engine/storage/disk_page_manager.h"
#include "tools/command_line.h"
#include "tools/dicbuild_build.h"

namespace {

constexpr int kExitOk = 0;
// Shared by faults in the sources and by errors thrown while building; a bad command line exits
// with kExitUsageError instead.
constexpr int kExitFailed = 1;

// Faults listed before the count alone is given.
constexpr size_t kMaxProblemsShown = 200;

const char kUsage[] =
    "Usage:\n"
    "  dicbuild SRC OUT [--blob-alg 0|1|2|3] [--page-size N] [--no-progress]\n"
    "Builds the dictionary database OUT (db.abs) from the term list SRC (the form of\n"
    "data/terms.tsv, see data/README.md; a folder means its terms.tsv) and the RTF\n"
    "articles it names: table term (the rows in the list's order, with the articles)\n"
    "and table fts (every word of the articles' text as the article view shows it,\n"
    "with the articles it occurs in and how often).\n"
    "Every fault of the sources is reported as FILE:LINE: message, and then nothing is\n"
    "written: an unreadable or badly formed term list, a duplicate id or term, a missing\n"
    "or unreadable article, RTF that the article view cannot read whole, text outside\n"
    "Windows-1252, an article that does not begin with its term, a cross-reference to\n"
    "no term of the list, a word longer than 60 characters.\n"
    "The file is written under a temporary name in OUT's folder, checked as absinfo\n"
    "--check checks, and renamed to OUT only then: OUT is never left half written.\n"
    "The same sources give the same file, byte for byte.\n"
    "Options:\n"
    "  --blob-alg C    compression of the articles: 0 none, 1 zlib, 2 bzip2, 3 PPMd\n"
    "                  (level 6, blocks of 102400 bytes).  Default 1, as measured on\n"
    "                  20000 articles in the sample's shape (bench_article_compression):\n"
    "                  zlib stores an article in 339 bytes instead of 485, a quarter off\n"
    "                  the table of articles, and loads it in 29 us instead of 20; PPMd\n"
    "                  stores 5 % less than zlib but fills as many 4 KB pages and loads\n"
    "                  8 times slower (240 us); bzip2 is larger and slower than zlib.\n"
    "  --page-size N   page size of the file (default 4096)\n"
    "  --no-progress   no progress bar (it is drawn only on a terminal anyway)\n"
    "  --help          this text\n"
    "Exit status: 0 built, 1 faults in the sources or the file could not be written\n"
    "(OUT is left as it was), 2 usage error.\n";

// Options the line does not give keep the defaults TBuildOptions sets, since Parse only overwrites
// the fields it meets.
struct TArguments {
  TBuildOptions build;
  bool help = false;
};

int UsageError(const std::string& message) { return ReportUsageError("dicbuild", kUsage, message); }

// Parses the command line; answers an exit status when dicbuild should stop.
std::optional<int> Parse(int argc, char** argv, TArguments& args) {
  // Names are gathered in order wherever options stand between them: SRC --no-progress OUT works
  // like SRC OUT --no-progress.
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Help ends the parse at once with status 0, so later arguments are not looked at; a fault
    // earlier in the line is still told first.
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return kExitOk;
    }
    if (a == "--no-progress") {
      args.build.Progress = false;
    } else if (a == "--blob-alg" || a == "--page-size") {
      if (i + 1 >= argc) return UsageError(a + " needs a number");
      // The next argument is taken as the value whatever it looks like, and the increment keeps
      // the loop from reading it again: --page-size --help is reported as an invalid value.
      const char* text = argv[++i];
      // The upper bound for the page size is the largest value a uint16_t holds. Without it 70000
      // would pass and the cast below would turn it into 4464.
      std::optional<long long> n = a == "--blob-alg" ? NumberArgument(text, kCompressionNone, kCompressionPpmd)
                                                     : NumberArgument(text, TABSDiskPageManager::kMinimumPageSize, 65535);
      if (!n) return UsageError("invalid value for " + a + ": " + text);
      // Each occurrence overwrites the one before, so the last of several valid values counts.
      if (a == "--blob-alg") args.build.File.BlobCompression = static_cast<uint8_t>(*n);
      if (a == "--page-size") args.build.File.PageSize = static_cast<uint16_t>(*n);
    } else if (a.size() > 1 && a[0] == '-') {
      // The form --blob-alg=1 lands here too, as options are compared whole; a lone - is taken as
      // a file name.
      return UsageError("unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  // Checked after the loop, so an unknown option or a bad number is told before a missing or extra
  // name.
  if (files.size() < 2) return UsageError("SRC and OUT are required");
  if (files.size() > 2) return UsageError("more than SRC and OUT given");
  args.build.Source = files[0];
  args.build.Output = files[1];
  return std::nullopt;
}

std::string Megabytes(uintmax_t bytes) {
  char text[32];
  // Megabytes are decimal: 1234567 bytes give 1.2 MB.
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

int Run(const TArguments& args) {
  const TBuildResult result = BuildDictionary(args.build);
  // Problems decide the outcome: any entry means that BuildDictionary returned before putting a
  // file in OUT's place.
  if (!result.Problems.empty()) {
    // With 250 faults this prints 200 lines, then "... and 50 more", and the summary still gives
    // 250.
    for (size_t i = 0; i < result.Problems.size() && i < kMaxProblemsShown; ++i)
      std::fprintf(stderr, "%s\n", result.Problems[i].Text().c_str());
    if (result.Problems.size() > kMaxProblemsShown)
      std::fprintf(stderr, "... and %zu more\n", result.Problems.size() - kMaxProblemsShown);
    std::fprintf(stderr, "dicbuild: %zu fault%s in the sources; %s not written\n", result.Problems.size(),
                 result.Problems.size() == 1 ? "" : "s", args.build.Output.string().c_str());
    return kExitFailed;
  }
  std::printf("dicbuild: wrote %s: %zu terms, %zu articles, %zu words (%zu distinct, %zu fts rows), %s, %.1f s\n",
              args.build.Output.string().c_str(), result.Terms, result.Articles, result.Words, result.DistinctWords,
              result.FtsRows, Megabytes(result.FileSize).c_str(), result.Time.count());
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  TArguments args;
  // The test is for a value being present, not for its being nonzero, so the 0 that --help answers
  // also stops here.
  if (std::optional<int> stop = Parse(argc, argv, args)) return *stop;
  try {
    return Run(args);
  } catch (const std::exception& e) {
    // Faults in the sources come back in the result; what arrives here is thrown, such as a
    // written file that fails its check.
    std::fprintf(stderr, "dicbuild: %s: %s\n", args.build.Output.string().c_str(), e.what());
    return kExitFailed;
  }
}
