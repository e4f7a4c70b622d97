// TABSSQLCommand: one statement of an SQL text, the base of every
// statement kind.
//
// A command is made by the processor (sql_processor.h) for the lexer's
// current command, parses itself from the lexer's tokens (Parse) and runs
// when the processor asks (Execute).  Each statement kind lives in its own
// file and class; this base gives them the token walk and the pieces of
// syntax several statements share (aliases, table names, field lists),
// with the messages the engine reports for them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/lexer.h"
#include "engine/sql/sql_connection.h"

class TABSSQLCursor;
class TABSSQLProcessor;

class TABSSQLCommand {
 public:
  TABSSQLCommand(TABSSQLProcessor& query, TABSLexer& lexer);
  virtual ~TABSSQLCommand();
  TABSSQLCommand(const TABSSQLCommand&) = delete;
  TABSSQLCommand& operator=(const TABSSQLCommand&) = delete;

  // Reads the statement from the lexer's current command, starting at its
  // current token.
  virtual void Parse() = 0;
  // Runs the statement.  `readOnly` receives whether the result cursor is
  // read-only (when `computeReadOnly`); the two context values are passed
  // on to query execution.
  virtual void Execute(bool computeReadOnly, int32_t context1, int32_t context2, bool& readOnly,
                       bool requestLive) = 0;
  // The cursor over the statement's result, or none.
  virtual TABSSQLCursor* GetResultCursor() { return nullptr; }

  TABSSQLProcessor& Query() const { return query_; }
  TABSLexer& Lexer() const { return lexer_; }
  // The rows this command affected.
  int32_t RowsAffected = 0;
  // The MEMORY flag of the statement's target table.
  bool TargetInMemory = false;

 protected:
  // --- the token walk (Token holds the current token) ---
  bool GetCurrentToken();
  bool GetNextToken();
  bool AtEnd() const { return Token.TokenType == ttNone; }
  bool IsKeyword(uint16_t keywordId) const { return TABSLexer::IsKeyword(Token, keywordId); }
  bool IsKind(uint8_t kind) const { return Token.TokenType == kind; }
  int32_t Position() const { return lexer_.GetPosition(); }
  void Restore(int32_t position);
  // Reads the next token; none: "Unexpected end of SQL command found at
  // line %d, column %d" (30161) at the token before; a kind not in `kinds`:
  // `message` (arguments: the token's text, line and column) with `code`.
  void NextTokenExpecting(std::initializer_list<uint8_t> kinds, int32_t code, std::string_view message);
  // The current token must be of one of `kinds` (as above, without reading).
  void ExpectKinds(std::initializer_list<uint8_t> kinds, int32_t code, std::string_view message) const;
  // Raises `message` with the current token's text, line and column.
  [[noreturn]] void RaiseAtToken(int32_t code, std::string_view message) const;
  // "Token '%s' expected, but '%s' found at line %d, column %d".
  [[noreturn]] void RaiseTokenExpected(int32_t code, std::string_view expected) const;
  // "Unexpected end of SQL command found at line %d, column %d" at the
  // last token read.
  [[noreturn]] void RaiseUnexpectedEnd(int32_t code) const;
  // Raises 30161 when the command ends at the current token.
  void RequireToken() const;
  // The current token must be the keyword (else "Token '%s' expected ..."
  // with `name`); then reads on.
  void ExpectKeyword(uint16_t keywordId, const char* name, int32_t code);

  // --- shared syntax ---
  // A name token: a word, string, bracketed name, or a parameter (its
  // value's text); keywords too when `keywords`.
  bool IsNameToken(bool keywords) const;
  std::string NameText() const;
  // An alias after an item or table: AS followed by a word, string,
  // bracketed name or parameter (else 30177 "Field pseudonym expected, but
  // '%s' found at line %d, column %d"), or directly a word, bracketed name
  // or parameter.  Empty when none; the token after it is current.
  std::string ParseAlias(bool stringsDirectly = false);
  // [MEMORY] [database .] table [alias] [PASSWORD 'text'] from the current
  // token (30230 "Table name expected, ..." when it is no name).
  TABSSQLTableRef ParseTableName(std::string* alias = nullptr, bool allowAlias = true);
  // name {, name}: words, strings or bracketed names; the token after the
  // list is current.
  std::vector<std::string> ParseFieldList(int32_t code);

  TToken Token;

 private:
  TABSSQLProcessor& query_;
  TABSLexer& lexer_;
  // Where the last token read was (for end-of-command messages).
  int32_t last_line_ = 1;
  int32_t last_column_ = 1;
};
