/*
 * Gives statement parsers their walk over the lexer's tokens and the syntax they share: names,
 * aliases, table references and field lists. The methods work on one copied token, Token, which
 * must be loaded before a rule tests it. A rule that succeeds leaves the token after its construct
 * current, so rules can be called one after another. Errors carry a source position: the current
 * token's, or the last real token's once the command has run out.
 */
#include "engine/sql/sql_command.h"

#include <algorithm>
#include <cctype>

#include "engine/core/variant.h"
#include "engine/foundation/errors.h"
#include "engine/sql/sql_processor.h"

namespace {

// The lexer delivers these as ttWord, like ordinary words, so a name check has to exclude them by
// their text.
constexpr std::string_view kOperatorSymbols[] = {"=", "<>", "<=", ">=", "<", ">", "+", "-", "*", "/", "||", ":", "?"};

bool IsOperatorSymbol(const std::string& text) {
  return std::find(std::begin(kOperatorSymbols), std::end(kOperatorSymbols), text) != std::end(kOperatorSymbols);
}

// A parameter used as a table name may carry its database in double
// quotes: "file".table.
void SplitQuotedDatabase(const std::string& text, TABSSQLTableRef& table) {
  // Text without an opening quote is one table name, dots included; "my.db".orders gives database
  // my.db and table orders.
  if (text.size() < 2 || text.front() != '"') {
    table.TableName = text;
    return;
  }
  size_t close = text.find('"', 1);
  if (close == std::string::npos) {
    table.TableName = text;
    return;
  }
  table.DatabaseName = text.substr(1, close - 1);
  std::string rest = text.substr(close + 1);
  if (!rest.empty() && rest.front() == '.') rest.erase(0, 1);
  table.TableName = rest;
}

}  // namespace

TABSSQLCommand::TABSSQLCommand(TABSSQLProcessor& query, TABSLexer& lexer) : query_(query), lexer_(lexer) {}

TABSSQLCommand::~TABSSQLCommand() = default;

bool TABSSQLCommand::GetCurrentToken() {
  bool present = lexer_.GetCurrentToken(Token);
  // The position is kept only for a real token, so that past the end of the command it still names
  // the last token read.
  if (present) {
    last_line_ = Token.Line;
    last_column_ = Token.Column;
  }
  return present;
}

bool TABSSQLCommand::GetNextToken() {
  bool present = lexer_.GetNextToken(Token);
  if (present) {
    last_line_ = Token.Line;
    last_column_ = Token.Column;
  }
  return present;
}

void TABSSQLCommand::Restore(int32_t position) {
  // Token is a copy, so moving the lexer alone would leave the old token under test.
  lexer_.SetPosition(position);
  GetCurrentToken();
}

void TABSSQLCommand::RaiseAtToken(int32_t code, std::string_view message) const {
  RaiseABSError(code, message, Token.Text, Token.Line, Token.Column);
}

void TABSSQLCommand::RaiseTokenExpected(int32_t code, std::string_view expected) const {
  if (AtEnd()) RaiseUnexpectedEnd(30161);
  RaiseABSError(code, "Token '%s' expected, but '%s' found at line %d, column %d", std::string(expected), Token.Text,
                Token.Line, Token.Column);
}

void TABSSQLCommand::RaiseUnexpectedEnd(int32_t code) const {
  RaiseABSError(code, "Unexpected end of SQL command found at line %d, column %d", last_line_, last_column_);
}

void TABSSQLCommand::RequireToken() const {
  if (AtEnd()) RaiseUnexpectedEnd(30161);
}

void TABSSQLCommand::ExpectKinds(std::initializer_list<uint8_t> kinds, int32_t code, std::string_view message) const {
  RequireToken();
  if (std::find(kinds.begin(), kinds.end(), Token.TokenType) == kinds.end()) RaiseAtToken(code, message);
}

void TABSSQLCommand::NextTokenExpecting(std::initializer_list<uint8_t> kinds, int32_t code, std::string_view message) {
  GetNextToken();
  ExpectKinds(kinds, code, message);
}

void TABSSQLCommand::ExpectKeyword(uint16_t keywordId, const char* name, int32_t code) {
  if (!IsKeyword(keywordId)) RaiseTokenExpected(code, name);
  GetNextToken();
}

bool TABSSQLCommand::IsNameToken(bool keywords) const {
  switch (Token.TokenType) {
    case ttWord: return !IsOperatorSymbol(Token.Text);
    case ttString:
    case ttBracketName:
    case ttParameter: return true;
    case ttKeyword: return keywords;
    default: return false;
  }
}

std::string TABSSQLCommand::NameText() const {
  if (Token.TokenType == ttParameter && Token.ParamValue) return Token.ParamValue->GetAsString();
  return Token.Text;
}

std::string TABSSQLCommand::ParseAlias(bool stringsDirectly) {
  if (IsKeyword(kwAS)) {
    GetNextToken();
    if (!(IsKind(ttWord) && IsNameToken(false)) && !IsKind(ttString) && !IsKind(ttBracketName) &&
        !IsKind(ttParameter)) {
      if (AtEnd()) RaiseUnexpectedEnd(30161);
      RaiseAtToken(30177, "Field pseudonym expected, but '%s' found at line %d, column %d");
    }
    std::string alias = NameText();
    GetNextToken();
    return alias;
  }
  // Without AS a keyword is no alias, so in orders WHERE the WHERE stays current for the caller; a
  // string is left alone too unless stringsDirectly is set.
  if ((IsKind(ttWord) && IsNameToken(false)) || IsKind(ttBracketName) || IsKind(ttParameter) ||
      (stringsDirectly && IsKind(ttString))) {
    std::string alias = NameText();
    GetNextToken();
    return alias;
  }
  return {};
}

TABSSQLTableRef TABSSQLCommand::ParseTableName(std::string* alias, bool allowAlias) {
  TABSSQLTableRef table;
  RequireToken();
  // MEMORY is a prefix only when a name-like token follows: MEMORY orders sets InMemory,
  // MEMORY.orders goes on to make it the database name, and MEMORY before a comma or at the end is
  // itself the table name.
  if (IsKeyword(kwMEMORY)) {
    TToken next;
    if (lexer_.LookAheadToken(next) && next.TokenType != ttDot &&
        (next.TokenType == ttWord || next.TokenType == ttString || next.TokenType == ttBracketName ||
         next.TokenType == ttKeyword || next.TokenType == ttParameter)) {
      table.InMemory = true;
      GetNextToken();
    }
  }
  if (!IsNameToken(true)) RaiseAtToken(30230, "Table name expected, but '%s' found at line %d, column %d");
  // The kind and the text are saved before GetNextToken overwrites Token.
  bool parameter = IsKind(ttParameter);
  std::string first = NameText();
  GetNextToken();
  if (IsKind(ttDot)) {
    GetNextToken();
    if (!IsNameToken(true)) {
      if (AtEnd()) RaiseUnexpectedEnd(30161);
      RaiseAtToken(30230, "Table name expected, but '%s' found at line %d, column %d");
    }
    table.DatabaseName = first;
    table.TableName = NameText();
    GetNextToken();
  } else if (parameter) {
    // Only a parameter without a dot after it is split; with one, its whole value is the database
    // name.
    SplitQuotedDatabase(first, table);
  } else {
    table.TableName = first;
  }
  if (allowAlias) {
    // Parsed even when alias is null, so that the alias is consumed and PASSWORD can be seen
    // behind it.
    std::string parsed = ParseAlias();
    if (alias) *alias = parsed;
  }
  if (IsKeyword(kwPASSWORD)) {
    GetNextToken();
    if (!IsKind(ttString) && !IsKind(ttParameter)) {
      if (AtEnd()) RaiseUnexpectedEnd(30161);
      RaiseAtToken(30178, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
    }
    table.Password = NameText();
    GetNextToken();
  }
  return table;
}

std::vector<std::string> TABSSQLCommand::ParseFieldList(int32_t code) {
  std::vector<std::string> names;
  for (;;) {
    RequireToken();
    // Parameters are refused here, unlike in table names. After a comma the loop demands another
    // name, so a, b) returns two names with ) current, while a comma that ends the command raises
    // 30161.
    if (!IsKind(ttWord) && !IsKind(ttString) && !IsKind(ttBracketName) && !IsKind(ttKeyword))
      RaiseAtToken(code, "Field name expected, but '%s' found at line %d, column %d");
    names.push_back(Token.Text);
    GetNextToken();
    if (!IsKind(ttComma)) break;
    GetNextToken();
  }
  return names;
}
