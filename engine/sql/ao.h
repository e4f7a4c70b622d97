// The relational operators a query runs as (the TABSAO family).
//
// A parsed SELECT becomes a tree of operators (sql_select_build.cpp):
//   TABSAOTable           a table of the FROM list, read through its cursor
//                         with the conditions that apply to it as the
//                         cursor's filter (answered through an index when
//                         one serves);
//   TABSAOJoin            joins: a merge of both inputs ordered by their
//                         key fields, or a nested loop without keys;
//   TABSAOUnion           UNION, INTERSECT and EXCEPT;
//   TABSAOTableExpr       a copy of its input with computed columns;
//   TABSAOGroupBy         grouping and aggregates;
//   TABSAOSQLTopRowCount  TOP n [, m].
//
// Every operator has columns (TABSFieldLink), some of them visible (the
// result, in result order).  A table leaf reads its table; every other
// operator computes its rows and writes them into a temporary table, its
// result dataset, which its parent and the query read (materialised).  An
// operator that is not the top of its tree keeps every column in that
// table, so that its parent can read any of them; the top one keeps the
// visible columns only (and the ones an ORDER BY needs, hidden from the
// reader).
//
// Expressions evaluated over an operator's rows (computed columns, the
// operator's own condition, aggregates) are bound to the operator, which
// answers their field references by its columns (TABSExprRowSource).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/sql/expression.h"
#include "engine/sql/sql_connection.h"
#include "engine/sql/sql_select.h"

class TABSSQLProcessor;

// One column of an operator.
struct TABSFieldLink {
  // The column's name in the operator's result table (unique there).
  std::string Name;
  // The name shown to the reader (alias or field name).
  std::string DisplayName;
  // The name field references match, and the table name or alias that may
  // qualify them.
  std::string LookupName;
  std::string Qualifier;
  TABSDataType DataType = adtNone;
  int32_t Size = 0;
  // Where the value comes from: a column of an input operator, a field of
  // the leaf's cursor (physical field number), or the expression.
  class TABSAO* SourceAO = nullptr;
  TABSSQLCursor* SourceDataset = nullptr;
  int32_t SourceColumn = -1;
  bool Hidden = true;
  bool IsExpression = false;
  std::shared_ptr<TABSExpression> Expression;
  bool HasAggregate = false;
};

class TABSAO : public TABSExprRowSource {
 public:
  explicit TABSAO(TABSSQLProcessor& query);
  ~TABSAO() override;
  TABSAO(const TABSAO&) = delete;
  TABSAO& operator=(const TABSAO&) = delete;

  // --- rows (slots 0 to 7): computed on the fly, or read from the result ---
  virtual void FirstComputed() {}
  virtual void NextComputed() {}
  virtual bool EofComputed() { return true; }
  virtual int64_t RecordCountComputed() { return 0; }
  // Positions on the first row (read).
  virtual void First();
  virtual void Next();
  virtual bool Eof();
  virtual int64_t RecordCount();

  // --- building (slots 8 to 13) ---
  // Empty names become "Expr" and a GUID; a name met before gets "_1", "_2", ...
  virtual void MakeUniqueNames();
  // Runs the inputs, then this operator; top-level marks the tree's root.
  // Running again recomputes the rows (subqueries run once per outer row).
  virtual void Execute(bool topLevel);
  // TOP: at most `count` rows, from row `first` (1-based; negative: 1).
  virtual void SetTopRowCount(int64_t first, int64_t count);
  // The select list: * (empty) makes every column visible; an expression
  // item adds a computed column; a field item (t.* too) makes its columns
  // visible in result order under the alias.  10305 "Cannot find field %s".
  virtual void SetSelectList(const TABSFields& items, bool distinct);
  // The columns (not computed ones of this operator) a field reference
  // names: LookupName ignoring case, and the qualifier when a table name
  // is given.
  int32_t FindColumns(std::string_view tableName, std::string_view fieldName,
                      std::vector<int32_t>& columns) const override;
  // Pending order: columns and directions.
  virtual void SetOrderBy(const std::vector<int32_t>& columns, const std::vector<bool>& descending);
  // The columns an ORDER BY key names: visible ones (all for grouping
  // operators and table leaves), by display name or lookup name.
  virtual int32_t FindOrderColumns(std::string_view tableName, std::string_view fieldName,
                                   std::vector<int32_t>& columns) const;

  // --- TABSExprRowSource ---
  TABSDataType ColumnDataType(int32_t column) const override;
  int32_t ColumnSize(int32_t column) const override;
  void ReadColumnValue(int32_t column, TABSVariant& value) override;
  int64_t CurrentRowNumber() const override { return current_row_; }
  int32_t InputCount() const override { return (Left ? 1 : 0) + (Right ? 1 : 0); }
  TABSExprRowSource* Input(int32_t index) override { return index == 0 ? Left.get() : Right.get(); }
  TABSExpression& Condition() override { return condition_; }

  // --- the tree's tables ---
  // Opens, locks and unlocks every table leaf (read lock, kind 1).
  bool OpenLeaves();
  bool LockLeaves();
  bool UnlockLeaves();
  // Makes the operator write its rows straight into the INTO table.
  void SetResultTable(bool inMemory, bool immediate, const std::string& databaseName, const std::string& tableName);

  // The cursor the result is read through (the leaf's table, else the
  // result dataset); "Nil pointer occured" (10300) when there is none.
  TABSSQLCursor& ResultCursor() const;
  bool HasResult() const;
  int32_t VisibleCount() const { return static_cast<int32_t>(VisibleColumns.size()); }
  // The value of a visible column of the current row.
  void ReadVisibleValue(int32_t position, TABSVariant& value) { ReadColumnValue(VisibleColumns.at(position), value); }
  // The qualifier every column of this operator gets (derived tables).
  void SetQualifier(const std::string& qualifier);
  // Adds a column that reads a column of an input.
  int32_t AddLink(TABSAO& source, int32_t sourceColumn);
  // Adds a computed column (bound to this operator at once, for its type).
  int32_t AddComputedColumn(std::shared_ptr<TABSExpression> expression, const std::string& alias);
  bool HasPendingOrder() const { return !order_columns_.empty(); }
  // Orders this operator's rows (a leaf's cursor or the result table) by
  // the columns, ascending unless told, case-sensitive.
  void OrderRows(const std::vector<int32_t>& columns, const std::vector<bool>& descending);

  std::vector<TABSFieldLink> Columns;
  std::vector<int32_t> VisibleColumns;
  std::unique_ptr<TABSSQLCursor> ResultDataset;
  std::unique_ptr<TABSAO> Left;
  std::unique_ptr<TABSAO> Right;
  bool IsTableLeaf = false;
  bool IsTopLevel = false;
  bool Materialized = false;
  bool ProjectionSet = false;
  int64_t TopRowCount = -1;
  int64_t FirstRowNo = 1;
  bool Distinct = false;
  std::string ResultTableName;
  std::string ResultDatabaseName;
  bool ResultInMemory = false;
  bool ResultImmediate = false;
  std::string TableName;
  std::string Alias;
  bool LockedByMe = false;

 protected:
  TABSSQLProcessor& Query() const { return query_; }
  TABSSQLSession& Session() const;
  // The rows of a computing operator, each handed to Emit (default: the
  // slots 0 to 2).
  virtual void ProduceRows();
  // Writes the current row to the result unless the condition, the row
  // limit or DISTINCT refuses it; false when no more rows are wanted.
  bool Emit();
  // Binds the operator's own condition and computed columns to it.
  virtual void BindExpressions();
  // Materialises the rows into the result table.
  void Materialize();
  // The physical field of the result table a column was written to (-1).
  int32_t ResultField(int32_t column) const { return column < static_cast<int32_t>(result_fields_.size()) ? result_fields_[column] : -1; }
  // Runs after the inputs ran and before the rows are computed.
  virtual void PrepareInputs() {}
  // Frees the result of an earlier run.
  void DropResult();
  std::vector<int32_t> order_columns_;
  std::vector<bool> order_descending_;
  int64_t current_row_ = 0;

 private:
  void CreateResultTable();
  void WriteRow();
  bool SeenBefore();
  void ApplyPendingOrder();

  TABSSQLProcessor& query_;
  TABSExpression condition_;
  std::vector<int32_t> result_fields_;
  // The columns written to the result table, in field order.
  std::vector<int32_t> written_columns_;
  int32_t result_visible_ = 0;
  bool eof_ = true;
  int64_t rows_in_ = 0;
  int64_t rows_written_ = 0;
  std::unordered_set<std::string> distinct_rows_;
  TABSVariant work_;
};

class TABSAOTable final : public TABSAO {
 public:
  // Opens the table (10303 "Error on opening table \"%s\" (InMemory = %d)
  // in SQL query: %s").
  TABSAOTable(TABSSQLProcessor& query, const TABSSQLTableRef& table, const std::string& alias, bool readOnly);
  ~TABSAOTable() override;

  void First() override;
  void Next() override;
  bool Eof() override;
  int64_t RecordCount() override;
  void Execute(bool topLevel) override;
  void SetSelectList(const TABSFields& items, bool distinct) override;
  void SetTopRowCount(int64_t, int64_t) override {}
  void ReadColumnValue(int32_t column, TABSVariant& value) override;
  // A live result: the reader edits the base table.
  void SetLive(bool live) { live_ = live; }
  TABSSQLCursor& Cursor() const { return *cursor_; }
  // The pending order, taken over by a copying operator above.
  bool TakeOrderOver(std::vector<int32_t>& columns, std::vector<bool>& descending);
  // Whether an existing index serves the pending order.
  bool IndexServesOrder() const;

 private:
  void ApplyOrderToCursor();

  std::unique_ptr<TABSSQLCursor> cursor_;
  bool eof_ = true;
  bool live_ = false;
};

// Binds an expression over a leaf's table to the leaf's cursor: its fields
// are the table's (qualified by the leaf's alias or not at all), its
// subqueries' outer references read the record being tested.
void BindToLeafCursor(TABSExpression& expression, TABSAOTable& leaf);

class TABSAOTableExpr final : public TABSAO {
 public:
  TABSAOTableExpr(TABSSQLProcessor& query, std::unique_ptr<TABSAO> input);
  void FirstComputed() override;
  void NextComputed() override;
  bool EofComputed() override;
  int64_t RecordCountComputed() override;
  void Execute(bool topLevel) override;
  void SetTopRowCount(int64_t first, int64_t count) override;
};

class TABSAOSQLTopRowCount final : public TABSAO {
 public:
  TABSAOSQLTopRowCount(TABSSQLProcessor& query, std::unique_ptr<TABSAO> input);
  void FirstComputed() override;
  void NextComputed() override;
  bool EofComputed() override;
  int64_t RecordCountComputed() override;
  void SetTopRowCount(int64_t first, int64_t count) override;
};

class TABSAOGroupBy final : public TABSAO {
 public:
  TABSAOGroupBy(TABSSQLProcessor& query, std::unique_ptr<TABSAO> input, const TABSFields& groupFields);
  void SetSelectList(const TABSFields& items, bool distinct) override;
  bool IsGrouping() const override { return true; }
  void ReadColumnValue(int32_t column, TABSVariant& value) override;
  int32_t FindOrderColumns(std::string_view tableName, std::string_view fieldName,
                           std::vector<int32_t>& columns) const override;

 protected:
  void PrepareInputs() override;
  void ProduceRows() override;

 private:
  // Every aggregate of the select list and of HAVING.
  void ForEachExpression(const std::function<void(TABSExpression&)>& visit);
  bool SameGroup();
  void SaveGroup();
  bool CountOnly();
  // Grouping whose every computed column is COUNT(*), without HAVING: the
  // groups are counted from their values alone.
  bool CountsGroups();
  void CountGroups();

  std::vector<int32_t> group_columns_;
  std::vector<TABSVariant> group_values_;
  // Rows are being emitted: link columns answer the group's values.
  bool emitting_ = false;
  TABSVariant compare_;
};

class TABSAOJoin final : public TABSAO {
 public:
  TABSAOJoin(TABSSQLProcessor& query, std::unique_ptr<TABSAO> left, std::unique_ptr<TABSAO> right, uint8_t joinType,
             bool natural);
  // Key fields as field references (names as written, qualified or not).
  void SetKeys(const std::vector<std::string>& leftFields, const std::vector<std::string>& rightFields);
  // The part of ON that an outer join evaluates for each pair (taken).
  void SetOnCondition(std::unique_ptr<TABSExpression> condition);
  bool AcceptsConditions(int32_t input) const override;
  void ReadColumnValue(int32_t column, TABSVariant& value) override;
  int64_t RecordCountComputed() override;
  uint8_t JoinType() const { return join_type_; }

 protected:
  void PrepareInputs() override;
  void ProduceRows() override;
  void BindExpressions() override;

 private:
  void ResolveKeys();
  void NestedLoop();
  void MergeJoin();
  // Compares the key values of the two sides' current rows (NULL lowest).
  int CompareKeys(const std::vector<TABSVariant>& left, const std::vector<TABSVariant>& right) const;
  void ReadKeys(TABSAO& side, const std::vector<int32_t>& columns, std::vector<TABSVariant>& values);
  // A row of an input as the merge sees it: its key values and where the
  // input's result cursor reads it again.
  struct TKeyedRow {
    std::vector<TABSVariant> Key;
    TABSRecordID Position;
  };
  // Every row of an input, in key order (rows with a NULL key apart: they
  // have no partner).
  void ReadSortedKeys(TABSAO& side, const std::vector<int32_t>& columns, std::vector<TKeyedRow>& rows,
                      std::vector<TABSRecordID>& nullKeys);
  bool PairMatches();

  uint8_t join_type_;
  bool natural_;
  std::vector<std::string> left_names_, right_names_;
  std::vector<int32_t> left_keys_, right_keys_;
  std::unique_ptr<TABSExpression> on_condition_;
  int32_t left_count_ = 0;
  // The side that has no row in a NULL-extended pair.
  bool left_null_ = false;
  bool right_null_ = false;
};

class TABSAOUnion final : public TABSAO {
 public:
  // operation: 0 UNION, 1 INTERSECT, 2 EXCEPT.
  TABSAOUnion(TABSSQLProcessor& query, std::unique_ptr<TABSAO> left, std::unique_ptr<TABSAO> right,
              uint8_t operation, bool all, bool corresponding, const std::vector<std::string>& correspondingFields);
  void ReadColumnValue(int32_t column, TABSVariant& value) override;

 protected:
  void ProduceRows() override;

 private:
  std::string RowKey(TABSAO& side, const std::vector<int32_t>& columns);

  uint8_t operation_;
  bool all_;
  std::vector<int32_t> left_columns_, right_columns_;
  bool from_right_ = false;
};

// A copy of the root showing the root's visible columns (a result read
// more than once, or read while its table changes).
std::unique_ptr<TABSAO> MaterializedCopy(TABSSQLProcessor& query, std::unique_ptr<TABSAO> root);

// The canonical bytes of a value for equality as DISTINCT and the set
// operations see it: NULLs equal, values converted to `type` first.
void AppendRowKey(std::string& key, const TABSVariant& value, TABSStorageType type);
