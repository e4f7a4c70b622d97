#include "engine/sql/sql_values.h"

#include <algorithm>

#include "engine/foundation/errors.h"
#include "engine/sql/sql_processor.h"

namespace {

bool ContinuesAsCondition(const TToken& token) {
  if (token.TokenType == ttKeyword)
    return token.KeywordId == kwIS || token.KeywordId == kwIN || token.KeywordId == kwBETWEEN ||
           token.KeywordId == kwLIKE || token.KeywordId == kwNOT || token.KeywordId == kwAND ||
           token.KeywordId == kwOR;
  if (token.TokenType != ttWord) return false;
  static const char* const kComparisons[] = {"=", "<>", "<", ">", "<=", ">="};
  return std::any_of(std::begin(kComparisons), std::end(kComparisons),
                     [&](const char* op) { return token.Text == op; });
}

}  // namespace

std::unique_ptr<TABSExpression> ParseValueItem(TABSSQLCommand&, TABSSQLProcessor& query, TABSLexer& lexer,
                                               TToken& token) {
  lexer.GetCurrentToken(token);
  if (token.TokenType == ttNone)
    RaiseABSError(30161, "Unexpected end of SQL command found at line %d, column %d", token.Line, token.Column);
  int32_t start = lexer.GetPosition();
  auto value = std::make_unique<TABSExpression>();
  if (!value->ParseValueExpression(&query, lexer))
    RaiseABSError(30300, "Error parsing parameter '%s' at line %d, column %d", token.Text, token.Line, token.Column);
  lexer.GetCurrentToken(token);
  if (ContinuesAsCondition(token)) {
    lexer.SetPosition(start);
    value = std::make_unique<TABSExpression>();
    value->ParseSearchCondition(&query, lexer);
    lexer.GetCurrentToken(token);
  }
  return value;
}
