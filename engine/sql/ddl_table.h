// The base of the statements that define tables (CREATE, DROP, TRUNCATE,
// ALTER, RENAME TABLE), and the column definitions they read.
//
// A column definition is a name, a type name of the data-type table with
// an optional (size [, scale]), and any of
//   NOT NULL | NULL | DEFAULT value | MINVALUE value | NOMINVALUE
//   | MAXVALUE value | NOMAXVALUE | BLOBBLOCKSIZE n | BLOBCOMPRESSIONMODE n
//   | BLOBCOMPRESSIONALGORITHM name | PRIMARY KEY | UNIQUE.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/constraint_defs.h"
#include "engine/core/field_defs.h"
#include "engine/core/index_defs.h"
#include "engine/sql/sql_command.h"

struct TSQLFieldDef {
  std::string Name;
  TABSDataType DataType = adtNone;
  int32_t Size = 0;
  int32_t Scale = 0;
  bool NotNull = false;
  TABSVariant DefaultValue;
  TABSVariant MinValue;
  TABSVariant MaxValue;
  int32_t BlobBlockSize = 0;
  int32_t BlobCompressionMode = -1;
  int32_t BlobCompressionAlgorithm = -1;
  bool PrimaryKey = false;
  bool Unique = false;
};
using TSQLFieldDefs = std::vector<TSQLFieldDef>;

// An index of a table definition: its name and columns.
struct TSQLIndexDef {
  std::string Name;
  bool Unique = false;
  bool Primary = false;
  std::vector<TABSIndexColumn> Columns;
};

class TABSDDLTableManipulation : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;

  TABSSQLTableRef Table;

 protected:
  // A column definition from the current token.
  TSQLFieldDef ParseFieldDefinition();
  // ( column [ASC | DESC] [CASE | NOCASE] {, ...} ) from the current "(".
  std::vector<TABSIndexColumn> ParseIndexColumns();
  // The engine's definitions of the columns (defaults, BLOB settings).
  static void AddFieldDef(TABSFieldDefs& fields, const TSQLFieldDef& column);
  // The constraints a column's options make (NOT NULL, MINVALUE, MAXVALUE).
  static void AddColumnConstraints(TABSConstraintDefs& constraints, const TSQLFieldDef& column);
  // The index and its unique or primary-key constraint.
  static void AddIndexDef(TABSIndexDefs& indexes, TABSConstraintDefs& constraints, const TSQLIndexDef& index);
  // A constant of the statement (DEFAULT, MINVALUE, MAXVALUE).
  TABSVariant ParseConstant();
  // The cursor on the statement's table, closed.
  std::unique_ptr<TABSSQLCursor> TableCursor();
};
