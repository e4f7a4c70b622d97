/*
 * Turns a default text into an object that can be evaluated later. Parse checks the text, parses
 * it into an expression and wraps that in TSQLDefaultExpression, which owns it; text that does not
 * pass gives a null pointer.
 */
#include "engine/sql/default_expression_parser.h"

#include "engine/core/variant.h"
#include "engine/foundation/errors.h"
#include "engine/sql/expression.h"
#include "engine/sql/lexer.h"

namespace {

class TSQLDefaultExpression final : public TABSDefaultExpression {
 public:
  explicit TSQLDefaultExpression(std::unique_ptr<TABSExpression> expression) : expression_(std::move(expression)) {}
  bool RefersToFields() const override { return expression_->RefersToFields(); }
  // A null pointer from GetValue clears the result, so a value left from an earlier call cannot
  // remain in it.
  void Evaluate(TABSVariant& result) override {
    const TABSVariant* value = expression_->GetValue(true);
    if (value)
      result = *value;
    else
      result.Clear();
  }

 private:
  std::unique_ptr<TABSExpression> expression_;
};

}  // namespace

std::unique_ptr<TABSDefaultExpression> TABSSQLDefaultExpressionParser::Parse(std::string_view text) const {
  if (!TABSExpression::IsValidValueExpression(text)) return nullptr;
  TABSLexer lexer(text, nullptr);
  lexer.NextCommand();
  auto expression = std::make_unique<TABSExpression>();
  if (!expression->ParseValueExpression(nullptr, lexer)) return nullptr;
  return std::make_unique<TSQLDefaultExpression>(std::move(expression));
}

const TABSSQLDefaultExpressionParser& TABSSQLDefaultExpressionParser::Instance() {
  // Constructed on the first call and then shared.
  static const TABSSQLDefaultExpressionParser parser;
  return parser;
}
