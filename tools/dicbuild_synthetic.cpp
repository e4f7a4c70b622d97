// dicbuild_synthetic: writes the sources of a synthetic dictionary, for
// dicbuild to build (benchmarks of a dictionary larger than the sample).
//
//   dicbuild_synthetic DIR --articles N [--seed S]
//
// DIR receives terms.tsv and articles/*.rtf in the form of data/ (see
// data/README.md): N articles of the synthetic dictionary of seed S in the
// sample's shape (synthetic_articles.h), ids 1 to N in the list's order.
// The same arguments give the same files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include "dictionary/accent_fold.h"
#include "tools/command_line.h"
#include "tools/synthetic_articles.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr long kMaxArticles = 10000000;

const char kUsage[] =
    "Usage:\n"
    "  dicbuild_synthetic DIR --articles N [--seed S]\n"
    "Writes the sources of a synthetic dictionary into the folder DIR (made if missing):\n"
    "DIR/terms.tsv and DIR/articles/*.rtf, in the form of data/, with N articles in the\n"
    "shape of the sample dictionary.  Build them with: dicbuild DIR/terms.tsv OUT\n"
    "Options:\n"
    "  --articles N   number of articles, 1 to 10000000\n"
    "  --seed S       seed of the made-up content, 0 to 4294967295 (default 1)\n"
    "  --help         this text\n";

struct TArguments {
  fs::path folder;
  int32_t articles = -1;
  uint32_t seed = 1;
};

int UsageError(const std::string& message) { return ReportUsageError("dicbuild_synthetic", kUsage, message); }

std::optional<int> Parse(int argc, char** argv, TArguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return kExitOk;
    }
    if (a == "--articles" || a == "--seed") {
      if (i + 1 >= argc) return UsageError(a + " needs a number");
      const char* text = argv[++i];
      std::optional<long long> n = a == "--articles" ? NumberArgument(text, 1, kMaxArticles) : NumberArgument(text, 0, 4294967295LL);
      if (!n) return UsageError("invalid value for " + a + ": " + text);
      if (a == "--articles") args.articles = static_cast<int32_t>(*n);
      if (a == "--seed") args.seed = static_cast<uint32_t>(*n);
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option " + a);
    } else if (args.folder.empty()) {
      args.folder = a;
    } else {
      return UsageError("more than one folder given");
    }
  }
  if (args.folder.empty()) return UsageError("no folder given");
  if (args.articles < 0) return UsageError("--articles is required");
  return std::nullopt;
}

// A file name for a term, in ASCII as the sample's are ("c'hoari video"
// gives "c-hoari-video"): accents dropped, ç and œ spelt out, anything but a
// letter or digit a hyphen.
std::string AsciiName(const std::string& term) {
  std::string name;
  for (char c : FoldedWord(term)) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
      name += c;
    else if (u == 0xE7)
      name += 'c';
    else if (u == 0x9C)
      name += "oe";
    else if (!name.empty() && name.back() != '-')
      name += '-';
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  return name.empty() ? "article" : name;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

int Run(const TArguments& args) {
  fs::create_directories(args.folder / "articles");
  TSyntheticDictionary dictionary(args.articles, args.seed, TSyntheticShape::LikeTheSample());
  std::string terms = "id_term\tmain\tterm\trtf\r\n";
  std::set<std::string> names;
  size_t bytes = 0;
  for (int32_t id = 1; id <= args.articles; ++id) {
    const TSyntheticArticle article = dictionary.Article(id);
    std::string name = AsciiName(article.Term);
    for (int n = 2; !names.insert(name).second; ++n) name = AsciiName(article.Term) + "-" + std::to_string(n);
    const std::string rtf = ArticleRtf(article.Paragraphs);
    WriteFile(args.folder / "articles" / (name + ".rtf"), rtf);
    bytes += rtf.size();
    terms += std::to_string(id) + "\t" + std::to_string(article.Main) + "\t" + article.Term + "\tarticles/" + name +
             ".rtf\r\n";
  }
  WriteFile(args.folder / "terms.tsv", terms);
  std::printf("dicbuild_synthetic: wrote %s: %d articles, %.1f MB of RTF\n", (args.folder / "terms.tsv").c_str(),
              args.articles, static_cast<double>(bytes) / 1e6);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  TArguments args;
  if (std::optional<int> stop = Parse(argc, argv, args)) return *stop;
  try {
    return Run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dicbuild_synthetic: %s: %s\n", args.folder.c_str(), e.what());
    return kExitFailed;
  }
}
