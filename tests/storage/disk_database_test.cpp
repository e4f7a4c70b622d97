// The database file as a whole: creating, opening, the header and its
// checks, pages, free space, internal and system files.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "engine/foundation/byte_order.h"
#include "engine/foundation/crash_simulation.h"
#include "engine/storage/database_checker.h"
#include "engine/storage/disk_database.h"
#include "test_util.h"

namespace {

// The area before page 0 is 380 bytes: a 76-byte header, a 280-byte crypto block at 76, a 20-byte
// lock area at 356 and the 4-byte object counter at 376. Six pages of 4096 follow, so a new file
// has 24956 bytes.
constexpr int64_t kDefaultFileSize = 380 + 6 * 4096;

// Each test starts from its own freshly created default database in its own temporary directory,
// so tests may damage, patch or delete the file freely.
class DiskDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = dir.File("db.abs");
    TABSDiskDatabaseData(name).CreateDatabase({});
  }

  // Opens the file the way the engine's database layer does.
  std::unique_ptr<TABSDiskDatabaseData> Open(bool multiUser = true, bool* repair = nullptr,
                                             const std::string& file = {}) {
    auto db = std::make_unique<TABSDiskDatabaseData>(file.empty() ? name : file);
    TABSDatabaseOpenOptions options;
    options.MultiUser = multiUser;
    // Starts at false on every call, so a true left in the caller's variable by an earlier Open
    // cannot pass for a new result.
    bool needRepair = false;
    db->OpenDatabase(options, needRepair);
    if (repair) *repair = needRepair;
    return db;
  }

  // Overwrites bytes in place by rewriting the whole file. The range must lie inside the file,
  // because the buffer is not enlarged, and callers patch only while no database object has the
  // file open.
  void Patch(int64_t offset, const void* bytes, size_t count) {
    std::vector<uint8_t> file = ReadWholeFile(name);
    std::memcpy(file.data() + offset, bytes, count);
    WriteWholeFile(name, file);
  }

  TTempDir dir;
  std::string name;
};

TEST_F(DiskDatabaseTest, ANewFileHasTheDefaultLayout) {
  std::vector<uint8_t> file = ReadWholeFile(name);
  // Fatal on purpose: the checks below index the vector up to page 4 without bounds checks, so a
  // shorter file must stop the test here.
  ASSERT_EQ(static_cast<int64_t>(file.size()), kDefaultFileSize);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 16), "ROZ0OVURIVODOZUR");
  EXPECT_EQ(LoadLE<int16_t>(&file[16]), 76);
  EXPECT_EQ(LoadLE<double>(&file[18]), 5.18);
  EXPECT_EQ(LoadLE<uint16_t>(&file[26]), 4096);
  EXPECT_EQ(LoadLE<uint16_t>(&file[28]), 8);
  EXPECT_EQ(LoadLE<int32_t>(&file[30]), 6);   // TotalPageCount
  EXPECT_EQ(LoadLE<int32_t>(&file[34]), 4);   // directory, sessions file, table list: pages 2 to 4
  EXPECT_EQ(LoadLE<int32_t>(&file[38]), 1);   // one commit
  EXPECT_EQ(file[42], 2);                     // consistent
  EXPECT_EQ(file[43], 0);                     // plain
  // From here on the offsets follow from the block sizes: 76 for the crypto block, 76 + 280 = 356
  // for the lock area, 356 + 20 = 376 for the object counter.
  EXPECT_EQ(LoadLE<int16_t>(&file[76]), 280);
  EXPECT_EQ(LoadLE<int16_t>(&file[356]), 20);
  EXPECT_EQ(LoadLE<int32_t>(&file[376]), 0);  // NextObjectID
  auto page = [&](int n) { return &file[380 + n * 4096]; };
  const uint16_t types[] = {ptPFS, ptEAM, ptFileSystemDirectory, ptActiveSessionList, ptTableList};
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(std::string(page(n), page(n) + 4), "ABSP") << n;
    EXPECT_EQ(LoadLE<uint16_t>(page(n) + 8), types[n]) << n;
  }
  // One bit per page, lowest first: 0x1F is 00011111, pages 0 to 4. Page 5 is in the file but
  // free, which is why TotalPageCount is 6 while the last used page is 4.
  EXPECT_EQ(page(0)[40], 0x1F) << "PFS: pages 0 to 4 in use";
  EXPECT_EQ(page(1)[40], 1) << "EAM: extent 0 has free pages";
  // Directory: 10-byte file header then two 5-byte entries.
  EXPECT_EQ(LoadLE<uint32_t>(page(2) + 41), 10u);
}

// A create that is refused, or fails part-way, leaves nothing behind and
// never harms the file that was there.
TEST_F(DiskDatabaseTest, ACreateThatFailsLeavesNoFileAndTheOldOneWhole) {
  // The second member of Password selects the cipher. The refusal is tried on a path with no file
  // and then over an existing database, whose bytes must come out the same.
  TABSDatabaseCreateOptions badCipher;
  badCipher.Password = {"secret", 8};
  const std::string fresh = dir.File("fresh.abs");
  EXPECT_ABS_ERROR(TABSDiskDatabaseData(fresh).CreateDatabase(badCipher), 30449);
  EXPECT_FALSE(std::filesystem::exists(fresh));
  const std::vector<uint8_t> before = ReadWholeFile(name);
  EXPECT_ABS_ERROR(TABSDiskDatabaseData(name).CreateDatabase(badCipher), 30449);
  EXPECT_EQ(ReadWholeFile(name), before);
  // The first pages fail to go out (the file may not grow past the header):
  // the new file is taken back.
  pid_t child = fork();
  // The size limit holds for a whole process and would break the writes of later tests, so it is
  // set in a child.
  if (child == 0) {
    // The default action of SIGXFSZ kills the process. With the signal ignored, a write past the
    // limit fails with an error that the engine can turn into an exception.
    signal(SIGXFSZ, SIG_IGN);
    // The 380 bytes before the pages fit under 4096, but page 0 covers bytes 380 to 4475 and so
    // cannot be written in full.
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      TABSDiskDatabaseData(fresh).CreateDatabase({});
    } catch (const EABSException&) {
      // Exit codes tell the parent what happened: 0 the create failed and the file is gone, 3 it
      // failed but left the file, 4 it did not fail. _exit keeps the child from running the test
      // program's own exit handlers.
      _exit(std::filesystem::exists(fresh) ? 3 : 0);
    }
    _exit(4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED comes first; a child killed
  // by a signal fails the test.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

TEST_F(DiskDatabaseTest, EncryptedAndPrivateDatabasesAreForTheOwnerOnly) {
  // Fixes the mask at 022 so that the plain file's expected 0644 does not depend on the
  // environment; the previous mask is put back at the end.
  mode_t umask = ::umask(022);
  struct Case {
    const char* what;
    TABSDatabaseCreateOptions options;
    mode_t mode;
  };
  TABSDatabaseCreateOptions encrypted, privateFile;
  encrypted.Password = {"secret", 1};
  privateFile.PrivateFile = true;
  const Case cases[] = {{"plain", {}, 0644}, {"encrypted", encrypted, 0600}, {"private", privateFile, 0600}};
  for (const Case& c : cases) {
    std::string path = dir.File(std::string(c.what) + ".abs");
    TABSDiskDatabaseData(path).CreateDatabase(c.options);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 0777 drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.what;
  }
  ::umask(umask);
}

TEST_F(DiskDatabaseTest, ANewFileOpensWithEveryStructure) {
  // Set to true first, so the check for false shows that opening really reported on repair.
  bool repair = true;
  auto db = Open(true, &repair);
  EXPECT_FALSE(repair);
  EXPECT_EQ(db->Directory().Find(sdkActiveSessions), 3);
  EXPECT_EQ(db->Directory().Find(sdkTableList), 4);
  EXPECT_EQ(db->SlotCount(), 500u);
  // 4096 bytes less the 40-byte page header and the 10-byte file header leave 4046.
  EXPECT_EQ(db->SessionsFile().File().UsableSize(), 4046u);
  EXPECT_TRUE(db->TableNames().empty());
  EXPECT_EQ(db->DiskPageManager().PageAreaOffset(), 380);
  EXPECT_EQ(db->DiskPageManager().GetPageOffset(0), 380);
  EXPECT_ABS_ERROR(db->DiskPageManager().GetPageOffset(-1), 10471);
}

TEST_F(DiskDatabaseTest, ADatabaseInsideAnotherFileIsFound) {
  std::vector<uint8_t> database = ReadWholeFile(name);
  // Offsets around the 10000-byte windows of the search, one across a boundary.
  for (size_t prefix : {size_t{1}, size_t{100}, size_t{9990}, size_t{9984}, size_t{25000}}) {
    // The signature is 16 bytes long. After 9984 bytes it ends exactly at 10000, after 9990 it
    // covers 9990 to 10005 and crosses the boundary, and after 25000 it lies in the third window.
    std::vector<uint8_t> file(prefix, 'x');
    file.insert(file.end(), database.begin(), database.end());
    std::string embedded = dir.File("embedded" + std::to_string(prefix));
    WriteWholeFile(embedded, file);
    auto db = Open(true, nullptr, embedded);
    // The prefix becomes the base of every file position, so page 0 moves from 380 to prefix +
    // 380.
    EXPECT_EQ(db->DiskPageManager().BaseOffset(), static_cast<int64_t>(prefix));
    EXPECT_EQ(db->DiskPageManager().GetPageOffset(0), static_cast<int64_t>(prefix) + 380);
    EXPECT_EQ(db->SlotCount(), 500u);
  }
}

TEST_F(DiskDatabaseTest, DamagedHeadersFailWithTheirCodes) {
  std::vector<uint8_t> good = ReadWholeFile(name);
  struct Case {
    const char* what;
    int64_t offset;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  // Gives the eight little-endian bytes of a format version, as they stand at offset 18.
  auto version = [](double value) {
    std::vector<uint8_t> bytes(8);
    StoreLE<double>(bytes.data(), value);
    return bytes;
  };
  auto word = [](uint16_t value) { return std::vector<uint8_t>{uint8_t(value), uint8_t(value >> 8)}; };
  // Several values miss the valid one by the least step: version 5.19 against 5.18, 32449 pages
  // per extent against 32448, header size 75 against 76, and a crypto block size of 0x0119 = 281
  // against 280. The last used page 9 is beyond a file of 6 pages.
  const Case cases[] = {
      {"signature", 0, {'X', 'Y'}, 10470},
      {"format version not a number", 18, version(std::nan("")), 20237},
      {"format version infinite", 18, version(-INFINITY), 20237},
      {"format version of a later format", 18, version(5.19), 20237},
      {"format version below the first format", 18, version(0.5), 20237},
      // 4096-byte pages: one PFS page maps 32448 pages, an extent no more.
      {"pages per extent beyond one PFS page", 28, word(32449), 20237},
      // The signature is there, so the header is taken at 0 and its size shifts the crypto block.
      {"header size", 16, {75, 0}, 20237},
      {"crypto block size", 76, {0x19, 0x01}, 20237},
      {"page size", 26, {0, 0}, 20237},
      {"pages per extent", 28, {0, 0}, 20237},
      {"last used page beyond the file", 34, {9, 0, 0, 0}, 20237},
      {"lock area size", 356, {2, 0}, 20237},
  };
  for (const Case& c : cases) {
    // Each case damages a new copy of the sound file, so damage does not add up from case to case.
    std::vector<uint8_t> file = good;
    std::memcpy(file.data() + c.offset, c.bytes.data(), c.bytes.size());
    WriteWholeFile(name, file);
    SCOPED_TRACE(c.what);
    EXPECT_ABS_ERROR(Open(), c.code);
  }
  // Eight bytes are fewer than the 16 of a signature, so this also covers a file too short to hold
  // one.
  WriteWholeFile(name, {'n', 'o', 't', ' ', 'a', ' ', 'd', 'b'});
  std::string message = ABS_ERROR_MESSAGE(Open());
  // The 47 characters compared end with the file's last byte; what the message prints after it is
  // left open.
  EXPECT_EQ(message.substr(0, 47), "Invalid file format. Found signature: 'not a db");
}

TEST_F(DiskDatabaseTest, AnInterruptedCommitOrAnOldFormatAsksForRepair) {
  uint8_t committing = 1;
  Patch(42, &committing, 1);
  bool repair = false;
  // The returned database is a temporary that is destroyed at the end of this statement, so the
  // file is closed before the next Patch rewrites it.
  Open(true, &repair);
  EXPECT_TRUE(repair);
  // Puts the commit state back to consistent, so that only the old version number can ask for
  // repair in the second open.
  uint8_t consistent = 2;
  Patch(42, &consistent, 1);
  uint8_t version[8];
  // Version 2.5 lies between 0.5, which is refused as below the first format, and the current
  // 5.18: it is accepted, but with a request for repair.
  StoreLE<double>(version, 2.5);
  Patch(18, version, 8);
  Open(true, &repair);
  EXPECT_TRUE(repair);
}

TEST_F(DiskDatabaseTest, AReadOnlyFileOpensReadOnlyAndSingleUser) {
  chmod(name.c_str(), 0444);
  auto db = std::make_unique<TABSDiskDatabaseData>(name);
  TABSDatabaseOpenOptions options;
  bool repair;
  // The options go both ways: OpenDatabase writes back the modes it really opened with, and the
  // two checks below read them.
  db->OpenDatabase(options, repair);
  EXPECT_TRUE(options.ReadOnly);
  EXPECT_FALSE(options.MultiUser);
  std::vector<uint8_t> before = ReadWholeFile(name);
  // An ID must still be given out, but the counter at offset 376 cannot be advanced in a read-only
  // file. The test therefore accepts a range instead of a fixed number and checks that the file
  // stays the same.
  int32_t id = db->DiskPageManager().GetNextObjectID();
  EXPECT_GE(id, 1);
  EXPECT_LE(id, 10000);
  EXPECT_EQ(ReadWholeFile(name), before);
}

TEST_F(DiskDatabaseTest, ObjectIDsCountFromOne) {
  auto db = Open();
  EXPECT_EQ(db->DiskPageManager().GetNextObjectID(), 1);
  EXPECT_EQ(db->DiskPageManager().GetNextObjectID(), 2);
  db.reset();
  // The counter goes on at 3 after closing and reopening, although no ApplyChanges is called in
  // between.
  EXPECT_EQ(Open()->DiskPageManager().GetNextObjectID(), 3);
}

TEST_F(DiskDatabaseTest, WritesAdvanceTheChangeCounterThroughItsCycle) {
  auto db = Open();
  TABSDiskPageManager& pm = db->DiskPageManager();
  struct Case {
    uint32_t before, after;
  };
  // The highest value stored is 0x7FFFFFFC. From there on the next write gives 0, also for values
  // beyond the cycle that a file may hold, such as 0xFFFFFFFF.
  const Case cases[] = {{0, 1}, {0x7FFFFFFB, 0x7FFFFFFC}, {0x7FFFFFFC, 0}, {0x7FFFFFFD, 0}, {0x7FFFFFFF, 0}, {0xFFFFFFFF, 0}};
  for (const Case& c : cases) {
    {
      // The pin lives in its own block because ApplyChanges refuses to run while the session holds
      // a pin.
      TABSPagePin page = pm.PinPage(1, 4, true);
      page->SetChangeCounter(c.before);
      page.SetDirty();
    }
    pm.ApplyChanges(1);
    std::vector<uint8_t> file = ReadWholeFile(name);
    // The counter follows the 4-byte "ABSP" mark at the start of the page, here page 4.
    EXPECT_EQ(LoadLE<uint32_t>(&file[380 + 4 * 4096 + 4]), c.after) << std::hex << c.before;
  }
  // Creating the file was commit 1, and each of the six cases adds one.
  EXPECT_EQ(pm.Header().CommitCounter, 1 + 6);
}

TEST_F(DiskDatabaseTest, MapPagesAreNotReachableThroughTheCache) {
  auto db = Open();
  TABSDiskPageManager& pm = db->DiskPageManager();
  EXPECT_EQ(ABS_ERROR_MESSAGE(pm.GetPage(1, 0, true)), "Cannot delete PFS or EAM page. PageNo=0 - Native error: 30434");
  EXPECT_ABS_ERROR(pm.GetPage(1, 1, true), 30434);
  // Page 32448 would be the second PFS page. It is refused by its position alone, although this
  // file has only six pages.
  EXPECT_ABS_ERROR(pm.RemovePage(1, 32448), 30434);
}

TEST(FreeSpaceGeometry, MapPagePositionsFor4096BytePages) {
  TTempDir dir;
  TABSDiskPageManager pm;
  pm.CreateDatabase(dir.File("g.abs"), {}, 8, 4096);
  TABSDatabaseFreeSpaceManager& fs = pm.FreeSpace();
  // A page holds 4096 - 40 = 4056 data bytes. At one bit per page a PFS page maps 8 * 4056 = 32448
  // pages; at two bits per extent an EAM page maps 4 * 4056 = 16224 extents, or 129792 pages of 8
  // to an extent.
  EXPECT_EQ(fs.PagesPerPFS(), 32448);
  EXPECT_EQ(fs.ExtentsPerEAM(), 16224);
  EXPECT_EQ(fs.PagesPerEAM(), 129792);
  EXPECT_EQ(fs.PFSPageNo(1), 32448);
  EXPECT_EQ(fs.PFSPageNo(4), 129792);
  // Page 129792 is already PFS page 4, as 4 * 32448 = 129792, so the EAM page takes the next
  // number, just as pages 0 and 1 share the start of the file. The pair comes again at 259584 and
  // 259585.
  EXPECT_EQ(fs.EAMPageNo(1), 129793);
  struct Case {
    int32_t page;
    bool map;
  };
  for (Case c : {Case{0, true}, {1, true}, {2, false}, {32448, true}, {32449, false}, {129792, true},
                 {129793, true}, {129794, false}, {259584, true}, {259585, true}})
    EXPECT_EQ(fs.IsMapPage(c.page), c.map) << c.page;
}

TEST(FreeSpaceGeometry, AnExtentFitsOnePFSPageAndItsEAMPageInPageNumbers) {
  struct Case {
    uint16_t pageSize;
    // The smallest of the three limits, with D the page size less 40. For 512, D is 472 and 8 *
    // 472 = 3776 decides; for 8232, 8 * 8192 = 65536 is cut to 65535; for 16384, 2^31 / (4 *
    // 16344) gives 32848. A page of 40 bytes has no data, hence 0.
    uint32_t maxPagesPerExtent;
  };
  // 8 D by the PFS page, 2^31 / 4 D by the page numbers, 65535 by the field.
  for (Case c : {Case{40, 0}, {512, 3776}, {4096, 32448}, {8232, 65535}, {16384, 32848}, {65535, 8197}})
    EXPECT_EQ(ABSMaxPagesPerExtent(c.pageSize), c.maxPagesPerExtent) << c.pageSize;
  TTempDir dir;
  TABSDiskPageManager pm;
  // One page more than the limit of 8197 is refused and leaves no file, and the same manager can
  // then create one exactly at the limit.
  EXPECT_ABS_ERROR(pm.CreateDatabase(dir.File("g.abs"), {}, 8198, 65535), 20237);
  EXPECT_FALSE(std::filesystem::exists(dir.File("g.abs")));
  pm.CreateDatabase(dir.File("g.abs"), {}, 8197, 65535);
}

// The parameter is the multi-user flag handed to Open.
class FreeSpaceTest : public DiskDatabaseTest, public ::testing::WithParamInterface<bool> {};

// Multi-user processes read the maps from the file for every change; a
// single-user one keeps them, and must leave the same file behind.
TEST_P(FreeSpaceTest, TheFileGrowsByUnitsAndShrinksOnlyByWholeUnits) {
  auto db = Open(GetParam());
  TABSDiskPageManager& pm = db->DiskPageManager();
  std::vector<int32_t> pages;
  for (int i = 0; i < 200; ++i) {
    TABSPagePin page = pm.PinNewPage(1, ptTableRecord);
    pages.push_back(page->PageNo);
  }
  pm.ApplyChanges(1);
  EXPECT_EQ(pages.front(), 5);
  // With no gaps, pages[i] is 5 + i, so the list ends at page 204; the index arithmetic below
  // relies on this.
  for (size_t i = 1; i < pages.size(); ++i) ASSERT_EQ(pages[i], pages[i - 1] + 1);
  int32_t total = pm.Header().TotalPageCount;
  EXPECT_GE(total, 205);
  EXPECT_EQ(ReadWholeFile(name).size(), static_cast<size_t>(380 + int64_t{total} * 4096));
  // A page in the middle comes back without shrinking the file, and is handed out again first.
  pm.RemovePage(1, 50);
  pm.ApplyChanges(1);
  EXPECT_EQ(pm.Header().TotalPageCount, total);
  EXPECT_EQ(pm.PinNewPage(1, ptTableRecord)->PageNo, 50);
  pm.ApplyChanges(1);
  // Freeing the last pages shrinks the file in whole growth units of its size at the time.
  int shrinks = 0;
  for (int i = 0; i < 120; ++i) {
    int32_t before = pm.Header().TotalPageCount;
    // Read before the removal, because the unit depends on the file's size and may be another one
    // once the file has shrunk.
    int32_t unit = pm.FreeSpace().GrowthUnit();
    pm.RemovePage(1, pages[pages.size() - 1 - i]);
    pm.ApplyChanges(1);
    int32_t after = pm.Header().TotalPageCount;
    EXPECT_EQ((before - after) % unit, 0) << "page " << pages[pages.size() - 1 - i];
    // The free pages behind the last used one must stay fewer than a unit; otherwise a whole unit
    // could still have been cut off.
    EXPECT_LT(after - pm.Header().LastUsedPageNo - 1, unit);
    shrinks += after < before;
  }
  EXPECT_GT(shrinks, 0);
  // Pages 204 down to 85 are gone, so the last one left is pages[79], which is page 84.
  EXPECT_EQ(pm.Header().LastUsedPageNo, pages[pages.size() - 121]);
  EXPECT_EQ(ReadWholeFile(name).size(), static_cast<size_t>(380 + int64_t{pm.Header().TotalPageCount} * 4096));
  // Leaves the checker a less regular file, with new pages behind the shrunk end and a hole at
  // page 8.
  for (int i = 0; i < 30; ++i) pm.PinNewPage(1, ptTableRecord);
  pm.RemovePage(1, pages[3]);
  pm.ApplyChanges(1);
  db.reset();
  // Opened in multi-user mode for both parameters, so the maps that a single-user process kept to
  // itself are judged from the file.
  auto again = Open();
  EXPECT_NO_THROW(TABSDatabaseChecker(*again).Check());
}

INSTANTIATE_TEST_SUITE_P(BothModes, FreeSpaceTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "multi_user" : "single_user"; });

TEST_F(DiskDatabaseTest, FreeingAFreePageFails) {
  auto db = Open();
  TABSDiskPageManager& pm = db->DiskPageManager();
  int32_t page = pm.PinNewPage(1, ptTableRecord)->PageNo;
  pm.ApplyChanges(1);
  pm.RemovePage(1, page);
  pm.ApplyChanges(1);
  // Calls the free space manager directly, past the page cache, to reach its own check. A page
  // number far beyond the file gives a different error from a page that is already free.
  EXPECT_EQ(ABS_ERROR_MESSAGE(pm.FreeSpace().ReleasePage(page)),
            "Page: " + std::to_string(page) + " already free - Native error: 30427");
  EXPECT_ABS_ERROR(pm.FreeSpace().ReleasePage(100000), 30430);
}

TEST_F(DiskDatabaseTest, PinsConflictBetweenSessionsAndBlockApply) {
  auto db = Open();
  TABSDiskPageManager& pm = db->DiskPageManager();
  TABSPagePin held = pm.PinPage(1, 4, true);
  EXPECT_ABS_ERROR(pm.PinPage(2, 4, true), 20090);
  {
    TABSPagePin other = pm.PinPage(1, 3, true);
    other.SetDirty();
  }
  // The changed page is 3 and the pin is on page 4: any pin of the session blocks its apply, not
  // only one on a changed page. The same call succeeds once the pin is released.
  EXPECT_ABS_ERROR(pm.ApplyChanges(1), 20152);
  held.Release();
  EXPECT_NO_THROW(pm.ApplyChanges(1));
}

TEST_F(DiskDatabaseTest, DiscardingGivesNewPagesBack) {
  auto db = Open();
  TABSDiskPageManager& pm = db->DiskPageManager();
  int32_t page = pm.PinNewPage(1, ptTableRecord)->PageNo;
  pm.DiscardChanges(1);
  // Getting the same number again shows that the page went back to the maps and not only out of
  // the cache.
  EXPECT_EQ(pm.PinNewPage(1, ptTableRecord)->PageNo, page);
  pm.DiscardChanges(1);
  EXPECT_EQ(pm.Header().LastUsedPageNo, 4);
}

// Pages come from the maps in batches: a transaction that takes a thousand
// makes a few dozen changes of the maps (each a journal write and its
// clearing) instead of a thousand, and what a batch held beyond the pages
// handed out goes back with the commit, with a rollback, and with a commit
// that a power cut undoes.
class PageBatchTest : public DiskDatabaseTest {
 protected:
  // The file system is passed by reference. Declare it before the database, as the tests here do,
  // so that the database is destroyed first.
  std::unique_ptr<TABSDiskDatabaseData> OpenThrough(TABSFileSystem& fs) {
    auto db = std::make_unique<TABSDiskDatabaseData>(name, fs);
    TABSDatabaseOpenOptions options;
    options.MultiUser = true;
    bool repair = false;
    db->OpenDatabase(options, repair);
    return db;
  }
  // Returns the highest page number taken, without relying on the order in which pages are handed
  // out.
  static int32_t TakePages(TABSDiskPageManager& pm, int count) {
    int32_t last = 0;
    for (int i = 0; i < count; ++i) last = std::max(last, pm.PinNewPage(1, ptTableRecord)->PageNo);
    return last;
  }
  // Counts the writes to the journal among the events from index `from` on, so a caller can leave
  // out those made by opening.
  size_t JournalWrites(const TABSCrashSimulator& sim, size_t from) const {
    std::vector<TABSCrashSimulator::TEvent> events = sim.Events();
    return static_cast<size_t>(std::count_if(events.begin() + static_cast<std::ptrdiff_t>(from), events.end(), [&](const auto& e) {
      return e.Kind == TABSCrashSimulator::TEvent::kWrite && e.File == name + "-journal";
    }));
  }
};

TEST_F(PageBatchTest, AThousandPagesAreFewChangesOfTheMapsAndWhatIsLeftComesBack) {
  TABSCrashSimulator sim;
  auto db = OpenThrough(sim);
  TABSDiskPageManager& pm = db->DiskPageManager();
  const size_t start = sim.Events().size();
  const int32_t last = TakePages(pm, 1000);
  // A thousand different pages from 5 on end at 1004 only if none is skipped; a higher number
  // would mean pages lost between batches.
  EXPECT_EQ(last, 1004) << "pages 5 to 1004, each once";
  EXPECT_LT(JournalWrites(sim, start), 60u);
  pm.ApplyChanges(1);
  // A surplus still held from the last batch would put this number above the last page handed out.
  EXPECT_EQ(pm.Header().LastUsedPageNo, last);
  TakePages(pm, 100);
  pm.DiscardChanges(1);
  EXPECT_EQ(pm.Header().LastUsedPageNo, last);
  db.reset();
  auto again = Open();
  TABSDatabaseSummary summary = TABSDatabaseChecker(*again).Check();
  EXPECT_EQ(summary.PagesNeverWritten, 0);
}

TEST_F(PageBatchTest, ACommitThatAPowerCutUndoesGivesBackTheWholeBatch) {
  const std::vector<uint8_t> original = ReadWholeFile(name);
  // Where the commit's journal is flushed, the moment after which a cut
  // leaves it to be rolled back.
  uint64_t cutAt = 0;
  {
    // A trial run that is not cut, made only to learn the position of the flush. The second run
    // repeats the same steps on the same bytes, so its operations fall in the same order.
    TABSCrashSimulator sim;
    auto db = OpenThrough(sim);
    TakePages(db->DiskPageManager(), 100);
    const size_t start = sim.Events().size();
    db->DiskPageManager().ApplyChanges(1);
    std::vector<TABSCrashSimulator::TEvent> events = sim.Events();
    // The first flush of the journal after the start of the commit, at index i; i + 2 lies past
    // it. The result is at least 2, so 0 can stand for not found.
    for (size_t i = start; i < events.size() && !cutAt; ++i)
      if (events[i].Kind == TABSCrashSimulator::TEvent::kFlush && events[i].File == name + "-journal") cutAt = i + 2;
  }
  ASSERT_NE(cutAt, 0u);
  // Undoes the trial run, journal included; otherwise the second run would start from another file
  // and the position found would not fit.
  WriteWholeFile(name, original);
  std::filesystem::remove(name + "-journal");
  {
    TABSCrashSimulator sim;
    auto db = OpenThrough(sim);
    TakePages(db->DiskPageManager(), 100);
    // The position counts from the simulator's first operation, so it includes those of opening
    // and of taking the pages.
    sim.CutPowerBeforeOperation(cutAt);
    EXPECT_ANY_THROW(db->DiskPageManager().ApplyChanges(1));
    ASSERT_TRUE(sim.PoweredOff());
  }
  // Opening again without the simulator rolls the journal back. The last used page must be 4 as in
  // a new file, so neither the 100 pages nor the rest of the batch stay taken.
  auto again = Open();
  EXPECT_EQ(again->DiskPageManager().Header().LastUsedPageNo, 4);
  EXPECT_EQ(TABSDatabaseChecker(*again).Check().PagesNeverWritten, 0);
}

TEST_F(DiskDatabaseTest, TableListSpansPagesAndComparesNamesAsciiCaseInsensitively) {
  {
    auto db = Open();
    for (int i = 0; i < 16; ++i) {
      TABSTableListRecord r;
      // The second name is in single-byte Latin letters: \xC9 and \xE9 are the upper and lower
      // case of one accented letter, which the lookups below must keep apart while T and t are
      // equal.
      r.TableName = i == 0 ? "term" : i == 1 ? "\xC9t\xE9" : "table" + std::to_string(i);
      r.TableID = 100 + i;
      db->AddTable(r);
    }
    TABSTableListRecord dup;
    dup.TableName = "TERM";
    EXPECT_ABS_ERROR(db->AddTable(dup), 30395);
    db->DiskPageManager().ApplyChanges(kSystemSessionID);
  }
  auto db = Open();
  EXPECT_EQ(db->TableNames().size(), 16u);
  EXPECT_EQ(db->FindTable("TERM").TableID, 100);
  EXPECT_EQ(db->FindTable("\xC9T\xE9").TableID, 101);
  EXPECT_ABS_ERROR(db->FindTable("\xE9t\xE9"), 30396);
  TABSInternalDBTransactedAccessFile list(db->DiskPageManager(), ptTableList);
  list.Open(db->Directory().Find(sdkTableList));
  // 16 records of 272 bytes make 4352, more than the 4046 bytes that the first page can hold, so
  // the list needs a second page.
  EXPECT_EQ(list.GetSize(kSystemSessionID, true).StoredSize, 4352u);
  TABSPagePin first = db->DiskPageManager().PinPage(kSystemSessionID, list.FirstPageNo(), true);
  EXPECT_NE(first->ChainNextPageNo(), kNoPage);
  // The pin must go before the list is applied again, since a held pin makes ApplyChanges fail.
  first.Release();
  db->RenameTable("table5", "renamed");
  db->DeleteTable("TABLE2");
  EXPECT_ABS_ERROR(db->DeleteTable("table2"), 30405);
  EXPECT_ABS_ERROR(db->RenameTable("nothing", "x"), 30397);
  db->DiskPageManager().ApplyChanges(kSystemSessionID);
  std::vector<std::string> names = Open()->TableNames();
  ASSERT_EQ(names.size(), 15u);
  // The order of the list is kept: without table2, table3 moves up to index 2, and the renamed
  // table5 stays in its place behind table4.
  EXPECT_EQ(names[2], "table3");
  EXPECT_EQ(names[4], "renamed");
}

TEST_F(DiskDatabaseTest, TransactedFilesRoundTripPlainAndCompressedAcrossPages) {
  auto db = Open();
  TABSDiskPageManager& pm = db->DiskPageManager();
  std::vector<uint8_t> content(10000);
  // The two parts repeat at different lengths, so pages swapped or read twice do not compare equal
  // by chance.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i % 251 ^ i / 97);
  for (uint8_t compression : {uint8_t{0}, uint8_t{1}}) {
    TABSInternalDBTransactedAccessFile file(pm, ptTableMetaData);
    file.Create(1);
    file.WriteFile(1, content.data(), 1, compression, static_cast<uint32_t>(content.size()));
    pm.ApplyChanges(1);
    TABSInternalFileSize size = file.GetSize(1, true);
    EXPECT_EQ(size.UncompressedSize, content.size());
    EXPECT_EQ(size.CompressionCode, compression);
    std::vector<uint8_t> back(content.size());
    // Session 2 reads what session 1 has committed, so the content does not depend on the writer's
    // session.
    file.ReadFile(2, back.data(), true, static_cast<uint32_t>(back.size()));
    EXPECT_EQ(back, content);
    // Shrinking gives the pages the content no longer needs back.
    int32_t lastUsed = pm.Header().LastUsedPageNo;
    file.WriteFile(1, content.data(), 1, 0, 10);
    pm.ApplyChanges(1);
    // Plain, 10000 bytes need at least three pages, so shrinking to 10 must free some at the end
    // of the file. Compressed, they may already fit in fewer, so nothing is asked there.
    if (compression == 0) {
      EXPECT_LT(pm.Header().LastUsedPageNo, lastUsed);
    }
    // The file now holds 10 bytes; asking for 20 is an error and not a short read.
    EXPECT_ABS_ERROR(file.ReadFile(1, back.data(), true, 20), 30387);
    file.Delete(1);
    pm.ApplyChanges(1);
  }
}

TEST_F(DiskDatabaseTest, DirectFilesMapPositionsAcrossPages) {
  auto db = Open();
  TABSDiskPageManager& pm = db->DiskPageManager();
  TABSTableLocksFile locks(pm);
  int32_t first = locks.Create(500);  // 6000 bytes: two pages
  pm.ApplyChanges(kSystemSessionID);
  TABSTableLocksFile opened(pm);
  opened.Open(first);
  EXPECT_EQ(opened.SlotCount(), 500u);
  TABSInternalDBDirectAccessFile& file = opened.File();
  ASSERT_EQ(file.PageNumbers().size(), 2u);
  uint8_t identity[6] = {1, 2, 3, 4, 5, 6}, back[6] = {};
  uint32_t at = opened.RecordIdentityPosition(499);
  file.DirectWriteBuffer(identity, 6, at);
  file.DirectReadBuffer(back, 6, at);
  EXPECT_EQ(std::memcmp(identity, back, 6), 0);
  // Bytes 5998 to 6003 would pass the end at 6000, and a write that fits only in part is refused.
  // Byte 6000 below is likewise the first one outside.
  EXPECT_ABS_ERROR(file.DirectWriteBuffer(identity, 6, 5998), 20158);
  EXPECT_ABS_ERROR(file.LockByte(6000), 20159);
  // A lock on the second page is seen by a range that spans both pages.
  TABSDiskPageManager other;
  TABSPassword password;
  bool multi = true, readOnly = false, repair = false;
  // A second page manager on the same file stands for another user, so that the lock is seen
  // through the file and not through the manager that took it.
  other.OpenDatabase(name, password, multi, false, readOnly, repair);
  ASSERT_TRUE(file.LockByte(4100));
  TABSTableLocksFile seen(other);
  seen.Open(first);
  // Byte 4100 is inside 4000 to 4199 but just outside 4000 to 4099, and a range of length 0 counts
  // as not locked even when it starts at a locked byte.
  EXPECT_TRUE(seen.File().IsRegionLocked(4000, 200));
  EXPECT_FALSE(seen.File().IsRegionLocked(4000, 100));
  EXPECT_FALSE(seen.File().IsRegionLocked(4100, 0));
  EXPECT_TRUE(seen.File().IsByteLocked(4100));
  EXPECT_TRUE(file.UnlockByte(4100));
  EXPECT_FALSE(seen.File().IsByteLocked(4100));
  EXPECT_ABS_ERROR(TABSTableLocksFile(pm).File().LockFile(), 20156);
}

TEST_F(DiskDatabaseTest, TheHeaderLockNestsInAProcessAndExcludesOthers) {
  auto db = Open();
  TABSDiskPageManager& pm = db->DiskPageManager();
  ASSERT_TRUE(pm.LockHeader());
  ASSERT_TRUE(pm.LockHeader());
  EXPECT_EQ(pm.HeaderLockCount(), 2);
  // Returns the child's exit code: 0 if it got the lock, 1 if it was refused, 2 if opening or
  // locking threw. The child's exit gives up a lock it got, so the probe can be repeated.
  auto probe = [&]() {
    // Another process tries the lock once.
    pid_t child = fork();
    if (child == 0) {
      TABSDiskPageManager other;
      TABSPassword password;
      bool multi = true, readOnly = false, repair = false;
      try {
        // Opening waits for the header lock; the probe only tries the byte.
        other.File().OpenFile(name, TABSDatabaseFile::kAccessReadWrite, TABSDatabaseFile::kShareReadWrite);
        _exit(other.File().LockByte(1, 356 + 4) ? 0 : 1);
      } catch (...) {
        _exit(2);
      }
      (void)password, (void)multi, (void)readOnly, (void)repair;
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(probe(), 1) << "another process took the header lock";
  pm.UnlockHeader();
  // Two locks and one unlock leave a count of one, so the byte in the file must still be held;
  // only the second unlock frees it for others.
  EXPECT_EQ(probe(), 1) << "the nested lock was dropped too early";
  pm.UnlockHeader();
  EXPECT_EQ(probe(), 0);
}

}  // namespace

namespace {

TEST(DiskDatabaseClose, UnappliedChangesAreReportedAndEverythingIsFreed) {
  TTempDir dir;
  std::string name = dir.File("close.abs");
  TABSDiskDatabaseData(name).CreateDatabase({});
  TABSDiskDatabaseData db(name);
  TABSDatabaseOpenOptions options;
  bool repair;
  db.OpenDatabase(options, repair);
  { db.DiskPageManager().PinNewPage(1, ptTableRecord); }
  // Closing throws because of the page that was not applied, but it finishes its work first: the
  // database is closed and the file is released.
  EXPECT_ABS_ERROR(db.CloseDatabase(), 20097);
  EXPECT_FALSE(db.IsOpen());
  // The file is free again: an exclusive open succeeds.
  TABSDatabaseFile file;
  EXPECT_NO_THROW(file.OpenFile(name, TABSDatabaseFile::kAccessReadWrite, TABSDatabaseFile::kShareExclusive));
}

}  // namespace

namespace {

TEST(DiskDatabaseConnect, SessionsOfAProcessShareOneDatabaseUntilTheLastLeaves) {
  TTempDir dir;
  std::string name = dir.File("shared.abs");
  TABSDatabaseCreateOptions create;
  create.Password = {"pw", 0};
  TABSDiskDatabaseData(name).CreateDatabase(create);
  TABSDatabaseOpenOptions a, b, wrong;
  a.Password.Password = b.Password.Password = "pw";
  wrong.Password.Password = "nope";
  bool repair;
  int32_t first, second, third;
  // The two sessions give their names in different case and still get one shared object with
  // separate session IDs.
  TABSDiskDatabaseData& one = TABSDiskDatabaseData::ConnectToFile(name, "Default", a, repair, first);
  TABSDiskDatabaseData& two = TABSDiskDatabaseData::ConnectToFile(name, "default", b, repair, second);
  EXPECT_EQ(&one, &two);
  EXPECT_NE(first, second);
  EXPECT_EQ(one.ConnectedSessions(), 2);
  // The password is checked for a file that is already open as well. The refused call leaves no
  // session behind, since two disconnects are enough to free the file.
  EXPECT_ABS_ERROR(TABSDiskDatabaseData::ConnectToFile(name, "Default", wrong, repair, third), 20298);
  TABSDiskDatabaseData::DisconnectFromFile(one, first);
  EXPECT_TRUE(two.IsOpen()) << "closing one session closed the file for the other";
  TABSDiskDatabaseData::DisconnectFromFile(two, second);
  // The file is free: an exclusive open succeeds.
  TABSDatabaseFile file;
  EXPECT_NO_THROW(file.OpenFile(name, TABSDatabaseFile::kAccessReadWrite, TABSDatabaseFile::kShareExclusive));
}

}  // namespace
