// DELETE FROM table [alias] [WHERE condition]
//
// Deletes every row of the table that the condition selects (all rows
// without one); RowsAffected counts them.
#pragma once

#include <memory>
#include <string>

#include "engine/sql/expression.h"
#include "engine/sql/sql_command.h"

class TABSSQLDelete final : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;
  ~TABSSQLDelete() override;

  void Parse() override;
  void Execute(bool computeReadOnly, int32_t context1, int32_t context2, bool& readOnly,
               bool requestLive) override;

  TABSSQLTableRef Table;
  std::string Alias;
  std::unique_ptr<TABSExpression> WhereCondition;
};
