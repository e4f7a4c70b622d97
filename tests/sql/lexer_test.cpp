// The lexer: token kinds, positions, quoting, numbers, comments, command
// splitting, parameters and its errors.
#include "engine/sql/lexer.h"

#include <gtest/gtest.h>

#include "engine/sql/sql_params.h"
#include "test_util.h"

namespace {

struct TTok {
  uint8_t kind;
  std::string text;
};

// The tokens of every command, as (kind, text).
std::vector<std::vector<TTok>> Cut(const std::string& sql, const TABSSQLParams* params = nullptr) {
  TABSLexer lexer(sql, params);
  std::vector<std::vector<TTok>> commands;
  while (lexer.NextCommand()) {
    commands.emplace_back();
    TToken token;
    for (bool more = lexer.GetCurrentToken(token); more; more = lexer.GetNextToken(token))
      commands.back().push_back({token.TokenType, token.Text});
  }
  return commands;
}

std::string Show(const std::vector<std::vector<TTok>>& commands) {
  std::string s;
  for (const auto& command : commands) {
    s += "[";
    for (const TTok& t : command) s += std::to_string(t.kind) + ":" + t.text + " ";
    s += "]";
  }
  return s;
}

TEST(Lexer, TokenKinds) {
  struct Case {
    const char* sql;
    std::vector<TTok> tokens;
  } cases[] = {
      {"SELECT TOP 100 token FROM  fts WHERE tokenna = 'l''arbre'",
       {{ttKeyword, "SELECT"},
        {ttKeyword, "TOP"},
        {ttInteger, "100"},
        {ttWord, "token"},
        {ttKeyword, "FROM"},
        {ttWord, "fts"},
        {ttKeyword, "WHERE"},
        {ttWord, "tokenna"},
        {ttWord, "="},
        {ttString, "l'arbre"}}},
      {"\"abc\" [abc] `abc` [select] `select`",
       {{ttString, "abc"}, {ttBracketName, "abc"}, {ttWord, "abc"}, {ttBracketName, "select"}, {ttKeyword, "select"}}},
      {"x=-5", {{ttWord, "x"}, {ttWord, "="}, {ttWord, "-"}, {ttInteger, "5"}}},
      {"1e-5 5-3 12e 2.5E+3", {{ttFloat, "1e-5"}, {ttInteger, "5"}, {ttWord, "-"}, {ttInteger, "3"}, {ttFloat, "12e"},
                               {ttFloat, "2.5E+3"}}},
      {"t.5 a.b .5", {{ttWord, "t"}, {ttFloat, ".5"}, {ttWord, "a"}, {ttDot, "."}, {ttWord, "b"}, {ttFloat, ".5"}}},
      {"a<>b<=c>=d<e>f||g|h", {{ttWord, "a"}, {ttWord, "<>"}, {ttWord, "b"}, {ttWord, "<="}, {ttWord, "c"},
                                {ttWord, ">="}, {ttWord, "d"}, {ttWord, "<"}, {ttWord, "e"}, {ttWord, ">"},
                                {ttWord, "f"}, {ttWord, "||"}, {ttWord, "g"}, {ttWord, "|"}, {ttWord, "h"}}},
      {"f(a,b)*c/d+e", {{ttWord, "f"}, {ttOpenParen, "("}, {ttWord, "a"}, {ttComma, ","}, {ttWord, "b"},
                        {ttCloseParen, ")"}, {ttWord, "*"}, {ttWord, "c"}, {ttWord, "/"}, {ttWord, "d"}, {ttWord, "+"}, {ttWord, "e"}}},
      {"a : b", {{ttWord, "a"}, {ttWord, ":"}, {ttWord, "b"}}},
      // The first word of the keyword table is an ordinary word.
      {"absolute Absolute action", {{ttWord, "absolute"}, {ttWord, "Absolute"}, {ttKeyword, "action"}}},
      // Breton words keep their apostrophe inside a word.
      {"c'hoari", {{ttWord, "c'hoari"}}},
      {"`a\\\\b` `x``y` [a]]b]", {{ttWord, "a\\b"}, {ttWord, "x`y"}, {ttBracketName, "a]b"}}},
      {"'multi\nline'", {{ttString, "multi\nline"}}},
      // BLOB constants hold the bytes of their digit pairs; only a lone x
      // opens one (a word ending in x keeps its apostrophe as above).
      {"x'4142' X'00fF'||x''", {{ttBlob, "AB"}, {ttBlob, std::string("\0\xff", 2)}, {ttWord, "||"}, {ttBlob, ""}}},
      {"(x'41')", {{ttOpenParen, "("}, {ttBlob, "A"}, {ttCloseParen, ")"}}},
      {"ex'41' x 'a'", {{ttWord, "ex'41'"}, {ttWord, "x"}, {ttString, "a"}}},
  };
  for (const Case& c : cases) {
    auto commands = Cut(c.sql);
    ASSERT_EQ(commands.size(), 1u) << c.sql;
    ASSERT_EQ(commands[0].size(), c.tokens.size()) << c.sql << " gave " << Show(commands);
    for (size_t i = 0; i < c.tokens.size(); ++i) {
      EXPECT_EQ(commands[0][i].kind, c.tokens[i].kind) << c.sql << " token " << i;
      EXPECT_EQ(commands[0][i].text, c.tokens[i].text) << c.sql << " token " << i;
    }
  }
}

TEST(Lexer, KeywordIdsAndTheKeywordTest) {
  TABSLexer lexer("select Count `WHERE` where", nullptr);
  ASSERT_TRUE(lexer.NextCommand());
  TToken t;
  lexer.GetCurrentToken(t);
  EXPECT_EQ(t.KeywordId, kwSELECT);
  EXPECT_TRUE(TABSLexer::IsKeyword(t, kwSELECT));
  EXPECT_TRUE(TABSLexer::IsKeyword(t, kNoKeyword));
  EXPECT_FALSE(TABSLexer::IsKeyword(t, kwFROM));
  lexer.GetNextToken(t);
  EXPECT_EQ(t.KeywordId, kwCOUNT);
  lexer.GetNextToken(t);  // a back-quoted keyword answers only "any keyword"
  EXPECT_EQ(t.TokenType, ttKeyword);
  EXPECT_EQ(t.KeywordId, kNoKeyword);
  EXPECT_FALSE(TABSLexer::IsKeyword(t, kwWHERE));
  EXPECT_TRUE(TABSLexer::IsKeyword(t, kNoKeyword));
  lexer.GetNextToken(t);
  EXPECT_TRUE(TABSLexer::IsKeyword(t, kwWHERE));

  EXPECT_EQ(FindKeyword("rndup"), kwRNDUP);
  EXPECT_EQ(kwRNDUP, 291);
  EXPECT_EQ(FindKeyword("ABSOLUTE"), 0);
  EXPECT_EQ(FindKeyword("END-EXEC"), kwEND_EXEC);
  EXPECT_EQ(FindKeyword("nothing"), -1);
  EXPECT_STREQ(KeywordText(kwTOSTRING), "TOSTRING");
}

TEST(Lexer, PositionsAcrossLines) {
  TABSLexer lexer("SELECT a,\r\n  \tb -- note\n  FROM /* x\n y */ t", nullptr);
  ASSERT_TRUE(lexer.NextCommand());
  struct Pos {
    const char* text;
    int32_t line, column;
  } expected[] = {{"SELECT", 1, 1}, {"a", 1, 8}, {",", 1, 9}, {"b", 2, 4}, {"FROM", 3, 3}, {"t", 4, 7}};
  TToken t;
  bool more = lexer.GetCurrentToken(t);
  for (const Pos& p : expected) {
    ASSERT_TRUE(more) << p.text;
    EXPECT_EQ(t.Text, p.text);
    EXPECT_EQ(t.Line, p.line) << p.text;
    EXPECT_EQ(t.Column, p.column) << p.text;
    more = lexer.GetNextToken(t);
  }
  EXPECT_FALSE(more);
  EXPECT_EQ(t.TokenType, ttNone);
  EXPECT_TRUE(t.Text.empty());
}

TEST(Lexer, CommentsSeparateTokens) {
  EXPECT_EQ(Show(Cut("a--x\nb")), "[1:a 1:b ]");
  EXPECT_EQ(Show(Cut("a/*x*/b /* unterminated")), "[1:a 1:b ]");
  EXPECT_EQ(Show(Cut("'--not a comment' \"/*\"")), "[2:--not a comment 2:/* ]");
  EXPECT_EQ(Show(Cut("5--3")), "[4:5 ]");
}

TEST(Lexer, CommandsSplitAtSemicolons) {
  EXPECT_TRUE(Cut("").empty());
  EXPECT_TRUE(Cut("  ;; -- only a comment\n /* and another */ ;").empty());
  EXPECT_EQ(Cut("select * from t;;select 1").size(), 2u);
  auto commands = Cut("a = 'x;y'; b");
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].back().text, "x;y");
  EXPECT_EQ(commands[1][0].text, "b");
  // Parentheses balance within each command.
  EXPECT_ABS_ERROR(TABSLexer("f(a; b)", nullptr), 30059);
  // A ")" and a "(" in the wrong order balance by count.
  EXPECT_EQ(Cut("a) (b").size(), 1u);
}

TEST(Lexer, NavigationAndBacktracking) {
  TABSLexer lexer("a b c; d", nullptr);
  EXPECT_EQ(lexer.CurrentCommand(), -1);
  ASSERT_TRUE(lexer.NextCommand());
  TToken t;
  ASSERT_TRUE(lexer.LookAheadToken(t));
  EXPECT_EQ(t.Text, "b");
  EXPECT_EQ(lexer.GetPosition(), 0);
  int32_t saved = lexer.GetPosition();
  lexer.GetNextToken(t);
  lexer.GetNextToken(t);
  EXPECT_EQ(t.Text, "c");
  EXPECT_FALSE(lexer.GetNextToken(t));
  EXPECT_EQ(lexer.GetPosition(), 3) << "the index advances past the end";
  EXPECT_FALSE(lexer.LookAheadToken(t));
  ASSERT_TRUE(lexer.SetPositionAndGetToken(saved, t));
  EXPECT_EQ(t.Text, "a");
  EXPECT_FALSE(lexer.SetPosition(3));
  ASSERT_TRUE(lexer.NextCommand());
  lexer.GetCurrentToken(t);
  EXPECT_EQ(t.Text, "d");
  EXPECT_FALSE(lexer.NextCommand());
}

TEST(Lexer, ParametersByNameAndPosition) {
  TABSSQLParams params;
  TABSSQLParam& first = params.Add();
  first.Name = "Id";
  first.SetAsInteger(123);
  TABSSQLParam& second = params.Add();
  second.Name = "word";
  second.SetAsString("tra");
  TABSLexer lexer("id_term = :ID or w = :'word' or ? + ? = :[Word]", &params);
  ASSERT_TRUE(lexer.NextCommand());
  std::vector<TToken> found;
  TToken t;
  for (bool more = lexer.GetCurrentToken(t); more; more = lexer.GetNextToken(t))
    if (t.TokenType == ttParameter) found.push_back(t);
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0].Text, "ID");
  EXPECT_EQ(found[0].ParamValue->GetAsInteger(), 123);
  EXPECT_EQ(found[1].Text, "word");
  EXPECT_EQ(found[1].ParamValue->GetAsString(), "tra");
  EXPECT_EQ(found[2].Text, "Param1");
  EXPECT_EQ(found[2].ParamValue->GetAsInteger(), 123);
  EXPECT_EQ(found[3].Text, "Param2");
  EXPECT_EQ(found[3].ParamValue->GetAsString(), "tra");
  EXPECT_EQ(found[4].ParamValue->GetAsString(), "tra");
  // The token holds the lexer's own copy.
  first.SetAsInteger(5);
  EXPECT_EQ(found[0].ParamValue->GetAsInteger(), 123);

  EXPECT_EQ(params.FindParam("WORD"), &second);
  EXPECT_EQ(params.FindParam("none"), nullptr);
  EXPECT_EQ(params.Items(2), nullptr);
}

TEST(Lexer, ErrorsCarryTheirCodeAndPosition) {
  TABSSQLParams params;
  params.Add().Name = "known";
  struct Case {
    const char* sql;
    int32_t code;
    const char* message;
  } cases[] = {
      {"12abc", 30062, "Invalid numeric symbol 'a' at line 1, column 3"},
      {"a = 1.5x", 30062, "Invalid numeric symbol 'x' at line 1, column 8"},
      {"'abc", 30061, "Unterminated string at line 1, column 1"},
      {"x = 1 AND\n  y = [name", 30061, "Unterminated string at line 2, column 7"},
      {"(a", 30059, "Missing symbol ')' at line 1, column 1"},
      {"f((a)\n", 30059, "Missing symbol ')' at line 1, column 3"},
      {"a)\n)", 30060, "Unexpected symbol ')' found at line 2, column 1"},
      {"a = :unknown", 30358, "Value for parameter 'unknown' not found"},
      {"? ?", 30358, "Value for parameter 'Param2' not found"},
      {"b = x'4g'", 30109, "Invalid hexadecimal digit 'g' in BLOB literal at line 1, column 8"},
      {"b = x'41 42'", 30109, "Invalid hexadecimal digit ' ' in BLOB literal at line 1, column 9"},
      {"a = 1 OR\n b = X'414'", 30111, "BLOB literal with an odd number of hexadecimal digits at line 2, column 6"},
      {"b = x'41", 30061, "Unterminated string at line 1, column 5"},
  };
  for (const Case& c : cases) {
    std::string message = ABS_ERROR_MESSAGE(TABSLexer(c.sql, &params));
    EXPECT_NE(message.find(c.message), std::string::npos) << c.sql << ": " << message;
    EXPECT_ABS_ERROR(TABSLexer(c.sql, &params), c.code);
  }
  // Without a parameter list every parameter is missing.
  EXPECT_ABS_ERROR(TABSLexer("?", nullptr), 30358);
}

}  // namespace
