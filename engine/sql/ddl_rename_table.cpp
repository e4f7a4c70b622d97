#include "engine/sql/ddl_rename_table.h"

#include "engine/foundation/errors.h"
#include "engine/sql/sql_processor.h"

void TABSDDLRenameTable::Parse() {
  GetCurrentToken();
  GetNextToken();  // RENAME
  if (IsKeyword(kwTABLE)) GetNextToken();
  Table = ParseTableName(nullptr, false);
  if (!Table.InMemory) Table.InMemory = Query().InMemory();
  TargetInMemory = Table.InMemory;
  ExpectKeyword(kwTO, "TO", 30252);
  if (!IsNameToken(true)) {
    RequireToken();
    RaiseAtToken(30253, "Table name expected, but '%s' found at line %d, column %d");
  }
  NewName = NameText();
  GetNextToken();
  if (!AtEnd()) RaiseAtToken(20273, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void TABSDDLRenameTable::Execute(bool, int32_t, int32_t, bool&, bool) {
  RowsAffected = 0;
  TableCursor()->RenameTable(NewName);
}
