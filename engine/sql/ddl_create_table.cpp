#include "engine/sql/ddl_create_table.h"

#include "engine/foundation/errors.h"
#include "engine/sql/sql_processor.h"

void TABSDDLCreateTable::Parse() {
  GetCurrentToken();
  GetNextToken();  // CREATE
  GetNextToken();  // TABLE
  if (IsKeyword(kwIF)) {
    GetNextToken();
    ExpectKeyword(kwNOT, "NOT", 30224);
    ExpectKeyword(kwEXISTS, "EXISTS", 30225);
    IfNotExists = true;
  }
  Table = ParseTableName(nullptr, false);
  if (!Table.InMemory) Table.InMemory = Query().InMemory();
  TargetInMemory = Table.InMemory;
  if (!IsKind(ttOpenParen)) RaiseTokenExpected(30226, "(");
  GetNextToken();
  for (;;) {
    RequireToken();
    if (IsKeyword(kwPRIMARY)) {
      GetNextToken();
      ExpectKeyword(kwKEY, "KEY", 30227);
      TSQLIndexDef index;
      index.Primary = index.Unique = true;
      index.Columns = ParseIndexColumns();
      Indexes.push_back(std::move(index));
    } else if (IsKeyword(kwUNIQUE) || IsKeyword(kwINDEX)) {
      TSQLIndexDef index;
      if (IsKeyword(kwUNIQUE)) {
        index.Unique = true;
        GetNextToken();
      }
      if (IsKeyword(kwINDEX)) {
        GetNextToken();
        if (!IsNameToken(true)) {
          RequireToken();
          RaiseAtToken(30228, "index name expected, but '%s' found at line %d, column %d");
        }
        index.Name = Token.Text;
        GetNextToken();
      }
      index.Columns = ParseIndexColumns();
      Indexes.push_back(std::move(index));
    } else {
      TSQLFieldDef column = ParseFieldDefinition();
      if (column.PrimaryKey || column.Unique) {
        TSQLIndexDef index;
        index.Primary = column.PrimaryKey;
        index.Unique = true;
        index.Columns.push_back({column.Name, false, false, kDefaultMaxIndexedSize});
        Indexes.push_back(std::move(index));
      }
      Columns.push_back(std::move(column));
    }
    if (!IsKind(ttComma)) break;
    GetNextToken();
  }
  if (!IsKind(ttCloseParen)) RaiseTokenExpected(30229, ")");
  GetNextToken();
  if (!AtEnd()) RaiseAtToken(20264, "End of SQL command expected, but '%s' found at line %d, column %d");
  // Unnamed indexes get names of their own.
  int number = 0;
  for (TSQLIndexDef& index : Indexes) {
    if (!index.Name.empty()) continue;
    std::string base = index.Primary ? "PK_" + Table.TableName : "UNIQUE_" + Table.TableName;
    for (const TABSIndexColumn& column : index.Columns) base += "_" + column.Name;
    index.Name = base;
    for (const TSQLIndexDef& other : Indexes)
      if (&other != &index && other.Name == index.Name) index.Name = base + "_" + std::to_string(++number);
  }
}

void TABSDDLCreateTable::Execute(bool, int32_t, int32_t, bool&, bool) {
  RowsAffected = 0;
  std::unique_ptr<TABSSQLCursor> cursor = TableCursor();
  if (cursor->Exists()) {
    if (IfNotExists) return;
    RaiseABSError(30230, "Cannot create table. Table '%s' already exists", Table.TableName);
  }
  TABSFieldDefs fields;
  TABSIndexDefs indexes;
  TABSConstraintDefs constraints;
  for (const TSQLFieldDef& column : Columns) {
    AddFieldDef(fields, column);
    AddColumnConstraints(constraints, column);
  }
  for (const TSQLIndexDef& index : Indexes) {
    for (const TABSIndexColumn& column : index.Columns)
      if (fields.IndexOfName(column.Name) < 0) RaiseABSError(30231, "Field '%s' not found", column.Name);
    AddIndexDef(indexes, constraints, index);
  }
  try {
    cursor->CreateTable(fields, indexes, constraints);
  } catch (const EABSException& e) {
    RaiseABSError(30232, "Error creating table: '%s'", std::string(e.what()));
  }
}
