// The conformance runner: its table of rewrites, the reasons it skips
// records for, the hash and sort modes of results, and a small file run end
// to end (passes, failures and skips counted as they should be).
#include "tools/sqllogic_runner.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_util.h"

namespace {

// A SELECT with no FROM of its own gets the table slt_one_row, and a FROM inside a parenthesised
// subquery does not count as its own. LIMIT moves to TOP, after DISTINCT where there is one. The
// comparison is exact, so the blanks left where text was inserted or cut out matter too.
TEST(SQLLogicRewrites, SpellConstructsAsThisDialectDoes) {
  struct TCase {
    const char* file;
    const char* here;
  } cases[] = {
      {"SELECT 1 + 2", "SELECT 1 + 2 FROM slt_one_row "},
      {"SELECT 1 IN (SELECT * FROM t1)", "SELECT 1 IN (SELECT * FROM t1) FROM slt_one_row "},
      {"SELECT 5 WHERE 1 = 1", "SELECT 5  FROM slt_one_row WHERE 1 = 1"},
      {"SELECT a FROM t LIMIT 3", "SELECT TOP 3 a FROM t "},
      {"SELECT DISTINCT a FROM t LIMIT 3", "SELECT DISTINCT TOP 3 a FROM t "},
      {"CREATE TABLE t(a TEXT, b REAL)", "CREATE TABLE t(a VARCHAR(255), b FLOAT)"},
      {"SELECT CAST(a AS REAL) FROM t", "SELECT CAST(a AS FLOAT) FROM t"},
      // Nothing to rewrite.
      {"SELECT a FROM t WHERE b IN (SELECT c FROM u)", "SELECT a FROM t WHERE b IN (SELECT c FROM u)"},
      {"INSERT INTO t VALUES (1, 'text')", "INSERT INTO t VALUES (1, 'text')"},
  };
  for (const TCase& c : cases) EXPECT_EQ(RewriteSQL(c.file), c.here) << c.file;
}

// The reason is matched word for word, and an empty one means the record can run. The last cases
// guard against false alarms: NULLIF contains no IN operator, and IN before a filled list or a
// subquery is fine.
TEST(SQLLogicRewrites, RecordsNeedingOtherSQLAreNamed) {
  struct TCase {
    const char* sql;
    const char* reason;
  } cases[] = {
      {"SELECT 1 IN ()", "IN with an empty list"},
      {"SELECT 1 IN t1", "IN followed by a table name"},
      {"SELECT x'303132' IN ()", "IN with an empty list"},
      {"CREATE VIEW v AS SELECT 1", "CREATE VIEW"},
      {"SELECT a FROM t", ""},
      {"SELECT a FROM t WHERE a IN (1, 2)", ""},
      {"SELECT NULLIF(a, 1) FROM t", ""},
      {"SELECT x'303132' IN (SELECT * FROM t1)", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(UnsupportedReason(c.sql), c.reason) << c.sql;
}

TEST(SQLLogicResults, HashAndSortModes) {
  EXPECT_EQ(MD5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  // Two values, each ended by a newline, the last one included.
  EXPECT_EQ(MD5Hex("1\n2\n"), "6ddb4095eb719e2a9f0a3f95677d24e0");
  // The first column tells text order from number order: as text "10" comes before "2".
  std::vector<std::vector<std::string>> rows{{"2", "b"}, {"1", "c"}, {"10", "a"}};
  EXPECT_EQ(SortedValues(rows, "nosort"), (std::vector<std::string>{"2", "b", "1", "c", "10", "a"}));
  // Rows and values sort as texts.
  EXPECT_EQ(SortedValues(rows, "rowsort"), (std::vector<std::string>{"1", "c", "10", "a", "2", "b"}));
  // Here the rows are broken up: all six values go into one list and are sorted together.
  EXPECT_EQ(SortedValues(rows, "valuesort"), (std::vector<std::string>{"1", "10", "2", "a", "b", "c"}));
}

TEST(SQLLogicFile, CountsPassesFailuresAndSkips) {
  TTempDir dir;
  std::string path = dir.File("small.test");
  std::ofstream(path) << R"(statement ok
CREATE TABLE t1(a INTEGER, b TEXT)

statement ok
INSERT INTO t1 VALUES(1, 'one'), (2, 'two'), (3, NULL)

query IT rowsort
SELECT a, b FROM t1
----
1
one
2
two
3
NULL

query I nosort
SELECT a FROM t1 ORDER BY a DESC
----
3 values hashing to 53c225db474ffb86c7e9459e87ebf56e

# a wrong expectation: a failure
query I nosort
SELECT COUNT(*) FROM t1
----
4

statement error
SELECT nothing FROM nowhere

onlyif sqlite
query I nosort
SELECT 1 IN t1
----
0

query I nosort
SELECT 1 IN ()
----
0

query R nosort
SELECT AVG(a) FROM t1
----
2.000

skipif sqlite
halt

query I nosort
SELECT 1
----
1
)";
  TSQLLogicOptions options;
  options.WorkFolder = dir.Path();
  TSQLLogicReport report = RunSQLLogicFile(path, options);
  EXPECT_EQ(report.Name, "small.test");
  // Run are the two statements ok, the statement error and four queries: rowsort, hashed, COUNT
  // and AVG. The halt takes effect, since skipif sqlite does not hold it back here, and is itself
  // in neither count.
  EXPECT_EQ(report.Run, 7);
  EXPECT_EQ(report.Failed, 1);
  EXPECT_EQ(report.Passed, 6);
  EXPECT_EQ(report.Skipped, 3);
  // The condition is the reason given, although IN t1 would be a reason as well.
  EXPECT_EQ(report.SkipReasons["onlyif sqlite"], 1);
  EXPECT_EQ(report.SkipReasons["IN with an empty list"], 1);
  EXPECT_EQ(report.SkipReasons["after halt"], 1);
  // Stops the test here if the list is empty, before Failures[0] is read.
  ASSERT_EQ(report.Failures.size(), 1u);
  EXPECT_EQ(report.Failures[0].Expected, "4");
  EXPECT_EQ(report.Failures[0].Got, "3");
}

}  // namespace
