// The splitter cuts input into the statements the engine gets, knowing the
// lexer's quotes and comments, and keeps where each began.
#include "tools/abssql/statement_splitter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Feeds TStatementSplitter one line at a time and compares each statement taken out by its text
// and by the line and column where it began, both counted from 1. A table of cases covers quotes,
// comments and blanks, while the last test steps through the open and closed states by hand. The
// closing semicolon is not part of the text, and a piece with only blanks or comments yields no
// statement.
struct TCase {
  const char* Name;
  const char* Input;
  std::vector<TStatement> Expected;  // the last one may be the unterminated rest
};

std::vector<TStatement> Split(const std::string& input) {
  TStatementSplitter splitter;
  std::istringstream lines(input);
  std::string line;
  std::vector<TStatement> statements;
  while (std::getline(lines, line)) {
    // getline has removed the line break, so the splitter must put it back into statements that
    // span lines. One line can complete several statements, hence the inner loop.
    splitter.AddLine(line);
    while (splitter.HasStatement()) statements.push_back(splitter.TakeStatement());
  }
  // Finish gives the text left without a semicolon, or nothing when no statement is pending.
  if (auto rest = splitter.Finish()) statements.push_back(*rest);
  return statements;
}

class StatementSplitterTest : public ::testing::TestWithParam<TCase> {};

TEST_P(StatementSplitterTest, CutsWhereTheLexerWould) {
  const TCase& c = GetParam();
  std::vector<TStatement> got = Split(c.Input);
  // A fatal check, because the loop below indexes both lists by the same number.
  ASSERT_EQ(got.size(), c.Expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Text, c.Expected[i].Text) << "statement " << i;
    EXPECT_EQ(got[i].Line, c.Expected[i].Line) << "statement " << i;
    EXPECT_EQ(got[i].Column, c.Expected[i].Column) << "statement " << i;
  }
}

// In the last case é is two bytes but one column: SELECT 'é'; fills 1 to 11, a blank is 12, and
// the next statement starts at 13. Counting bytes would give 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatementSplitterTest,
    ::testing::Values(
        TCase{"TwoOnOneLine", "SELECT 1; SELECT 2;", {{"SELECT 1", 1, 1}, {"SELECT 2", 1, 11}}},
        TCase{"OverLines", "SELECT a,\n  b\nFROM t;", {{"SELECT a,\n  b\nFROM t", 1, 1}}},
        TCase{"SemicolonInQuotes", "INSERT INTO t VALUES ('a;b', \"c;d\");", {{"INSERT INTO t VALUES ('a;b', \"c;d\")", 1, 1}}},
        TCase{"DoubledQuote", "SELECT 'it''s;' FROM t;", {{"SELECT 'it''s;' FROM t", 1, 1}}},
        TCase{"BracketAndBackQuote", "SELECT [a;b], `c\\`;` FROM t;", {{"SELECT [a;b], `c\\`;` FROM t", 1, 1}}},
        TCase{"LineCommentHidesSemicolon", "SELECT 1 -- not here;\n+ 2;", {{"SELECT 1 -- not here;\n+ 2", 1, 1}}},
        TCase{"BlockCommentOverLines", "SELECT /* ;\n ; */ 3;", {{"SELECT /* ;\n ; */ 3", 1, 1}}},
        TCase{"QuoteOverLines", "INSERT INTO t VALUES ('a\n;b');\nSELECT 1;",
              {{"INSERT INTO t VALUES ('a\n;b')", 1, 1}, {"SELECT 1", 3, 1}}},
        TCase{"CommentsAndBlanksAlone", "-- nothing\n  ;\n/* x */;", {}},
        TCase{"StartsAfterBlanks", "\n\n   SELECT 1;", {{"SELECT 1", 3, 4}}},
        TCase{"RestWithoutSemicolon", "SELECT 1;\nSELECT 2\n", {{"SELECT 1", 1, 1}, {"SELECT 2", 2, 1}}},
        TCase{"ColumnsCountCharacters", "SELECT 'é'; SELECT 2;", {{"SELECT 'é'", 1, 1}, {"SELECT 2", 1, 13}}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(StatementSplitter, TellsWhenAStatementIsOpen) {
  TStatementSplitter splitter;
  EXPECT_FALSE(splitter.InStatement());
  splitter.AddLine("SELECT *");
  EXPECT_TRUE(splitter.InStatement());
  splitter.AddLine("FROM t WHERE a = 'x");
  splitter.AddLine("y';");
  // The statement is complete but not yet taken: InStatement tells only of text still waiting for
  // its end.
  EXPECT_FALSE(splitter.InStatement());
  ASSERT_TRUE(splitter.HasStatement());
  EXPECT_EQ(splitter.TakeStatement().Text, "SELECT *\nFROM t WHERE a = 'x\ny'");
  splitter.AddLine("/* open");
  // An unclosed comment counts as open even with no statement text, since the next line would
  // still belong to it. Discard must forget that state too, or the SELECT below would be
  // swallowed.
  EXPECT_TRUE(splitter.InStatement());
  splitter.Discard();
  EXPECT_FALSE(splitter.InStatement());
  splitter.AddLine("SELECT 1;");
  ASSERT_TRUE(splitter.HasStatement());
  EXPECT_EQ(splitter.TakeStatement().Text, "SELECT 1");
}

}  // namespace
