#include "dictionary/article_tally.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "dictionary/number_list.h"

namespace {

// Compares two runs of digits by their value, of any length.
int CompareDigitRuns(std::string_view a, std::string_view b) {
  auto significant = [](std::string_view digits) {
    const size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
  };
  a = significant(a);
  b = significant(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

int Sign(int value) { return (value > 0) - (value < 0); }

// The value of a run of digits when it has at most 18 significant ones
// (always within 64 bits); nothing for longer runs.
std::optional<uint64_t> DigitRunValue(std::string_view digits) {
  uint64_t value = 0;
  int significant = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value == 0 && c == '0') continue;
    if (++significant > 18) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

void TArticleTally::Add(std::string_view numberText, int32_t count) {
  auto found = totals_.find(numberText);
  if (found == totals_.end()) {
    totals_.emplace(std::string(numberText), count);
    return;
  }
  const int64_t sum = static_cast<int64_t>(found->second) + count;
  found->second = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

std::vector<TTallyItem> TArticleTally::Items() const {
  std::vector<TTallyItem> items;
  items.reserve(totals_.size());
  for (const auto& [number, total] : totals_) items.push_back({number, total});
  return items;
}

void AddOccurrences(TArticleTally& tally, std::string_view ids, std::string_view occurs) {
  TIntStrSplitter idSplitter(ids);
  TIntStrSplitter occursSplitter(occurs);
  std::string number;
  while (idSplitter.NextNumberText(number)) {
    int32_t count = 0;
    if (!occursSplitter.NextNumber(count)) count = 1;
    tally.Add(number, count);
  }
}

int CompareByCountThenId(const TTallyItem& item1, const TTallyItem& item2) {
  if (item1.Total != item2.Total) return item1.Total > item2.Total ? -1 : 1;
  if (const int byNumber = CompareDigitRuns(item1.Number, item2.Number); byNumber != 0) return byNumber;
  return Sign(item1.Number.compare(item2.Number));
}

std::vector<TTallyItem> RankArticles(const TArticleTally& tally) {
  std::vector<TTallyItem> items = tally.Items();
  // Thousands of articles are sorted per search, mostly with equal totals,
  // so each number's value is worked out once instead of at every
  // comparison; numbers too long for it, and equal values, go to the full
  // comparator, which decides as it always does.
  struct TRankKey {
    int32_t Total;
    bool Fits;
    uint64_t Value;
    uint32_t Index;
  };
  std::vector<TRankKey> keys;
  keys.reserve(items.size());
  for (uint32_t i = 0; i < items.size(); ++i) {
    const std::optional<uint64_t> value = DigitRunValue(items[i].Number);
    keys.push_back({items[i].Total, value.has_value(), value.value_or(0), i});
  }
  std::sort(keys.begin(), keys.end(), [&items](const TRankKey& a, const TRankKey& b) {
    if (a.Total != b.Total) return a.Total > b.Total;
    if (a.Fits && b.Fits && a.Value != b.Value) return a.Value < b.Value;
    return CompareByCountThenId(items[a.Index], items[b.Index]) < 0;
  });
  std::vector<TTallyItem> ranked;
  ranked.reserve(items.size());
  for (const TRankKey& key : keys) ranked.push_back(std::move(items[key.Index]));
  return ranked;
}
