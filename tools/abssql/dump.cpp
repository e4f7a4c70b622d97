/*
 * Writes tables out as SQL text, straight to the stream while the rows are read. RunDump checks
 * the words and picks the table names, WriteDump frames each table, and WriteInserts gathers its
 * rows into statements. A false result travels back up from the row loop and RunDump turns it into
 * the error message; what was written by then stays in the output.
 */
#include "tools/abssql/dump.h"

#include "engine/core/code_page.h"
#include "tools/abssql/interrupt.h"
#include "tools/abssql/schema_text.h"
#include "tools/abssql/shell.h"
#include "tools/abssql/value_text.h"
#include "tools/text_encoding.h"

namespace {

// Rows go several to an INSERT (each statement costs a parse and a table
// open when the script runs), up to a size that keeps statements readable.
constexpr int kRowsPerInsert = 100;
// Compared after a row is added, so a statement can exceed this by part of its last row, and one
// huge row still goes out whole.
constexpr size_t kBytesPerInsert = 64 * 1024;

bool WriteInserts(const std::string& databaseName, const std::string& tableName, std::ostream& out) {
  TABSTable table;
  table.SetDatabaseName(databaseName);
  table.SetTableName(tableName);
  table.SetReadOnly(true);
  table.Open();
  std::string prefix = "INSERT INTO " + SqlName(AnsiToUtf8(tableName)) + " (";
  for (int i = 0; i < table.FieldCount(); ++i)
    prefix += (i ? ", " : "") + SqlName(AnsiToUtf8(table.Field(i).FieldName()));
  prefix += ") VALUES\n";
  std::string statement;
  int rows = 0;
  // Writes nothing when no rows are waiting, so the call after the loop suits every case: 200
  // small rows give two statements, an empty table none.
  auto flush = [&] {
    if (rows) out << statement << ";\n";
    statement.clear();
    rows = 0;
  };
  for (table.First(); !table.Eof(); table.Next()) {
    if (Interrupted()) return false;
    statement += rows ? ",\n(" : prefix + "(";
    for (int i = 0; i < table.FieldCount(); ++i) statement += (i ? ", " : "") + SqlLiteral(table.Field(i));
    statement += ")";
    if (++rows == kRowsPerInsert || statement.size() >= kBytesPerInsert) flush();
  }
  flush();
  return true;
}

}  // namespace

bool WriteDump(const std::string& databaseName, const std::vector<std::string>& tables, std::ostream& out) {
  for (const std::string& table : tables) {
    TTableSchema schema = ReadTableSchema(databaseName, table);
    out << schema.CreateTable << ";\n";
    out << "START TRANSACTION;\n";
    // Stopping here leaves the script without this table's COMMIT and without the tables after it.
    if (!WriteInserts(databaseName, table, out)) return false;
    out << "COMMIT;\n";
    for (const std::string& index : schema.CreateIndexes) out << index << ";\n";
  }
  out.flush();
  return true;
}

bool RunDump(TShell& shell, const std::vector<std::string>& args) {
  if (args.size() > 2) {
    shell.Error("usage: .dump [TABLE]");
    return false;
  }
  if (!shell.RequireDatabase()) return false;
  std::vector<std::string> names, tables;
  shell.Database().GetTableNames(names);
  if (args.size() == 2) {
    const std::string wanted = Utf8ToAnsi(args[1]);
    // AnsiSameText ignores case; the name as the database spells it is what goes into the script.
    for (const std::string& name : names)
      if (AnsiSameText(name, wanted)) tables.push_back(name);
    if (tables.empty()) {
      shell.Error("no such table: " + args[1]);
      return false;
    }
  } else {
    tables = names;
  }
  if (!WriteDump(TShell::kDatabaseName, tables, shell.Out())) {
    shell.Error("interrupted: the dump is not whole");
    return false;
  }
  return true;
}
