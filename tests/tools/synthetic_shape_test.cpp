// The synthetic dictionary in the sample's shape against the sample itself
// (data/fts.tsv): about as many words per article, as many rare words, as
// many accented words, apostrophes and c'h, short articles only, and a
// vocabulary that grows with the dictionary as a real one's does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dictionary/number_list.h"
#include "tools/synthetic_articles.h"
#include "tools/word_index.h"

namespace {

// Figures of a word table.
struct TShape {
  double wordsPerArticle = 0;  // occurrences, repetitions counted
  double distinctPerWord = 0;  // distinct words per occurrence
  double rareShare = 0;        // distinct words that occur once
  double accentedShare = 0;    // distinct words with a letter beyond ASCII
  size_t distinct = 0;
  size_t withApostrophe = 0;   // distinct words holding c'h
};

struct TWordCounts {
  std::string token;
  int64_t occurrences;
};

TShape ShapeOf(const std::vector<TWordCounts>& words, size_t articles) {
  TShape shape;
  int64_t total = 0;
  size_t rare = 0, accented = 0;
  for (const TWordCounts& w : words) {
    total += w.occurrences;
    rare += w.occurrences == 1;
    accented += std::any_of(w.token.begin(), w.token.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
    shape.withApostrophe += w.token.find('\'') != std::string::npos;
  }
  shape.distinct = words.size();
  shape.wordsPerArticle = static_cast<double>(total) / static_cast<double>(articles);
  shape.distinctPerWord = static_cast<double>(words.size()) / static_cast<double>(total);
  shape.rareShare = static_cast<double>(rare) / static_cast<double>(words.size());
  shape.accentedShare = static_cast<double>(accented) / static_cast<double>(words.size());
  return shape;
}

int64_t Sum(const std::string& list) {
  TIntStrSplitter splitter(list);
  int64_t sum = 0;
  for (int32_t n; splitter.NextNumber(n);) sum += n;
  return sum;
}

// The sample's words, summed over the rows of each word.
std::vector<TWordCounts> SampleWords() {
  const auto data = std::filesystem::path(TERMAVEG_TEST_DATA_DIR).parent_path().parent_path() / "data";
  std::ifstream in(data / "fts.tsv", std::ios::binary);
  std::vector<TWordCounts> words;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream split(line.substr(0, line.find('\r')));
    for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
    if (!words.empty() && words.back().token == cells[0])
      words.back().occurrences += Sum(cells[3]);
    else
      words.push_back({cells[0], Sum(cells[3])});
  }
  return words;
}

std::vector<TWordCounts> SyntheticWords(int32_t articles, size_t* longestRtf) {
  TSyntheticDictionary dictionary(articles, 1, TSyntheticShape::LikeTheSample());
  TWordIndex index;
  for (int32_t id = 1; id <= articles; ++id) {
    const TSyntheticArticle article = dictionary.Article(id);
    *longestRtf = std::max(*longestRtf, ArticleRtf(article.Paragraphs).size());
    index.AddArticle(id, ArticlePlainText(article.Paragraphs));
  }
  std::vector<TWordCounts> words;
  for (const TFtsRow& row : index.Rows()) {
    if (!words.empty() && words.back().token == row.Token)
      words.back().occurrences += Sum(row.Occurs);
    else
      words.push_back({row.Token, Sum(row.Occurs)});
  }
  return words;
}

TEST(SyntheticShape, TheSampleShapeHasTheSamplesFigures) {
  const std::vector<TWordCounts> sampleWords = SampleWords();
  constexpr size_t kSampleArticles = 218;
  const TShape sample = ShapeOf(sampleWords, kSampleArticles);
  size_t longest = 0;
  const TShape synthetic = ShapeOf(SyntheticWords(static_cast<int32_t>(kSampleArticles), &longest), kSampleArticles);
  EXPECT_NEAR(synthetic.wordsPerArticle, sample.wordsPerArticle, 0.25 * sample.wordsPerArticle);
  EXPECT_NEAR(synthetic.distinctPerWord, sample.distinctPerWord, 0.4 * sample.distinctPerWord);
  EXPECT_NEAR(synthetic.rareShare, sample.rareShare, 0.15);
  EXPECT_NEAR(synthetic.accentedShare, sample.accentedShare, 0.15);
  EXPECT_GT(synthetic.withApostrophe, sample.withApostrophe / 3);
  // Short articles only: the sample's longest RTF is under 1 KB.
  EXPECT_LT(longest, 2048u);
}

TEST(SyntheticShape, TheVocabularyGrowsWithTheDictionary) {
  size_t longest = 0;
  const TShape small = ShapeOf(SyntheticWords(218, &longest), 218);
  const TShape large = ShapeOf(SyntheticWords(5000, &longest), 5000);
  // Heaps' law with the exponent of ordinary text (about 0.6) gives some
  // 6.5 times the words for 23 times the articles.
  EXPECT_GT(large.distinct, 4 * small.distinct);
  EXPECT_LT(large.distinct, 15 * small.distinct);
  EXPECT_GT(large.rareShare, 0.3) << "rare words must stay common in a large dictionary";
}

}  // namespace
