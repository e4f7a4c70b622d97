// CREATE TABLE [IF NOT EXISTS] table ( element {, element} )
//   element: a column definition (ddl_table.h), PRIMARY KEY (columns),
//   UNIQUE (columns), or [UNIQUE] INDEX name (columns with ASC/DESC and
//   CASE/NOCASE).
// A column's PRIMARY KEY or UNIQUE makes a unique index on it.  A table of
// that name already there: "Cannot create table. Table '%s' already exists"
// (not an error with IF NOT EXISTS); a failure of the engine: "Error
// creating table: '%s'".
#pragma once

#include "engine/sql/ddl_table.h"

class TABSDDLCreateTable final : public TABSDDLTableManipulation {
 public:
  using TABSDDLTableManipulation::TABSDDLTableManipulation;

  void Parse() override;
  void Execute(bool computeReadOnly, int32_t context1, int32_t context2, bool& readOnly,
               bool requestLive) override;

  bool IfNotExists = false;
  TSQLFieldDefs Columns;
  std::vector<TSQLIndexDef> Indexes;
};
