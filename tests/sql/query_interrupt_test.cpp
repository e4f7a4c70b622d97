// A query's interrupt flag stops its statements between rows: what lets a
// shell's Ctrl+C end a long statement without ending the program.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "sql_test_support.h"

namespace {

using sql_test::TSQLDatabase;

class QueryInterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.Exec("CREATE TABLE n (v INTEGER)");
    std::string insert = "INSERT INTO n (v) VALUES (0)";
    for (int i = 1; i < 300; ++i) insert += ", (" + std::to_string(i) + ")";
    db.Exec(insert);
  }
  TSQLDatabase db;
  std::atomic<bool> stop{false};
};

TEST_F(QueryInterruptTest, ASetFlagStopsTheStatementAndAClearOneLetsItRun) {
  TABSQuery query;
  db.Prepare(query, "SELECT SUM(v) AS s FROM n");
  query.SetInterruptFlag(&stop);
  stop = true;
  EXPECT_ABS_ERROR(query.Open(), 30998);
  stop = false;
  query.Open();
  EXPECT_EQ(query.Field(0).AsInteger(), 299 * 300 / 2);
}

TEST_F(QueryInterruptTest, SettingTheFlagWhileAJoinRunsEndsIt) {
  TABSQuery query;
  // 27 million combinations: far longer than the flag lets it run.
  db.Prepare(query, "SELECT COUNT(*) AS c FROM n a, n b, n c WHERE a.v + b.v < c.v - 1000");
  query.SetInterruptFlag(&stop);
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_ABS_ERROR(query.Open(), 30998);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // The database stays usable.
  EXPECT_EQ(db.Rows("SELECT COUNT(*) AS c FROM n"), (sql_test::TRows{{"300"}}));
}

}  // namespace
