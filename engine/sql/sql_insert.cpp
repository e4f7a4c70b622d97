/*
 * Parses an INSERT into either lists of expressions or a query, and appends the resulting rows
 * through a cursor on the target table. Parse settles which of the two applies, and Execute
 * branches on whether Source is set. Both branches use TargetFields to turn value positions into
 * field numbers, then write each row between BeginInsert and Post. Column names are looked up only
 * in Execute, once the target is open.
 */
#include "engine/sql/sql_insert.h"

#include <optional>

#include "engine/foundation/errors.h"
#include "engine/sql/ao.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/sql_select.h"
#include "engine/sql/sql_target_rows.h"
#include "engine/sql/sql_values.h"

// Defined here because the header only forward-declares TABSSQLUnion, and unique_ptr needs the
// complete type to delete it.
TABSSQLInsert::~TABSSQLInsert() = default;

void TABSSQLInsert::Parse() {
  GetCurrentToken();
  GetNextToken();  // INSERT
  if (IsKeyword(kwINTO)) GetNextToken();
  Table = ParseTableName(nullptr, false);
  if (!Table.InMemory) Table.InMemory = Query().InMemory();
  TargetInMemory = Table.InMemory;
  if (IsKind(ttOpenParen)) {
    // A column list, unless the parenthesis opens the query.
    TToken next;
    Lexer().LookAheadToken(next);
    // Only a look ahead tells the cases apart: in "t (a, b)" a name follows, in "t (SELECT" or "t
    // ((SELECT" a query starts. For a query the parenthesis stays current, so the query parser
    // reads it itself.
    if (!TABSLexer::IsKeyword(next, kwSELECT) && next.TokenType != ttOpenParen) {
      GetNextToken();
      FieldNames = ParseFieldList(30171);
      if (!IsKind(ttCloseParen)) RaiseTokenExpected(30172, ")");
      GetNextToken();
    }
  }
  // Kept for the count errors, some of which are raised in Execute, when Token no longer points at
  // the values.
  list_line_ = Token.Line;
  list_column_ = Token.Column;
  if (IsKeyword(kwVALUES)) return ParseValues();
  if (IsKeyword(kwSELECT) || IsKind(ttOpenParen)) {
    Source = std::make_unique<TABSSQLUnion>(Query(), Lexer());
    Source->Parse();
    GetCurrentToken();
    return;
  }
  RaiseTokenExpected(30173, "VALUES");
}

void TABSSQLInsert::ParseValues() {
  GetNextToken();  // VALUES
  for (;;) {
    if (!IsKind(ttOpenParen)) RaiseTokenExpected(30174, "(");
    GetNextToken();
    std::vector<std::unique_ptr<TABSExpression>> row;
    for (;;) {
      row.push_back(ParseValueItem(*this, Query(), Lexer(), Token));
      if (!IsKind(ttComma)) break;
      GetNextToken();
    }
    if (!IsKind(ttCloseParen)) RaiseTokenExpected(30174, ")");
    GetNextToken();
    // With a column list the lengths are compared at once: (a, b) with VALUES (1) reports 2 <> 1.
    // Without one the number of columns is not known until the table is open, so TargetFields
    // checks then.
    if (!FieldNames.empty() && row.size() != FieldNames.size())
      RaiseABSError(30175, "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d",
                    static_cast<int32_t>(FieldNames.size()), static_cast<int32_t>(row.size()), list_line_,
                    list_column_);
    Rows.push_back(std::move(row));
    if (!IsKind(ttComma)) break;
    GetNextToken();
  }
  if (!AtEnd()) RaiseAtToken(20261, "End of SQL command expected, but '%s' found at line %d, column %d");
}

std::vector<int32_t> TABSSQLInsert::TargetFields(TABSSQLCursor& target, size_t valueCount) const {
  const TABSFieldDefs& fields = target.VisibleFields();
  std::vector<int32_t> numbers;
  if (FieldNames.empty()) {
    // Without a column list, fewer values than columns are accepted and fill the leading ones: 2
    // values for 3 columns give fields 0 and 1. Only a surplus fails.
    if (static_cast<int>(valueCount) > fields.Count())
      RaiseABSError(30176, "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d",
                    fields.Count(), static_cast<int32_t>(valueCount), list_line_, list_column_);
    for (size_t i = 0; i < valueCount; ++i) numbers.push_back(static_cast<int32_t>(i));
    return numbers;
  }
  if (valueCount != FieldNames.size())
    RaiseABSError(30175, "Number of field names does not equal the number of field values: %d <> %d. Found at line %d, column %d",
                  static_cast<int32_t>(FieldNames.size()), static_cast<int32_t>(valueCount), list_line_, list_column_);
  for (const std::string& name : FieldNames) {
    int number = fields.IndexOfName(name);
    if (number < 0) RaiseABSError(30197, "Field '%s' not found", name);
    numbers.push_back(number);
  }
  return numbers;
}

void TABSSQLInsert::Execute(bool, int32_t, int32_t, bool&, bool) {
  RowsAffected = 0;
  std::unique_ptr<TABSSQLCursor> target = Query().Session().NewCursor(Table);
  target->Open();
  // Several rows go in whole or not at all; a single row needs no
  // transaction of its own.
  std::optional<TStatementTransaction> transaction;
  if (Source || Rows.size() > 1) transaction.emplace(Query().Session());
  TABSVariant value;
  if (!Source) {
    for (auto& row : Rows) {
      // Worked out for each row, since without a column list the rows may differ in length.
      std::vector<int32_t> fields = TargetFields(*target, row.size());
      target->BeginInsert();
      for (size_t i = 0; i < row.size(); ++i) {
        // A null result pointer is stored as a default-constructed variant.
        const TABSVariant* result = row[i]->GetValue(true);
        if (result)
          target->SetValue(fields[i], false, *result);
        else
          target->SetValue(fields[i], false, TABSVariant());
      }
      target->Post();
      ++RowsAffected;
    }
    if (transaction) transaction->Commit();
    return;
  }
  std::unique_ptr<TABSAO> root = Source->BuildAO(false, 0, 0);
  // Rows read from the target itself are copied first.
  if (root->IsTableLeaf) root = MaterializedCopy(Query(), std::move(root));
  RunOperatorTree(*root, 900, 100);
  // The operator's column count holds for all its rows, so one mapping serves the loop. A mismatch
  // fails here even when the query gives no rows.
  std::vector<int32_t> fields = TargetFields(*target, static_cast<size_t>(root->VisibleCount()));
  for (root->First(); !root->Eof(); root->Next()) {
    target->BeginInsert();
    for (int32_t i = 0; i < root->VisibleCount(); ++i) {
      root->ReadVisibleValue(i, value);
      target->SetValue(fields[static_cast<size_t>(i)], false, value);
    }
    target->Post();
    ++RowsAffected;
  }
  // The optional holds a value here, because it is filled whenever Source is set.
  transaction->Commit();
}
