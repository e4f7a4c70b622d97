// DROP INDEX table.index (also DROP INDEX index ON table, and DROP INDEX
// index, which looks for the index in every table of the database).
#pragma once

#include <string>

#include "engine/sql/ddl_table.h"

class TABSDDLDropIndex final : public TABSDDLTableManipulation {
 public:
  using TABSDDLTableManipulation::TABSDDLTableManipulation;

  void Parse() override;
  void Execute(bool computeReadOnly, int32_t context1, int32_t context2, bool& readOnly,
               bool requestLive) override;

  std::string IndexName;
};
