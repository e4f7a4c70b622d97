// Generated queries against SQLite: the same generated tables (integers,
// texts with accents and NULLs) are loaded into both engines, and each
// generated query, within the SQL both understand (conditions with SQL's
// NULL logic, joins, grouping, ordering, DISTINCT, set operations and
// subqueries), must give the same multiset of rows, or for a query whose
// ORDER BY decides the order of every row, the same sequence.
//
// The generator is the test's own, with a fixed seed; TERMAVEG_SQL_COMPARE_SEED
// and TERMAVEG_SQL_COMPARE_QUERIES run it with another seed or longer.  A
// failure prints the seed, the query and both results.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/core/code_page.h"
#include "sql_test_support.h"

using namespace sql_test;

namespace {

constexpr uint32_t kDefaultSeed = 20261221;
constexpr int kDefaultQueries = 400;

uint32_t SeedFromEnvironment() {
  const char* text = std::getenv("TERMAVEG_SQL_COMPARE_SEED");
  return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : kDefaultSeed;
}

int QueriesFromEnvironment() {
  const char* text = std::getenv("TERMAVEG_SQL_COMPARE_QUERIES");
  return text ? std::max(1, std::atoi(text)) : kDefaultQueries;
}

// Texts in both encodings: this engine's strings are Windows-1252 bytes,
// SQLite's UTF-8.
std::string Utf8OfAnsi(const std::string& ansi) {
  std::string out;
  for (char16_t c : AnsiToWide(ansi)) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The texts the tables hold (in Windows-1252): accents, case, a quote.  No
// empty text: this engine stores an empty string as NULL, SQLite does not.
const char* const kTexts[] = {"ker", "Ker", "k\xear", "\xe9t\xe9", "ete", "c'hoari", "\xe0 \xc9", "zo"};

// A query text, written once for each engine (they differ only in how
// texts are encoded).
struct TSQL {
  std::string ours;
  std::string theirs;
  TSQL& operator+=(const std::string& s) {
    ours += s;
    theirs += s;
    return *this;
  }
  TSQL& operator+=(const TSQL& s) {
    ours += s.ours;
    theirs += s.theirs;
    return *this;
  }
};

TSQL Text(const std::string& s) { return {s, s}; }

TSQL QuotedText(const char* ansi) {
  std::string quoted = "'";
  for (const char* p = ansi; *p; ++p) quoted += *p == '\'' ? std::string("''") : std::string(1, *p);
  quoted += "'";
  return {quoted, Utf8OfAnsi(quoted)};
}

// Two tables with the same shape: t1 (a, b, s), t2 (a, c, s); a, b and c
// small integers, s a text; about one value in seven is NULL.
class TGenerator {
 public:
  explicit TGenerator(uint32_t seed) : random_(seed) {}

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool Chance(int percent) { return Pick(100) < percent; }

  std::vector<TSQL> TableStatements() {
    std::vector<TSQL> statements;
    for (const char* table : {"t1", "t2"}) {
      const char* second = table[1] == '1' ? "b" : "c";
      statements.push_back(Text(std::string("CREATE TABLE ") + table + " (a INTEGER, " + second +
                                " INTEGER, s VARCHAR(12))"));
      const int rows = 12 + Pick(20);
      for (int r = 0; r < rows; ++r) {
        TSQL insert = Text(std::string("INSERT INTO ") + table + " VALUES (");
        insert += IntegerOrNull(8);
        insert += ", ";
        insert += IntegerOrNull(5);
        insert += ", ";
        insert += Chance(14) ? Text("NULL") : QuotedText(kTexts[Pick(std::size(kTexts))]);
        insert += ")";
        statements.push_back(insert);
      }
    }
    return statements;
  }

  // One query and whether its rows come in a fixed order.
  struct TQuery {
    TSQL sql;
    bool ordered = false;
  };

  TQuery NextQuery() {
    switch (Pick(7)) {
      case 0: return Filtered();
      case 1: return Ordered();
      case 2: return Joined();
      case 3: return Grouped();
      case 4: return Distinct();
      case 5: return SetOperation();
      default: return WithSubquery();
    }
  }

 private:
  TSQL IntegerOrNull(int range) {
    return Chance(14) ? Text("NULL") : Text(std::to_string(Pick(range)));
  }

  // A column of the table named `t` ("t1" or "t2"), integer or text.
  std::string IntegerColumn(const std::string& t) { return t + (Pick(2) ? ".a" : t == "t1" ? ".b" : ".c"); }

  TSQL Comparison(const std::string& t) {
    static const char* const kOperators[] = {"=", "<>", "<", "<=", ">", ">="};
    switch (Pick(6)) {
      case 0:
        return Text(IntegerColumn(t) + " " + kOperators[Pick(6)] + " " + std::to_string(Pick(9) - 1));
      case 1:
        return Text(IntegerColumn(t) + " " + kOperators[Pick(6)] + " " + IntegerColumn(t));
      case 2: {
        TSQL c = Text(t + ".s " + (Pick(2) ? "=" : "<>") + " ");
        c += QuotedText(kTexts[Pick(std::size(kTexts))]);
        return c;
      }
      case 3:
        return Text(std::string(Pick(2) ? IntegerColumn(t) : t + ".s") + (Pick(2) ? " IS NULL" : " IS NOT NULL"));
      case 4:
        return Text(IntegerColumn(t) + (Pick(3) ? " BETWEEN " : " NOT BETWEEN ") + std::to_string(Pick(4)) + " AND " +
                    std::to_string(2 + Pick(5)));
      default:
        return Text(IntegerColumn(t) + (Pick(3) ? " IN (" : " NOT IN (") + std::to_string(Pick(8)) + ", " +
                    std::to_string(Pick(8)) + (Chance(30) ? ", NULL)" : ")"));
    }
  }

  TSQL Condition(const std::string& t, int depth = 0) {
    if (depth >= 2 || Chance(45)) return Comparison(t);
    if (Chance(15)) {
      TSQL c = Text("NOT (");
      c += Condition(t, depth + 1);
      c += ")";
      return c;
    }
    TSQL c = Text("(");
    c += Condition(t, depth + 1);
    c += Pick(2) ? " AND " : " OR ";
    c += Condition(t, depth + 1);
    c += ")";
    return c;
  }

  TSQL Where(const std::string& t) {
    if (Chance(20)) return Text("");
    TSQL w = Text(" WHERE ");
    w += Condition(t);
    return w;
  }

  std::string Table() { return Pick(2) ? "t1" : "t2"; }
  std::string Second(const std::string& t) { return t == "t1" ? "b" : "c"; }

  TQuery Filtered() {
    std::string t = Table();
    static const char* const kLists[] = {"a, %2, s", "s, a", "a + %2, a * 2", "%2 - a, s"};
    std::string list = kLists[Pick(4)];
    if (list.find("%2") != std::string::npos) list.replace(list.find("%2"), 2, Second(t));
    TSQL sql = Text("SELECT " + list + " FROM " + t);
    sql += Where(t);
    return {sql, false};
  }

  // ORDER BY every column, integers only, so that the sequence is fixed
  // (texts are left out: the engines order accents differently).
  TQuery Ordered() {
    std::string t = Table();
    std::string b = Second(t);
    std::string dir1 = Pick(2) ? " DESC" : "";
    std::string dir2 = Pick(2) ? " DESC" : "";
    TSQL sql;
    switch (Pick(3)) {
      case 0:
        sql = Text("SELECT a, " + b + " FROM " + t);
        sql += Where(t);
        sql += " ORDER BY a" + dir1 + ", " + b + dir2;
        break;
      case 1:
        sql = Text("SELECT " + b + " AS k, a FROM " + t);
        sql += Where(t);
        sql += " ORDER BY k" + dir1 + ", 2" + dir2;
        break;
      default:
        sql = Text("SELECT a + " + b + ", a FROM " + t);
        sql += Where(t);
        sql += " ORDER BY 1" + dir1 + ", 2" + dir2;
        break;
    }
    return {sql, true};
  }

  TQuery Joined() {
    static const char* const kJoins[] = {"INNER JOIN", "LEFT JOIN", "JOIN", "LEFT OUTER JOIN", "CROSS JOIN"};
    std::string join = kJoins[Pick(5)];
    TSQL sql = Text("SELECT t1.a, t1.b, t2.c, t2.s FROM t1 " + join + " t2");
    if (join != "CROSS JOIN") {
      sql += Pick(3) ? " ON t1.a = t2.a" : " ON t1.b = t2.c";
      if (Chance(30)) {
        sql += " AND ";
        sql += Comparison("t2");
      }
    }
    if (Chance(60)) {
      sql += " WHERE ";
      sql += Condition("t1");
    }
    return {sql, false};
  }

  TQuery Grouped() {
    std::string t = Table();
    std::string b = Second(t);
    std::string key = Pick(3) ? b : "s";
    TSQL sql = Text("SELECT " + key + ", COUNT(*), COUNT(a), SUM(a), MIN(a), MAX(" + b + ") FROM " + t);
    sql += Where(t);
    sql += " GROUP BY " + key;
    if (Chance(40)) sql += " HAVING COUNT(*) > " + std::to_string(Pick(3));
    if (Chance(20)) {
      // Without grouping: one row over the whole selection.
      sql = Text("SELECT COUNT(*), SUM(" + b + "), MIN(a), MAX(a) FROM " + t);
      sql += Where(t);
    }
    return {sql, false};
  }

  TQuery Distinct() {
    std::string t = Table();
    static const char* const kLists[] = {"a", "s", "a, s", "%2, a"};
    std::string list = kLists[Pick(4)];
    if (list.find("%2") != std::string::npos) list.replace(list.find("%2"), 2, Second(t));
    TSQL sql = Text("SELECT DISTINCT " + list + " FROM " + t);
    sql += Where(t);
    return {sql, false};
  }

  TQuery SetOperation() {
    static const char* const kOperations[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
    std::string column = Pick(2) ? "a" : "s";
    TSQL sql = Text("SELECT " + column + " FROM t1");
    sql += Where("t1");
    sql += std::string(" ") + kOperations[Pick(4)] + " SELECT " + column + " FROM t2";
    sql += Where("t2");
    return {sql, false};
  }

  TQuery WithSubquery() {
    TSQL sql = Text("SELECT a, b FROM t1 WHERE ");
    switch (Pick(4)) {
      case 0:
        sql += std::string(Pick(2) ? "a IN" : "a NOT IN") + " (SELECT a FROM t2";
        sql += Where("t2");
        sql += ")";
        break;
      case 1:
        sql += std::string(Pick(2) ? "EXISTS" : "NOT EXISTS") + " (SELECT * FROM t2 WHERE t2.a = t1.a";
        if (Chance(50)) {
          sql += " AND ";
          sql += Comparison("t2");
        }
        sql += ")";
        break;
      case 2:
        sql += "b > (SELECT MIN(c) FROM t2";
        sql += Where("t2");
        sql += ")";
        break;
      default:
        sql += "(SELECT COUNT(*) FROM t2 WHERE t2.c = t1.b) > " + std::to_string(Pick(3));
        break;
    }
    return {sql, false};
  }

  std::mt19937 random_;
};

// --- running a text in each engine ---------------------------------------------------------

class TSQLite {
 public:
  TSQLite() { sqlite3_open(":memory:", &db_); }
  ~TSQLite() { sqlite3_close(db_); }
  TSQLite(const TSQLite&) = delete;
  TSQLite& operator=(const TSQLite&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("SQLite: " + message + " in " + sql);
    }
  }

  TRows Rows(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_) + " in " + sql);
    TRows rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      TRow row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const unsigned char* text = sqlite3_column_text(statement, i);
        row.push_back(sqlite3_column_type(statement, i) == SQLITE_NULL ? "NULL" : reinterpret_cast<const char*>(text));
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The rows of a query of ours, texts turned into UTF-8.
TRows OurRows(TSQLDatabase& db, const std::string& sql) {
  TABSQuery query;
  db.Prepare(query, sql);
  query.SetThreeValuedComparisons(true);
  query.Open();
  TRows rows;
  for (; !query.Eof(); query.Next()) {
    TRow row;
    for (int i = 0; i < query.FieldCount(); ++i) row.push_back(Utf8OfAnsi(Shown(query.Field(i))));
    rows.push_back(std::move(row));
  }
  return rows;
}

// At most ten rows, one a line.
std::string Listed(const TRows& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size() && i < 10; ++i) {
    out += "  ";
    for (const std::string& value : rows[i]) out += "[" + value + "]";
    out += "\n";
  }
  if (rows.size() > 10) out += "  ... (" + std::to_string(rows.size()) + " rows)\n";
  return out;
}

// What two results hold that the other does not (both sorted).
std::string Difference(const TRows& expected, const TRows& got) {
  TRows missing, extra;
  std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(), std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  return std::to_string(expected.size()) + " rows from SQLite, " + std::to_string(got.size()) + " from ours\nonly SQLite's:\n" +
         Listed(missing) + "only ours:\n" + Listed(extra);
}

TEST(SQLiteComparison, GeneratedQueriesGiveTheSameRows) {
  const uint32_t seed = SeedFromEnvironment();
  const int queries = QueriesFromEnvironment();
  SCOPED_TRACE("seed " + std::to_string(seed));
  TGenerator generator(seed);
  TSQLDatabase ours(false);
  TSQLite theirs;
  for (const TSQL& statement : generator.TableStatements()) {
    ours.Exec(statement.ours);
    theirs.Exec(statement.theirs);
  }
  int failures = 0;
  for (int i = 0; i < queries && failures < 5; ++i) {
    TGenerator::TQuery query = generator.NextQuery();
    TRows expected = theirs.Rows(query.sql.theirs);
    TRows got;
    try {
      got = OurRows(ours, query.sql.ours);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "query " << i << ": " << query.sql.theirs << "\nfails: " << e.what();
      ++failures;
      continue;
    }
    if (!query.ordered) {
      std::sort(expected.begin(), expected.end());
      std::sort(got.begin(), got.end());
    }
    if (got != expected) {
      ADD_FAILURE() << "query " << i << (query.ordered ? " (ordered)" : "") << ": " << query.sql.theirs << "\n"
                    << (query.ordered ? "SQLite:\n" + Listed(expected) + "ours:\n" + Listed(got) : Difference(expected, got));
      ++failures;
    }
  }
}

}  // namespace
