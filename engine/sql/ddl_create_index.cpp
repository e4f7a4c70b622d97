#include "engine/sql/ddl_create_index.h"

#include "engine/foundation/errors.h"
#include "engine/sql/sql_processor.h"

void TABSDDLCreateIndex::Parse() {
  GetCurrentToken();
  GetNextToken();  // CREATE
  if (IsKeyword(kwUNIQUE)) {
    Index.Unique = true;
    GetNextToken();
  }
  if (!IsKeyword(kwINDEX)) {
    RequireToken();
    RaiseAtToken(30254, "'INDEX' keyword expected, but '%s' found at line %d, column %d");
  }
  GetNextToken();
  if (!IsNameToken(true)) {
    RequireToken();
    RaiseAtToken(30255, "index name expected, but '%s' found at line %d, column %d");
  }
  Index.Name = Token.Text;
  GetNextToken();
  if (!IsKeyword(kwON)) {
    RequireToken();
    RaiseAtToken(30256, "'ON' keyword expected, but '%s' found at line %d, column %d");
  }
  GetNextToken();
  Table = ParseTableName(nullptr, false);
  if (!Table.InMemory) Table.InMemory = Query().InMemory();
  TargetInMemory = Table.InMemory;
  Index.Columns = ParseIndexColumns();
  if (!AtEnd()) RaiseAtToken(20274, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void TABSDDLCreateIndex::Execute(bool, int32_t, int32_t, bool&, bool) {
  RowsAffected = 0;
  std::unique_ptr<TABSSQLCursor> cursor = TableCursor();
  cursor->Open();
  TABSIndexDef def;
  def.Name = Index.Name;
  def.Unique = Index.Unique;
  def.Columns = Index.Columns;
  for (const TABSIndexColumn& column : def.Columns)
    if (cursor->PhysicalFields().IndexOfName(column.Name) < 0)
      RaiseABSError(30257, "Field '%s' not found", column.Name);
  cursor->AddIndex(def);
}
