// UPDATE table [alias] SET column = value {, column = value} [WHERE ...]
// UPDATE table [alias] SET (columns) = (subquery) [WHERE ...]
//
// Every row of the table that the condition selects gets the values, which
// are computed from the row as it was (SET a = b, b = a exchanges them); a
// correlated subquery sees the row.  RowsAffected counts the rows changed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/expression.h"
#include "engine/sql/sql_command.h"

class TABSSubquery;

class TABSSQLUpdate final : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;
  ~TABSSQLUpdate() override;

  void Parse() override;
  void Execute(bool computeReadOnly, int32_t context1, int32_t context2, bool& readOnly,
               bool requestLive) override;

  TABSSQLTableRef Table;
  std::string Alias;
  std::vector<std::string> FieldNames;
  // One value per field, or the subquery whose row gives them all.
  std::vector<std::unique_ptr<TABSExpression>> Values;
  std::unique_ptr<TABSExpression> SubqueryValues;
  std::unique_ptr<TABSExpression> WhereCondition;
};
