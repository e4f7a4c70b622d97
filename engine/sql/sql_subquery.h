// TABSSQLSubquery: a query inside an expression (a scalar subquery, EXISTS,
// IN and quantified comparisons), run through the statement layer.
//
// The parsed query is shared between the copies of an expression tree;
// each copy builds its own operator tree when it is first asked for its
// columns or run.  References to the enclosing query's tables (fields the
// subquery's own FROM list does not have) are outer references: they read
// the enclosing query's current row, through its operator or, for a table's
// filter, through the record being tested.  A subquery without outer
// references runs once; a correlated one runs again for every outer row.
#pragma once

#include <memory>
#include <vector>

#include "engine/sql/expr_node_subquery.h"

class TABSAO;
class TABSExprNodeField;
class TABSSQLProcessor;
class TABSSQLUnion;

class TABSSQLSubquery final : public TABSSubquery {
 public:
  TABSSQLSubquery(TABSSQLProcessor& query, std::shared_ptr<TABSSQLUnion> statement);
  ~TABSSQLSubquery() override;

  std::unique_ptr<TABSSubquery> Clone() const override;
  void BindOuter(TABSExprRowSource* op, TABSCursor* cursor) override;
  void SetOuterRecordBuffer(const uint8_t* buffer) override;
  void Run() override;
  int32_t FieldCount() const override;
  int64_t RowCount() const override;
  bool Fetch() override;
  void ColumnValue(int32_t column, TABSVariant& value) override;
  TABSDataType ColumnDataType(int32_t column) const override;
  int32_t ColumnSize(int32_t column) const override;

 private:
  TABSAO& Tree() const;
  void BindOuterFields();

  TABSSQLProcessor& query_;
  std::shared_ptr<TABSSQLUnion> statement_;
  mutable std::unique_ptr<TABSAO> root_;
  mutable std::vector<TABSExprNodeField*> outer_fields_;
  TABSExprRowSource* outer_op_ = nullptr;
  TABSCursor* outer_cursor_ = nullptr;
  // The outer query is a table's filter: outer fields read record buffers.
  bool outer_is_record_ = false;
  const uint8_t* outer_buffer_ = nullptr;
  bool executed_ = false;
  bool started_ = false;
};
