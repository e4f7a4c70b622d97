// The command-line look-ups as a user meets them: whole processes of
// `termaveg --lookup TERM` and `termaveg --search '*SUFFIX'`, from start to
// exit, on a dictionary of 50000 synthetic articles.
//
// The dictionary is made once, by dicbuild_synthetic and dicbuild, in the
// build's bench/lookup-N/ folder and kept for later runs (a build of 50000
// articles takes a while).  TERMAVEG_LOOKUP_ARTICLES changes N;
// TERMAVEG_LOOKUP_DB names a database to use instead (its terms are then
// taken from the database itself through --terms).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kBinaryDir = TERMAVEG_BINARY_DIR;

// Runs `arguments` with standard output into `output` (nothing when null)
// and standard error discarded; returns the exit status.
int Spawn(const std::vector<std::string>& arguments, const std::string* output = nullptr) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output ? output->c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + arguments[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct TDictionary {
  std::string database;
  std::string term;  // a term in the middle of the index
};

const TDictionary& Dictionary() {
  static const TDictionary dictionary = [] {
    TDictionary made;
    if (const char* given = std::getenv("TERMAVEG_LOOKUP_DB")) {
      made.database = given;
    } else {
      const char* count = std::getenv("TERMAVEG_LOOKUP_ARTICLES");
      const std::string articles = count ? count : "50000";
      const std::filesystem::path folder = kBinaryDir + "/bench/lookup-" + articles;
      made.database = (folder / "db.abs").string();
      if (!std::filesystem::exists(made.database)) {
        std::fprintf(stderr, "making a dictionary of %s synthetic articles in %s\n", articles.c_str(), folder.c_str());
        std::filesystem::remove_all(folder);
        const std::string sources = (folder / "src").string();
        if (Spawn({kBinaryDir + "/tools/dicbuild_synthetic", sources, "--articles", articles}) != 0 ||
            Spawn({kBinaryDir + "/tools/dicbuild", sources, made.database, "--no-progress"}) != 0)
          throw std::runtime_error("cannot make the dictionary");
      }
    }
    const std::string terms = made.database + ".terms";
    if (Spawn({kBinaryDir + "/app/termaveg", "--terms", "", "--db", made.database}, &terms) != 0)
      throw std::runtime_error("cannot read the terms of " + made.database);
    std::vector<std::string> lines;
    std::ifstream in(terms);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(terms);
    if (lines.empty()) throw std::runtime_error("no terms in " + made.database);
    made.term = lines[lines.size() / 2];
    return made;
  }();
  return dictionary;
}

void BM_LookupProcess(benchmark::State& state) {
  const TDictionary& dictionary = Dictionary();
  for (auto _ : state) {
    if (Spawn({kBinaryDir + "/app/termaveg", "--lookup", dictionary.term, "--db", dictionary.database}) != 0)
      state.SkipWithError("the look-up found nothing");
  }
}
BENCHMARK(BM_LookupProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SuffixSearchProcess(benchmark::State& state) {
  const TDictionary& dictionary = Dictionary();
  for (auto _ : state) {
    if (Spawn({kBinaryDir + "/app/termaveg", "--search", "*enn", "--db", dictionary.database}) != 0)
      state.SkipWithError("the search found nothing");
  }
}
BENCHMARK(BM_SuffixSearchProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
