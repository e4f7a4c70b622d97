// TRUNCATE [TABLE] table: removes every row ("Error truncating table: '%s'").
#pragma once

#include "engine/sql/ddl_table.h"

class TABSDDLTruncateTable final : public TABSDDLTableManipulation {
 public:
  using TABSDDLTableManipulation::TABSDDLTableManipulation;

  void Parse() override;
  void Execute(bool computeReadOnly, int32_t context1, int32_t context2, bool& readOnly,
               bool requestLive) override;
};
