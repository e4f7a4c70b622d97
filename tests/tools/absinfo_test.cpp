// The database inspector, run as a program.
#include <cryptopp/sha.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "engine/core/cursor.h"
#include "engine/core/date_time.h"
#include "engine/core/index_manager.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/storage/blob_pages.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/storage/disk_blob_manager.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_record_manager.h"
#include "engine/storage/disk_table_data.h"
#include "disk_table_fixture.h"
#include "path_snapshot.h"
#include "test_util.h"
#include "tools/tool_run.h"

namespace {

using Result = TRun;

Result Absinfo(const std::string& arguments, const std::string& environment = "") {
  return Program("absinfo", arguments, environment);
}

class AbsinfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = dir.File("db.abs");
    ASSERT_EQ(Absinfo("--create " + name).status, 0);
  }
  void Damage(int64_t offset, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> file = ReadWholeFile(name);
    std::memcpy(file.data() + offset, bytes.data(), bytes.size());
    WriteWholeFile(name, file);
  }
  TTempDir dir;
  std::string name;
};

TEST_F(AbsinfoTest, PrintsTheStructuresOfANewFile) {
  Result r = Absinfo(name);
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* text : {"PageSize          4096", "TotalPageCount    6", "State             2 (consistent)",
                           "FileSystemDirectory Page   1", "500 connection slots", "Tables: 0"})
    EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  Result check = Absinfo("--check " + name);
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(Absinfo("--json " + name).output, "{\"tables\":[]}\n");
}

TEST_F(AbsinfoTest, CreateTakesTheGeometry) {
  std::string other = dir.File("big.abs");
  ASSERT_EQ(Absinfo("--create " + other + " --page-size 8192 --pages-per-extent 16 --max-connections 3000").status, 0);
  Result r = Absinfo(other);
  EXPECT_NE(r.output.find("PageSize          8192"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("3000 connection slots"), std::string::npos) << r.output;
  EXPECT_EQ(Absinfo("--check " + other).status, 0);
}

TEST_F(AbsinfoTest, UsageErrorsExitWithTwo) {
  for (const char* args : {"", "--create", "--bogus x", "--create x --page-size 12", "a b", "--cipher 1 x"})
    EXPECT_EQ(Absinfo(args).status, 2) << args;
  Result help = Absinfo("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--check"), std::string::npos);
}

TEST_F(AbsinfoTest, DamageIsFoundAndNamed) {
  std::vector<uint8_t> good = ReadWholeFile(name);
  struct Case {
    const char* what;
    int64_t offset;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"PFS bit of a used page cleared", 380 + 40, {0x0F}, "LastUsedPageNo"},
      {"map page type", 380 + 4096 + 8, {9, 0}, "should be EAM page 0"},
      {"EAM state", 380 + 4096 + 40, {3}, "extent 0 state 3"},
      {"table list page type", 380 + 4 * 4096 + 8, {8, 0}, "Expecting type 6, but found 8"},
      {"signature", 0, {'X'}, "is not a database file: no database signature in it (it starts with \"XOZ0OVURIVODOZUR\")"},
  };
  for (const Case& c : cases) {
    WriteWholeFile(name, good);
    Damage(c.offset, c.bytes);
    Result r = Absinfo("--check " + name);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << "\n" << r.output;
  }
  WriteWholeFile(name, std::vector<uint8_t>(good.begin(), good.begin() + 380 + 3 * 4096));
  // An engine error says its native code only when asked to.
  Result truncated = Absinfo("--check " + name);
  EXPECT_EQ(truncated.status, 1);
  EXPECT_EQ(truncated.output.find("Native error"), std::string::npos) << truncated.output;
  Result verbose = Absinfo("--check --verbose " + name);
  EXPECT_EQ(verbose.status, 1);
  EXPECT_NE(verbose.output.find(" - Native error: "), std::string::npos) << verbose.output;
  // Only the free last page is missing: the file opens, but the check counts its pages.
  WriteWholeFile(name, std::vector<uint8_t>(good.begin(), good.begin() + 380 + 5 * 4096));
  Result shortFile = Absinfo("--check " + name);
  EXPECT_EQ(shortFile.status, 1);
  EXPECT_NE(shortFile.output.find("6 pages need 24956"), std::string::npos) << shortFile.output;
  EXPECT_EQ(Absinfo("--check " + dir.File("missing.abs")).status, 1);
}

TEST_F(AbsinfoTest, EncryptedFilesTakeThePasswordFromTheEnvironment) {
  std::string secret = dir.File("secret.abs");
  ASSERT_EQ(Absinfo("--create " + secret + " --cipher 5", "ABS_PASSWORD=s3cret").status, 0);
  Result wrong = Absinfo("--check " + secret, "ABS_PASSWORD=nope");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.output.find("incorrect password"), std::string::npos) << wrong.output;
  Result right = Absinfo("--check " + secret + " --password s3cret");
  EXPECT_EQ(right.status, 0) << right.output;
  EXPECT_EQ(right.output.find("s3cret"), std::string::npos) << "the password was printed";
  EXPECT_NE(Absinfo(secret, "ABS_PASSWORD=s3cret").output.find("Encrypted         yes"), std::string::npos);
}

// What a user sees for each way of calling absinfo wrongly or on a file it
// cannot read: the exit status, what the message says and what it must not.
TEST_F(AbsinfoTest, MessagesAndExitStatuses) {
  const std::string encrypted = dir.File("secret.abs"), empty = dir.File("empty.abs"), binary = dir.File("program"),
                    shortFile = dir.File("short.abs"), brokenList = dir.File("broken.abs"), fresh = dir.File("new.abs");
  ASSERT_EQ(Absinfo("--create " + encrypted + " --cipher 1", "ABS_PASSWORD=pw").status, 0);
  WriteWholeFile(empty, {});
  WriteWholeFile(binary, {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, '"', '\\', 0x1B, '[', '2', 'J', 0xE9, 0xFF, 0, 0});
  std::vector<uint8_t> good = ReadWholeFile(name);
  WriteWholeFile(shortFile, std::vector<uint8_t>(good.begin(), good.end() - 1));
  std::vector<uint8_t> broken = good;
  broken[380 + 4 * 4096 + 8] = 8;  // the table list's first page gets another type
  WriteWholeFile(brokenList, broken);
  const std::string shortDamage = "is damaged: the file holds " + std::to_string(good.size() - 1) +
                                  " bytes but its 6 pages need " + std::to_string(good.size()) + "\n";
  struct Case {
    std::string args, environment;
    int status;
    std::vector<std::string> says, never;
  };
  const Case cases[] = {
      {"--check --json " + name, "", 2, {"--check and --json cannot be combined"}, {}},
      {"--create " + fresh + " --check", "", 2, {"--create and --check cannot be combined"}, {}},
      {"--page-size 8192 " + name, "", 2, {"--page-size goes with --create"}, {}},
      {"--pages-per-extent 4 --check " + name, "", 2, {"--pages-per-extent goes with --create"}, {}},
      {"--force " + name, "", 2, {"--force goes with --create"}, {}},
      {"--cipher 1 " + name, "ABS_PASSWORD=pw", 2, {"--cipher goes with --create"}, {}},
      {"--create " + fresh + " --cipher 1", "", 2, {"--cipher needs a password: give --password or set ABS_PASSWORD"}, {}},
      {"--create " + fresh + " --cipher 8 --password pw", "", 2,
       {"unknown cipher code 8; the codes are 0 AES-128, 1 AES-256, 2 DES, 3 triple DES, 4 Blowfish, 5 Twofish-128, "
        "6 Twofish-256, 7 Square"},
       {}},
      {"--create " + fresh + " --cipher x --password pw", "", 2, {"unknown cipher code x; the codes are 0 AES-128"}, {}},
      {"--create " + fresh + " --page-size 100", "", 2, {"invalid value for --page-size: 100 (512 to 65535)"}, {}},
      {"--create " + fresh + " --pages-per-extent 40000", "", 2,
       {"invalid value for --pages-per-extent: 40000 (1 to 32448) for pages of 4096 bytes"},
       {}},
      {"--create " + fresh + " --max-connections 0", "", 2, {"(1 to 1000000)"}, {}},
      {"--create " + fresh + " --page-size=100", "", 2, {"invalid value for --page-size: 100 (512 to 65535)"}, {}},
      {name + " --password", "", 2, {"absinfo: --password needs a text\n"}, {}},
      {name + " --bogus", "", 2, {"absinfo: unknown option --bogus\n"}, {}},
      {name + " " + fresh, "", 2, {"absinfo: more than one file given\n"}, {}},
      {"--help", "", 0, {"7 Square", "512 to 65535", "--force", "--verbose"}, {}},
      {empty, "", 1, {"empty.abs is empty: it holds no database\n"}, {"signature"}},
      {binary, "", 1,
       {"program is not a database file: no database signature in it (it starts with "
        "\"\\x7fELF\\x02\\x01\\x01\\x00\\\"\\\\\\x1b[2J\\xe9\\xff\")\n"},
       {"\x1b", "\x7f"}},
      {dir.Path(), "", 1, {"is a directory, not a database file"}, {}},
      {dir.File("missing.abs"), "", 1, {"missing.abs: No such file or directory"}, {}},
      {encrypted, "", 1, {"secret.abs is encrypted: give its password with --password or set ABS_PASSWORD\n"},
       {"incorrect password"}},
      {"--check " + encrypted, "ABS_PASSWORD=nope", 1, {"secret.abs: incorrect password\n"}, {"Native error"}},
      {"--check " + encrypted + " --password pw", "", 0, {"no damage found (6 pages, 0 tables)"}, {"pw"}},
      {"--check " + shortFile, "", 1, {shortDamage}, {}},
      {"--json " + shortFile, "", 1, {shortDamage}, {"{"}},
      {"--check " + brokenList, "", 1, {"Expecting type 6, but found 8\n"}, {"Native error"}},
      {"--check --verbose " + brokenList, "", 1, {"Expecting type 6, but found 8 - Native error: 20153\n"}, {}},
      {"--json " + brokenList, "", 1, {"Expecting type 6, but found 8\n"}, {"{"}},
      {"--check " + name, "", 0, {"no damage found (6 pages, 0 tables)\n"}, {}},
  };
  for (const Case& c : cases) {
    Result r = Absinfo(c.args, c.environment);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    for (const std::string& text : c.says) EXPECT_NE(r.output.find(text), std::string::npos) << c.args << "\n" << r.output;
    for (const std::string& text : c.never) EXPECT_EQ(r.output.find(text), std::string::npos) << c.args << "\n" << r.output;
  }
  EXPECT_FALSE(std::filesystem::exists(fresh)) << "a refused create left a file";
}

TEST_F(AbsinfoTest, CountsReadRightInTheSingular) {
  std::string one = dir.File("one.abs");
  ASSERT_EQ(Absinfo("--create " + one + " --max-connections 1").status, 0);
  EXPECT_NE(Absinfo(one).output.find("Sessions file: 1 connection slot\n"), std::string::npos);
  {
    TOpenTable t(one, "only");
    TABSFieldDefs fields;
    fields.AddField("id", adtInteger);
    TABSIndexDefs indexes;
    TABSConstraintDefs constraints;
    static_cast<TABSDiskTableData&>(t.db.CreateTableData(t.cursor)).CreateTable(t.cursor, fields, constraints, indexes);
  }
  Result check = Absinfo("--check " + one);
  EXPECT_NE(check.output.find(" pages, 1 table)\n"), std::string::npos) << check.output;
}

// Creating a database never harms what sits at its path: what is not a
// regular file is refused with the reason and left as it was, a file is
// replaced only with --force, and nothing else under the folder changes.
TEST_F(AbsinfoTest, CreatingNeverHarmsWhatSitsAtThePath) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
    std::string options;
    int status;
    std::string says;
    bool replaced;
  };
  const std::string folder = dir.File("at"), target = dir.File("target.abs");
  auto database = [&](const std::string& path) { WriteWholeFile(path, ReadWholeFile(name)); };
  auto readOnly = [&](const std::string& path) {
    database(path);
    ::chmod(path.c_str(), 0444);
  };
  const std::string notRegular = "Error code: 17. ErrorMessage: File exists and is ";
  std::vector<Case> cases = {
      {"a directory", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, "--force", 1,
       notRegular + "a directory, not a regular file\n", false},
      {"a link to a database", [&](const std::string& p) { ::symlink(target.c_str(), p.c_str()); }, "--force", 1,
       notRegular + "a symbolic link, not a regular file\n", false},
      {"a dangling link", [&](const std::string& p) { ::symlink(dir.File("nowhere").c_str(), p.c_str()); }, "--force",
       1, notRegular + "a symbolic link, not a regular file\n", false},
      {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, "--force", 1,
       notRegular + "a FIFO, not a regular file\n", false},
      {"a database without --force", database, "", 1, " already exists; give --force to replace it\n", false},
      {"a read-only file without --force", readOnly, "", 1, " already exists; give --force to replace it\n", false},
      {"a database with a bad cipher code", database, "--force --cipher 9 --password pw", 2, "unknown cipher code 9",
       false},
      {"a read-only file with --force", readOnly, "--force", 0, "Created ", true},
      {"nothing", [](const std::string&) {}, "", 0, "Created ", true},
  };
  if (::geteuid() == 0)
    cases.push_back({"a device", [](const std::string& p) { ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)); },
                     "--force", 1, notRegular + "a character device, not a regular file\n", false});
  database(target);
  for (const Case& c : cases) {
    std::filesystem::remove_all(folder);
    ::mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/db.abs";
    c.make(path);
    const TPathSnapshot before = SnapshotOf(dir.Path());
    Result r = Absinfo("--create " + path + " " + c.options);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.what << "\n" << r.output;
    if (c.replaced) {
      EXPECT_EQ(Absinfo("--check " + path).status, 0) << c.what;
      EXPECT_EQ(PermissionsOf(path), 0644 & ~CurrentUmask()) << c.what;
      EXPECT_EQ(SnapshotWithout(SnapshotOf(dir.Path()), path), SnapshotWithout(before, path)) << c.what;
    } else {
      EXPECT_EQ(SnapshotOf(dir.Path()), before) << c.what;
    }
  }
  // An encrypted database is its owner's only.
  std::string secret = folder + "/secret.abs";
  ASSERT_EQ(Absinfo("--create " + secret + " --cipher 2 --password pw").status, 0);
  EXPECT_EQ(PermissionsOf(secret), 0600);
}

// --- tables ------------------------------------------------------------------



std::string Sha256(const std::string& value) {
  CryptoPP::SHA256 hash;
  hash.Update(reinterpret_cast<const CryptoPP::byte*>(value.data()), value.size());
  uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
  hash.Final(digest);
  std::string hex;
  char two[3];
  for (uint8_t b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// Text that compresses, and bytes that do not (so that they need pages of
// their own).
std::string Article(size_t size) {
  std::string text;
  while (text.size() < size) text += "{\\rtf1 kenrouedad urzhiataer meziant\\par}";
  return text.substr(0, size);
}
std::string Noise(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// A table of every kind of value the dictionary meets: numbers, Windows-1252
// text, dates, booleans, BLOBs of codes 1 and 2 (small and large), NULLs,
// with two indexes.
class AbsinfoTableTest : public AbsinfoTest {
 protected:
  enum { kId, kWord, kWeight, kBorn, kOk, kText, kData };

  void SetUp() override {
    AbsinfoTest::SetUp();
    TOpenTable t(name, "mots");
    TABSFieldDefs fields;
    fields.AddField("id", adtInteger);
    fields.AddField("word", adtString, 30);
    fields.AddField("weight", adtFloat).DefaultValue.SetAsFloat(1.5);
    fields.AddField("born", adtDate);
    fields.AddField("ok", adtLogical);
    TABSFieldDef& text = fields.AddField("text", adtBlob);
    text.BlobCompressionAlgorithm = 1;
    text.BlobCompressionMode = 6;
    TABSFieldDef& data = fields.AddField("data", adtBlob);
    data.BlobCompressionAlgorithm = 2;
    data.BlobCompressionMode = 9;
    TABSIndexDefs indexes;
    TABSIndexDef& byId = indexes.AddCreated();
    byId.Name = "by_id";
    byId.Unique = true;
    byId.Primary = true;
    byId.SetColumns({"id"}, {"ASC"}, {""});
    TABSIndexDef& byWord = indexes.AddCreated();
    byWord.Name = "by_word";
    byWord.SetColumns({"word"}, {"DESC"}, {"NO_CASE"});
    TABSConstraintDefs constraints;
    TABSConstraintDefNotNull& idNotNull = constraints.AddNotNull();
    idNotNull.Name = "nn_id";
    idNotNull.Subject().Name = "id";
    TABSConstraintDefCheck& weightRange = constraints.AddCheck();
    weightRange.Name = "ck_weight";
    weightRange.Subject().Name = "weight";
    weightRange.LowValue.SetAsFloat(-1e21);
    static_cast<TABSDiskTableData&>(t.db.CreateTableData(t.cursor)).CreateTable(t.cursor, fields, constraints, indexes);
    TABSDiskTableData& table = t.Open();

    InitBlankRecord(table.FieldDefs(), t.buffer.data());
    t.Set<int32_t>(kId, 3);
    t.SetText(kWord, "caf\xe9 \x80 \"q\\b\"\t");
    t.Set<double>(kWeight, 2.5);
    t.Set<int32_t>(kBorn, CivilToDayNumber(2004, 7, 9));
    t.Set<uint16_t>(kOk, 1);
    t.SetBlob(kText, Article(3000));
    t.SetBlob(kData, Noise(5000, 1));
    ASSERT_TRUE(table.InsertRecord(t.cursor));

    InitBlankRecord(table.FieldDefs(), t.buffer.data());
    t.Set<int32_t>(kId, 1);
    t.SetText(kWord, "Brezhoneg");
    t.Set<double>(kWeight, -1e20);
    t.Set<uint16_t>(kOk, 0);
    t.SetBlob(kText, "x");
    ASSERT_TRUE(table.InsertRecord(t.cursor));

    InitBlankRecord(table.FieldDefs(), t.buffer.data());  // every field NULL but the key
    t.Set<int32_t>(kId, 2);
    ASSERT_TRUE(table.InsertRecord(t.cursor));
    table.CommitChanges(t.session->SessionID(), false);
  }
};

TEST_F(AbsinfoTableTest, PrintsEveryTable) {
  Result r = Absinfo(name);
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* text : {"Table 'mots' (object ID ", "  Fields: 7", "word                     STRING           size 30",
                           "weight                   FLOAT            size 0, default '1.5'",
                           "ok                       LOGICAL          size 0",
                           "text                     BLOB             size 0, compression 1 level 6 block size 102400",
                           "data                     BLOB             size 0, compression 2 level 9 block size 102400",
                           "by_id                    unique yes, primary yes; columns id\n",
                           "by_word                  unique no, primary no; columns word descending case-insensitive",
                           "root page ", ", 3 entries, depth 1", "  Constraints: 2",
                           "nn_id                    not null on field 'id'",
                           "ck_weight                check on field 'weight', from '-1E+21' to -", "  Records: 3",
                           "  Record pages: 1, ", "1 small-BLOB page (", " 2 small values), 1 large value (2 pages)",
                           "  Index tree pages: 4", "record page index        1 page (root page "})
    EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
}

TEST_F(AbsinfoTableTest, WritesEveryRowAsJson) {
  Result r = Absinfo("--json " + name);
  ASSERT_EQ(r.status, 0) << r.output;
  std::string text = Article(3000), data = Noise(5000, 1);
  std::string expected =
      R"({"tables":[{"name":"mots","fields":[)"
      R"({"name":"id","type":"INTEGER","size":0},{"name":"word","type":"STRING","size":30},)"
      R"({"name":"weight","type":"FLOAT","size":0},{"name":"born","type":"DATE","size":0},)"
      R"({"name":"ok","type":"LOGICAL","size":0},{"name":"text","type":"BLOB","size":0},)"
      R"({"name":"data","type":"BLOB","size":0}],)"
      R"("indexes":[{"name":"by_id","unique":true,"primary":true,)"
      R"("columns":[{"name":"id","descending":false,"case_insensitive":false}]},)"
      R"({"name":"by_word","unique":false,"primary":false,)"
      R"("columns":[{"name":"word","descending":true,"case_insensitive":true}]}],)"
      R"("record_count":3,"rows":[)"
      R"({"id":3,"word":"café € \"q\\b\"\t","weight":2.5,"born":"2004-07-09","ok":true,)"
      R"("text":{"length":3000,"sha256":")" + Sha256(text) + R"("},)"
      R"("data":{"length":5000,"sha256":")" + Sha256(data) + R"("}},)"
      R"({"id":1,"word":"Brezhoneg","weight":-1e+20,"born":null,"ok":false,)"
      R"("text":{"length":1,"sha256":")" + Sha256("x") + R"("},"data":null},)"
      R"({"id":2,"word":null,"weight":null,"born":null,"ok":null,"text":null,"data":null}]}]})"
      "\n";
  EXPECT_EQ(r.output, expected);
}

TEST_F(AbsinfoTableTest, ASoundTablePassesTheCheck) {
  Result r = Absinfo("--check " + name);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("no damage found"), std::string::npos) << r.output;
}

// Each damage of a table is found, named, and fails the check, the report
// and the JSON alike.
TEST_F(AbsinfoTableTest, DamageOfATableIsFoundAndNamed) {
  int32_t recordPage, idRoot, wordRoot, blobPage;
  int64_t blobEntry;  // the entry of field "text" of record 1 in its small-BLOB page
  {
    TOpenTable t(name, "mots");
    TABSDiskTableData& table = t.Open();
    TABSKeyPath path;
    TABSBTreeRecordPageIndex& pages = table.DiskRecords().PageIndex();
    ASSERT_TRUE(pages.First(t.session->SessionID(), path));
    recordPage = pages.GetPageNo(t.session->SessionID(), path);
    idRoot = table.IndexManager().IndexDefs().GetItem(0).RootPageNo;
    wordRoot = table.IndexManager().IndexDefs().GetItem(1).RootPageNo;
    t.cursor.BeforeFirst = true;
    ASSERT_EQ(table.GetRecord(t.cursor, grmNext), grFound);
    TABSBlobReference ref = TABSDiskBlobManager::ReferenceOf(table.FieldDefs().Item(kText), t.buffer.data());
    ASSERT_NE(ref.ID, kLargeBlobID);
    blobPage = ref.PageNo;
    TABSPagePin page = t.db.DiskPageManager().PinPage(t.session->SessionID(), ref.PageNo, true);
    TABSSmallBlobPage view(*page, t.db.DiskPageManager().PageHeaderSize(), t.db.DiskPageManager().PageDataSize());
    blobEntry = view.Find(ref.ID).Offset;
  }
  auto offset = [&](int32_t pageNo, int64_t at) { return 380 + int64_t{pageNo} * 4096 + 40 + at; };
  const std::vector<uint8_t> good = ReadWholeFile(name);
  auto byteAt = [&](int32_t pageNo, int64_t at) { return good[static_cast<size_t>(offset(pageNo, at))]; };
  // Index leaves: the 18-byte tree page header (entry count at 14), then
  // the entries; those of by_id are a 5-byte key and a 6-byte RecordID.
  std::vector<uint8_t> swapped(22);
  std::memcpy(swapped.data(), good.data() + offset(idRoot, 18 + 11), 11);
  std::memcpy(swapped.data() + 11, good.data() + offset(idRoot, 18), 11);
  auto idEntry = [&](int32_t key, uint16_t slot) {
    std::vector<uint8_t> entry(11, 0);  // null flag 0, the key, the record's page and slot
    StoreLE<int32_t>(entry.data() + 1, key);
    StoreLE<int32_t>(entry.data() + 5, recordPage);
    StoreLE<uint16_t>(entry.data() + 9, slot);
    return entry;
  };
  const std::string page = std::to_string(recordPage);
  struct Patch {
    int32_t pageNo;
    int64_t at;
    std::vector<uint8_t> bytes;
  };
  struct Case {
    const char* what;
    std::vector<Patch> patches;
    std::string message;
  };
  const Patch bitCleared{recordPage, 0, {static_cast<uint8_t>(byteAt(recordPage, 0) & ~2)}};
  // A byte inside the value's first compressed block, past the entry's and
  // the block's headers; the high byte of the entry's block count.
  const int64_t inBlock = blobEntry + kBlobEntryHeaderSize + TABSBlobBlockHeader::kSize + 10;
  const Patch blockByteFlipped{blobPage, inBlock, {static_cast<uint8_t>(byteAt(blobPage, inBlock) ^ 0x55)}};
  const std::string blobField = "table 'mots', record 1 (page " + page + ", slot 0), field 'text': ";
  const std::string blobValue = "its stored value (small, page " + std::to_string(blobPage) + ", id 0)";
  const Case cases[] = {
      {"a record's bit cleared in its page's bitmap",
       {bitCleared},
       "table 'mots': record page " + page + " has 2 used slots in its bitmap, but the record page index counts 3"},
      {"the last entry of an index removed",
       {{wordRoot, 14, {2, 0}}},
       "table 'mots', index 'by_word': record 3 (page " + page + ", slot 2) has no entry"},
      {"two entries of an index swapped",
       {{idRoot, 18, swapped}},
       "table 'mots', index 'by_id': Index integrity error. PageNo=" + std::to_string(idRoot) +
           " EntryNo=1\n"},
      {"an index entry for no record",
       {{idRoot, 14, {4, 0}}, {idRoot, 18 + 3 * 11, idEntry(4, 5)}},
       "table 'mots', index 'by_id': entry 4 (leaf page " + std::to_string(idRoot) + ", position 3) names record (page " +
           page + ", slot 5), which does not exist"},
      {"a record's index entry twice",
       {{idRoot, 14, {4, 0}}, {idRoot, 18 + 3 * 11, idEntry(3, 0)}},
       "table 'mots', index 'by_id': entry 4 (leaf page " + std::to_string(idRoot) + ", position 3) names record (page " +
           page + ", slot 0) again, as the entry before it does"},
      {"a byte of a compressed BLOB block flipped",
       {blockByteFlipped},
       blobField + "block 0 of 1 of " + blobValue + " cannot be read: "},
      // The engine itself refuses a value whose blocks cannot be what its descriptor says.
      {"a BLOB's block count beyond 2^31",
       {{blobPage, blobEntry + 5, {0xB9}}},
       blobField + blobValue + " cannot be loaded: Cannot read BLOB field value\n"},
  };
  for (const Case& c : cases) {
    WriteWholeFile(name, good);
    for (const Patch& p : c.patches) Damage(offset(p.pageNo, p.at), p.bytes);
    Result check = Absinfo("--check " + name);
    EXPECT_EQ(check.status, 1) << c.what << "\n" << check.output;
    EXPECT_NE(check.output.find("is damaged: " + c.message), std::string::npos) << c.what << "\n" << check.output;
  }
  // The JSON of a damaged file is refused as the check refuses the file.
  for (const Patch& patch : {bitCleared, blockByteFlipped}) {
    WriteWholeFile(name, good);
    Damage(offset(patch.pageNo, patch.at), patch.bytes);
    Result check = Absinfo("--check " + name), json = Absinfo("--json " + name);
    EXPECT_EQ(json.status, 1) << json.output;
    EXPECT_EQ(json.output, check.output);
    EXPECT_EQ(json.output.find("{\"tables\""), std::string::npos) << json.output;
  }
}

}  // namespace
