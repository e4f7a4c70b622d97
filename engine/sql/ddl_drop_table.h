// DROP TABLE [IF EXISTS] table: deletes the table ("Error dropping table:
// '%s'"); a missing table is an error unless IF EXISTS.
#pragma once

#include "engine/sql/ddl_table.h"

class TABSDDLDropTable final : public TABSDDLTableManipulation {
 public:
  using TABSDDLTableManipulation::TABSDDLTableManipulation;

  void Parse() override;
  void Execute(bool computeReadOnly, int32_t context1, int32_t context2, bool& readOnly,
               bool requestLive) override;

  bool IfExists = false;
};
