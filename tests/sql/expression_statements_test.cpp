// Expressions inside statements: BLOB constants stored into BLOB fields and
// found again by comparison, NULLIF over aggregates and in conditions.
#include <gtest/gtest.h>

#include "sql_test_support.h"

using namespace sql_test;

namespace {

// Runs whole SQL statements on a small table and compares the rows they return, as text, with
// literal expectations. SetUp creates and fills pics for each test through db, so one test's
// changes do not reach the next. The tests then send lists of TRowsCase through db.Rows, and a
// mismatch is printed with its statement.
struct TRowsCase {
  const char* sql;
  TRows rows;
};

class ExpressionStatementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.Exec("CREATE TABLE pics (id INTEGER, data BLOB)");
    // Rows 1 and 4 are the same three bytes written with different digit case, so equality must
    // return both; row 3 is there for NULL.
    db.Exec("INSERT INTO pics VALUES (1, x'00ff41'), (2, X'0102'), (3, NULL), (4, x'00FF41')");
  }
  TSQLDatabase db;
};

TEST_F(ExpressionStatementsTest, BlobConstantsAreStoredAndComparedAsBytes) {
  // The stored bytes, zero byte included, come back as they were written.
  TABSQuery query;
  db.Prepare(query, "SELECT data FROM pics WHERE id = 1");
  query.Open();
  ASSERT_FALSE(query.Eof());
  // The literal is split because the hex escape would otherwise take in the A.
  EXPECT_EQ(query.Field(0).AsString(), std::string("\0\xff" "A", 3));
  query.Close();
  db.Exec("INSERT INTO pics VALUES (5, MIMETOBIN('SGVsbG8='))");
  EXPECT_EQ(db.Rows("SELECT data FROM pics WHERE id = 5"), (TRows{{"Hello"}}));
  EXPECT_EQ(db.Rows("SELECT id FROM pics WHERE data = x'48656c6c6f'"), (TRows{{"5"}}));
  // With row 5 left in, the <> case would also return 5 and the distinct count would be 3.
  db.Exec("DELETE FROM pics WHERE id = 5");

  const TRowsCase cases[] = {
      {"SELECT id FROM pics WHERE data = x'00ff41' ORDER BY id", {{"1"}, {"4"}}},
      {"SELECT id FROM pics WHERE data <> x'00ff41' ORDER BY id", {{"2"}}},
      {"SELECT id FROM pics WHERE data > x'00ff' ORDER BY id", {{"1"}, {"2"}, {"4"}}},
      {"SELECT id FROM pics WHERE data IN (x'0102', x'03') ORDER BY id", {{"2"}}},
      {"SELECT COUNT(DISTINCT data) FROM pics", {{"2"}}},
  };
  for (const TRowsCase& c : cases) EXPECT_EQ(db.Rows(c.sql), c.rows) << c.sql;

  EXPECT_EQ(db.Exec("UPDATE pics SET data = x'07' WHERE data = x'0102'"), 1);
  EXPECT_EQ(db.Rows("SELECT id FROM pics WHERE data = x'07'"), (TRows{{"2"}}));
  EXPECT_EQ(db.Check(), "");
}

TEST_F(ExpressionStatementsTest, NullIfOverAggregatesAndInConditions) {
  // COUNT(*) is 4 here, so NULLIF(4, 4) is NULL and NULLIF(4, 3) + 1 is 5.
  const TRowsCase cases[] = {
      {"SELECT NULLIF(COUNT(*), 4) FROM pics", {{"NULL"}}},
      {"SELECT NULLIF(COUNT(*), 3) + 1 FROM pics", {{"5"}}},
      {"SELECT id FROM pics WHERE NULLIF(id, 2) IS NULL ORDER BY id", {{"2"}}},
      {"SELECT id, NULLIF(id * 2, 4) FROM pics WHERE id < 4 ORDER BY id", {{"1", "2"}, {"2", "NULL"}, {"3", "6"}}},
  };
  for (const TRowsCase& c : cases) EXPECT_EQ(db.Rows(c.sql), c.rows) << c.sql;
}

}  // namespace
