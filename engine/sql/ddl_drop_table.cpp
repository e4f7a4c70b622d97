#include "engine/sql/ddl_drop_table.h"

#include "engine/foundation/errors.h"
#include "engine/sql/sql_processor.h"

void TABSDDLDropTable::Parse() {
  GetCurrentToken();
  GetNextToken();  // DROP
  GetNextToken();  // TABLE
  if (IsKeyword(kwIF)) {
    GetNextToken();
    ExpectKeyword(kwEXISTS, "EXISTS", 30233);
    IfExists = true;
  }
  Table = ParseTableName(nullptr, false);
  if (!Table.InMemory) Table.InMemory = Query().InMemory();
  TargetInMemory = Table.InMemory;
  if (!AtEnd()) RaiseAtToken(20265, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void TABSDDLDropTable::Execute(bool, int32_t, int32_t, bool&, bool) {
  RowsAffected = 0;
  std::unique_ptr<TABSSQLCursor> cursor = TableCursor();
  if (!cursor->Exists()) {
    if (IfExists) return;
    RaiseABSError(30234, "Error dropping table: '%s'", "Table '" + Table.TableName + "' not found");
  }
  try {
    cursor->DeleteTable();
  } catch (const EABSException& e) {
    RaiseABSError(30235, "Error dropping table: '%s'", std::string(e.what()));
  }
}
