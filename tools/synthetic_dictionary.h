// Writing a whole synthetic dictionary: its articles (synthetic_articles.h)
// into table `term` and their word index (word_index.h) into table `fts`,
// through a dictionary writer.  absgen writes its files with it, and the
// benchmarks write the same dictionary for our engine and for SQLite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/word_index.h"

class TDictionaryWriter;

struct TSyntheticDictionarySummary {
  size_t WordCount = 0;
  size_t FtsRowCount = 0;
};

// Called after each row written with what is being written ("articles" or
// "word rows"), how many rows of it are done and how many there are.
using TSyntheticProgress = std::function<void(const char* what, size_t done, size_t total)>;

// Articles 1 to `articles` of the synthetic dictionary of `seed`, in id
// order, then every word row ordered by folded word; the writer commits
// every few hundred articles and every few thousand word rows, so that the
// changed pages of its session stay bounded, and once more at the end.
TSyntheticDictionarySummary WriteSyntheticDictionary(TDictionaryWriter& writer, int32_t articles, uint32_t seed,
                                                     const TSyntheticProgress& progress = {});

// The same rows without a writer, for filling another store with the same
// dictionary: `term(id, term, main, rtf)` for each article in id order, then
// `fts(row, position, rowCount)` for each word row.  Answers the number of
// distinct words.
size_t ForEachSyntheticRow(int32_t articles, uint32_t seed,
                           const std::function<void(int32_t id, const std::string& term, int32_t main,
                                                    const std::string& rtf)>& term,
                           const std::function<void(const TFtsRow& row, size_t position, size_t rowCount)>& fts);
