// TABSLexer: one SQL text cut into commands of tokens, before any parsing.
//
// The whole text is tokenized when the lexer is made.  Commands are
// separated by ";" (a ";" makes no token, and empty commands never exist);
// every parameter token is resolved against the parameter list while it is
// cut, so that the parsers find its value in the token.  The parsers then
// walk the tokens of the current command forward, look one token ahead, and
// save and restore the position to try alternative rules; they never look
// at characters again.
//
// What makes a token:
//   - words, and operator symbols: = <> <= >= < > + - * / || and : or ? alone
//     (the two-character ones are read as one token);
//   - 'text' and "text" are string constants (a doubled quote stands for
//     one); [name] and `name` are names, never keywords;
//   - x'...' (or X'...') is a BLOB constant of hexadecimal digit pairs, each
//     pair one byte (x'' holds no byte, which makes it NULL as an empty text is);
//   - numbers: digits, "." and an exponent (1e-5 is one number; 5-3 three
//     tokens; .5 a number; 12abc an error);
//   - :name and ? are parameters; ? are numbered Param1, Param2, ... in
//     order of appearance;
//   - ( ) , and a "." that is not part of a number;
//   - -- starts a comment to the end of the line, /* a comment to */ (or to
//     the end of the text); comments separate tokens like blanks.
// Lines and columns count from 1; a line feed starts a new line, a carriage
// return counts nothing, every other character (a tab too) one column.
//
// Errors (EABSException, the lexer is then unusable):
//   30059 "Missing symbol ')' at line %d, column %d"           the last "("
//   30060 "Unexpected symbol ')' found at line %d, column %d"  the last ")"
//   30061 "Unterminated string at line %d, column %d"          its opening
//   30062 "Invalid numeric symbol '%s' at line %d, column %d"  the character
//   30109 "Invalid hexadecimal digit '%s' in BLOB literal at line %d, column %d"  the character
//   30111 "BLOB literal with an odd number of hexadecimal digits at line %d, column %d"  its x
//   30358 "Value for parameter '%s' not found"
// Parentheses must balance within each command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/sql_token.h"

class TABSSQLParams;
class TABSVariant;

struct TSQLCommand {
  std::vector<TToken> Tokens;
  int32_t TokenCount() const { return static_cast<int32_t>(Tokens.size()); }
  // Index of the current token; 0 after tokenizing.
  int32_t CurrentToken = 0;
};

class TABSLexer {
 public:
  // Tokenizes `sqlText`, resolving parameters against `params` (may be null).
  TABSLexer(std::string_view sqlText, const TABSSQLParams* params);
  ~TABSLexer();
  TABSLexer(const TABSLexer&) = delete;
  TABSLexer& operator=(const TABSLexer&) = delete;

  const std::string& SQLText() const { return sql_text_; }
  const TABSSQLParams* Params() const { return params_; }
  int32_t CommandCount() const { return static_cast<int32_t>(commands_.size()); }
  const std::vector<TSQLCommand>& Commands() const { return commands_; }
  // -1 until the first NextCommand.
  int32_t CurrentCommand() const { return current_command_; }

  // Selects the next command; false once there is none.
  bool NextCommand();
  // The current token; false (and ttNone) at or past the end of the command.
  bool GetCurrentToken(TToken& token) const;
  // Advances by one and reads the token there; false (ttNone) past the end,
  // where the position still advances.
  bool GetNextToken(TToken& token);
  // The token after the current one, without moving.
  bool LookAheadToken(TToken& token) const;
  int32_t GetPosition() const;
  // True when `index` lies inside the command.
  bool SetPosition(int32_t index);
  bool SetPositionAndGetToken(int32_t index, TToken& token);

  void AddCommand();
  void AddToken(const TToken& token);

  // A keyword with that id; kNoKeyword asks for any keyword.
  static bool IsKeyword(const TToken& token, uint16_t keywordId);

 private:
  class TTokenizer;

  const TSQLCommand* Current() const;
  TSQLCommand* Current();
  // The token at `index` of the current command, or ttNone placed after its
  // last token.
  TToken TokenAt(int32_t index) const;

  std::string sql_text_;
  const TABSSQLParams* params_;
  std::vector<TSQLCommand> commands_;
  int32_t current_command_ = -1;
  // The copies of parameter values the tokens point at.
  std::vector<std::unique_ptr<TABSVariant>> param_values_;
};
