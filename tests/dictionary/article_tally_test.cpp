#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/article_tally.h"

namespace {

using Totals = std::vector<std::pair<std::string, int32_t>>;

Totals TotalsOf(const std::vector<TTallyItem>& items) {
  Totals totals;
  for (const TTallyItem& item : items) totals.emplace_back(item.Number, item.Total);
  return totals;
}

struct Row {
  std::string ids, occurs;
};

TEST(ArticleTally, AddOccurrencesMergesRows) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    Totals totals;  // in the order of the number texts
  } cases[] = {
      {"an id listed twice, occurs run out", {{"12,7;12", "3,1"}}, {{"12", 4}, {"7", 1}}},
      {"two words in one article add up", {{"5,9", "2,1"}, {"9", "4"}}, {{"5", 2}, {"9", 5}}},
      {"no occurs at all count 1 each", {{"1 2 3", ""}}, {{"1", 1}, {"2", 1}, {"3", 1}}},
      {"an occurs count too large counts 1", {{"4,6", "99999999999,2"}}, {{"4", 1}, {"6", 2}}},
      {"a zero count is kept", {{"8", "0"}}, {{"8", 0}}},
      {"extra occurs are ignored", {{"3", "2,5,7"}}, {{"3", 2}}},
      {"no ids add nothing", {{"", "4"}, {";;", "1"}}, {}},
      {"number texts stay as written", {{"007,7", "1,1"}}, {{"007", 1}, {"7", 1}}},
      {"a long number is one article", {{"99999999999", "3"}}, {{"99999999999", 3}}},
  };
  for (const Case& c : cases) {
    TArticleTally tally;
    for (const Row& row : c.rows) AddOccurrences(tally, row.ids, row.occurs);
    EXPECT_EQ(TotalsOf(tally.Items()), c.totals) << c.name;
  }
}

TEST(ArticleTally, TotalsStopAtTheLargest32BitValue) {
  TArticleTally tally;
  AddOccurrences(tally, "1,1,2", "2147483647,5,2147483647");
  EXPECT_EQ(TotalsOf(tally.Items()), (Totals{{"1", 2147483647}, {"2", 2147483647}}));
}

TEST(ArticleTally, RankingOrder) {
  struct Case {
    const char* name;
    Totals totals;
    std::vector<std::string> order;
  } cases[] = {
      {"largest total first, ties by smaller number",
       {{"30", 5}, {"4", 5}, {"100", 9}},
       {"100", "4", "30"}},
      {"numbers compare as numbers, not as texts",
       {{"9", 1}, {"10", 1}, {"100", 1}, {"2", 1}},
       {"2", "9", "10", "100"}},
      {"a number too long for 32 bits ranks after shorter ones",
       {{"99999999999", 2}, {"2147483647", 2}, {"5", 2}},
       {"5", "2147483647", "99999999999"}},
      {"equal values order by their texts", {{"12", 3}, {"012", 3}, {"0", 3}}, {"0", "012", "12"}},
      {"totals near the 32-bit limit", {{"1", 2147483647}, {"2", -5}, {"3", 0}}, {"1", "3", "2"}},
      {"one item", {{"7", 1}}, {"7"}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    TArticleTally tally;
    for (const auto& [number, total] : c.totals) tally.Add(number, total);
    std::vector<std::string> order;
    for (const TTallyItem& item : RankArticles(tally)) order.push_back(item.Number);
    EXPECT_EQ(order, c.order) << c.name;
  }
}

TEST(ArticleTally, ComparatorIsAnOrder) {
  const TTallyItem items[] = {{"4", 5}, {"30", 5}, {"100", 9}, {"04", 5}, {"4", 2147483647}, {"4", -2147483647 - 1}};
  for (const TTallyItem& a : items) {
    EXPECT_EQ(CompareByCountThenId(a, a), 0);
    for (const TTallyItem& b : items) {
      const int ab = CompareByCountThenId(a, b), ba = CompareByCountThenId(b, a);
      EXPECT_EQ(ab < 0, ba > 0) << a.Number << "/" << a.Total << " vs " << b.Number << "/" << b.Total;
    }
  }
}

// Ranking a large tally takes the comparator's order, whatever the
// numbers: many equal totals, leading zeros, numbers too long for any
// integer, the same value written twice.
TEST(ArticleTally, RankingAgreesWithTheComparatorOnLargeTallies) {
  std::mt19937 random(23);
  for (int round = 0; round < 20; ++round) {
    TArticleTally tally;
    for (int i = 0; i < 500; ++i) {
      std::string number = std::to_string(random() % 2000);
      if (random() % 10 == 0) number = "0" + number;
      if (random() % 25 == 0) number += std::string(15 + random() % 10, static_cast<char>('0' + random() % 10));
      tally.Add(number, static_cast<int32_t>(random() % 4));
    }
    std::vector<TTallyItem> expected = tally.Items();
    std::sort(expected.begin(), expected.end(),
              [](const TTallyItem& a, const TTallyItem& b) { return CompareByCountThenId(a, b) < 0; });
    EXPECT_EQ(TotalsOf(RankArticles(tally)), TotalsOf(expected)) << "round " << round;
  }
}

}  // namespace
