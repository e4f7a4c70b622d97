/*
 * Base answers that a derived context can override: ParseSubquery leaves the lexer unread and
 * returns nullptr, while LastAutoincValue ignores its arguments and raises.
 */
#include "engine/sql/expression_context.h"

#include "engine/foundation/errors.h"
#include "engine/sql/expr_node_subquery.h"

std::unique_ptr<TABSSubquery> TABSExpressionContext::ParseSubquery(TABSLexer&) { return nullptr; }

int64_t TABSExpressionContext::LastAutoincValue(std::string_view, std::string_view, bool, std::string_view,
                                                std::string_view) {
  RaiseABSError(30196, "Dataset and AO not assigned");
}
