// The grammar of search conditions and value expressions, read from a
// lexer's tokens into node trees.
//
// Search conditions, lowest precedence first:
//   condition := term { OR term }
//   term      := factor { AND factor }          (one AND node of all factors)
//   factor    := [NOT] test
//   test      := primary [IS [NOT] (TRUE | FALSE | UNKNOWN)]
//   primary   := predicate | ( condition ) | value expression
//   predicate := TRUE | FALSE | boolean parameter
//              | row op (ALL | ANY | SOME) ( subquery )
//              | row op row                   op: = <> < > <= >=
//              | row [NOT] LIKE row [ESCAPE c]
//              | row IS [NOT] NULL
//              | row [NOT] BETWEEN row AND row
//              | row [NOT] IN ( subquery )  |  row [NOT] IN ( value {, value} )
//              | EXISTS ( subquery )
// Value expressions:
//   value     := sum { || sum }                 (one concatenation node)
//   sum       := product { (+ | -) product }    (one node of signed terms:
//                                                a - b - c is a, -b, -c)
//   product   := signed { (* | /) signed }      (left-associative)
//   signed    := [+ | -] primary
//   primary   := number | string | parameter | NULL | TRUE | FALSE
//              | field | table.field | aggregate | ( value ) | ( subquery )
//              | DATE 'YYYY-MM-DD' | TIME 'HH:MM:SS' | TIMESTAMP '...'
//              | CAST | CASE | the functions
// A sum with a string constant among its terms, and only "+" between them,
// is a concatenation ('a' + 'b' is ab).  || binds more loosely than the
// arithmetic operators, as in SQL.
//
// Alternatives are tried in the order given, the token position restored
// after each failed try; every rule reads its construct once, so that
// nothing is parsed an exponential number of times.  Nesting deeper than
// TABSExprNode::kMaxDepth levels raises 30106.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/expr_node.h"
#include "engine/sql/lexer.h"

class TABSExpression;

class TABSExpressionParser {
 public:
  // The options of the nodes made (case, prefix comparisons, null
  // awareness, the query) are the expression's.
  TABSExpressionParser(TABSExpression& owner, TABSLexer& lexer);

  // From the lexer's current token; the lexer is left on the first token
  // after what was read.  Errors as TABSExpression's parsing operations.
  std::unique_ptr<TABSExprNode> SearchCondition();
  // nullptr (the lexer where it was) when no value expression is there.
  std::unique_ptr<TABSExprNode> ValueExpression();

 private:
  using TNode = std::unique_ptr<TABSExprNode>;
  class TNesting;

  // --- tokens ---
  bool AtEnd() const { return token_.TokenType == ttNone; }
  void Advance();
  int32_t Save() const;
  void Restore(int32_t position);
  bool IsKeyword(uint16_t id) const;
  bool IsSymbol(const char* text) const;
  bool IsOpen() const { return token_.TokenType == ttOpenParen; }
  bool IsClose() const { return token_.TokenType == ttCloseParen; }
  // The token's text as messages show it.
  std::string Shown() const;
  // Raises "Token '%s' expected, but '%s' found at line %d, column %d".
  [[noreturn]] void Expected(int32_t code, const std::string& what) const;
  void Expect(bool present, int32_t code, const std::string& what);
  // Raises "Argument expected for function '%s' at line %d, column %d".
  [[noreturn]] void ArgumentExpected(int32_t code, const std::string& function) const;
  [[noreturn]] void UnexpectedEnd(int32_t code) const;

  // --- search conditions ---
  TNode Condition();
  TNode Term();
  TNode Factor();
  TNode Test();
  TNode Primary();
  TNode Predicate();
  TNode Comparison(uint8_t op, TNode left);
  TNode Like(TNode left, bool negated);
  TNode Between(TNode left, bool negated);
  TNode In(TNode left, bool negated);
  TNode Exists();
  // A parenthesised subquery, when the tokens hold one.
  TNode Subquery();
  bool AtSubquery();
  uint8_t ComparisonOperator() const;

  // --- value expressions ---
  TNode Value();
  TNode Sum();
  TNode Product();
  TNode Signed();
  TNode ValuePrimary();
  TNode Literal();
  TNode FieldReference();
  TNode Aggregate();
  TNode DateLiteral();
  TNode Function();
  TNode Cast();
  TNode Case();
  TNode Coalesce();
  TNode NullIf();
  TNode StringFunction(uint8_t op, const char* name);
  TNode Substring();
  TNode Position(bool sqlForm);
  TNode DateFormat(bool toDate);
  TNode Extract();
  TNode LastAutoinc();
  TNode NumericFunction(uint8_t op, const char* name);
  // ( value ) of a one-argument function.
  TNode OneArgument(int32_t code, const char* name);
  void OpenArguments();
  void CloseArguments();

  TABSExpression& owner_;
  TABSLexer& lexer_;
  TToken token_;
  int32_t nesting_ = 0;
};
