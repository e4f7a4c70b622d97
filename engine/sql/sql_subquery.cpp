/*
 * Runs a query nested in an expression and hands back its rows one at a time. Tree builds the
 * operators on first use and collects the fields that belong to the enclosing query, while
 * BindOuter and SetOuterRecordBuffer supply the source of their values. Run binds those fields and
 * executes; Fetch must then succeed before ColumnValue is read.
 */
#include "engine/sql/sql_subquery.h"

#include "engine/foundation/errors.h"
#include "engine/sql/ao.h"
#include "engine/sql/expr_nodes_basic.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/sql_select.h"

TABSSQLSubquery::TABSSQLSubquery(TABSSQLProcessor& query, std::shared_ptr<TABSSQLUnion> statement)
    : query_(query), statement_(std::move(statement)) {}

TABSSQLSubquery::~TABSSQLSubquery() = default;

// The copy gets the parsed statement but no tree, binding or execution state, so it must be bound
// and run itself.
std::unique_ptr<TABSSubquery> TABSSQLSubquery::Clone() const {
  return std::make_unique<TABSSQLSubquery>(query_, statement_);
}

TABSAO& TABSSQLSubquery::Tree() const {
  if (!root_) {
    outer_fields_.clear();
    root_ = statement_->BuildQuery(false, &outer_fields_);
  }
  return *root_;
}

void TABSSQLSubquery::BindOuter(TABSExprRowSource* op, TABSCursor* cursor) {
  // A table's filter first names its operator, then its cursor.
  if (op) outer_op_ = op;
  outer_cursor_ = cursor;
  outer_is_record_ = cursor != nullptr;
}

void TABSSQLSubquery::SetOuterRecordBuffer(const uint8_t* buffer) {
  // The buffer is also remembered, because the tree may not exist yet and BindOuterFields needs it
  // later.
  outer_buffer_ = buffer;
  for (TABSExprNodeField* field : outer_fields_) field->SetRecordBuffer(buffer, true);
}

void TABSSQLSubquery::BindOuterFields() {
  for (TABSExprNodeField* field : outer_fields_) {
    if (outer_op_) {
      std::vector<int32_t> columns;
      if (outer_op_->FindColumns(field->TableName, field->FieldName, columns) == 0) continue;
    }
    // Bound as an ordinary field of the enclosing query, then marked again.
    field->OuterReference = false;
    try {
      if (outer_is_record_ && outer_cursor_) {
        std::string table = field->TableName;
        // The table name is blanked only while binding to the cursor and is put back on both the
        // normal and the throwing path.
        field->TableName.clear();
        try {
          field->BindToCursor(*outer_cursor_, nullptr);
        } catch (...) {
          field->TableName = table;
          throw;
        }
        field->TableName = table;
        field->OuterReference = true;
        field->SetRecordBuffer(outer_buffer_, true);
      } else if (outer_op_) {
        field->BindToAO(outer_op_, nullptr, nullptr);
        field->OuterReference = true;
      }
    } catch (...) {
      field->OuterReference = true;
      throw;
    }
    field->OuterReference = true;
  }
}

void TABSSQLSubquery::Run() {
  TABSAO& root = Tree();
  if (!executed_ || !outer_fields_.empty()) {
    BindOuterFields();
    root.Execute(true);
    executed_ = true;
  }
  // Reset even when execution was skipped, so the next Fetch starts again from the first row.
  started_ = false;
}

int32_t TABSSQLSubquery::FieldCount() const { return Tree().VisibleCount(); }

int64_t TABSSQLSubquery::RowCount() const { return Tree().RecordCount(); }

bool TABSSQLSubquery::Fetch() {
  TABSAO& root = Tree();
  if (!started_) {
    root.First();
    started_ = true;
  } else {
    root.Next();
  }
  return !root.Eof();
}

void TABSSQLSubquery::ColumnValue(int32_t column, TABSVariant& value) { Tree().ReadVisibleValue(column, value); }

TABSDataType TABSSQLSubquery::ColumnDataType(int32_t column) const {
  TABSAO& root = Tree();
  // Callers count visible columns only; at() throws if the index is out of range.
  return root.ColumnDataType(root.VisibleColumns.at(static_cast<size_t>(column)));
}

int32_t TABSSQLSubquery::ColumnSize(int32_t column) const {
  TABSAO& root = Tree();
  return root.ColumnSize(root.VisibleColumns.at(static_cast<size_t>(column)));
}
