#include "engine/sql/sql_transaction.h"

#include "engine/foundation/errors.h"
#include "engine/sql/sql_processor.h"

void TABSSQLStartTransaction::Parse() {
  GetCurrentToken();
  GetNextToken();  // START
  ExpectKeyword(kwTRANSACTION, "TRANSACTION", 30237);
  if (!AtEnd()) RaiseAtToken(20267, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void TABSSQLStartTransaction::Execute(bool, int32_t, int32_t, bool&, bool) { Query().Session().StartTransaction(); }

void TABSSQLCommit::Parse() {
  GetCurrentToken();
  GetNextToken();  // COMMIT
  if (IsKeyword(kwWORK)) GetNextToken();
  if (IsKeyword(kwFLUSH)) {
    Flush = true;
    GetNextToken();
  }
  if (!AtEnd()) RaiseAtToken(20268, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void TABSSQLCommit::Execute(bool, int32_t, int32_t, bool&, bool) { Query().Session().Commit(Flush); }

void TABSSQLRollback::Parse() {
  GetCurrentToken();
  GetNextToken();  // ROLLBACK
  if (IsKeyword(kwWORK)) GetNextToken();
  if (!AtEnd()) RaiseAtToken(20269, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void TABSSQLRollback::Execute(bool, int32_t, int32_t, bool&, bool) { Query().Session().Rollback(); }
