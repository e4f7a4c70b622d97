// Where the words of an article's text end: the words the word table
// indexes must be the words the article view takes under the mouse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictionary/article_words.h"

namespace {

TEST(ArticleWordsTest, WordsEndWhereTheArticleViewEndsThem) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"l'\xE9" "cran", {"l", "\xE9" "cran"}},               // l'écran: the apostrophe ends a word
      {"C'hoari c'hoari-ma\xF1", {"C'hoari", "c'hoari-ma\xF1"}},  // except inside c'h
      {"\xAB mot \xBB", {"mot"}},                             // guillemets alone are no words
      {"\xAB" "mot\xBB, (sens) [n. f.]", {"mot", "sens", "n", "f"}},
      {"Ex. : 1. -- 12 ", {"Ex", "1", "12"}},
      {"a\tb\r\nc!d;e", {"a", "b", "c", "d", "e"}},
      {"-double-cliquer- \x97 x+y", {"double-cliquer", "x+y"}},  // edge punctuation only at the ends
      {"c\x9Cur n\x9C" "ud", {"c\x9Cur", "n\x9C" "ud"}},          // œ is a letter
      {"c'h c' 'h", {"c'h", "c", "h"}},                      // c'h needs both neighbours
      {"'", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ArticleWords(c.text), c.words) << c.text;
}

// The spans give the words' places in the text, past the dropped punctuation.
TEST(ArticleWordsTest, SpansPointAtTheWordsInTheText) {
  const std::vector<TArticleWordSpan> spans = ArticleWordSpans("\xAB l'\xE9" "cran\xBB.");
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].Offset, 2u);
  EXPECT_EQ(spans[0].Length, 1u);
  EXPECT_EQ(spans[1].Offset, 4u);
  EXPECT_EQ(spans[1].Length, 5u);
}

}  // namespace
