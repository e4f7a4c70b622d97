// The word index of articles: how a word's occurrence lists are cut into
// rows of at most 250 characters, and the order of the rows.
#include <gtest/gtest.h>

#include "tools/word_index.h"

namespace {

// n occurrences of articles first, first + 1, ... with the same count.
std::vector<TOccurrence> Consecutive(int32_t first, int n, int32_t count) {
  std::vector<TOccurrence> v;
  for (int i = 0; i < n; ++i) v.push_back({first + i, count});
  return v;
}

TEST(FtsRowsTest, ListsAreCutBeforeEitherPassesTheLimit) {
  // 50 ids of 4 digits fill 50 * 5 - 1 = 249 characters.
  struct Case {
    const char* what;
    std::vector<TOccurrence> occurrences;
    std::vector<size_t> idLengths;  // of each row
  };
  std::vector<TOccurrence> exact = Consecutive(1000, 49, 1);
  exact.push_back({12345, 1});  // 244 + 6 = 250: still one row
  std::vector<TOccurrence> over = Consecutive(1000, 50, 1);
  over.push_back({1, 1});  // 249 + 2 = 251: the 51st starts a row
  std::vector<TOccurrence> counts = Consecutive(1, 9, 100000);  // ids short, counts long: 9 * 7 - 1 = 62
  const Case cases[] = {
      {"one id", {{7, 3}}, {1}},
      {"49 ids", Consecutive(1000, 49, 1), {244}},
      {"50 ids", Consecutive(1000, 50, 1), {249}},
      {"250 characters", exact, {250}},
      {"251 characters", over, {249, 1}},
      {"a hundred ids", Consecutive(1000, 100, 1), {249, 249}},
  };
  for (const Case& c : cases) {
    std::vector<TFtsRow> rows = FtsRowsOfWord("Octet", c.occurrences);
    ASSERT_EQ(rows.size(), c.idLengths.size()) << c.what;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].IdArticles.size(), c.idLengths[i]) << c.what << ", row " << i;
      EXPECT_EQ(rows[i].Token, "Octet");
      EXPECT_EQ(rows[i].TokenNA, "octet");
    }
  }
  // The count list decides when it is the longer one.
  std::vector<TFtsRow> rows = FtsRowsOfWord("x", counts, 20);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].IdArticles, "1,2,3");
  EXPECT_EQ(rows[0].Occurs, "100000,100000,100000");
  EXPECT_EQ(rows[2].IdArticles, "7,8,9");
  EXPECT_TRUE(FtsRowsOfWord("x", {}).empty());
}

TEST(WordIndexTest, RowsCountEveryArticleOnceInOrderOfFoldedWords) {
  TWordIndex index;
  index.AddArticle(12, "\xC9t\xE9 \xE9t\xE9, \xE9t\xE9.");  // Été été, été.
  index.AddArticle(3, "\xE9t\xE9 z\xE9ro");
  std::vector<TFtsRow> rows = index.Rows();
  ASSERT_EQ(rows.size(), 3u);
  // Both forms fold to "ete" and come first, capital first; the articles
  // come in ascending order whatever order they were added in.
  EXPECT_EQ(rows[0].Token, "\xC9t\xE9");
  EXPECT_EQ(rows[0].TokenNA, "ete");
  EXPECT_EQ(rows[0].IdArticles, "12");
  EXPECT_EQ(rows[0].Occurs, "1");
  EXPECT_EQ(rows[1].Token, "\xE9t\xE9");
  EXPECT_EQ(rows[1].IdArticles, "3,12");
  EXPECT_EQ(rows[1].Occurs, "1,2");
  EXPECT_EQ(rows[2].TokenNA, "zero");
  EXPECT_EQ(index.WordCount(), 3u);
}

}  // namespace
