#include "tools/word_index.h"

#include <algorithm>
#include <unordered_map>

#include "dictionary/accent_fold.h"
#include "dictionary/article_words.h"

std::vector<TFtsRow> FtsRowsOfWord(const std::string& token, const std::vector<TOccurrence>& occurrences,
                                   size_t maxListLength) {
  std::vector<TFtsRow> rows;
  const std::string folded = FoldedWord(token);
  std::string ids, counts;
  auto flush = [&] {
    rows.push_back({token, folded, ids, counts});
    ids.clear();
    counts.clear();
  };
  for (const TOccurrence& o : occurrences) {
    std::string id = std::to_string(o.Article), count = std::to_string(o.Count);
    // A row takes the next pair only when both lists stay within the limit;
    // the first pair of a row always fits (an id has at most 10 digits).
    if (!ids.empty() && (ids.size() + 1 + id.size() > maxListLength || counts.size() + 1 + count.size() > maxListLength))
      flush();
    if (!ids.empty()) {
      ids += ',';
      counts += ',';
    }
    ids += id;
    counts += count;
  }
  if (!ids.empty()) flush();
  return rows;
}

void TWordIndex::AddArticle(int32_t article, std::string_view text) {
  std::unordered_map<std::string, int32_t> counts;
  std::vector<std::string> order;
  for (std::string& word : ArticleWords(text)) {
    ++occurrences_;
    int32_t& n = counts[word];
    if (n++ == 0) order.push_back(std::move(word));
  }
  for (const std::string& word : order) words_[word].push_back({article, counts[word]});
}

std::vector<TFtsRow> TWordIndex::Rows() const {
  struct TEntry {
    std::string folded;
    const std::string* token;
    const std::vector<TOccurrence>* occurrences;
  };
  std::vector<TEntry> entries;
  entries.reserve(words_.size());
  for (const auto& [token, occurrences] : words_) entries.push_back({FoldedWord(token), &token, &occurrences});
  std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
    return a.folded != b.folded ? a.folded < b.folded : *a.token < *b.token;
  });
  std::vector<TFtsRow> rows;
  for (const TEntry& e : entries) {
    std::vector<TOccurrence> sorted = *e.occurrences;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TOccurrence& a, const TOccurrence& b) { return a.Article < b.Article; });
    for (TFtsRow& row : FtsRowsOfWord(*e.token, sorted)) rows.push_back(std::move(row));
  }
  return rows;
}
