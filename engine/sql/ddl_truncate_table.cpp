/*
 * Parse reads the statement and fills Table, and Execute, which relies on it, empties that table
 * through a closed cursor.
 */
#include "engine/sql/ddl_truncate_table.h"

#include "engine/foundation/errors.h"
#include "engine/sql/sql_processor.h"

void TABSDDLTruncateTable::Parse() {
  GetCurrentToken();
  GetNextToken();  // TRUNCATE
  if (IsKeyword(kwTABLE)) GetNextToken();
  Table = ParseTableName(nullptr, false);
  // The query's in-memory setting applies only if the table reference lacks its own, so
  // TargetInMemory is copied after this.
  if (!Table.InMemory) Table.InMemory = Query().InMemory();
  TargetInMemory = Table.InMemory;
  if (!AtEnd()) RaiseAtToken(20266, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void TABSDDLTruncateTable::Execute(bool, int32_t, int32_t, bool&, bool) {
  RowsAffected = 0;
  std::unique_ptr<TABSSQLCursor> cursor = TableCursor();
  try {
    cursor->EmptyTable();
  } catch (const EABSException& e) {
    RaiseABSError(30236, "Error truncating table: '%s'", std::string(e.what()));
  }
}
