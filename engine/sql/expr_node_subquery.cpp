/*
 * Lets an expression use a subquery either as a single value or as a stream of rows. For the
 * stream, Rerun comes first, then NextRow for each row, and GetColumnValue reads the row the query
 * then stands on. Bindings and record buffers pass straight through to the query, which needs them
 * for its outer references.
 */
#include "engine/sql/expr_node_subquery.h"

#include "engine/foundation/errors.h"

TABSExprNodeSubquery::TABSExprNodeSubquery(std::unique_ptr<TABSSubquery> query) : query_(std::move(query)) {
  if (!query_) RaiseABSError(20058, "Pointer is nil");
}

TABSExprNodeSubquery::TABSExprNodeSubquery(const TABSExprNodeSubquery& other)
    : TABSExprNodeOf<TABSExprNodeSubquery>(other), query_(other.query_->Clone()) {}

void TABSExprNodeSubquery::Rerun() { query_->Run(); }

bool TABSExprNodeSubquery::NextRow() {
  if (!query_->Fetch()) return false;
  query_->ColumnValue(0, Value);
  return true;
}

TABSVariant& TABSExprNodeSubquery::GetValue() {
  Rerun();
  if (query_->FieldCount() != 1)
    RaiseABSError(20246, "Subquery must have only one result field, but subquery's FieldCount=%d",
                  query_->FieldCount());
  if (!NextRow()) RaiseABSError(20249, "Subquery must have one row, but it contains 0 rows");
  // Kept aside because the next Fetch, which checks for a second row, moves the query off the row
  // this value came from.
  TABSVariant first = Value;
  if (query_->Fetch()) RaiseABSError(20247, "Subquery must have only one row");
  Value = std::move(first);
  return Value;
}

void TABSExprNodeSubquery::RefreshSubqueries() { Rerun(); }

// The result points into one shared slot that the next call overwrites, so a caller needing two
// columns at once must copy the first. An index out of range gives nullptr.
const TABSVariant* TABSExprNodeSubquery::GetColumnValue(int32_t index) {
  if (index < 0 || index >= query_->FieldCount()) return nullptr;
  query_->ColumnValue(index, column_);
  return &column_;
}

void TABSExprNodeSubquery::BindToAO(TABSExprRowSource* op, TABSExprRowSource*, TABSCursor* cursor) {
  query_->BindOuter(op, cursor);
}

void TABSExprNodeSubquery::BindToCursor(TABSCursor& cursor, TABSTableData*) { query_->BindOuter(nullptr, &cursor); }

// The outer flag is ignored: whichever buffer arrives here is an outer row to the subquery.
void TABSExprNodeSubquery::SetRecordBuffer(const uint8_t* buffer, bool) { query_->SetOuterRecordBuffer(buffer); }

TABSDataType TABSExprNodeSubquery::GetDataType() const {
  if (query_->FieldCount() < 1) RaiseABSError(30284, "Cannot determine expression type");
  return query_->ColumnDataType(0);
}

int32_t TABSExprNodeSubquery::GetDataSize() const { return query_->FieldCount() < 1 ? 0 : query_->ColumnSize(0); }
