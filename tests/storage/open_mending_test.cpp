// What an open does to the free-space maps and the file's size: it mends
// the maps only when a change of them may have been cut short (a journal
// left by processes that are gone, a rollback, State 1, pages missing at
// the end), and it never grows a file whose header counts pages that no
// growth cut short could leave.
#include <cstring>
#include <filesystem>

#include "child_process.h"
#include "engine/foundation/byte_order.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/database_checker.h"
#include "engine/storage/disk_database.h"
#include "test_util.h"

namespace {

constexpr int64_t kPageArea = 380;
constexpr int64_t kPageSize = 4096;
constexpr int64_t kPagesPerExtent = 8;
constexpr int64_t kEAMData = kPageArea + kPageSize + 40;  // EAM page 0 is page 1
constexpr int64_t kTotalPageCountOffset = 30;
constexpr int64_t kStateOffset = 42;

constexpr int64_t kPFSData = kPageArea + 40;  // PFS page 0 is page 0

bool PageInUse(const std::vector<uint8_t>& file, int64_t page) { return (file[kPFSData + page / 8] >> (page % 8)) & 1; }

uint8_t ExtentState(const std::vector<uint8_t>& file, int64_t extent) {
  return (file[kEAMData + extent / 4] >> (2 * (extent % 4))) & 3;
}

void SetExtentState(std::vector<uint8_t>& file, int64_t extent, uint8_t state) {
  uint8_t& byte = file[kEAMData + extent / 4];
  const int shift = static_cast<int>(2 * (extent % 4));
  byte = static_cast<uint8_t>((byte & ~(3 << shift)) | (state << shift));
}

void OpenPages(TABSDiskPageManager& pm, const std::string& name, bool multiUser) {
  TABSPassword password;
  bool readOnly = false, repair = false;
  pm.OpenDatabase(name, password, multiUser, false, readOnly, repair);
}

// A file with a free page in the middle of an extent whose other pages are
// in use, so that extent state 3 ("full") over it is damage the search
// would never see past.
class OpenMendingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = dir.File("db.abs");
    journal = TABSCommitJournal::FileNameFor(name);
    TABSDiskDatabaseData(name).CreateDatabase({});
    TABSDiskPageManager pm;
    OpenPages(pm, name, false);
    for (int i = 0; i < 20; ++i) pages.push_back(pm.PinNewPage(1, ptTableRecord)->PageNo);
    pm.ApplyChanges(1);
    pm.RemovePage(1, pages[10]);
    pm.ApplyChanges(1);
    pm.CloseDatabase();
    good = ReadWholeFile(name);
    ASSERT_FALSE(std::filesystem::exists(journal)) << "a clean close left its journal";
  }
  // `good` with the first extent that has a free page inside the file
  // marked full, in the file.
  void WriteUnsoundExtent() {
    const int64_t total = LoadLE<int32_t>(&good[kTotalPageCountOffset]);
    extent = -1;
    for (int64_t page = 0; page < total && extent < 0; ++page)
      if (!PageInUse(good, page)) extent = page / kPagesPerExtent;
    ASSERT_GE(extent, 0) << "no free page";
    ASSERT_EQ(ExtentState(good, extent), 1);
    std::vector<uint8_t> file = good;
    SetExtentState(file, extent, 3);
    WriteWholeFile(name, file);
  }
  std::string CheckMaps() {
    TABSDiskDatabaseData db(name);
    TABSDatabaseOpenOptions options;
    options.ReadOnly = true;
    bool repair = false;
    db.OpenDatabase(options, repair);
    try {
      TABSDatabaseChecker(db).Check();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  TTempDir dir;
  std::string name, journal;
  std::vector<int32_t> pages;
  std::vector<uint8_t> good;
  int64_t extent = -1;
};

TEST_F(OpenMendingTest, MapsAreMendedOnlyWhenAChangeOfThemMayHaveBeenCutShort) {
  struct Case {
    const char* what;
    bool leaveJournal;        // a journal file that no process has open
    bool journalHeldOpen;     // by another process, which is still working
    bool stateOne;
    bool mended;
  };
  const Case cases[] = {
      {"closed cleanly", false, false, false, false},
      {"a journal left by processes that are gone", true, false, false, true},
      {"a journal a working process has open", false, true, false, false},
      {"State 1", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(journal);
    WriteWholeFile(name, good);
    TABSDiskPageManager other;
    if (c.journalHeldOpen) {
      // Another process commits, which opens the journal, and stays.
      OpenPages(other, name, true);
      TABSPagePin page = other.PinPage(1, pages[0], true);
      page->Buffer()[100] = 7;
      page.SetDirty();
      page.Release();
      other.ApplyChanges(1);
      ASSERT_TRUE(std::filesystem::exists(journal));
      good = ReadWholeFile(name);
    }
    WriteUnsoundExtent();
    if (c.leaveJournal) WriteWholeFile(journal, std::vector<uint8_t>(512, 0));
    if (c.stateOne) {
      std::vector<uint8_t> file = ReadWholeFile(name);
      file[kStateOffset] = 1;
      WriteWholeFile(name, file);
    }
    {
      TABSDiskPageManager pm;
      OpenPages(pm, name, c.journalHeldOpen);
    }
    EXPECT_EQ(ExtentState(ReadWholeFile(name), extent), c.mended ? 1 : 3);
    // What is not mended stays for the checker to report.
    std::string found = CheckMaps();
    if (!c.mended) {
      EXPECT_NE(found.find("the search would never hand it out"), std::string::npos) << found;
    } else if (!c.stateOne) {
      EXPECT_EQ(found, "");
    }
  }
}

TEST_F(OpenMendingTest, AProcessKilledWhileItChangesTheMapsLeavesItsJournalForTheNextOpen) {
  TProcess writer([&](TProcess& self) {
    TABSDiskPageManager pm;
    OpenPages(pm, name, false);
    // An allocation changes the maps unjournaled in single-user mode.
    pm.PinNewPage(1, ptTableRecord);
    self.Say(std::filesystem::exists(journal) ? "journal" : "none");
    self.Hold();
  });
  std::string line;
  ASSERT_TRUE(writer.Listen(line));
  EXPECT_EQ(line, "journal");
  writer.Kill();
  writer.Wait();
  ASSERT_TRUE(std::filesystem::exists(journal));
  // As if it died half-way through the change.
  good = ReadWholeFile(name);
  WriteUnsoundExtent();
  {
    TABSDiskPageManager pm;
    OpenPages(pm, name, false);
  }
  EXPECT_EQ(ExtentState(ReadWholeFile(name), extent), 1);
  EXPECT_EQ(CheckMaps(), "");
  EXPECT_FALSE(std::filesystem::exists(journal)) << "the mending open left the journal behind";
}

TEST_F(OpenMendingTest, AHeaderCountingPagesNoGrowthCouldLeaveIsRefusedAndTheFileNeverGrows) {
  const int32_t total = LoadLE<int32_t>(&good[kTotalPageCountOffset]);
  struct Case {
    const char* what;
    int32_t count;
    bool opens;
  };
  const Case cases[] = {
      {"one growth cut short", total + 8, true},
      {"beyond what the file's PFS pages map", 40000, false},
      {"beyond reason", INT32_MAX - 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = good;
    StoreLE<int32_t>(&file[kTotalPageCountOffset], c.count);
    WriteWholeFile(name, file);
    for (bool multiUser : {false, true}) {
      TABSDiskDatabaseData db(name);
      TABSDatabaseOpenOptions options;
      options.MultiUser = multiUser;
      bool repair = false;
      if (c.opens) {
        db.OpenDatabase(options, repair);
        db.CloseDatabase();
        EXPECT_EQ(std::filesystem::file_size(name), static_cast<uintmax_t>(kPageArea + int64_t{c.count} * kPageSize));
        EXPECT_EQ(CheckMaps(), "");
      } else {
        EXPECT_ABS_ERROR(db.OpenDatabase(options, repair), 20237);
        EXPECT_EQ(std::filesystem::file_size(name), good.size()) << "the open grew a damaged file";
      }
    }
    // Read-only, it opens and the checker tells what is wrong.
    if (!c.opens) {
      EXPECT_NE(CheckMaps().find("the file holds"), std::string::npos);
    }
  }
}

}  // namespace
