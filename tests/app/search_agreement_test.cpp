// The data module's search on the dictionary the build made from data/,
// against a reading of every article itself: the article's plain text as
// the view shows it, cut into words as the view cuts them, each word folded
// as the search folds.  For every word of the sample and for prefix and
// suffix patterns drawn from them, the module must find the same words,
// count them the same, and rank the same terms in the same order.  (It
// lives with the window's tests because the plain text comes from the
// view's reader.)
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/platform/ansi_text.h"
#include "app/platform/rtf_reader.h"
#include "dictionary/accent_fold.h"
#include "dictionary/article_words.h"
#include "dictionary/data_module.h"
#include "dictionary/statements.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(TERMAVEG_TEST_DATA_DIR).parent_path().parent_path() / "data";
const fs::path kBuiltDatabase = fs::path(TERMAVEG_BINARY_DIR) / "app" / "db.abs";

struct TArticle {
  int32_t Id = 0;
  std::string Term;
  struct TWord {
    std::string Written, Folded;
    int Occurrences = 0;
  };
  std::vector<TWord> Words;
};

class TRecordedItems : public TTermItems {
 public:
  void Clear() override { terms.clear(); }
  void BeginUpdate() override {}
  void EndUpdate() override {}
  void Add(const std::string& term, TermRef) override { terms.push_back(term); }
  std::vector<std::string> terms;
};

// What a search should give, read from the articles.
struct TExpected {
  std::set<std::string> Words;
  std::vector<std::string> Terms;
};

enum class TPattern { Whole, Prefix, Suffix };

class SearchAgreement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TTempDir;
    fs::copy_file(kBuiltDatabase, dir_->File("db.abs"));
    dm_ = new TDM(dir_->Path());
    articles_ = new std::vector<TArticle>(ReadArticles());
  }
  static void TearDownTestSuite() {
    delete dm_;
    delete articles_;
    delete dir_;
  }

  // data/terms.tsv: id_term, main, term, article file; a header line first.
  static std::vector<TArticle> ReadArticles() {
    std::vector<TArticle> articles;
    std::ifstream list(kData / "terms.tsv", std::ios::binary);
    std::string line;
    std::getline(list, line);
    while (std::getline(list, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::vector<std::string> cells;
      std::stringstream cellStream(line);
      for (std::string cell; std::getline(cellStream, cell, '\t');) cells.push_back(cell);
      if (cells.size() < 4) continue;
      TArticle article;
      article.Id = std::stoi(cells[0]);
      article.Term = cells[2];
      QFile rtf(QString::fromStdString((kData / cells[3]).string()));
      EXPECT_TRUE(rtf.open(QIODevice::ReadOnly)) << cells[3];
      const std::string text = QStringToAnsi(RtfPlainText(rtf.readAll()));
      std::map<std::string, int> counts;
      for (const std::string& word : ArticleWords(text)) ++counts[word];
      for (const auto& [word, count] : counts) article.Words.push_back({word, FoldedWord(word), count});
      articles.push_back(std::move(article));
    }
    return articles;
  }

  static bool Matches(const std::string& folded, TPattern kind, const std::string& key) {
    switch (kind) {
      case TPattern::Whole:
        return folded == key;
      case TPattern::Prefix:
        return folded.starts_with(key);
      case TPattern::Suffix:
        return folded.ends_with(key);
    }
    return false;
  }

  // The words matching the folded key, and the terms of their articles by
  // occurrences (most first), then by article number.
  static TExpected ReadTheArticles(TPattern kind, const std::string& key) {
    TExpected expected;
    std::vector<std::pair<int, const TArticle*>> ranked;
    for (const TArticle& article : *articles_) {
      int total = 0;
      for (const TArticle::TWord& word : article.Words)
        if (Matches(word.Folded, kind, key)) {
          total += word.Occurrences;
          expected.Words.insert(word.Written);
        }
      if (total > 0) ranked.push_back({total, &article});
    }
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second->Id < b.second->Id;
    });
    for (const auto& [total, article] : ranked) expected.Terms.push_back(article->Term);
    return expected;
  }

  static void ExpectAgreement(const std::string& searchText, TPattern kind, const std::string& word) {
    SCOPED_TRACE(searchText);
    std::string key = FoldedWord(word);
    const TExpected expected = ReadTheArticles(kind, key);
    TFoundTokens tokens;
    TRecordedItems items;
    std::string error;
    int32_t count = -1;
    ASSERT_EQ(dm_->SearchArticles(searchText, tokens, error, items, count), kStoreOK) << error;
    // A word found in many articles takes several rows of the word table
    // (its article list is split), and the count is of rows.
    EXPECT_GE(count, static_cast<int32_t>(expected.Words.size()));
    // Past SearchRowLimit rows the module reads the first ones the engine
    // gives; only the count can be compared then.
    if (count > SearchRowLimit) return;
    EXPECT_EQ(tokens, TFoundTokens(expected.Words.begin(), expected.Words.end()));
    EXPECT_EQ(items.terms, expected.Terms);
  }

  static std::set<std::string> AllWords() {
    std::set<std::string> words;
    for (const TArticle& article : *articles_)
      for (const TArticle::TWord& word : article.Words) words.insert(word.Written);
    return words;
  }

  static TTempDir* dir_;
  static TDM* dm_;
  static std::vector<TArticle>* articles_;
};

TTempDir* SearchAgreement::dir_ = nullptr;
TDM* SearchAgreement::dm_ = nullptr;
std::vector<TArticle>* SearchAgreement::articles_ = nullptr;

TEST_F(SearchAgreement, EveryWordOfTheSample) {
  ASSERT_TRUE(dm_->DatabaseOpened()) << dm_->OpenErrorText();
  const std::set<std::string> words = AllWords();
  ASSERT_GT(words.size(), 1000u);
  for (const std::string& word : words) {
    // A `*` inside a word would make it a pattern; the sample has none.
    ASSERT_EQ(word.find('*'), std::string::npos) << word;
    ExpectAgreement(word, TPattern::Whole, word);
  }
}

TEST_F(SearchAgreement, PrefixAndSuffixPatterns) {
  ASSERT_TRUE(dm_->DatabaseOpened()) << dm_->OpenErrorText();
  const std::set<std::string> wordSet = AllWords();
  const std::vector<std::string> words(wordSet.begin(), wordSet.end());
  std::mt19937 random(24);
  for (int i = 0; i < 200; ++i) {
    const std::string& word = words[random() % words.size()];
    const size_t length = 1 + random() % std::min<size_t>(word.size(), 6);
    if (i % 2 == 0) {
      const std::string prefix = word.substr(0, length);
      ExpectAgreement(prefix + "*", TPattern::Prefix, prefix);
    } else {
      const std::string suffix = word.substr(word.size() - length);
      ExpectAgreement("*" + suffix, TPattern::Suffix, suffix);
    }
  }
}

}  // namespace
