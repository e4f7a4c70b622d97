#include "engine/sql/ddl_drop_index.h"

#include "engine/core/code_page.h"
#include "engine/foundation/errors.h"
#include "engine/sql/sql_processor.h"

void TABSDDLDropIndex::Parse() {
  GetCurrentToken();
  GetNextToken();  // DROP
  GetNextToken();  // INDEX
  if (!IsNameToken(true)) {
    RequireToken();
    RaiseAtToken(30258, "index name expected, but '%s' found at line %d, column %d");
  }
  std::string first = NameText();
  GetNextToken();
  if (IsKind(ttDot)) {
    GetNextToken();
    if (!IsNameToken(true)) {
      RequireToken();
      RaiseAtToken(30259, "index name expected, but '%s' found at line %d, column %d");
    }
    Table.TableName = first;
    IndexName = NameText();
    GetNextToken();
  } else if (IsKeyword(kwON)) {
    GetNextToken();
    IndexName = first;
    Table = ParseTableName(nullptr, false);
  } else {
    IndexName = first;
  }
  if (!AtEnd()) RaiseAtToken(20275, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void TABSDDLDropIndex::Execute(bool, int32_t, int32_t, bool&, bool) {
  RowsAffected = 0;
  if (Table.TableName.empty()) {
    for (const std::string& name : Query().Session().TableNames()) {
      TABSSQLTableRef table;
      table.TableName = name;
      std::unique_ptr<TABSSQLCursor> cursor = Query().Session().NewCursor(table);
      cursor->Open();
      if (cursor->Indexes().IndexOfName(IndexName) < 0) continue;
      cursor->DeleteIndex(IndexName);
      return;
    }
    RaiseABSError(20021, "Cannot delete index '%s'. Index not found", IndexName);
  }
  std::unique_ptr<TABSSQLCursor> cursor = TableCursor();
  cursor->Open();
  cursor->DeleteIndex(IndexName);
}
