// What an expression needs of the query it belongs to: the database and
// session it runs in, the options of that session, how subqueries are
// parsed, and the values only the session knows (LASTAUTOINC).
//
// The statement layer gives each expression its query's context; filters
// and key look-ups of a cursor have none, and then subqueries and
// LASTAUTOINC are not available.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TABSLexer;
class TABSSubquery;

class TABSExpressionContext {
 public:
  virtual ~TABSExpressionContext() = default;

  virtual std::string DatabaseName() const { return {}; }
  virtual std::string SessionName() const { return {}; }
  // The query's in-memory setting.
  virtual bool InMemory() const { return false; }
  // SQL's three-valued logic, a session option (off: comparisons with a
  // NULL operand are false, as the engine's own conditions expect).
  virtual bool ThreeValuedComparisons() const { return false; }

  // Parses the query of a subquery from the lexer's current token (SELECT)
  // up to, not including, the parenthesis that closes it; nullptr when the
  // query cannot have subqueries.
  virtual std::unique_ptr<TABSSubquery> ParseSubquery(TABSLexer& lexer);

  // The last value the session's inserts gave the table's autoinc field
  // (LASTAUTOINC); the base has no session and raises 30196.
  virtual int64_t LastAutoincValue(std::string_view tableName, std::string_view fieldName, bool inMemory,
                                   std::string_view databaseName, std::string_view sessionName);
};
