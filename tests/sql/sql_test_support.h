// Helpers of the statement tests: a fresh database file opened through a
// database component, and queries that give their rows as texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/local_session.h"
#include "engine/components/query.h"
#include "engine/storage/database_checker.h"
#include "engine/storage/disk_database.h"
#include "test_util.h"

namespace sql_test {

using TRow = std::vector<std::string>;
using TRows = std::vector<TRow>;

// A field as a text: NULL shows as "NULL".
inline std::string Shown(const TABSField& field) { return field.IsNull() ? "NULL" : field.AsString(); }

// A database "db" on a new file of its own (multi-user unless said).
class TSQLDatabase {
 public:
  explicit TSQLDatabase(bool multiUser = true, const std::string& name = "db") {
    TABSLocalSession creator;
    creator.DatabaseName = name;
    creator.DatabaseFileName = file;
    creator.CreateDatabase();
    database.SetDatabaseName(name);
    database.SetDatabaseFileName(file);
    database.SetMultiUser(multiUser);
    database.Open();
  }
  ~TSQLDatabase() { database.Close(); }

  // A query of this database over the text.
  void Prepare(TABSQuery& query, const std::string& sql) {
    query.Close();
    query.SetDatabaseName(database.DatabaseName());
    query.SetSQLText(sql);
  }
  // Runs a text for its effects; answers the rows it affected.
  int64_t Exec(const std::string& sql) {
    TABSQuery query;
    Prepare(query, sql);
    query.ExecSQL();
    return query.RowsAffected();
  }
  // The rows of a text's result, each field as a text.
  TRows Rows(const std::string& sql) {
    TABSQuery query;
    Prepare(query, sql);
    query.Open();
    TRows rows;
    for (; !query.Eof(); query.Next()) {
      TRow row;
      for (int i = 0; i < query.FieldCount(); ++i) row.push_back(Shown(query.Field(i)));
      rows.push_back(std::move(row));
    }
    return rows;
  }
  // The result's field names.
  std::vector<std::string> Names(const std::string& sql) {
    TABSQuery query;
    Prepare(query, sql);
    query.Open();
    std::vector<std::string> names;
    for (int i = 0; i < query.FieldCount(); ++i) names.push_back(query.Field(i).FieldName());
    return names;
  }
  // "" when the inspector's check finds the file sound.
  std::string Check() {
    try {
      TABSDiskDatabaseData db(file);
      TABSDatabaseOpenOptions options;
      options.MultiUser = true;
      bool needRepair = false;
      db.OpenDatabase(options, needRepair);
      TABSDatabaseChecker checker(db);
      checker.Check();
      checker.CheckTables();
      db.CloseDatabase();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  TTempDir dir;
  std::string file = dir.File("db.abs");
  TABSDatabase database;
};

}  // namespace sql_test
