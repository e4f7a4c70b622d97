// RENAME [TABLE] table TO new-name.
#pragma once

#include <string>

#include "engine/sql/ddl_alter_table.h"

class TABSDDLRenameTable final : public TABSDDLAlterTable {
 public:
  using TABSDDLAlterTable::TABSDDLAlterTable;

  void Parse() override;
  void Execute(bool computeReadOnly, int32_t context1, int32_t context2, bool& readOnly,
               bool requestLive) override;

  std::string NewName;
};
