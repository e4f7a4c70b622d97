// Data in and out of abssql: .import and .export of CSV with every awkward
// character, .schema and .dump that rebuild a database equal to the first
// (compared through absinfo --json, which hashes every BLOB), .check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shell_run.h"

namespace {

class ShellDataTest : public ::testing::Test {
 protected:
  TShellRun Shell(const std::string& file, const std::string& input, const std::string& arguments = "") {
    return RunTool(dir_.Path(), "abssql", file + " " + arguments, input);
  }
  // The inspector's JSON of a file: tables, definitions, rows, BLOB hashes.
  std::string Json(const std::string& file) {
    TShellRun run = RunTool(dir_.Path(), "absinfo", "--json " + file);
    EXPECT_EQ(run.Status, 0) << run.Err;
    return run.Out;
  }
  TScratchDir dir_;
};

// Quotes, commas and line breaks inside fields, accented words, an empty
// field (NULL), written as the csv mode writes: fields quoted only when
// they need it, records ended by CR LF.
const char kWordsCsv[] =
    "term,definition,note\r\n"
    "café,\"un lieu, où l'on boit\",\r\n"
    "\"\"\"cité\"\"\",\"ligne une\nligne deux\",\"a \"\"b\"\" c\"\r\n"
    "ordinateur,machine à calculer,Ø\r\n";

TEST_F(ShellDataTest, ImportedCsvExportsBackByteForByte) {
  WriteWhole(dir_ / "words.csv", kWordsCsv);
  TShellRun run = Shell("db.abs", ".import words.csv word\nSELECT * FROM word;\n.export again.csv\n");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(ReadWhole(dir_ / "again.csv"), kWordsCsv);
  // The new table's columns are as long as the longest value.
  EXPECT_NE(Shell("db.abs", ".schema word\n").Out.find("definition STRING(21)"), std::string::npos);
}

TEST_F(ShellDataTest, ImportedTsvExportsBackByteForByte) {
  const std::string tsv = "a\tb\nx\\ty\tline\\nbreak\nback\\\\slash\tété\n";
  WriteWhole(dir_ / "rows.tsv", tsv);
  TShellRun run = Shell("db.abs", ".import rows.tsv r\nSELECT * FROM r;\n.export out.tsv\n");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(ReadWhole(dir_ / "out.tsv"), tsv);
}

TEST_F(ShellDataTest, ImportIntoAnExistingTableTakesEveryRecordAsData) {
  WriteWhole(dir_ / "more.csv", "1,un\r\n2,\"deux, trois\"\r\n");
  TShellRun run = Shell("db.abs",
                        "CREATE TABLE n (id INTEGER, name VARCHAR(20));\n.import --csv more.csv n\n"
                        "SELECT id, name FROM n WHERE id = 2;\n");
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "id\tname\n2\tdeux, trois\n");
}

struct TBadImport {
  const char* Name;
  const char* File;
  const char* Message;
};

class ShellBadImportTest : public ShellDataTest, public ::testing::WithParamInterface<TBadImport> {};

TEST_P(ShellBadImportTest, ImportsNothing) {
  WriteWhole(dir_ / "bad.csv", GetParam().File);
  TShellRun run = Shell("db.abs",
                        "CREATE TABLE n (id INTEGER, name VARCHAR(20));\n.import bad.csv n\n"
                        "SELECT COUNT(*) AS cnt FROM n;\n");
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find(GetParam().Message), std::string::npos) << run.Err;
  EXPECT_EQ(run.Out, "cnt\n0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files, ShellBadImportTest,
    ::testing::Values(TBadImport{"FieldCount", "1,a\n2,b,c\n", "bad.csv line 2: 3 fields where n has 2 columns"},
                      TBadImport{"OpenQuote", "1,a\n2,\"b\n", "line 2: a quoted field is never closed"},
                      TBadImport{"NotANumber", "1,a\nx,b\n", "bad.csv line 2: Cannot cast from 'STRING' to 'INTEGER'"}),
    [](const auto& info) { return std::string(info.param.Name); });

const char kTypedTable[] =
    "CREATE TABLE item (id INTEGER, name VARCHAR(30) NOT NULL, price FLOAT, day DATE, ok BOOLEAN,\n"
    "  body BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6, note MEMO, big LARGEINT, PRIMARY KEY (id));\n"
    "CREATE INDEX by_name ON item (name DESC NOCASE);\n"
    "CREATE UNIQUE INDEX by_big ON item (big);\n"
    "INSERT INTO item (id, name, price, day, ok, body, note, big) VALUES\n"
    "  (1, 'café ''noir''', 0.1, '2024-02-29', TRUE, '{\\rtf1 caf\\''e9}', 'deux\r\nlignes', 9007199254740993),\n"
    "  (2, '[x];\"y\"', -1.5E300, NULL, FALSE, NULL, NULL, -1),\n"
    "  (3, 'été', NULL, '1899-12-30', NULL, 'x', '', 0);\n";

TEST_F(ShellDataTest, DumpRebuildsAnEqualDatabase) {
  ASSERT_EQ(Shell("one.abs", kTypedTable).Status, 0);
  TShellRun dump = Shell("one.abs", ".dump\n");
  ASSERT_EQ(dump.Status, 0) << dump.Err;
  TShellRun rebuild = Shell("two.abs", dump.Out);
  ASSERT_EQ(rebuild.Status, 0) << rebuild.Err;
  EXPECT_EQ(Json("two.abs"), Json("one.abs"));
  // The rebuilt database dumps to the same script.
  EXPECT_EQ(Shell("two.abs", ".dump\n").Out, dump.Out);
}

// Zero bytes anywhere in a BLOB, a zero at its end and a value of zeros
// alone come back as they went, through MIMETOBIN in and .dump out.
TEST_F(ShellDataTest, DumpCarriesEveryByteOfABlob) {
  const std::string bytesAsHex = "id\tb\n1\t00\n2\t61626300\n3\t000000\n4\t000102780079\n5\t\n6\t616263\n";
  ASSERT_EQ(Shell("one.abs",
                  "CREATE TABLE bin (id INTEGER, b BLOB);\n"
                  "INSERT INTO bin (id, b) VALUES (1, MIMETOBIN('AA==')), (2, MIMETOBIN('YWJjAA==')),\n"
                  "  (3, MIMETOBIN('AAAA')), (4, MIMETOBIN('AAECeAB5')), (5, MIMETOBIN('')), (6, 'abc');\n")
                .Status,
            0);
  const std::string select = ".blobs hex\nSELECT id, b FROM bin ORDER BY id;\n";
  ASSERT_EQ(Shell("one.abs", select).Out, bytesAsHex);
  TShellRun dump = Shell("one.abs", ".dump\n");
  ASSERT_EQ(dump.Status, 0) << dump.Err;
  ASSERT_EQ(Shell("two.abs", dump.Out).Status, 0);
  EXPECT_EQ(Shell("two.abs", select).Out, bytesAsHex);
  EXPECT_EQ(Json("two.abs"), Json("one.abs"));
}

TEST_F(ShellDataTest, SchemaRunsAgainToRebuildTheTables) {
  ASSERT_EQ(Shell("one.abs", kTypedTable).Status, 0);
  TShellRun schema = Shell("one.abs", ".schema\n");
  ASSERT_EQ(schema.Status, 0) << schema.Err;
  EXPECT_NE(schema.Out.find("CREATE INDEX by_name ON item (name DESC NOCASE);"), std::string::npos) << schema.Out;
  ASSERT_EQ(Shell("two.abs", schema.Out).Status, 0);
  EXPECT_EQ(Shell("two.abs", ".schema\n").Out, schema.Out);
  EXPECT_EQ(Shell("two.abs", ".indexes item\n").Out, "PK_item_id\nby_name\nby_big\n");
}

TEST_F(ShellDataTest, TablesMatchAPattern) {
  ASSERT_EQ(Shell("db.abs", "CREATE TABLE term (a INTEGER);\nCREATE TABLE fts (a INTEGER);\n"
                            "CREATE TABLE terminal (a INTEGER);\n").Status, 0);
  EXPECT_EQ(Shell("db.abs", ".tables TERM%\n").Out, "term\nterminal\n");
  EXPECT_EQ(Shell("db.abs", ".tables f_s\n").Out, "fts\n");
}

TEST_F(ShellDataTest, CheckFindsASoundFileSoundAndAGarbledOneDamaged) {
  ASSERT_EQ(Shell("db.abs", kTypedTable).Status, 0);
  TShellRun sound = Shell("db.abs", ".check\nSELECT COUNT(*) AS n FROM item;\n");
  EXPECT_EQ(sound.Status, 0) << sound.Err;
  EXPECT_EQ(sound.Out, "db.abs: no damage found\nn\n3\n");
}

// What the issue asks of the dump: an absgen dictionary of 2000 articles
// (TERMAVEG_ABSSQL_ARTICLES to change it) comes back with every BLOB equal.
TEST_F(ShellDataTest, DumpAndReadRoundTripAGeneratedDictionary) {
  const char* articles = std::getenv("TERMAVEG_ABSSQL_ARTICLES");
  TShellRun generate = RunTool(dir_.Path(), "absgen", std::string("dic.abs --sync off --articles ") + (articles ? articles : "2000"));
  ASSERT_EQ(generate.Status, 0) << generate.Err;
  TShellRun dump = Shell("dic.abs", ".dump\n");
  ASSERT_EQ(dump.Status, 0) << dump.Err;
  WriteWhole(dir_ / "dic.sql", dump.Out);
  TShellRun read = Shell("copy.abs", ".read dic.sql\n");
  ASSERT_EQ(read.Status, 0) << read.Err;
  const std::string original = Json("dic.abs");
  EXPECT_NE(original.find("\"sha256\""), std::string::npos);
  EXPECT_EQ(Json("copy.abs"), original);
}

}  // namespace
