/*
 * Generates the rows of a dictionary in a single pass and hands them to two callbacks, articles
 * first and word rows after, since the word index can be listed only once every article's text is
 * in it. The writing function builds on that pass: its callbacks store each row, commit in batches
 * and report progress. Both entry points therefore yield the same rows in the same order for the
 * same count and seed.
 */
#include "tools/synthetic_dictionary.h"

#include "tools/dictionary_writer.h"
#include "tools/synthetic_articles.h"

namespace {

// Rows per commit: bounds the changed pages a session keeps in memory.
constexpr int32_t kTermsPerCommit = 500;
constexpr size_t kWordRowsPerCommit = 5000;

}  // namespace

size_t ForEachSyntheticRow(int32_t articles, uint32_t seed,
                           const std::function<void(int32_t id, const std::string& term, int32_t main,
                                                    const std::string& rtf)>& term,
                           const std::function<void(const TFtsRow& row, size_t position, size_t rowCount)>& fts) {
  // No shape is passed, so the articles have the varied shape, long ones included.
  TSyntheticDictionary dictionary(articles, seed);
  TWordIndex words;
  for (int32_t id = 1; id <= articles; ++id) {
    TSyntheticArticle article = dictionary.Article(id);
    term(id, article.Term, article.Main, ArticleRtf(article.Paragraphs));
    words.AddArticle(id, ArticlePlainText(article.Paragraphs));
  }
  std::vector<TFtsRow> rows = words.Rows();
  for (size_t i = 0; i < rows.size(); ++i) fts(rows[i], i, rows.size());
  return words.WordCount();
}

TSyntheticDictionarySummary WriteSyntheticDictionary(TDictionaryWriter& writer, int32_t articles, uint32_t seed,
                                                     const TSyntheticProgress& progress) {
  TSyntheticDictionarySummary summary;
  summary.WordCount = ForEachSyntheticRow(
      articles, seed,
      [&](int32_t id, const std::string& term, int32_t main, const std::string& rtf) {
        writer.AddTerm(id, term, main, rtf);
        // With 1200 articles the commits fall after ids 500, 1000 and 1200, so no article is still
        // pending when the word rows begin.
        if (id % kTermsPerCommit == 0 || id == articles) writer.Commit();
        if (progress) progress("articles", static_cast<size_t>(id), static_cast<size_t>(articles));
      },
      [&](const TFtsRow& row, size_t position, size_t rowCount) {
        writer.AddFtsRow(row);
        if ((position + 1) % kWordRowsPerCommit == 0) writer.Commit();
        if (progress) progress("word rows", position + 1, rowCount);
        // The count is the same at each call; with no word rows it is never set and stays 0.
        summary.FtsRowCount = rowCount;
      });
  // Stores the word rows after the last full batch: of 12000, the final 2000.
  writer.Commit();
  return summary;
}
