// .dump: the database (or one table) as a script of SQL statements that
// rebuilds it in a new file: per table its CREATE TABLE, its rows as INSERT
// statements inside one transaction (BLOB and memo values through
// MIMETOBIN of their Base64 text, so that every byte comes back), then its
// CREATE INDEX statements, made once the rows are in.
#pragma once

#include <ostream>
#include <string>
#include <vector>

class TShell;

bool RunDump(TShell& shell, const std::vector<std::string>& args);

// The script of the named tables (Windows-1252 names) of the database
// component `databaseName`; false when Ctrl+C stopped it.
bool WriteDump(const std::string& databaseName, const std::vector<std::string>& tables, std::ostream& out);
