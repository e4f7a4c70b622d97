// One value of a statement (an INSERT value, an UPDATE assignment, a
// default): a value expression, or a condition used as a value.
#pragma once

#include <memory>

#include "engine/sql/expression.h"
#include "engine/sql/lexer.h"

class TABSSQLCommand;
class TABSSQLProcessor;

// Parses the value at the lexer's current token; `token` is then the token
// after it.  Nothing there: "Error parsing parameter '%s' at line %d,
// column %d" (30300) with the token found.
std::unique_ptr<TABSExpression> ParseValueItem(TABSSQLCommand& command, TABSSQLProcessor& query, TABSLexer& lexer,
                                               TToken& token);
