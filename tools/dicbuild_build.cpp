#include "tools/dicbuild_build.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>

#include "engine/foundation/platform.h"
#include "engine/storage/database_checker.h"
#include "engine/storage/disk_database.h"
#include "tools/dicbuild_articles.h"
#include "tools/dicbuild_progress.h"
#include "tools/word_index.h"

namespace fs = std::filesystem;

namespace {

// The engine draws each new page's change counter at random; a fixed seed
// makes the file repeat byte for byte.  Any value does.
constexpr uint64_t kPageCounterSeed = 0x7465726D61766567;  // "termaveg"

// Rows per commit: bounds the changed pages a session keeps in memory.
constexpr size_t kTermsPerCommit = 500;
constexpr size_t kWordRowsPerCommit = 5000;

// A file in the output's folder that becomes the output by a rename once it
// is complete, and is removed otherwise.  The rename replaces the output in
// one step, so a reader of the output sees the old dictionary or the new
// one, never a part.
class TTemporaryOutput {
 public:
  explicit TTemporaryOutput(const fs::path& output) : output_(output) {
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + output.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("cannot create a file in " + folder.string() + ": " + std::strerror(errno));
    close(fd);
    path_ = pattern;
  }
  ~TTemporaryOutput() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  TTemporaryOutput(const TTemporaryOutput&) = delete;
  TTemporaryOutput& operator=(const TTemporaryOutput&) = delete;

  const fs::path& Path() const { return path_; }
  void Commit() {
    std::error_code error;
    fs::rename(path_, output_, error);
    if (error) throw std::runtime_error("cannot rename " + path_.string() + " to " + output_.string() + ": " + error.message());
    path_.clear();
  }

 private:
  fs::path output_;
  fs::path path_;
};

// The checks of absinfo --check: every structure of the file, then every
// table with its records, indexes and BLOBs.
void CheckDatabase(const fs::path& file) {
  TABSDiskDatabaseData db(file.string());
  TABSDatabaseOpenOptions options;
  options.ReadOnly = true;
  bool needRepair = false;
  db.OpenDatabase(options, needRepair);
  if (needRepair) throw std::runtime_error("the written file asks for repair");
  try {
    TABSDatabaseChecker checker(db);
    checker.Check();
    checker.CheckTables();
  } catch (const EABSDamage& e) {
    throw std::runtime_error(std::string("the written file is damaged: ") + e.what());
  }
}

class TBuild {
 public:
  explicit TBuild(const TBuildOptions& options) : options_(options), progress_(options.Progress) {}

  TBuildResult Run() {
    const auto start = std::chrono::steady_clock::now();
    const TTermList list = ReadTermList(options_.Source, result_.Problems);

    TTemporaryOutput output(options_.Output);
    ABSSeedRandom(kPageCounterSeed);
    auto writer = std::make_unique<TDictionaryWriter>(output.Path().string(), options_.File);
    WriteTerms(list, *writer);
    if (!result_.Problems.empty()) return std::move(result_);  // the temporary file goes
    WriteWords(*writer);
    writer->Close();
    writer.reset();

    progress_.Begin("Checking the file", 1);
    CheckDatabase(output.Path());
    progress_.End();
    output.Commit();
    result_.FileSize = fs::file_size(options_.Output);
    result_.Time = std::chrono::steady_clock::now() - start;
    return std::move(result_);
  }

 private:
  // Every article is read and checked, even after a fault, so that one run
  // reports every fault; rows are written only while there is none.
  void WriteTerms(const TTermList& list, TDictionaryWriter& writer) {
    TArticleReader reader(list.File.string(), list.Named);
    std::set<fs::path> articles;
    progress_.Begin("Reading the articles", list.Terms.size());
    for (size_t i = 0; i < list.Terms.size(); ++i) {
      const TTermSource& term = list.Terms[i];
      std::optional<TArticleReader::TArticle> article = reader.Read(term, result_.Problems);
      if (article && result_.Problems.empty()) {
        writer.AddTerm(term.Id, term.Term, term.Main, article->Rtf);
        words_.AddArticle(term.Id, article->Text);
        articles.insert(term.Article.lexically_normal());
        if ((i + 1) % kTermsPerCommit == 0) writer.Commit();
      }
      progress_.Advance(i + 1);
    }
    progress_.End();
    writer.Commit();
    result_.Terms = list.Terms.size();
    result_.Articles = articles.size();
    result_.Words = words_.OccurrenceCount();
    result_.DistinctWords = words_.WordCount();
  }

  void WriteWords(TDictionaryWriter& writer) {
    const std::vector<TFtsRow> rows = words_.Rows();
    progress_.Begin("Writing the word table", rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      writer.AddFtsRow(rows[i]);
      if ((i + 1) % kWordRowsPerCommit == 0) writer.Commit();
      progress_.Advance(i + 1);
    }
    progress_.End();
    result_.FtsRows = rows.size();
  }

  const TBuildOptions& options_;
  TProgressBar progress_;
  TWordIndex words_;
  TBuildResult result_;
};

}  // namespace

TBuildResult BuildDictionary(const TBuildOptions& options) { return TBuild(options).Run(); }
