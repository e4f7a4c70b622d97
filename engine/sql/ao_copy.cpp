// The copying operators: TABSAOTableExpr (a copy of its input with
// computed columns) and TABSAOSQLTopRowCount (the first rows of its input).
#include "engine/foundation/errors.h"
#include "engine/sql/ao.h"

TABSAOTableExpr::TABSAOTableExpr(TABSSQLProcessor& query, std::unique_ptr<TABSAO> input) : TABSAO(query) {
  Left = std::move(input);
  for (int32_t i = 0; i < static_cast<int32_t>(Left->Columns.size()); ++i) AddLink(*Left, i);
}

void TABSAOTableExpr::FirstComputed() { Left->First(); }
void TABSAOTableExpr::NextComputed() { Left->Next(); }
bool TABSAOTableExpr::EofComputed() { return Left->Eof(); }
int64_t TABSAOTableExpr::RecordCountComputed() { return Left->RecordCount(); }

void TABSAOTableExpr::SetTopRowCount(int64_t first, int64_t count) {
  TABSAO::SetTopRowCount(first, count);
  // The input may stop once it has given every row this copy can use.
  if (count >= 0 && TopRowCount >= 0) Left->SetTopRowCount(1, FirstRowNo + count - 1);
}

void TABSAOTableExpr::Execute(bool topLevel) {
  // A table whose order no index serves is sorted here, on the copy,
  // rather than through a temporary index over the whole table.
  bool mirrors = Columns.size() >= Left->Columns.size();
  for (size_t i = 0; mirrors && i < Left->Columns.size(); ++i)
    mirrors = Columns[i].SourceAO == Left.get() && Columns[i].SourceColumn == static_cast<int32_t>(i);
  if (Left->IsTableLeaf && !HasPendingOrder() && mirrors) {
    auto& leaf = static_cast<TABSAOTable&>(*Left);
    std::vector<int32_t> columns;
    std::vector<bool> descending;
    if (!leaf.IndexServesOrder() && leaf.TakeOrderOver(columns, descending)) {
      // The copy's columns 0 .. n-1 are the leaf's.
      SetOrderBy(columns, descending);
    }
  }
  TABSAO::Execute(topLevel);
}

TABSAOSQLTopRowCount::TABSAOSQLTopRowCount(TABSSQLProcessor& query, std::unique_ptr<TABSAO> input) : TABSAO(query) {
  Left = std::move(input);
  for (int32_t i = 0; i < static_cast<int32_t>(Left->Columns.size()); ++i) {
    AddLink(*Left, i);
    Columns.back().Hidden = Left->Columns[static_cast<size_t>(i)].Hidden;
  }
  VisibleColumns = Left->VisibleColumns;
  ProjectionSet = true;
}

void TABSAOSQLTopRowCount::FirstComputed() { Left->First(); }
void TABSAOSQLTopRowCount::NextComputed() { Left->Next(); }
bool TABSAOSQLTopRowCount::EofComputed() { return Left->Eof(); }
int64_t TABSAOSQLTopRowCount::RecordCountComputed() { return Left->RecordCount(); }

void TABSAOSQLTopRowCount::SetTopRowCount(int64_t first, int64_t count) {
  TopRowCount = count;
  FirstRowNo = first < 1 ? 1 : first;
  if (count >= 0) Left->SetTopRowCount(1, FirstRowNo + count - 1);
}
