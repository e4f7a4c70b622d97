/*
 * Parses a DELETE into a target table and an optional condition, then deletes the matching rows
 * inside one statement transaction. Parse must run first, because Execute takes the table, alias
 * and condition from the fields it fills. TABSTargetRows supplies both the cursor and the row
 * positions, so the positions are read back through the cursor that deletes.
 */
#include "engine/sql/sql_delete.h"

#include "engine/foundation/errors.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/sql_target_rows.h"

TABSSQLDelete::~TABSSQLDelete() = default;

void TABSSQLDelete::Parse() {
  GetCurrentToken();
  GetNextToken();  // DELETE
  ExpectKeyword(kwFROM, "FROM", 30210);
  Table = ParseTableName(&Alias);
  if (!Table.InMemory) Table.InMemory = Query().InMemory();
  TargetInMemory = Table.InMemory;
  if (IsKeyword(kwWHERE)) {
    GetNextToken();
    WhereCondition = std::make_unique<TABSExpression>();
    WhereCondition->ParseSearchCondition(&Query(), Lexer());
    // The condition parser moves the lexer itself, so Token is reloaded before the end check looks
    // at it.
    GetCurrentToken();
  }
  if (!AtEnd()) RaiseAtToken(20263, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void TABSSQLDelete::Execute(bool, int32_t, int32_t, bool&, bool) {
  RowsAffected = 0;
  TABSTargetRows rows(Query(), Table, Alias, WhereCondition.get());
  TABSSQLCursor& cursor = rows.Cursor();
  TStatementTransaction transaction(Query().Session());
  for (TABSRecordID position : rows.Collect()) {
    // A position that can't be read is passed over and not counted: 5 collected with 1 unreadable
    // gives RowsAffected 4.
    if (!cursor.ReadAt(position)) continue;
    cursor.DeleteRecord();
    ++RowsAffected;
  }
  transaction.Commit();
}
