// The example program of the public interface, run on a dictionary file.
#include <gtest/gtest.h>

#include "test_util.h"
#include "tools/tool_run.h"

namespace {

TEST(AbsexampleTest, ListsTheTablesAndPrintsRowsWithBlobSizes) {
  TTempDir dir;
  std::string file = dir.File("dic.abs");
  ASSERT_EQ(Program("absgen", file + " --articles 12 --seed 3").status, 0);
  TRun run = Program("absexample", file + " term --rows 3");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Tables: term fts\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("term: 12 rows\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("id_term\tterm\tmain\trtf\n1\t"), std::string::npos) << run.output;
  // Three rows, each with the size of its RTF article.
  size_t rows = 0;
  for (size_t at = run.output.find(" bytes>\n"); at != std::string::npos; at = run.output.find(" bytes>\n", at + 1)) ++rows;
  EXPECT_EQ(rows, 3u) << run.output;
}

TEST(AbsexampleTest, AFailureIsItsTextAndExitOne) {
  TTempDir dir;
  TRun missing = Program("absexample", dir.File("none.abs"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("does not exist"), std::string::npos) << missing.output;
  EXPECT_EQ(Program("absexample", "").status, 2);
}

}  // namespace
