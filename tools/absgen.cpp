// absgen: writes a synthetic dictionary database.
//
//   absgen OUT --articles N [--seed S] [--blob-alg 0|1|2|3] [--page-size N] [--sync off|normal|full]
//              [--verbose]
//
// The file gets the dictionary's two tables, `term` with N made-up articles
// (RTF compressed with the chosen code) and `fts` with the word index of
// those articles, in the form the dictionary program reads (see
// dictionary_writer.h and synthetic_articles.h).  The same arguments give the
// same rows.  Progress goes to standard error for large dictionaries.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "engine/foundation/errors.h"
#include "engine/storage/disk_page_manager.h"
#include "tools/command_line.h"
#include "tools/command_line_parse.h"
#include "tools/dictionary_writer.h"
#include "tools/replacement_file.h"
#include "tools/synthetic_dictionary.h"
#include "tools/tool_text.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

// Below this many articles nothing is reported while writing.
constexpr size_t kProgressThreshold = 2000;
constexpr long kMaxArticles = 10000000;

const char kUsage[] =
    "Usage:\n"
    "  absgen OUT --articles N [--seed S] [--blob-alg 0|1|2|3] [--page-size N] [--sync off|normal|full]\n"
    "         [--verbose]\n"
    "Writes a new database OUT holding the dictionary's tables term (N synthetic articles)\n"
    "and fts (the word index of those articles).  The database is written and checked\n"
    "beside OUT, then takes the place of any regular file of that name.\n"
    "Options:\n"
    "  --articles N      number of articles, 0 to 10000000\n"
    "  --seed S          seed of the made-up content, 0 to 4294967295 (default 1)\n"
    "  --blob-alg C      compression of the RTF articles: 0 none, 1 zlib, 2 bzip2, 3 PPMd\n"
    "                    (default 1; level 6, blocks of 102400 bytes)\n"
    "  --page-size N     page size of the file, 512 to 65535 (default 4096)\n"
    "  --sync MODE       what each commit of the rows waits for: full (default) flushes the\n"
    "                    file at every commit, normal at every commit but the journal's clearing,\n"
    "                    off never (fastest; the file is written beside OUT and flushed before\n"
    "                    it replaces OUT, so a crash still leaves OUT as it was)\n"
    "  --verbose         end messages with the engine's native error code\n"
    "  --help            this text\n"
    "Exit status: 0 success, 1 the file could not be written (OUT is left as it was),\n"
    "2 usage error.\n";

struct Arguments {
  std::string file;
  int32_t articles = -1;
  uint32_t seed = 1;
  TDictionaryFileOptions options;
  bool verbose = false;
};

int UsageError(const std::string& message) { return ReportUsageError("absgen", kUsage, message); }

std::string NeedsValue(const std::string& option) {
  return option + (option == "--sync" ? " needs off, normal or full" : " needs a number");
}

// The message of a bad value of `option`, or nothing when `text` is good
// (and then taken into `args`).
std::optional<std::string> TakeValue(const std::string& option, const std::string& text, Arguments& args) {
  if (option == "--sync") {
    if (text == "off")
      args.options.Durability = TABSDurability::Off;
    else if (text == "normal")
      args.options.Durability = TABSDurability::Normal;
    else if (text == "full")
      args.options.Durability = TABSDurability::Full;
    else
      return "invalid value for --sync: " + text + " (off, normal or full)";
    return std::nullopt;
  }
  const auto [low, high] = option == "--articles"   ? std::pair<long long, long long>(0, kMaxArticles)
                           : option == "--seed"     ? std::pair<long long, long long>(0, 4294967295LL)
                           : option == "--blob-alg" ? std::pair<long long, long long>(kCompressionNone, kCompressionPpmd)
                                                    : std::pair<long long, long long>(TABSDiskPageManager::kMinimumPageSize, 65535);
  std::optional<long long> n = NumberArgument(text.c_str(), low, high);
  if (!n && option == "--blob-alg") return "invalid value for --blob-alg: " + text + " (0 none, 1 zlib, 2 bzip2, 3 PPMd)";
  if (!n) return "invalid value for " + option + ": " + text + RangeText(low, high);
  if (option == "--articles") args.articles = static_cast<int32_t>(*n);
  if (option == "--seed") args.seed = static_cast<uint32_t>(*n);
  if (option == "--blob-alg") args.options.BlobCompression = static_cast<uint8_t>(*n);
  if (option == "--page-size") args.options.PageSize = static_cast<uint16_t>(*n);
  return std::nullopt;
}

// Parses the command line; answers an exit status when absgen should stop.
std::optional<int> Parse(int argc, char** argv, Arguments& args) {
  CLI::App app{"writes a synthetic dictionary database", "absgen"};
  UseToolConventions(app);
  bool help = false;
  app.add_flag("-h,--help", help);
  app.add_flag("--verbose", args.verbose);
  for (const char* option : {"--articles", "--seed", "--blob-alg", "--page-size", "--sync"}) app.add_option(option);
  app.add_option("OUT", args.file);
  if (std::optional<std::string> wrong = ParseToolCommandLine(app, argc, argv, NeedsValue, "more than one output file given"))
    return UsageError(*wrong);
  if (help) {
    std::cout << kUsage;
    return kExitOk;
  }
  for (const CLI::Option* option : GivenOptions(app)) {
    if (option->get_items_expected_max() == 0 || option->get_positional()) continue;  // flags and OUT
    if (std::optional<std::string> wrong = TakeValue(option->get_name(), GivenText(*option), args)) return UsageError(*wrong);
  }
  if (args.file.empty()) return UsageError("no output file given");
  if (args.articles < 0) return UsageError("--articles is required");
  return std::nullopt;
}

// Reports each tenth of the way of each kind of rows once.
class TProgress {
 public:
  void operator()(const char* what, size_t done, size_t total) {
    if (total < kProgressThreshold) return;
    if (what != what_) {
      what_ = what;
      reported_ = 0;
    }
    size_t tenth = done * 10 / total;
    if (tenth <= reported_) return;
    reported_ = tenth;
    std::fprintf(stderr, "absgen: %s %zu/%zu\n", what, done, total);
  }

 private:
  const char* what_ = nullptr;
  size_t reported_ = 0;
};

void Fill(const Arguments& args, const std::string& fileName) {
  TDictionaryFileOptions options = args.options;
  options.PrivateFile = true;  // until it is whole and takes the target's place
  TDictionaryWriter writer(fileName, options);
  TProgress progress;
  TSyntheticDictionarySummary written =
      WriteSyntheticDictionary(writer, args.articles, args.seed, std::ref(progress));
  writer.Close();
  std::printf("Wrote %s: %s, %s in %s\n", args.file.c_str(), Counted(args.articles, "article", "articles").c_str(),
              Counted(static_cast<int64_t>(written.WordCount), "word", "words").c_str(),
              Counted(static_cast<int64_t>(written.FtsRowCount), "fts row", "fts rows").c_str());
}

// The dictionary is written beside the target and takes its place only once
// written and checked: a run that fails or is interrupted leaves the file
// that was there as it was.
int Run(const Arguments& args) {
  TReplacementFile out(args.file);
  Fill(args, out.TemporaryName());
  CheckWrittenDatabase(out.TemporaryName());
  out.Commit();
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (std::optional<int> stop = Parse(argc, argv, args)) return *stop;
  try {
    return Run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "absgen: %s: %s\n", args.file.c_str(), ForTerminal(e.what(), args.verbose).c_str());
    return kExitFailed;
  }
}
