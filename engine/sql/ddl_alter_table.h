// ALTER TABLE table action {, action}
//   ADD [COLUMN] column-definition | ADD (column-definitions)
//   DROP [COLUMN] name
//   MODIFY [COLUMN] column-definition | MODIFY (column-definitions)
//   RENAME [COLUMN] old TO new
// Renaming alone renames the fields in place.  Anything else restructures
// the table: a new table with the new fields is written beside the old one
// (the rows copied field by field, by name, values converted to the new
// types; indexes on dropped fields dropped), the old one dropped and the new
// one renamed into its place.  Messages: "ADD, DROP or MODIFY keyword
// expected, but '%s' found at line %d, column %d", "Field by name '%s'
// already exists", "Field '%s' not found", "Restructure table error:
// '%s'", "Error altering table: '%s'".
#pragma once

#include <string>
#include <vector>

#include "engine/sql/ddl_table.h"

class TABSDDLAlterTable : public TABSDDLTableManipulation {
 public:
  using TABSDDLTableManipulation::TABSDDLTableManipulation;

  void Parse() override;
  void Execute(bool computeReadOnly, int32_t context1, int32_t context2, bool& readOnly,
               bool requestLive) override;

  struct TAction {
    enum TKind : uint8_t { akAdd, akDrop, akModify, akRename } Kind = akAdd;
    TSQLFieldDef Column;
    std::string Name;     // DROP, RENAME: the field
    std::string NewName;  // RENAME
  };
  std::vector<TAction> Actions;

 private:
  void ParseAction(TAction::TKind kind);
  void Restructure();
};
