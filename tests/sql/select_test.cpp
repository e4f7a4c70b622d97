// SELECT through the query component: the cases of the statement and
// execution rules, each a statement and the rows (or the engine error) it
// must give, over a small fixture of three tables.
#include <gtest/gtest.h>

#include "sql_test_support.h"

using namespace sql_test;

namespace {

// t:  a 1..6 with b (a text, NULL for a = 5) and c = a % 3;
// u:  a 2, 4, 6, 8 with d = a * 10;
// w:  empty, same fields as u.
class SelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.Exec("CREATE TABLE t (a INTEGER, b VARCHAR(20), c INTEGER)");
    db.Exec("INSERT INTO t VALUES (1, 'un', 1), (2, 'daou', 2), (3, 'tri', 0), (4, 'pevar', 1), (5, NULL, 2), "
            "(6, 'c''hwec''h', 0)");
    db.Exec("CREATE TABLE u (a INTEGER, d INTEGER)");
    db.Exec("INSERT INTO u VALUES (2, 20), (4, 40), (6, 60), (8, 80)");
    db.Exec("CREATE TABLE w (a INTEGER, d INTEGER)");
  }
  TSQLDatabase db;
};

struct TRowsCase {
  const char* sql;
  TRows rows;
};

TEST_F(SelectTest, RowsOfEachForm) {
  const TRowsCase cases[] = {
      // Select list, aliases, computed columns.
      {"SELECT a, b FROM t WHERE a <= 2", {{"1", "un"}, {"2", "daou"}}},
      {"SELECT a * 10 AS ten, b x FROM t WHERE a = 3", {{"30", "tri"}}},
      {"SELECT * FROM u WHERE d > 50", {{"6", "60"}, {"8", "80"}}},
      {"SELECT t.* FROM t WHERE a = 1", {{"1", "un", "1"}}},
      // TOP n, TOP n, m (from the m-th row on), TOP with ORDER BY: the order first.
      {"SELECT TOP 2 a FROM t", {{"1"}, {"2"}}},
      {"SELECT TOP 2, 3 a FROM t", {{"3"}, {"4"}}},
      {"SELECT TOP 3 a FROM t ORDER BY b", {{"5"}, {"6"}, {"2"}}},
      {"SELECT TOP 3 a FROM t ORDER BY a DESC", {{"6"}, {"5"}, {"4"}}},
      {"SELECT TOP 10 a FROM u", {{"2"}, {"4"}, {"6"}, {"8"}}},
      // ORDER BY a name, an alias, a column number, a column not selected.
      {"SELECT a, c FROM t ORDER BY c DESC, a", {{"2", "2"}, {"5", "2"}, {"1", "1"}, {"4", "1"}, {"3", "0"}, {"6", "0"}}},
      {"SELECT a AS k FROM u ORDER BY k DESC", {{"8"}, {"6"}, {"4"}, {"2"}}},
      {"SELECT a, d FROM u ORDER BY 2 DESC", {{"8", "80"}, {"6", "60"}, {"4", "40"}, {"2", "20"}}},
      {"SELECT b FROM t WHERE a < 4 ORDER BY a DESC", {{"tri"}, {"daou"}, {"un"}}},
      {"SELECT a + 0 FROM u ORDER BY d DESC", {{"8"}, {"6"}, {"4"}, {"2"}}},
      // DISTINCT.
      {"SELECT DISTINCT c FROM t ORDER BY c", {{"0"}, {"1"}, {"2"}}},
      {"SELECT DISTINCT c, c * 2 FROM t WHERE a > 3 ORDER BY 1", {{"0", "0"}, {"1", "2"}, {"2", "4"}}},
      // NULL in conditions and values.
      {"SELECT a FROM t WHERE b IS NULL", {{"5"}}},
      {"SELECT COUNT(b), COUNT(*) FROM t", {{"5", "6"}}},
      // MIN and MAX of values that are all NULL are NULL, and so is arithmetic on them.
      {"SELECT MAX(a * NULL) + 5, 2 * MIN(NULL), MAX(a + NULL) - 1 FROM u", {{"NULL", "NULL", "NULL"}}},
      // Aggregates and grouping.
      {"SELECT COUNT(*), COUNT(*) FROM t", {{"6", "6"}}},
      {"SELECT COUNT(*) FROM w", {{"0"}}},
      {"SELECT SUM(a), MIN(a), MAX(a) FROM t WHERE c = 1", {{"5", "1", "4"}}},
      {"SELECT SUM(a), MAX(d) FROM w", {{"NULL", "NULL"}}},
      {"SELECT c, COUNT(*), SUM(a) FROM t GROUP BY c", {{"0", "2", "9"}, {"1", "2", "5"}, {"2", "2", "7"}}},
      {"SELECT c, COUNT(*) n FROM t GROUP BY c HAVING SUM(a) > 6 ORDER BY n DESC, c", {{"0", "2"}, {"2", "2"}}},
      {"SELECT c + 1, MAX(a) FROM t GROUP BY c ORDER BY 1 DESC", {{"3", "5"}, {"2", "4"}, {"1", "6"}}},
      {"SELECT c, COUNT(*) FROM t WHERE a > 10 GROUP BY c", {}},
      // Groups counted from their values alone come in group order, NULL first.
      {"SELECT c, COUNT(*) FROM t WHERE a > 1 GROUP BY c", {{"0", "2"}, {"1", "1"}, {"2", "2"}}},
      {"SELECT COUNT(*) n, c FROM t GROUP BY c ORDER BY c DESC", {{"2", "2"}, {"2", "1"}, {"2", "0"}}},
      {"SELECT c FROM t GROUP BY c", {{"0"}, {"1"}, {"2"}}},
      {"SELECT b, COUNT(*) FROM t WHERE a >= 4 GROUP BY b", {{"NULL", "1"}, {"c'hwec'h", "1"}, {"pevar", "1"}}},
      {"SELECT a, c, COUNT(*) FROM t WHERE a IN (1, 2, 4) GROUP BY c, a", {{"1", "1", "1"}, {"4", "1", "1"}, {"2", "2", "1"}}},
      // Joins: comma joins with keys in WHERE, every join form.
      {"SELECT t.a, d FROM t, u WHERE t.a = u.a ORDER BY d", {{"2", "20"}, {"4", "40"}, {"6", "60"}}},
      {"SELECT t.a, u.d FROM t INNER JOIN u ON t.a = u.a WHERE u.d > 20", {{"4", "40"}, {"6", "60"}}},
      {"SELECT t.a, u.d FROM t JOIN u ON u.a = t.a AND u.d < 50 ORDER BY 1", {{"2", "20"}, {"4", "40"}}},
      {"SELECT t.a, u.d FROM t LEFT JOIN u ON t.a = u.a WHERE t.a > 3 ORDER BY 1",
       {{"4", "40"}, {"5", "NULL"}, {"6", "60"}}},
      {"SELECT u.a, t.b FROM t RIGHT OUTER JOIN u ON t.a = u.a ORDER BY 1",
       {{"2", "daou"}, {"4", "pevar"}, {"6", "c'hwec'h"}, {"8", "NULL"}}},
      {"SELECT t.a, u.a FROM t FULL JOIN u ON t.a = u.a WHERE t.a IS NULL OR t.a > 5", {{"6", "6"}, {"NULL", "8"}}},
      {"SELECT COUNT(*) FROM t CROSS JOIN u", {{"24"}}},
      {"SELECT x.a, y.a FROM u x, u y WHERE x.a < y.a AND y.a < 5", {{"2", "4"}}},
      {"SELECT a, d FROM t JOIN u USING (a) ORDER BY d DESC", {{"6", "60"}, {"4", "40"}, {"2", "20"}}},
      {"SELECT t.a, u.d FROM t LEFT JOIN u ON t.a = u.a AND u.d > 30 WHERE t.a IN (2, 4) ORDER BY 1",
       {{"2", "NULL"}, {"4", "40"}}},
      {"SELECT t.a FROM t LEFT JOIN w ON t.a = w.a WHERE w.a IS NULL AND t.a < 3", {{"1"}, {"2"}}},
      // Derived tables.
      {"SELECT s.k FROM (SELECT a * 2 AS k FROM u WHERE a > 4) s ORDER BY 1", {{"12"}, {"16"}}},
      {"SELECT COUNT(*) FROM (SELECT DISTINCT c FROM t) x", {{"3"}}},
      // Set operations.
      {"SELECT a FROM t WHERE a < 3 UNION SELECT a FROM u ORDER BY 1", {{"1"}, {"2"}, {"4"}, {"6"}, {"8"}}},
      {"SELECT c FROM t UNION ALL SELECT a FROM u WHERE a = 8 ORDER BY 1",
       {{"0"}, {"0"}, {"1"}, {"1"}, {"2"}, {"2"}, {"8"}}},
      {"SELECT a FROM t INTERSECT SELECT a FROM u ORDER BY 1", {{"2"}, {"4"}, {"6"}}},
      {"SELECT a FROM t EXCEPT SELECT a FROM u ORDER BY 1", {{"1"}, {"3"}, {"5"}}},
      {"SELECT a FROM u MINUS SELECT a FROM t", {{"8"}}},
      {"SELECT c FROM t INTERSECT ALL SELECT c FROM t WHERE a > 3 ORDER BY 1", {{"0"}, {"1"}, {"2"}}},
      {"SELECT c FROM t EXCEPT ALL SELECT c FROM t WHERE a > 3 ORDER BY 1", {{"0"}, {"1"}, {"2"}}},
      {"(SELECT a FROM t WHERE a = 1) UNION (SELECT a FROM u WHERE a = 2) ORDER BY a", {{"1"}, {"2"}}},
      {"SELECT a, d FROM u UNION CORRESPONDING SELECT a, c FROM t WHERE a = 1 ORDER BY 1", {{"1"}, {"2"}, {"4"}, {"6"}, {"8"}}},
      // Subqueries: scalar, EXISTS, IN, quantified, correlated.
      {"SELECT a FROM t WHERE a > (SELECT MAX(a) FROM u) - 3", {{"6"}}},
      {"SELECT a FROM u WHERE EXISTS (SELECT * FROM t WHERE t.a = u.a AND t.c = 0)", {{"6"}}},
      {"SELECT a FROM t WHERE a IN (SELECT a FROM u) AND c > 0", {{"2"}, {"4"}}},
      {"SELECT a FROM t WHERE a NOT IN (SELECT a FROM u) ORDER BY a DESC", {{"5"}, {"3"}, {"1"}}},
      {"SELECT a FROM u WHERE d > ALL (SELECT a * 10 FROM t)", {{"8"}}},
      {"SELECT (SELECT COUNT(*) FROM t x WHERE x.a < t.a) FROM t WHERE a > 4", {{"4"}, {"5"}}},
      {"SELECT a, (SELECT d FROM u WHERE u.a = t.a) FROM t WHERE a > 5", {{"6", "60"}}},
      // A subquery without rows holds no value, not even NULL.
      {"SELECT COUNT(*) FROM t WHERE b IN (SELECT b FROM t WHERE a > 10)", {{"0"}}},
      {"SELECT COUNT(*) FROM t WHERE b NOT IN (SELECT b FROM t WHERE a > 10)", {{"6"}}},
      // Aliases of the select list in WHERE, unless a column has the name.
      {"SELECT a * 2 AS twice FROM u WHERE twice > 10", {{"12"}, {"16"}}},
      {"SELECT d AS a FROM u WHERE a = 2", {{"20"}}},
  };
  for (const TRowsCase& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      EXPECT_EQ(db.Rows(c.sql), c.rows);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST_F(SelectTest, ResultColumnNames) {
  struct TCase {
    const char* sql;
    std::vector<std::string> names;
  } cases[] = {
      {"SELECT COUNT(*) cnt FROM  t WHERE b = 'un'", {"cnt"}},
      {"SELECT a, a FROM t", {"a", "a_1"}},
      {"SELECT a, a AS b FROM u", {"a", "b"}},
      {"SELECT a, a, a FROM u", {"a", "a_1", "a_2"}},
      {"SELECT t.a, u.a FROM t, u WHERE t.a = u.a", {"a", "a_1"}},
      {"SELECT b AS \"Ger\", a [Niver] FROM t", {"Ger", "Niver"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(db.Names(c.sql), c.names);
  }
  EXPECT_EQ(db.Rows("SELECT a, a FROM u WHERE a = 2"), (TRows{{"2", "2"}}));
}

struct TErrorCase {
  const char* sql;
  int32_t code;
  // A part of the message (position, token) when it matters.
  const char* message;
};

TEST_F(SelectTest, ErrorsOfParsingAndPlanning) {
  const TErrorCase cases[] = {
      {"", 20034, "No SQL statement available"},
      {";", 30145, "Blank SQL command"},
      {" ; ; ", 30145, "Blank SQL command"},
      {"SELECT * FROM t WHERE", 30118, "Unexpected end of SQL command"},
      {"SELECT * FROM t garbage extra", 20260, "'extra' found at line 1, column 25"},
      {"SELECT a\nFROM t\nWHERE a = 1 b", 20260, "'b' found at line 3, column 13"},
      {"SELECT * t", 30184, "Token 'FROM' expected, but 't' found at line 1, column 10"},
      {"SELECT a FROM t WHERE u.a = 1", 30144, "Search condition is not applicable"},
      {"SELECT a FROM t ORDER BY nothing", 30195, "Column 'nothing' from ORDER BY clause not found"},
      {"SELECT a FROM t ORDER BY 3", 30196, "Invalid field number in ORDER BY clause: 3"},
      {"SELECT TOP x a FROM t", 30158, "Integer expected, but 'x' found"},
      {"SELECT nothing FROM t", 10305, "Cannot find field nothing"},
      {"SELECT a FROM nowhere", 10303, "Error on opening table \"nowhere\""},
      {"SELECT a FROM t UNION SELECT a, d FROM u", 10323, "different list lengths"},
      {"SELECT a INTO v FROM t UNION SELECT a FROM u", 20272, "UNION subselect cannot contain INTO"},
      {"SELECT b, COUNT(*) FROM t GROUP BY c", 10317, "Field is not included in GROUP BY list"},
      {"FETCH a", 30153, "SQL token expected, but 'FETCH' found at line 1, column 1"},
      {"hello", 30154, "SQL token expected, but 'hello'"},
      {"CREATE a", 30147, "Object type keyword expected"},
      {"DROP", 30150, "Unexpected end of SQL command"},
      // A scalar subquery must give one row.
      {"SELECT a, (SELECT d FROM u WHERE u.a = t.a) FROM t", 20249, "Subquery must have one row, but it contains 0 rows"},
      {"SELECT (SELECT a FROM u) FROM t", 20247, "Subquery must have only one row"},
  };
  for (const TErrorCase& c : cases) {
    SCOPED_TRACE(c.sql);
    TABSQuery query;
    db.Prepare(query, c.sql);
    try {
      query.Open();
      ADD_FAILURE() << "no error";
    } catch (const EABSException& e) {
      EXPECT_EQ(e.NativeError(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(SelectTest, TextsOfSeveralStatements) {
  // The last statement's cursor is the result; its rows see the earlier ones.
  EXPECT_EQ(db.Rows("INSERT INTO w VALUES (1, 2); SELECT * FROM w"), (TRows{{"1", "2"}}));
  // A text ending with a statement that has no result gives no cursor,
  // though an earlier statement had one; what ran stays done.
  TABSQuery query;
  db.Prepare(query, "SELECT * FROM w; DELETE FROM w");
  EXPECT_ABS_ERROR(query.Open(), 20001);
  EXPECT_EQ(db.Rows("SELECT COUNT(*) FROM w"), (TRows{{"0"}}));
  // Rows affected add up over the statements.
  EXPECT_EQ(db.Exec("INSERT INTO w VALUES (1, 1); INSERT INTO w VALUES (2, 2), (3, 3); DELETE FROM w WHERE a > 1"), 5);
  // A failing statement leaves the ones before it done.
  EXPECT_ABS_ERROR(db.Exec("INSERT INTO w VALUES (9, 9); SELECT nothing FROM w"), 10305);
  EXPECT_EQ(db.Rows("SELECT a FROM w ORDER BY a"), (TRows{{"1"}, {"9"}}));
}

TEST_F(SelectTest, LiveAndReadOnlyResults) {
  struct TCase {
    const char* sql;
    bool live;
  } cases[] = {
      {"SELECT * FROM t WHERE a = 1", true},
      {"SELECT a, b FROM t WHERE a = 1", true},
      {"SELECT a + 0 AS a, b FROM t WHERE a = 1", false},
      {"SELECT TOP 1 a, b FROM t WHERE a = 1", false},
      {"SELECT DISTINCT a, b FROM t WHERE a = 1", false},
      {"SELECT t.a, t.b FROM t, u WHERE t.a = 1 AND u.a = 2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    for (bool requestLive : {true, false}) {
      TABSQuery query;
      db.Prepare(query, c.sql);
      query.SetRequestLive(requestLive);
      query.Open();
      bool editable = requestLive && c.live;
      EXPECT_EQ(query.ReadOnly(), !editable);
      if (!editable) {
        EXPECT_ANY_THROW(query.Edit());
        continue;
      }
      query.Edit();
      query.FieldByName("b").SetAsString("unan");
      query.Post();
      query.Close();
      EXPECT_EQ(db.Rows("SELECT b FROM t WHERE a = 1"), (TRows{{"unan"}}));
      db.Exec("UPDATE t SET b = 'un' WHERE a = 1");
    }
  }
}

// A condition an index answers, under an operator that needs its input in
// another order (grouping, ordering): the rows still come in that order.
TEST_F(SelectTest, AnIndexedConditionKeepsTheOrderAnOperatorAsksFor) {
  db.Exec("CREATE INDEX tb ON t (b)");
  const TRowsCase cases[] = {
      {"SELECT c, SUM(a) FROM t WHERE b > 'd' GROUP BY c", {{"0", "3"}, {"1", "5"}, {"2", "2"}}},
      {"SELECT TOP 2 a FROM t WHERE b > 'd' ORDER BY a", {{"1"}, {"2"}}},
      {"SELECT a FROM t WHERE b > 'd' ORDER BY c, a", {{"3"}, {"1"}, {"4"}, {"2"}}},
      {"SELECT b FROM t WHERE b > 'd'", {{"daou"}, {"pevar"}, {"tri"}, {"un"}}},
  };
  for (const TRowsCase& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(db.Rows(c.sql), c.rows);
  }
}

TEST_F(SelectTest, AnEmptyResultOpensAtItsEnd) {
  for (const char* sql : {"SELECT a FROM t WHERE a > 100", "SELECT a + 1 FROM t WHERE a > 100", "SELECT * FROM w"}) {
    TABSQuery query;
    db.Prepare(query, sql);
    query.Open();
    EXPECT_TRUE(query.Eof()) << sql;
    EXPECT_TRUE(query.Bof()) << sql;
  }
}

}  // namespace
