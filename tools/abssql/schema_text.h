// The SQL that makes a table again: its CREATE TABLE statement (columns,
// their types and sizes, NOT NULL, defaults, bounds, BLOB compression,
// the primary key) and a CREATE INDEX statement per other index.  Run in
// this order on an empty database they rebuild the table's definition.
//
// Text is UTF-8 (the engine's names converted from Windows-1252).
#pragma once

#include <string>
#include <vector>

#include "engine/termaveg_db.h"

struct TTableSchema {
  std::string CreateTable;
  std::vector<std::string> CreateIndexes;
};

// The schema of `tableName` in the database named `databaseName`.
TTableSchema ReadTableSchema(const std::string& databaseName, const std::string& tableName);

// Names of the table's indexes, in definition order.
std::vector<std::string> IndexNames(const std::string& databaseName, const std::string& tableName);
