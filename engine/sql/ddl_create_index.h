// CREATE [UNIQUE] INDEX name ON table (column [ASC | DESC] [CASE | NOCASE]
// {, ...}): adds the index (a unique one with its constraint).  Messages:
// "'INDEX' keyword expected, but '%s' found at line %d, column %d", "index
// name expected, but '%s' found at line %d, column %d", "'ON' keyword
// expected, but '%s' found at line %d, column %d".
#pragma once

#include "engine/sql/ddl_table.h"

class TABSDDLCreateIndex final : public TABSDDLTableManipulation {
 public:
  using TABSDDLTableManipulation::TABSDDLTableManipulation;

  void Parse() override;
  void Execute(bool computeReadOnly, int32_t context1, int32_t context2, bool& readOnly,
               bool requestLive) override;

  TSQLIndexDef Index;
};
