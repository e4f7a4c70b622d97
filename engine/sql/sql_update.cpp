#include "engine/sql/sql_update.h"

#include "engine/foundation/errors.h"
#include "engine/sql/ao.h"
#include "engine/sql/expr_node_subquery.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/sql_target_rows.h"
#include "engine/sql/sql_values.h"

TABSSQLUpdate::~TABSSQLUpdate() = default;

void TABSSQLUpdate::Parse() {
  GetCurrentToken();
  GetNextToken();  // UPDATE
  Table = ParseTableName(&Alias);
  if (!Table.InMemory) Table.InMemory = Query().InMemory();
  TargetInMemory = Table.InMemory;
  ExpectKeyword(kwSET, "SET", 30201);
  if (IsKind(ttOpenParen)) {
    GetNextToken();
    FieldNames = ParseFieldList(30202);
    if (!IsKind(ttCloseParen)) RaiseTokenExpected(30203, ")");
    GetNextToken();
    if (!IsKind(ttWord) || Token.Text != "=") RaiseTokenExpected(30204, "=");
    GetNextToken();
    if (!IsKind(ttOpenParen)) RaiseTokenExpected(30205, "(");
    // The subquery as an expression: (SELECT ...).
    SubqueryValues = ParseValueItem(*this, Query(), Lexer(), Token);
    if (!SubqueryValues->Root() || !dynamic_cast<TABSExprNodeSubquery*>(SubqueryValues->Root()))
      RaiseTokenExpected(30206, "SELECT");
  } else {
    for (;;) {
      if (!IsNameToken(true)) {
        RequireToken();
        RaiseAtToken(30207, "Field name expected, but '%s' found at line %d, column %d");
      }
      std::string name = Token.Text;
      GetNextToken();
      // table.column
      if (IsKind(ttDot)) {
        GetNextToken();
        RequireToken();
        name = Token.Text;
        GetNextToken();
      }
      if (!IsKind(ttWord) || Token.Text != "=") RaiseTokenExpected(30208, "=");
      GetNextToken();
      FieldNames.push_back(name);
      Values.push_back(ParseValueItem(*this, Query(), Lexer(), Token));
      if (!IsKind(ttComma)) break;
      GetNextToken();
    }
  }
  if (IsKeyword(kwWHERE)) {
    GetNextToken();
    WhereCondition = std::make_unique<TABSExpression>();
    WhereCondition->ParseSearchCondition(&Query(), Lexer());
    GetCurrentToken();
  }
  if (!AtEnd()) RaiseAtToken(20262, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void TABSSQLUpdate::Execute(bool, int32_t, int32_t, bool&, bool) {
  RowsAffected = 0;
  TABSTargetRows rows(Query(), Table, Alias, WhereCondition.get());
  TABSSQLCursor& cursor = rows.Cursor();
  std::vector<int32_t> fields;
  for (const std::string& name : FieldNames) {
    int number = cursor.VisibleFields().IndexOfName(name);
    if (number < 0) RaiseABSError(30197, "Field '%s' not found", name);
    fields.push_back(number);
  }
  // Copies bound to the table's cursor.
  std::vector<std::unique_ptr<TABSExpression>> values;
  for (const auto& value : Values) {
    auto copy = std::make_unique<TABSExpression>();
    if (value->Root()) copy->SetRoot(value->Root()->Clone());
    rows.Bind(*copy);
    values.push_back(std::move(copy));
  }
  std::unique_ptr<TABSExpression> subquery;
  if (SubqueryValues) {
    subquery = std::make_unique<TABSExpression>();
    subquery->SetRoot(SubqueryValues->Root()->Clone());
    rows.Bind(*subquery);
  }
  TStatementTransaction transaction(Query().Session());
  std::vector<TABSRecordID> positions = rows.Collect();
  std::vector<TABSVariant> computed(fields.size());
  for (TABSRecordID position : positions) {
    if (!cursor.ReadAt(position)) continue;
    const uint8_t* record = cursor.RecordBuffer();
    if (subquery) {
      auto& node = static_cast<TABSExprNodeSubquery&>(*subquery->Root());
      subquery->SetRecordBuffer(record);
      TABSSubquery& query = node.Query();
      query.Run();
      if (query.FieldCount() != static_cast<int32_t>(fields.size()))
        RaiseABSError(30209, "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d",
                      static_cast<int32_t>(fields.size()), query.FieldCount(), 0, 0);
      bool found = query.Fetch();
      for (size_t i = 0; i < fields.size(); ++i) {
        if (found)
          query.ColumnValue(static_cast<int32_t>(i), computed[i]);
        else
          computed[i].Clear();
      }
    } else {
      for (size_t i = 0; i < values.size(); ++i) {
        values[i]->SetRecordBuffer(record);
        const TABSVariant* result = values[i]->GetValue(true);
        if (result)
          computed[i] = *result;
        else
          computed[i].Clear();
      }
    }
    cursor.BeginEdit();
    for (size_t i = 0; i < fields.size(); ++i) cursor.SetValue(fields[i], false, computed[i]);
    cursor.Post();
    ++RowsAffected;
  }
  transaction.Commit();
}
