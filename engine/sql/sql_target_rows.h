// The rows of one table that a data change (UPDATE, DELETE) works on.
//
// The table is read through a table leaf carrying the WHERE condition as
// its filter, so that an index answers it when one serves.  The positions
// of the rows that pass are collected before anything changes: changing a
// row can then never move the walk (a row updated into the range ahead is
// not met again).
//
// A change of several rows outside a transaction runs in a transaction of
// its own (TStatementTransaction), so that it happens whole or not at all.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/record_id.h"
#include "engine/sql/expression.h"
#include "engine/sql/sql_connection.h"

class TABSAOTable;
class TABSSQLProcessor;

class TABSTargetRows {
 public:
  // 30144 "Search condition is not applicable" when a part of `where`
  // is not about the table.
  TABSTargetRows(TABSSQLProcessor& query, const TABSSQLTableRef& table, const std::string& alias,
                 const TABSExpression* where);
  ~TABSTargetRows();

  // The positions of the rows that pass, in the table's order; afterwards
  // the filter is off, so that each can be read back with ReadAt.
  std::vector<TABSRecordID> Collect();
  TABSAOTable& Leaf() { return *leaf_; }
  TABSSQLCursor& Cursor();
  // Binds an expression over the table's rows to its cursor.
  void Bind(TABSExpression& expression);

 private:
  std::unique_ptr<TABSAOTable> leaf_;
};

class TStatementTransaction {
 public:
  // Starts one when the session has none.
  explicit TStatementTransaction(TABSSQLSession& session);
  // Rolls back unless committed.
  ~TStatementTransaction();
  void Commit();

 private:
  TABSSQLSession& session_;
  bool own_ = false;
};
