// The expression layer's answer to the field defaults' question: which
// default texts are expressions (see engine/core/default_expression.h).
//
// A default text is read as one value expression (the whole text, nothing
// after it).  The parser keeps no state, so one object serves every table;
// whoever makes table data hands it to the field definitions through the
// database data (TABSDatabaseData::SetDefaultExpressionParser).
#pragma once

#include "engine/core/default_expression.h"

class TABSSQLDefaultExpressionParser final : public TABSDefaultExpressionParser {
 public:
  std::unique_ptr<TABSDefaultExpression> Parse(std::string_view text) const override;

  // One shared, immutable instance.
  static const TABSSQLDefaultExpressionParser& Instance();
};
