// Subqueries inside expressions: (SELECT ...) as a value, EXISTS, IN and
// quantified comparisons.
//
// The expression parser meets "(SELECT" and hands the lexer to the query's
// subquery parser (TABSExpressionContext::ParseSubquery), which reads the
// query up to its closing parenthesis and returns it as a TABSSubquery: the
// statement layer owns how a query is parsed and run, the expression layer
// only how its rows are used.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/sql/expr_node.h"

class TABSSubquery {
 public:
  virtual ~TABSSubquery() = default;
  // A copy over the same query (the copy of an expression tree).
  virtual std::unique_ptr<TABSSubquery> Clone() const = 0;
  // Outer references of a correlated subquery read the enclosing query's
  // operator or record buffer.
  virtual void BindOuter(TABSExprRowSource* /*op*/, TABSCursor* /*cursor*/) {}
  virtual void SetOuterRecordBuffer(const uint8_t* /*buffer*/) {}
  // Runs the query for the current outer row; the rows are then read from
  // the first with Fetch.
  virtual void Run() = 0;
  virtual int32_t FieldCount() const = 0;
  virtual int64_t RowCount() const = 0;
  // Moves to the next row (the first after Run); false past the last.
  virtual bool Fetch() = 0;
  virtual void ColumnValue(int32_t column, TABSVariant& value) = 0;
  virtual TABSDataType ColumnDataType(int32_t column) const = 0;
  virtual int32_t ColumnSize(int32_t column) const = 0;
};

// The rows of a subquery.  As a value (a scalar subquery) it must give one
// field and one row: 20246 "Subquery must have only one result field, but
// subquery's FieldCount=%d", 20249 "Subquery must have one row, but it
// contains 0 rows", 20247 "Subquery must have only one row".  Used by EXISTS,
// IN and quantified comparisons, which read its rows themselves.
class TABSExprNodeSubquery final : public TABSExprNodeOf<TABSExprNodeSubquery> {
 public:
  explicit TABSExprNodeSubquery(std::unique_ptr<TABSSubquery> query);
  TABSExprNodeSubquery(const TABSExprNodeSubquery& other);

  TABSVariant& GetValue() override;
  void RefreshSubqueries() override;
  const TABSVariant* GetColumnValue(int32_t index) override;
  void BindToAO(TABSExprRowSource* op, TABSExprRowSource* second, TABSCursor* cursor) override;
  void BindToCursor(TABSCursor& cursor, TABSTableData* table) override;
  void SetRecordBuffer(const uint8_t* buffer, bool outer) override;
  TABSDataType GetDataType() const override;
  int32_t GetDataSize() const override;
  bool CanApplyTo(const TABSExprRowSource&) const override { return true; }
  bool RefersToFields() const override { return true; }

  // Runs the query again and stands before its first row.
  void Rerun();
  // The next row, its first column in Value; false past the last.
  bool NextRow();
  TABSSubquery& Query() { return *query_; }

 private:
  std::unique_ptr<TABSSubquery> query_;
  TABSVariant column_;
};
