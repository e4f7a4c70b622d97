// abssql driven through pipes, as scripts use it: statements from standard
// input or -c, every output mode, errors with their positions, exit
// statuses.
#include <gtest/gtest.h>

#include <string>

#include "shell_run.h"

namespace {

// Runs abssql as a new process for each step and compares its exit status, standard output and
// standard error with exact text. The fixture fills a scratch folder with the table word before
// each test, and later runs in that test open the same db.abs, so they see what earlier runs
// stored. Two parameterized suites build on the fixture, one for the output modes and one for the
// exit statuses. The last two tests use an empty folder and name no database.
const char kWords[] =
    "CREATE TABLE word (id INTEGER, name VARCHAR(20), weight FLOAT, note MEMO);\n"
    "INSERT INTO word (id, name, weight) VALUES (1, 'café', 1.5);\n"
    "INSERT INTO word (id, name, note) VALUES (2, 'a,\"b\"', 'x');\n";

class ShellPipeTest : public ::testing::Test {
 protected:
  // Row 1 has no note and row 2 no weight, so the mode tests meet a null in a memo and in a number
  // column.
  void SetUp() override { ASSERT_EQ(Run("", kWords).Status, 0); }
  // The arguments reach a shell as they stand, so a caller must quote any text with blanks. The
  // program runs inside the scratch folder, which is where the relative name db.abs leads.
  TShellRun Run(const std::string& arguments, const std::string& input) {
    return RunTool(dir_.Path(), "abssql", "db.abs " + arguments, input);
  }
  TScratchDir dir_;
};

struct TModeCase {
  // Also becomes the test's name, so it must be unique and made of letters, digits or underscores.
  const char* Mode;
  const char* Expected;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class ShellModeTest : public ShellPipeTest, public ::testing::WithParamInterface<TModeCase> {};

TEST_P(ShellModeTest, WritesTheRowsInTheMode) {
  // A visible null text tells a null from an empty string. JSON is expected to ignore the setting
  // and write its own null.
  TShellRun run = Run("", std::string(".mode ") + GetParam().Mode + "\n.nullvalue NULL\nSELECT * FROM word;\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out, GetParam().Expected);
}

// The name a,"b" shows the quoting: csv doubles the quotes and wraps the field, json escapes them,
// tsv leaves them alone. Widths count characters, not bytes: café takes four places. Numbers stand
// to the right, but a null in a number column stands to the left.
INSTANTIATE_TEST_SUITE_P(
    Modes, ShellModeTest,
    ::testing::Values(
        TModeCase{"tsv", "id\tname\tweight\tnote\n1\tcafé\t1.5\tNULL\n2\ta,\"b\"\tNULL\t<1 byte>\n"},
        TModeCase{"csv", "id,name,weight,note\r\n1,café,1.5,NULL\r\n2,\"a,\"\"b\"\"\",NULL,<1 byte>\r\n"},
        TModeCase{"json",
                  "[\n {\"id\":1,\"name\":\"café\",\"weight\":1.5,\"note\":null},\n"
                  " {\"id\":2,\"name\":\"a,\\\"b\\\"\",\"weight\":null,\"note\":\"<1 byte>\"}\n]\n"},
        TModeCase{"line",
                  "    id = 1\n  name = café\nweight = 1.5\n  note = NULL\n\n"
                  "    id = 2\n  name = a,\"b\"\nweight = NULL\n  note = <1 byte>\n"},
        TModeCase{"table",
                  "+----+-------+--------+----------+\n"
                  "| id | name  | weight | note     |\n"
                  "+----+-------+--------+----------+\n"
                  "|  1 | café  |    1.5 | NULL     |\n"
                  "|  2 | a,\"b\" | NULL   | <1 byte> |\n"
                  "+----+-------+--------+----------+\n"},
        TModeCase{"box",
                  "┌────┬───────┬────────┬──────────┐\n"
                  "│ id │ name  │ weight │ note     │\n"
                  "├────┼───────┼────────┼──────────┤\n"
                  "│  1 │ café  │    1.5 │ NULL     │\n"
                  "│  2 │ a,\"b\" │ NULL   │ <1 byte> │\n"
                  "└────┴───────┴────────┴──────────┘\n"}),
    [](const auto& info) { return std::string(info.param.Mode); });

TEST_F(ShellPipeTest, JsonKeepsTruthValuesAndLargeIntegersExact) {
  TShellRun run = Run("--mode json",
                      "CREATE TABLE flag (ok BOOLEAN, n LARGEINT);\n"
                      "INSERT INTO flag (ok, n) VALUES (TRUE, 9007199254740993), (FALSE, -2);\n"
                      "SELECT * FROM flag;\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "[\n {\"ok\":true,\"n\":9007199254740993},\n {\"ok\":false,\"n\":-2}\n]\n");
}

TEST_F(ShellPipeTest, HeadersOffAndBlobsInHex) {
  TShellRun run = Run("", ".headers off\n.blobs hex\nSELECT id, note FROM word WHERE id = 2;\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  // A memo is text: in hexadecimal its one byte "x".
  EXPECT_EQ(run.Out, "2\t78\n");
}

TEST_F(ShellPipeTest, SeveralStatementsInOneCommandLineText) {
  TShellRun run = Run("-c \"INSERT INTO word (id) VALUES (3); SELECT COUNT(*) AS n FROM word;\"", "");
  EXPECT_EQ(run.Status, 0) << run.Err;
  // Two rows from SetUp and the inserted one make 3; the INSERT itself prints nothing.
  EXPECT_EQ(run.Out, "n\n3\n");
}

// Each statement runs through a query of its own, which closes its tables
// when done: the commit must still find what the transaction changed.
TEST_F(ShellPipeTest, TransactionsOverSeveralStatementsCommitAndRollBack) {
  TShellRun run = Run("", "START TRANSACTION;\nINSERT INTO word (id) VALUES (3);\nUPDATE word SET weight = 2 WHERE id = 1;\n"
                          "COMMIT;\nSTART TRANSACTION;\nDELETE FROM word;\nROLLBACK;\n"
                          "SELECT id, weight FROM word ORDER BY id;\n");
  EXPECT_EQ(run.Status, 0) << run.Err;
  // Rows 1 and 3 carry the committed changes, and all three rows survive because the DELETE was
  // rolled back. Without .nullvalue a null is an empty field, hence the tab at the line's end.
  EXPECT_EQ(run.Out, "id\tweight\n1\t2\n2\t\n3\t\n");
}

TEST_F(ShellPipeTest, ErrorsTellTheirPlaceInTheInputAndTheShellGoesOn) {
  // The bad column type is on line 3 of the input, the statement's second line.
  TShellRun run = Run("", "SELECT COUNT(*) AS n FROM word;\n\nCREATE TABLE bad (\n  a INTEGR);\nSELECT 7 AS seven FROM word WHERE id = 1;\n");
  // One failure decides the status, even though the last statement succeeds.
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "n\n2\nseven\n7\n");
  // Lines count from the start of the input, blank ones included. Two blanks, "a" and another
  // blank put the type in column 5.
  EXPECT_EQ(run.Err, "Error: Unknown field type 'INTEGR' at line 4, column 5\n");
}

TEST_F(ShellPipeTest, AnErrorOnTheFirstLineCountsFromTheStatementsColumn) {
  TShellRun run = Run("", "SELECT 1 AS one FROM word WHERE id = 1; SELEC 2;\n");
  EXPECT_EQ(run.Status, 1);
  // The first statement with its semicolon fills columns 1 to 39 and a blank follows, so SELEC
  // starts at 41, although it is the first word of its own statement.
  EXPECT_EQ(run.Err, "Error: SQL token expected, but 'SELEC' found at line 1, column 41\n");
}

TEST_F(ShellPipeTest, BailStopsAtTheFirstError) {
  TShellRun run = Run("--bail", "SELECT nothing FROM word;\nINSERT INTO word (id) VALUES (9);\n");
  EXPECT_EQ(run.Status, 1);
  // Status 1 would also come without --bail; only the missing row 9 proves that the INSERT was not
  // run.
  EXPECT_EQ(Run("", "SELECT COUNT(*) AS n FROM word WHERE id = 9;\n").Out, "n\n0\n");
}

struct TStatusCase {
  const char* Name;
  const char* Arguments;
  const char* Input;
  int Status;
};

class ShellStatusTest : public ShellPipeTest, public ::testing::WithParamInterface<TStatusCase> {};

TEST_P(ShellStatusTest, ExitStatus) {
  TShellRun run = Run(GetParam().Arguments, GetParam().Input);
  EXPECT_EQ(run.Status, GetParam().Status) << run.Out << run.Err;
}

// Status 1 means that a statement or meta-command failed, 2 that the command line was refused. The
// same bad mode shows both: ".mode fancy" gives 1, "--mode fancy" gives 2.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ShellStatusTest,
    ::testing::Values(TStatusCase{"AllSucceeded", "", "SELECT * FROM word;\n.tables\n", 0},
                      TStatusCase{"OneStatementFailed", "", "SELECT * FROM nowhere;\nSELECT * FROM word;\n", 1},
                      TStatusCase{"UnknownMetaCommand", "", ".frobnicate\n", 1},
                      TStatusCase{"BadMetaArgument", "", ".mode fancy\n", 1},
                      TStatusCase{"UnknownOption", "--frobnicate", "", 2},
                      TStatusCase{"UnknownMode", "--mode fancy", "", 2},
                      TStatusCase{"OptionWithoutValue", "-c", "", 2},
                      TStatusCase{"ModeOption", "--mode csv -c \"SELECT id FROM word;\"", "", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ShellWithoutFile, SaysThatNoDatabaseIsOpen) {
  TScratchDir dir;
  TShellRun run = RunTool(dir.Path(), "abssql", "", "SELECT 1;\n");
  // Leaving out FILE is no command-line error (2): the shell starts, and the statement fails.
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "Error: no database is open: give a FILE or use .open FILE\n");
}

TEST(ShellHelp, IsAManualPage) {
  TScratchDir dir;
  TShellRun run = RunTool(dir.Path(), "abssql", "--help");
  EXPECT_EQ(run.Status, 0);
  for (const char* part : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "META-COMMANDS", "EXIT STATUS",
                           "ENVIRONMENT", "ABS_PASSWORD", "--bail", ".dump [TABLE]", ".import"})
    EXPECT_NE(run.Out.find(part), std::string::npos) << part;
}

}  // namespace
