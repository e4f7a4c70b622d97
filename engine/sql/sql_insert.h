// INSERT [INTO] [MEMORY] [db .] table [PASSWORD 'text'] [(columns)]
//   VALUES (expressions) {, (expressions)}  |  query  |  (query)
//
// Appends one row per value list, or per row of the query's result, to the
// target table: each listed column gets its value, every other column its
// default.  A column list and a value list of different lengths fail with
// "Number of field names does not equal the number of field values: %d <>
// %d. Found at line %d, column %d".  RowsAffected counts the rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/expression.h"
#include "engine/sql/sql_command.h"

class TABSSQLUnion;

class TABSSQLInsert final : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;
  ~TABSSQLInsert() override;

  void Parse() override;
  void Execute(bool computeReadOnly, int32_t context1, int32_t context2, bool& readOnly,
               bool requestLive) override;

  TABSSQLTableRef Table;
  std::vector<std::string> FieldNames;
  // One list of expressions per row (VALUES), or the query.
  std::vector<std::vector<std::unique_ptr<TABSExpression>>> Rows;
  std::unique_ptr<TABSSQLUnion> Source;

 private:
  void ParseValues();
  // The target's field numbers of the listed (or all) columns.
  std::vector<int32_t> TargetFields(TABSSQLCursor& target, size_t valueCount) const;
  int32_t list_line_ = 0;
  int32_t list_column_ = 0;
};
