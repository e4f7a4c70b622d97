/*
 * Runs an SQL text command by command: Run builds a lexer over the text, CreateCommand picks a
 * command class from the leading keywords and parses it, and Run executes it and adds up its row
 * count. The last command is kept, because the cursor ExecuteSQL returns belongs to it. Commands
 * hold a reference to the lexer, so wherever both are freed the command goes first. The processor
 * also serves expressions by parsing their subqueries and passing session settings on.
 */
#include "engine/sql/sql_processor.h"

#include "engine/foundation/errors.h"
#include "engine/sql/ddl_alter_table.h"
#include "engine/sql/ddl_create_index.h"
#include "engine/sql/ddl_create_table.h"
#include "engine/sql/ddl_drop_index.h"
#include "engine/sql/ddl_drop_table.h"
#include "engine/sql/ddl_rename_table.h"
#include "engine/sql/ddl_truncate_table.h"
#include "engine/sql/sql_command.h"
#include "engine/sql/sql_delete.h"
#include "engine/sql/sql_insert.h"
#include "engine/sql/sql_select.h"
#include "engine/sql/sql_subquery.h"
#include "engine/sql/sql_transaction.h"
#include "engine/sql/sql_update.h"

namespace {

// If Parse throws, the unique_ptr frees the half-parsed command and the processor never holds it.
template <typename TCommand>
std::unique_ptr<TABSSQLCommand> Make(TABSSQLProcessor& query, TABSLexer& lexer) {
  auto command = std::make_unique<TCommand>(query, lexer);
  command->Parse();
  return command;
}

// The keyword after the first one (CREATE TABLE, DROP INDEX, ...): raises
// `missing` when the command ends, `other` when it is another word.
uint16_t ObjectKeyword(TABSLexer& lexer, int32_t other, int32_t missing) {
  // Only looks ahead, so the first keyword stays current and the chosen command's Parse starts
  // from it. The first token is read for its position, which the error reports when nothing
  // follows.
  TToken first, next;
  lexer.GetCurrentToken(first);
  if (!lexer.LookAheadToken(next))
    RaiseABSError(missing, "Unexpected end of SQL command found at line %d, column %d", first.Line, first.Column);
  if (next.TokenType != ttKeyword)
    RaiseABSError(other, "Object type keyword expected, but '%s' found at line %d, column %d", next.Text, next.Line,
                  next.Column);
  return next.KeywordId;
}

}  // namespace

TABSSQLProcessor::TABSSQLProcessor(TABSSQLSession& session) : session_(session) {}

TABSSQLProcessor::~TABSSQLProcessor() {
  // Commands go before the lexer their tokens came from.
  command_.reset();
  lexer_.reset();
}

std::unique_ptr<TABSSQLCommand> TABSSQLProcessor::CreateCommand(TABSLexer& lexer) {
  TToken token;
  if (!lexer.GetCurrentToken(token)) RaiseABSError(30146, "Blank SQL command");
  // An opening parenthesis counts as a query because a combined query can start with one, as in
  // (SELECT ...) UNION SELECT ...
  if (token.TokenType == ttOpenParen || TABSLexer::IsKeyword(token, kwSELECT)) return Make<TABSSQLUnion>(*this, lexer);
  if (token.TokenType != ttKeyword)
    RaiseABSError(30154, "SQL token expected, but '%s' found at line %d, column %d", token.Text, token.Line,
                  token.Column);
  switch (token.KeywordId) {
    case kwINSERT: return Make<TABSSQLInsert>(*this, lexer);
    case kwUPDATE: return Make<TABSSQLUpdate>(*this, lexer);
    case kwDELETE: return Make<TABSSQLDelete>(*this, lexer);
    case kwCREATE:
      // The break in the default case leaves only the inner switch, so an unsupported keyword
      // reaches the block below, which reads the token again to report its text and position. DROP
      // works the same way.
      switch (ObjectKeyword(lexer, 30147, 30148)) {
        case kwTABLE: return Make<TABSDDLCreateTable>(*this, lexer);
        case kwINDEX:
        // UNIQUE stands directly after CREATE, so it is enough to choose the index command.
        case kwUNIQUE: return Make<TABSDDLCreateIndex>(*this, lexer);
        default: break;
      }
      {
        TToken next;
        lexer.LookAheadToken(next);
        RaiseABSError(30147, "Object type keyword expected, but '%s' found at line %d, column %d", next.Text,
                      next.Line, next.Column);
      }
    case kwDROP:
      switch (ObjectKeyword(lexer, 30149, 30150)) {
        case kwTABLE: return Make<TABSDDLDropTable>(*this, lexer);
        case kwINDEX: return Make<TABSDDLDropIndex>(*this, lexer);
        default: break;
      }
      {
        TToken next;
        lexer.LookAheadToken(next);
        RaiseABSError(30149, "Object type keyword expected, but '%s' found at line %d, column %d", next.Text,
                      next.Line, next.Column);
      }
    case kwALTER:
      if (ObjectKeyword(lexer, 30151, 30152) == kwTABLE) return Make<TABSDDLAlterTable>(*this, lexer);
      {
        TToken next;
        lexer.LookAheadToken(next);
        RaiseABSError(30151, "Object type keyword expected, but '%s' found at line %d, column %d", next.Text,
                      next.Line, next.Column);
      }
    case kwRENAME: {
      TToken next;
      // Checks only that something follows; what the word is stays with the command's own Parse,
      // since TABLE is optional here.
      if (!lexer.LookAheadToken(next))
        RaiseABSError(30353, "Unexpected end of SQL command found at line %d, column %d", token.Line, token.Column);
      return Make<TABSDDLRenameTable>(*this, lexer);
    }
    case kwTRUNCATE: return Make<TABSDDLTruncateTable>(*this, lexer);
    case kwSTART: return Make<TABSSQLStartTransaction>(*this, lexer);
    case kwCOMMIT: return Make<TABSSQLCommit>(*this, lexer);
    case kwROLLBACK: return Make<TABSSQLRollback>(*this, lexer);
    default:
      RaiseABSError(30153, "SQL token expected, but '%s' found at line %d, column %d", token.Text, token.Line,
                    token.Column);
  }
}

void TABSSQLProcessor::ReleaseCommand() {
  // Invalidates the cursor that ExecuteSQL returned, so callers must be done with it.
  command_.reset();
  lexer_.reset();
}

void TABSSQLProcessor::Run() {
  RowsAffected = 0;
  command_.reset();
  lexer_.reset();
  // Built anew for each run, as SQLText and Params may have changed. Parameters are resolved
  // against Params by the lexer, so they must be filled before this point.
  lexer_ = std::make_unique<TABSLexer>(SQLText, &Params);
  if (lexer_->CommandCount() == 0) RaiseABSError(30145, "Blank SQL command");
  while (lexer_->NextCommand()) {
    // The command before goes first: commands run strictly one after another.
    command_.reset();
    // Parsing waits until the command before has run, so a later command can rely on a table an
    // earlier one created. If parsing throws, no command is kept.
    command_ = CreateCommand(*lexer_);
    // If this throws, the failed command stays in command_ until the next run or release, and
    // RowsAffected holds the sum of the commands before it.
    command_->Execute(true, 0, 0, ReadOnly, RequestLive);
    // An INSERT of 3 rows followed by a DELETE of 2 gives 5.
    RowsAffected += command_->RowsAffected;
  }
}

TABSSQLCursor* TABSSQLProcessor::ExecuteSQL() {
  Run();
  TABSSQLCursor* cursor = command_ ? command_->GetResultCursor() : nullptr;
  if (cursor) cursor->First();
  return cursor;
}

void TABSSQLProcessor::ExecSQL() { Run(); }

std::string TABSSQLProcessor::DatabaseName() const { return session_.DatabaseName(); }
std::string TABSSQLProcessor::SessionName() const { return session_.SessionName(); }
bool TABSSQLProcessor::InMemory() const { return session_.InMemory(); }
bool TABSSQLProcessor::ThreeValuedComparisons() const { return session_.ThreeValuedComparisons(); }

std::unique_ptr<TABSSubquery> TABSSQLProcessor::ParseSubquery(TABSLexer& lexer) {
  // The subquery reads on from the enclosing statement's lexer and stops at its closing
  // parenthesis, which is left for the caller to consume.
  auto query = std::make_shared<TABSSQLUnion>(*this, lexer);
  query->ParseEmbedded();
  return std::make_unique<TABSSQLSubquery>(*this, std::move(query));
}

int64_t TABSSQLProcessor::LastAutoincValue(std::string_view tableName, std::string_view fieldName, bool inMemory,
                                           std::string_view, std::string_view) {
  // The processor's own session answers; the database and session names passed in are not used.
  return session_.LastAutoincValue(std::string(tableName), std::string(fieldName), inMemory);
}
