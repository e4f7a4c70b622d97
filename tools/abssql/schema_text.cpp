/*
 * Turns a stored table's definitions back into SQL text. A table is opened read-only just long
 * enough to take over its fields, indexes and constraints, and the text is then built from those
 * alone. Columns and the primary key go into one CREATE TABLE statement, while the remaining
 * lasting indexes become statements of their own. Errors from opening the table pass to the
 * caller.
 */
#include "tools/abssql/schema_text.h"

#include "engine/core/code_page.h"
#include "engine/core/constraint_defs.h"
#include "engine/core/field_defs.h"
#include "engine/core/index_defs.h"
#include "tools/abssql/value_text.h"
#include "tools/text_encoding.h"

namespace {

// The open table's definitions as the engine keeps them (the dataset's
// cursor holds the physical fields, the indexes and the constraints).
struct TDefinitions {
  TABSFieldDefs Fields;
  TABSIndexDefs Indexes;
  TABSConstraintDefs Constraints;
};

// The table is local and goes away on return, so whatever the callers need from its cursor has to
// be in `defs` by then.
void ReadDefinitions(const std::string& databaseName, const std::string& tableName, TDefinitions& defs) {
  TABSTable table;
  table.SetDatabaseName(databaseName);
  table.SetTableName(tableName);
  table.SetReadOnly(true);
  table.Open();
  TABSLocalCursor& cursor = table.Cursor();
  defs.Fields.Assign(cursor.FieldDefs);
  defs.Indexes.Assign(cursor.GetIndexDefs());
  defs.Constraints.Assign(cursor.ConstraintDefs);
}

std::string Name(const std::string& ansi) { return SqlName(AnsiToUtf8(ansi)); }

const char* AlgorithmName(uint8_t algorithm) {
  switch (algorithm) {
    case 1: return "ZLIB";
    case 2: return "BZIP";
    case 3: return "PPM";
    default: return "NONE";
  }
}

std::string ColumnDefinition(const TABSFieldDef& field, const TABSConstraintDefs& constraints) {
  std::string text = "  " + Name(field.Name) + " " + DataTypeName(field.DataType);
  if (DataTypeTakesSize(field.DataType)) text += "(" + std::to_string(field.Size) + ")";
  for (int i = 0; i < constraints.Count(); ++i) {
    const TABSConstraintDef& c = constraints.GetItem(i);
    // Constraints are kept per table, not per column, so each column picks out its own by name,
    // ignoring case.
    if (!AnsiSameText(c.Subject().Name, field.Name)) continue;
    if (c.ConstraintType() == ctNotNull) text += " NOT NULL";
    if (c.ConstraintType() == ctCheck) {
      // The cast relies on ctCheck marking a TABSConstraintDefCheck. Either bound may be null, and
      // then only the other is written.
      const auto& check = static_cast<const TABSConstraintDefCheck&>(c);
      if (!check.LowValue.IsNull()) text += " MINVALUE " + SqlLiteral(check.LowValue, field.DataType);
      if (!check.HighValue.IsNull()) text += " MAXVALUE " + SqlLiteral(check.HighValue, field.DataType);
    }
  }
  if (!field.DefaultValue.IsNull()) text += " DEFAULT " + SqlLiteral(field.DefaultValue, field.DataType);
  if (IsBlobDataType(field.DataType)) {
    // Algorithm 0 writes no clause; algorithm 1 with mode 5 gives BLOBCOMPRESSIONALGORITHM ZLIB
    // BLOBCOMPRESSIONMODE 5.
    if (field.BlobCompressionAlgorithm != 0)
      text += std::string(" BLOBCOMPRESSIONALGORITHM ") + AlgorithmName(field.BlobCompressionAlgorithm) +
              " BLOBCOMPRESSIONMODE " + std::to_string(field.BlobCompressionMode);
    if (field.BlobBlockSize != kDefaultBlobBlockSize) text += " BLOBBLOCKSIZE " + std::to_string(field.BlobBlockSize);
  }
  return text;
}

// With names that SqlName leaves bare, a descending A and a case-insensitive B give (A DESC, B
// NOCASE).
std::string IndexColumns(const TABSIndexDef& index) {
  std::string text = "(";
  for (size_t i = 0; i < index.Columns.size(); ++i) {
    const TABSIndexColumn& column = index.Columns[i];
    text += (i ? ", " : "") + Name(column.Name);
    if (column.Descending) text += " DESC";
    if (column.CaseInsensitive) text += " NOCASE";
  }
  return text + ")";
}

}  // namespace

// `tableName` goes to the engine as it stands and is converted to UTF-8 only for the text, so it
// must come in the engine's encoding.
TTableSchema ReadTableSchema(const std::string& databaseName, const std::string& tableName) {
  TDefinitions defs;
  ReadDefinitions(databaseName, tableName, defs);
  TTableSchema schema;
  const std::string table = Name(tableName);
  std::string text = "CREATE TABLE " + table + " (\n";
  for (int i = 0; i < defs.Fields.Count(); ++i)
    text += ColumnDefinition(defs.Fields.Item(i), defs.Constraints) + (i + 1 < defs.Fields.Count() ? ",\n" : "");
  for (int i = 0; i < defs.Indexes.Count(); ++i) {
    const TABSIndexDef& index = defs.Indexes.GetItem(i);
    if (index.Temporary) continue;
    // The last column ends without a comma, so the key brings its own; a table without a primary
    // key then needs no trimming.
    if (index.Primary) text += ",\n  PRIMARY KEY " + IndexColumns(index);
    else
      schema.CreateIndexes.push_back(std::string("CREATE ") + (index.Unique ? "UNIQUE " : "") + "INDEX " +
                                     Name(index.Name) + " ON " + table + " " + IndexColumns(index));
  }
  schema.CreateTable = text + "\n)";
  return schema;
}

// Unlike CreateIndexes, this includes the primary key's index, and the names are plain UTF-8 that
// has not been through SqlName.
std::vector<std::string> IndexNames(const std::string& databaseName, const std::string& tableName) {
  TDefinitions defs;
  ReadDefinitions(databaseName, tableName, defs);
  std::vector<std::string> names;
  for (int i = 0; i < defs.Indexes.Count(); ++i)
    if (!defs.Indexes.GetItem(i).Temporary) names.push_back(AnsiToUtf8(defs.Indexes.GetItem(i).Name));
  return names;
}
