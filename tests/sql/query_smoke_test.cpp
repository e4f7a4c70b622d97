/*
 * Takes one small table through create, insert and select, comparing results as texts.
 */
#include <gtest/gtest.h>

#include "sql_test_support.h"

using namespace sql_test;

TEST(QuerySmoke, CreateInsertSelect) {
  TSQLDatabase db;
  db.Exec("CREATE TABLE t (a INTEGER, b VARCHAR(20))");
  EXPECT_EQ(db.Exec("INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, NULL)"), 3);
  TRows rows = db.Rows("SELECT a, b FROM t");
  // Ends the test on a mismatch, since rows[2] would read past a shorter result.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (TRow{"1", "x"}));
  EXPECT_EQ(rows[2], (TRow{"3", "NULL"}));
  EXPECT_EQ(db.Rows("SELECT COUNT(*) cnt FROM t WHERE a > 1"), (TRows{{"2"}}));
  // Sorting comes before the cut: 3, 2, 1 keeps 3 and 2.
  EXPECT_EQ(db.Rows("SELECT TOP 2 a FROM t ORDER BY a DESC"), (TRows{{"3"}, {"2"}}));
  EXPECT_EQ(db.Rows("SELECT a + 1 FROM t WHERE b = 'y'"), (TRows{{"3"}}));
}
