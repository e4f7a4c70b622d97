// absexample: what the public interface (engine/termaveg_db.h) is for, as a
// program.
//
//   absexample FILE [TABLE] [--rows N] [--password TEXT]
//
// Opens the database file (shared with other processes, read-only), lists
// its tables, then prints up to N rows (default 10) of TABLE (default: the
// first table): one line per row, the fields separated by tabs, a BLOB field
// shown as its size in bytes.  The password of an encrypted file comes from
// --password or the ABS_PASSWORD environment variable.  Exits 1 with the
// error's text when something fails.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "engine/termaveg_db.h"

namespace {

struct TOptions {
  std::string file;
  std::string table;
  int rows = 10;
  std::string password;
};

bool ParseArguments(int argc, char** argv, TOptions& options) {
  if (const char* password = std::getenv("ABS_PASSWORD")) options.password = password;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--rows" && i + 1 < argc) {
      options.rows = std::atoi(argv[++i]);
    } else if (argument == "--password" && i + 1 < argc) {
      options.password = argv[++i];
    } else if (!argument.empty() && argument[0] == '-') {
      return false;
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.empty() || positional.size() > 2) return false;
  options.file = positional[0];
  if (positional.size() == 2) options.table = positional[1];
  return true;
}

// One field of the current row as the example shows it.
std::string Shown(TABSTable& table, TABSField& field) {
  if (field.IsBlob()) {
    std::unique_ptr<TABSStream> stream = table.CreateBlobStream(field, bmRead);
    return "<" + std::to_string(stream->GetSize()) + " bytes>";
  }
  return field.IsNull() ? "NULL" : field.AsString();
}

int Run(const TOptions& options) {
  TABSDatabase db;
  db.SetDatabaseName("example");
  db.SetDatabaseFileName(options.file);
  db.SetMultiUser(true);
  db.SetReadOnly(true);
  db.SetPassword(options.password);
  db.SetSilentMode(true);
  db.Open();

  std::vector<std::string> names;
  db.GetTableNames(names);
  std::cout << "Tables:";
  for (const std::string& name : names) std::cout << " " << name;
  std::cout << "\n";
  if (names.empty()) return 0;

  TABSTable table;
  table.SetDatabaseName("example");
  table.SetTableName(options.table.empty() ? names.front() : options.table);
  table.Open();
  std::cout << table.TableName() << ": " << table.RecordCount() << " rows\n";
  for (int i = 0; i < table.FieldCount(); ++i) std::cout << (i ? "\t" : "") << table.Field(i).FieldName();
  std::cout << "\n";
  int shown = 0;
  for (table.First(); !table.Eof() && shown < options.rows; table.Next(), ++shown) {
    for (int i = 0; i < table.FieldCount(); ++i) std::cout << (i ? "\t" : "") << Shown(table, table.Field(i));
    std::cout << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (!ParseArguments(argc, argv, options)) {
    std::cerr << "usage: absexample FILE [TABLE] [--rows N] [--password TEXT]\n";
    return 2;
  }
  try {
    return Run(options);
  } catch (const std::exception& e) {
    std::cerr << "absexample: " << e.what() << "\n";
    return 1;
  }
}
