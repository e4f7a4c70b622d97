// The word index of the dictionary's articles: the rows of table `fts`.
//
// The words are taken from an article's text as the article view shows it,
// with the word ends of dictionary/article_words.h.
//
// Every distinct word (case kept) gives one row: the word, its folded form
// (FoldedWord), the ids of the articles it occurs in, ascending and
// separated by commas, and how often it occurs in each, in the same order.
// Neither list exceeds 250 characters: a word found in more articles than
// fit is written as several rows with the same word, which the search adds
// up.  All texts are Windows-1252.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The longest `id_articles` or `occurs` value of one row.
inline constexpr size_t kMaxOccurrenceListLength = 250;

struct TOccurrence {
  int32_t Article = 0;
  int32_t Count = 0;
};

struct TFtsRow {
  std::string Token;
  std::string TokenNA;
  std::string IdArticles;
  std::string Occurs;
};

// The rows of one word: its occurrences (ascending by article) as number
// lists, cut into as many rows as the length limit asks.
std::vector<TFtsRow> FtsRowsOfWord(const std::string& token, const std::vector<TOccurrence>& occurrences,
                                   size_t maxListLength = kMaxOccurrenceListLength);

// Occurrences of every word over a set of articles.
class TWordIndex {
 public:
  // Counts the words of one article's text.  An article is added once.
  void AddArticle(int32_t article, std::string_view text);
  // Every row, ordered by folded word, then word.
  std::vector<TFtsRow> Rows() const;
  // Distinct words (case kept), and words counted with their repetitions.
  size_t WordCount() const { return words_.size(); }
  size_t OccurrenceCount() const { return occurrences_; }

 private:
  std::map<std::string, std::vector<TOccurrence>> words_;
  size_t occurrences_ = 0;
};
