// TABSSQLProcessor: runs the SQL text of a query component.
//
// ExecuteSQL has the text cut into commands by the lexer (with the
// parameters the query filled in Params), then parses and runs the commands
// one after the other: parsing the next command frees the one before, so
// only the last stays.  The rows the commands affected add up in
// RowsAffected; the result cursor of the last command, positioned before
// its first record, is the text's result (none when the last command is
// not a SELECT, even if an earlier one was).  The effects of commands run
// before a failing one stay.
//
// Which command the first tokens make:
//   SELECT, (          query (TABSSQLUnion)
//   INSERT, UPDATE, DELETE
//   CREATE TABLE, CREATE INDEX, CREATE UNIQUE [INDEX]
//   DROP TABLE, DROP INDEX, ALTER TABLE, RENAME [TABLE], TRUNCATE [TABLE]
//   START TRANSACTION, COMMIT [FLUSH], ROLLBACK
// An empty text or a text of blanks and ";" is "Blank SQL command" (30145).
//
// The processor is also the expressions' view of the query
// (TABSExpressionContext): its session's options, subqueries, LASTAUTOINC.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/expression_context.h"
#include "engine/sql/lexer.h"
#include "engine/sql/sql_connection.h"
#include "engine/sql/sql_params.h"

class TABSSQLCommand;
class TABSSQLCursor;

class TABSSQLProcessor : public TABSExpressionContext {
 public:
  explicit TABSSQLProcessor(TABSSQLSession& session);
  ~TABSSQLProcessor() override;
  TABSSQLProcessor(const TABSSQLProcessor&) = delete;
  TABSSQLProcessor& operator=(const TABSSQLProcessor&) = delete;

  // The query's database and session.
  TABSSQLSession& Session() const { return session_; }

  std::string SQLText;
  // Filled by the query before each execution.
  TABSSQLParams Params;
  // The rows the commands of the last execution affected.
  int64_t RowsAffected = 0;
  // Whether the last cursor command's result is read-only.
  bool ReadOnly = false;
  // A live (editable) result is wanted.
  bool RequestLive = false;

  // Runs the text; answers the last command's result cursor, or null.
  TABSSQLCursor* ExecuteSQL();
  // Runs the text for its effects.
  void ExecSQL();
  // The command kept from the last execution (the last one run).
  TABSSQLCommand* LastCommand() const { return command_.get(); }
  // Frees the kept command (and with it its result cursor).
  void ReleaseCommand();

  // The command for the lexer's current command, parsed; 30153/30154 for
  // a text that starts no statement.
  std::unique_ptr<TABSSQLCommand> CreateCommand(TABSLexer& lexer);

  // --- TABSExpressionContext ---
  std::string DatabaseName() const override;
  std::string SessionName() const override;
  bool InMemory() const override;
  bool ThreeValuedComparisons() const override;
  std::unique_ptr<TABSSubquery> ParseSubquery(TABSLexer& lexer) override;
  int64_t LastAutoincValue(std::string_view tableName, std::string_view fieldName, bool inMemory,
                           std::string_view databaseName, std::string_view sessionName) override;

 private:
  void Run();

  TABSSQLSession& session_;
  std::unique_ptr<TABSLexer> lexer_;
  std::unique_ptr<TABSSQLCommand> command_;
};
