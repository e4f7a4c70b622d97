#include "tools/dicbuild_build.h"

#include <memory>
#include <set>
#include <stdexcept>

#include "engine/foundation/platform.h"
#include "engine/storage/database_checker.h"
#include "tools/dicbuild_articles.h"
#include "tools/dicbuild_progress.h"
#include "tools/replacement_file.h"
#include "tools/word_index.h"

namespace fs = std::filesystem;

namespace {

// The engine draws each new page's change counter at random; a fixed seed
// makes the file repeat byte for byte.  Any value does.
constexpr uint64_t kPageCounterSeed = 0x7465726D61766567;  // "termaveg"

// Rows per commit: bounds the changed pages a session keeps in memory.
constexpr size_t kTermsPerCommit = 500;
constexpr size_t kWordRowsPerCommit = 5000;

class TBuild {
 public:
  explicit TBuild(const TBuildOptions& options) : options_(options), progress_(options.Progress) {}

  TBuildResult Run() {
    const auto start = std::chrono::steady_clock::now();
    const TTermList list = ReadTermList(options_.Source, result_.Problems);

    TReplacementFile output(options_.Output.string());
    ABSSeedRandom(kPageCounterSeed);
    // The file is new and takes the output's place only once whole, and the
    // rename flushes it first: its commits need not wait for the disk.
    TDictionaryFileOptions file = options_.File;
    file.Durability = TABSDurability::Off;
    auto writer = std::make_unique<TDictionaryWriter>(output.TemporaryName(), file);
    WriteTerms(list, *writer);
    if (!result_.Problems.empty()) return std::move(result_);  // the temporary file goes
    WriteWords(*writer);
    writer->Close();
    writer.reset();

    progress_.Begin("Checking the file", 0);
    try {
      CheckWrittenDatabase(output.TemporaryName());
    } catch (const EABSDamage& e) {
      throw std::runtime_error(std::string("the written file is damaged: ") + e.what());
    }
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
