// The data-change, definition and transaction statements through the query
// component: what each leaves in the tables, the errors of bad statements,
// and that the file stays sound and shows the rows to the inspector's tools
// after changes inside and outside transactions.
#include <gtest/gtest.h>

#include "sql_test_support.h"
#include "tools/tool_run.h"

using namespace sql_test;

namespace {

class StatementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.Exec("CREATE TABLE k (id INTEGER PRIMARY KEY, name VARCHAR(20), n INTEGER DEFAULT 7)");
    db.Exec("INSERT INTO k (id, name) VALUES (1, 'un'), (2, 'daou'), (3, 'tri')");
  }
  TRows All() { return db.Rows("SELECT id, name, n FROM k ORDER BY id"); }
  TSQLDatabase db;
};

// A series of statements run one after the other, then what k holds.
struct TChangeCase {
  const char* name;
  std::vector<const char*> statements;
  int64_t rowsAffected;  // by the last statement
  TRows rows;
};

TEST_F(StatementsTest, DataChangesLeaveTheRowsTheySay) {
  const TChangeCase cases[] = {
      {"insert with a column list takes the defaults", {"INSERT INTO k (name, id) VALUES ('pevar', 4)"}, 1,
       {{"1", "un", "7"}, {"2", "daou", "7"}, {"3", "tri", "7"}, {"4", "pevar", "7"}}},
      {"insert of a query", {"INSERT INTO k SELECT id + 10, name || '!', id FROM k WHERE id > 1"}, 2,
       {{"1", "un", "7"}, {"2", "daou", "7"}, {"3", "tri", "7"}, {"12", "daou!", "2"}, {"13", "tri!", "3"}}},
      {"insert of a parenthesised query from the target itself", {"INSERT INTO k (SELECT id + 3, name, n FROM k)"}, 3,
       {{"1", "un", "7"}, {"2", "daou", "7"}, {"3", "tri", "7"}, {"4", "un", "7"}, {"5", "daou", "7"}, {"6", "tri", "7"}}},
      {"update of some rows", {"UPDATE k SET n = n * 2, name = UPPER(name) WHERE id >= 2"}, 2,
       {{"1", "un", "7"}, {"2", "DAOU", "14"}, {"3", "TRI", "14"}}},
      // Read along the key it changes, an update must not meet its rows again.
      {"update of the key of every row", {"UPDATE k SET id = id + 10"}, 3,
       {{"11", "un", "7"}, {"12", "daou", "7"}, {"13", "tri", "7"}}},
      {"update from a subquery", {"UPDATE k SET (name, n) = (SELECT 'x', 1 FROM k WHERE id = 1) WHERE id = 3"}, 1,
       {{"1", "un", "7"}, {"2", "daou", "7"}, {"3", "x", "1"}}},
      {"update with a correlated scalar subquery",
       {"UPDATE k SET n = (SELECT COUNT(*) FROM k AS o WHERE o.id <= k.id)"}, 3,
       {{"1", "un", "1"}, {"2", "daou", "2"}, {"3", "tri", "3"}}},
      {"delete of some rows", {"DELETE FROM k WHERE name LIKE '%a%'"}, 1, {{"1", "un", "7"}, {"3", "tri", "7"}}},
      {"delete with an alias and a subquery", {"DELETE FROM k x WHERE x.id IN (SELECT id - 1 FROM k)"}, 2,
       {{"3", "tri", "7"}}},
      {"delete of every row", {"DELETE FROM k"}, 3, {}},
      {"truncate", {"TRUNCATE TABLE k"}, 0, {}},
      {"a committed transaction",
       {"START TRANSACTION", "INSERT INTO k (id) VALUES (9)", "DELETE FROM k WHERE id = 1", "COMMIT"}, 0,
       {{"2", "daou", "7"}, {"3", "tri", "7"}, {"9", "NULL", "7"}}},
      {"a transaction rolled back", {"START TRANSACTION", "DELETE FROM k", "INSERT INTO k (id) VALUES (9)", "ROLLBACK"},
       0, {{"1", "un", "7"}, {"2", "daou", "7"}, {"3", "tri", "7"}}},
      {"one text with a transaction", {"START TRANSACTION; UPDATE k SET n = 0 WHERE id = 2; COMMIT FLUSH"}, 1,
       {{"1", "un", "7"}, {"2", "daou", "0"}, {"3", "tri", "7"}}},
  };
  for (const TChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    db.Exec("DELETE FROM k");
    db.Exec("INSERT INTO k (id, name) VALUES (1, 'un'), (2, 'daou'), (3, 'tri')");
    int64_t affected = -1;
    try {
      for (const char* sql : c.statements) affected = db.Exec(sql);
      EXPECT_EQ(affected, c.rowsAffected);
      EXPECT_EQ(All(), c.rows);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST_F(StatementsTest, AFailingStatementChangesNothing) {
  struct TCase {
    const char* sql;
    int32_t code;  // 0: any engine error
  } cases[] = {
      // The second row's key repeats the first's: neither is written.
      {"INSERT INTO k VALUES (5, 'a', 1), (5, 'b', 2)", 0},
      // Every key becomes 1: the first row may, the second may not.
      {"UPDATE k SET id = 1", 0},
      {"INSERT INTO k (id, name) VALUES (6)", 0},
      {"INSERT INTO k (nothing) VALUES (6)", 0},
      {"UPDATE k SET nothing = 1", 0},
      {"DELETE FROM nowhere", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      db.Exec(c.sql);
      ADD_FAILURE() << "no error";
    } catch (const EABSException& e) {
      if (c.code) {
        EXPECT_EQ(e.NativeError(), c.code) << e.what();
      }
    }
    EXPECT_EQ(All(), (TRows{{"1", "un", "7"}, {"2", "daou", "7"}, {"3", "tri", "7"}}));
  }
}

TEST_F(StatementsTest, DefinitionsOfTablesAndIndexes) {
  db.Exec("CREATE TABLE IF NOT EXISTS k (x INTEGER)");  // k stays as it is
  EXPECT_EQ(db.Names("SELECT * FROM k"), (std::vector<std::string>{"id", "name", "n"}));
  EXPECT_ABS_ERROR(db.Exec("CREATE TABLE k (x INTEGER)"), 30230);

  db.Exec("CREATE TABLE v (a INTEGER NOT NULL, b VARCHAR(5) DEFAULT 'x' MINVALUE 'a' MAXVALUE 'y', "
          "c MEMO BLOBCOMPRESSIONALGORITHM ZLIB, PRIMARY KEY (a), UNIQUE INDEX v_b (b DESC NOCASE))");
  db.Exec("INSERT INTO v (a) VALUES (1)");
  EXPECT_EQ(db.Rows("SELECT a, b, c FROM v"), (TRows{{"1", "x", "NULL"}}));
  EXPECT_ANY_THROW(db.Exec("INSERT INTO v (a, b) VALUES (2, 'x')"));  // unique index
  EXPECT_ANY_THROW(db.Exec("INSERT INTO v (b) VALUES ('y')"));        // not null
  EXPECT_ANY_THROW(db.Exec("INSERT INTO v (a, b) VALUES (3, 'z')"));  // above MAXVALUE

  db.Exec("ALTER TABLE v ADD (d INTEGER DEFAULT 4)");
  db.Exec("ALTER TABLE v RENAME COLUMN d TO e");
  db.Exec("ALTER TABLE v MODIFY (b VARCHAR(10))");
  db.Exec("ALTER TABLE v DROP c");
  EXPECT_EQ(db.Names("SELECT * FROM v"), (std::vector<std::string>{"a", "b", "e"}));
  EXPECT_EQ(db.Rows("SELECT a, b FROM v"), (TRows{{"1", "x"}}));
  EXPECT_ABS_ERROR(db.Exec("ALTER TABLE v DROP nothing"), 30248);
  EXPECT_ABS_ERROR(db.Exec("ALTER TABLE v ADD (a INTEGER)"), 30247);

  db.Exec("RENAME TABLE v TO w");
  EXPECT_EQ(db.Rows("SELECT a FROM w"), (TRows{{"1"}}));
  EXPECT_ANY_THROW(db.Rows("SELECT a FROM v"));

  db.Exec("CREATE UNIQUE INDEX k_name ON k (name)");
  EXPECT_ANY_THROW(db.Exec("INSERT INTO k (id, name) VALUES (8, 'un')"));
  db.Exec("DROP INDEX k.k_name");
  db.Exec("INSERT INTO k (id, name) VALUES (8, 'un')");
  EXPECT_EQ(db.Rows("SELECT COUNT(*) FROM k WHERE name = 'un'"), (TRows{{"2"}}));

  db.Exec("DROP TABLE w");
  db.Exec("DROP TABLE IF EXISTS w");
  EXPECT_ANY_THROW(db.Exec("DROP TABLE w"));
  EXPECT_EQ(db.Check(), "");
}

TEST_F(StatementsTest, SelectIntoWritesATable) {
  db.Exec("SELECT id, name INTO k2 FROM k WHERE id > 1");
  EXPECT_EQ(db.Rows("SELECT * FROM k2 ORDER BY id"), (TRows{{"2", "daou"}, {"3", "tri"}}));
  db.Exec("SELECT id * 10 AS t INTO MEMORY m1 FROM k");
  EXPECT_EQ(db.Rows("SELECT SUM(t) FROM MEMORY m1"), (TRows{{"60"}}));
}

// After changes in and out of transactions, closed and opened again: the
// checker finds the file sound and absinfo shows exactly the rows.
TEST_F(StatementsTest, ChangesAreDurableAndTheFileSound) {
  db.Exec("UPDATE k SET name = 'unan' WHERE id = 1");
  db.Exec("START TRANSACTION; INSERT INTO k (id, name) VALUES (4, 'pevar'); DELETE FROM k WHERE id = 2; COMMIT");
  db.Exec("START TRANSACTION; DELETE FROM k; INSERT INTO k (id) VALUES (99); ROLLBACK");
  db.Exec("DELETE FROM k WHERE id = 3");
  db.database.Close();
  EXPECT_EQ(db.Check(), "");
  db.database.Open();
  EXPECT_EQ(All(), (TRows{{"1", "unan", "7"}, {"4", "pevar", "7"}}));
  db.database.Close();

  TRun check = Program("absinfo", "--check " + db.file);
  EXPECT_EQ(check.status, 0) << check.output;
  TRun json = Program("absinfo", "--json " + db.file);
  ASSERT_EQ(json.status, 0) << json.output;
  for (const char* text : {"\"unan\"", "\"pevar\""}) EXPECT_NE(json.output.find(text), std::string::npos) << json.output;
  for (const char* text : {"\"daou\"", "\"tri\"", "99"}) EXPECT_EQ(json.output.find(text), std::string::npos) << json.output;
}

}  // namespace
