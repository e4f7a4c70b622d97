// Pages and records of temporary tables, in memory and spilled to their
// overflow files; and the page cache contract that every page manager of
// temporary and in-memory tables keeps, so that B-trees run on them.
#include "engine/core/temporary_storage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/memory_storage.h"
#include "engine/foundation/byte_order.h"
#include "test_support.h"

namespace {

constexpr int32_t kSession = 1;

// Page managers whose cache size a test chooses: with no cache, every fetch
// goes through ReadPage.
template <class Manager>
class TCacheSized : public Manager {
 public:
  template <class... Args>
  explicit TCacheSized(size_t cacheCapacity, Args... args) : Manager(args...) {
    if (cacheCapacity != SIZE_MAX) TABSPageManager::SetCacheCapacity(cacheCapacity);
  }
};

// M for which a temporary page manager keeps `pages` pages in memory.
int64_t MemoryForPages(int64_t pages) { return pages * 4096 * 10; }

void FillPage(TABSPage* page, int32_t value) {
  StoreLE<int32_t>(page->Buffer(), value);
  StoreLE<int32_t>(page->Buffer() + 4092, -value);
}

int32_t ValueOf(TABSPageManager& pm, int32_t pageNo) {
  TABSPagePin page = pm.PinPage(kSession, pageNo, true);
  EXPECT_EQ(LoadLE<int32_t>(page->Buffer() + 4092), -LoadLE<int32_t>(page->Buffer()));
  return LoadLE<int32_t>(page->Buffer());
}

int32_t AddPage(TABSPageManager& pm, int32_t value) {
  TABSPagePin page = pm.PinNewPage(kSession, ptTableIndex);
  FillPage(page.get(), value);
  return page->PageNo;
}

// ---------------------------------------------------------------------------
// The page cache contract

struct ManagerKind {
  const char* name;
  std::function<std::unique_ptr<TABSPageManager>(size_t cacheCapacity)> make;
};

std::ostream& operator<<(std::ostream& os, const ManagerKind& kind) { return os << kind.name; }

class PageCacheContract : public testing::TestWithParam<ManagerKind> {
 protected:
  std::unique_ptr<TABSPageManager> Make(size_t cacheCapacity = SIZE_MAX) { return GetParam().make(cacheCapacity); }
};

TEST_P(PageCacheContract, AppliedChangesReadBackWithAndWithoutCache) {
  for (size_t cache : {SIZE_MAX, size_t{0}}) {
    SCOPED_TRACE(cache);
    auto pm = Make(cache);
    std::vector<int32_t> pages;
    for (int32_t i = 0; i < 8; ++i) pages.push_back(AddPage(*pm, 1000 + i));
    EXPECT_EQ(pages, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    pm->ApplyChanges(kSession);
    for (int32_t i : {1, 6}) {
      TABSPagePin page = pm->PinPage(kSession, pages[i], true);
      FillPage(page.get(), 2000 + i);
      page.SetDirty();
    }
    pm->ApplyChanges(kSession);
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(ValueOf(*pm, pages[i]), (i == 1 || i == 6 ? 2000 : 1000) + i) << i;
  }
}

TEST_P(PageCacheContract, DiscardGivesNewNumbersBack) {
  auto pm = Make(0);
  for (int32_t i = 0; i < 4; ++i) AddPage(*pm, i);
  pm->ApplyChanges(kSession);
  EXPECT_EQ(AddPage(*pm, 50), 4);
  EXPECT_EQ(AddPage(*pm, 51), 5);
  pm->DiscardChanges(kSession);
  EXPECT_FALSE(pm->HasChanges(kSession));
  EXPECT_NE(NativeErrorOf([&] { pm->PinPage(kSession, 5, false); }), 0);
  EXPECT_EQ(AddPage(*pm, 60), 4);
  pm->ApplyChanges(kSession);
  EXPECT_EQ(ValueOf(*pm, 4), 60);
  EXPECT_EQ(ValueOf(*pm, 3), 3);
}

TEST_P(PageCacheContract, RemovedPagesAreFreedAndTheirNumbersReused) {
  auto pm = Make(0);
  for (int32_t i = 0; i < 6; ++i) AddPage(*pm, i);
  pm->ApplyChanges(kSession);
  pm->RemovePage(kSession, 4);
  pm->RemovePage(kSession, 1);
  pm->ApplyChanges(kSession);
  EXPECT_NE(NativeErrorOf([&] { pm->PinPage(kSession, 4, false); }), 0);
  EXPECT_EQ(AddPage(*pm, 70), 1);
  EXPECT_EQ(AddPage(*pm, 71), 4);
  EXPECT_EQ(AddPage(*pm, 72), 6);
  pm->ApplyChanges(kSession);
  EXPECT_EQ(ValueOf(*pm, 4), 71);
  EXPECT_EQ(ValueOf(*pm, 5), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Managers, PageCacheContract,
    testing::Values(
        ManagerKind{"Memory", [](size_t c) { return std::make_unique<TCacheSized<TABSMemoryPageManager>>(c); }},
        ManagerKind{"TemporaryInMemory",
                    [](size_t c) {
                      return std::make_unique<TCacheSized<TABSTemporaryPageManager>>(c, true, MemoryForPages(2));
                    }},
        ManagerKind{"TemporarySpilled",
                    [](size_t c) {
                      return std::make_unique<TCacheSized<TABSTemporaryPageManager>>(c, false, MemoryForPages(2));
                    }},
        ManagerKind{"TemporaryAllInFile",
                    [](size_t c) { return std::make_unique<TCacheSized<TABSTemporaryPageManager>>(c, false, 0); }}),
    [](const testing::TestParamInfo<ManagerKind>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Temporary page manager

TEST(TemporaryPageManager, PagesFromTheLimitOnLiveInTheOverflowFile) {
  TCacheSized<TABSTemporaryPageManager> pm(0, false, MemoryForPages(2) + 4095);
  EXPECT_EQ(pm.PageLimit(), 2);
  EXPECT_EQ(pm.PageHeaderSize(), 0);
  AddPage(pm, 10);
  AddPage(pm, 11);
  EXPECT_EQ(pm.OverflowFileName(), "");
  AddPage(pm, 12);
  std::string file = pm.OverflowFileName();
  ASSERT_NE(file, "");
  // Extended to 1.5 times what page 2 needs.
  EXPECT_EQ(std::filesystem::file_size(file), 3 * 4096 * 3 / 2);
  AddPage(pm, 13);
  EXPECT_EQ(std::filesystem::file_size(file), 3 * 4096 * 3 / 2);
  AddPage(pm, 14);
  EXPECT_EQ(std::filesystem::file_size(file), 5 * 4096 * 3 / 2);
  pm.ApplyChanges(kSession);
  EXPECT_EQ(pm.PagesInMemory(), 2);
  EXPECT_EQ(pm.AllocatedPageCount(), 5);

  // A spilled page lies at page number × 4096.
  std::ifstream in(file, std::ios::binary);
  in.seekg(3 * 4096);
  uint8_t head[4];
  in.read(reinterpret_cast<char*>(head), 4);
  EXPECT_EQ(LoadLE<int32_t>(head), 13);
  for (int32_t pageNo = 0; pageNo < 5; ++pageNo) EXPECT_EQ(ValueOf(pm, pageNo), 10 + pageNo);

  pm.Clear();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(pm.AllocatedPageCount(), 0);
  EXPECT_EQ(AddPage(pm, 20), 0);
  pm.ApplyChanges(kSession);
}

TEST(TemporaryPageManager, InMemoryTablesNeverSpill) {
  TABSTemporaryPageManager pm(true, 0);
  for (int32_t i = 0; i < 60; ++i) AddPage(pm, i);
  pm.ApplyChanges(kSession);
  EXPECT_EQ(pm.PagesInMemory(), 60);
  EXPECT_EQ(pm.OverflowFileName(), "");
}

TEST(TemporaryPageManager, OverflowFileGoesWithTheManager) {
  std::string file;
  {
    TABSTemporaryPageManager pm(false, 0);
    AddPage(pm, 1);
    pm.ApplyChanges(kSession);
    file = pm.OverflowFileName();
    ASSERT_TRUE(std::filesystem::exists(file));
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(TemporaryPageManager, UnallocatedAndDamagedPagesAreRefused) {
  TCacheSized<TABSTemporaryPageManager> pm(0, false, MemoryForPages(1));
  AddPage(pm, 1);
  AddPage(pm, 2);
  pm.ApplyChanges(kSession);
  EXPECT_EQ(MessageOf([&] { pm.PinPage(kSession, 7, false); }), "Page allocation not released - Native error: 10396");
  TABSPage unallocated(&pm, 7);
  EXPECT_EQ(NativeErrorOf([&] { pm.WritePage(&unallocated); }), 10397);
  EXPECT_EQ(NativeErrorOf([&] { pm.FreePage(100); }), 10395);
  // A spilled page cut off the file behind the manager's back.
  std::filesystem::resize_file(pm.OverflowFileName(), 4096 + 100);
  EXPECT_EQ(NativeErrorOf([&] { pm.PinPage(kSession, 1, false); }), 10416);
  EXPECT_EQ(ValueOf(pm, 0), 1);
}

// ---------------------------------------------------------------------------
// Temporary record manager

std::vector<uint8_t> ReadAll(TABSTemporaryRecordManager& rm) {
  std::vector<uint8_t> values;
  std::vector<uint8_t> buffer(rm.RecordBufferSize());
  TABSRecordRequest request;
  request.GetRecordMode = grmNext;
  request.GoToFirst = true;
  request.RecordBuffer = buffer.data();
  int64_t expected = 0;
  for (rm.GetRecord(kSession, request); request.Result == grFound; rm.GetRecord(kSession, request)) {
    EXPECT_EQ(TABSTemporaryRecordManager::NumberOfRecordID(request.RecordID), expected++);
    values.push_back(buffer[0]);
  }
  EXPECT_EQ(request.Result, grEnd);
  return values;
}

uint8_t ValueFor(int64_t i) { return static_cast<uint8_t>(i * 7 + 3); }

void InsertOneByteRecords(TABSTemporaryRecordManager& rm, int64_t from, int64_t to) {
  for (int64_t i = from; i < to; ++i) {
    uint8_t value = ValueFor(i);
    TABSRecordID id;
    ASSERT_TRUE(rm.InsertRecord(kSession, &value, id));
    ASSERT_EQ(TABSTemporaryRecordManager::NumberOfRecordID(id), i);
  }
}

std::vector<uint8_t> Expected(int64_t count) {
  std::vector<uint8_t> values;
  for (int64_t i = 0; i < count; ++i) values.push_back(ValueFor(i));
  return values;
}

TEST(TemporaryRecordManager, RecordsBeyondTheLimitSpillAndComeBackInOrder) {
  // M = 1000 bytes: a tenth of it holds 100 one-byte records.
  TABSTemporaryRecordManager rm(1, false, 10, 1000, 1000);
  EXPECT_EQ(rm.RecordLimit(), 100);
  InsertOneByteRecords(rm, 0, 1000);
  EXPECT_EQ(rm.RecordCount(), 1000);
  EXPECT_EQ(rm.InMemoryCount(), 100);
  EXPECT_EQ(rm.Capacity(), 100);
  std::string file = rm.OverflowFileName();
  ASSERT_NE(file, "");
  // 900 spilled records: 89 full batches written, the last batch pending.
  EXPECT_EQ(rm.PendingBatchCount(), 10);
  EXPECT_EQ(std::filesystem::file_size(file), 890u);
  EXPECT_EQ(ReadAll(rm), Expected(1000));
  EXPECT_EQ(rm.PendingBatchCount(), 0);
  EXPECT_EQ(std::filesystem::file_size(file), 900u);

  rm.Clear(kSession);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(rm.RecordCount(), 0);
  InsertOneByteRecords(rm, 0, 5);
  EXPECT_EQ(ReadAll(rm), Expected(5));
}

TEST(TemporaryRecordManager, ReadingBetweenInsertsWritesThePendingBatchFirst) {
  TABSTemporaryRecordManager rm(1, false, 10, 1000, 1000);
  InsertOneByteRecords(rm, 0, 104);
  EXPECT_EQ(rm.PendingBatchCount(), 4);
  uint8_t value = 0;
  TABSRecordRequest request;
  request.RecordID = TABSTemporaryRecordManager::RecordIDOfNumber(102);
  request.RecordBuffer = &value;
  rm.GetRecord(kSession, request);
  EXPECT_EQ(request.Result, grFound);
  EXPECT_EQ(value, ValueFor(102));
  EXPECT_EQ(rm.PendingBatchCount(), 0);
  InsertOneByteRecords(rm, 104, 137);
  EXPECT_EQ(ReadAll(rm), Expected(137));
}

TEST(TemporaryRecordManager, GrowthStopsAtTheLimit) {
  TABSTemporaryRecordManager rm(1, false, 10, 1000, 25000);
  std::vector<int64_t> capacities;
  for (int64_t i = 0; i < 2600; ++i) {
    uint8_t value = 1;
    TABSRecordID id;
    ASSERT_TRUE(rm.InsertRecord(kSession, &value, id));
    if (capacities.empty() || capacities.back() != rm.Capacity()) capacities.push_back(rm.Capacity());
  }
  // Doubling from a few records up to the step, then a step at a time.
  EXPECT_EQ(capacities, (std::vector<int64_t>{16, 32, 64, 128, 256, 512, 1000, 2000, 2500}));
  EXPECT_EQ(rm.InMemoryCount(), 2500);
}

TEST(TemporaryRecordManager, InMemoryTablesHaveNoLimit) {
  TABSTemporaryRecordManager rm(1, true, 10, 1000, 1000);
  InsertOneByteRecords(rm, 0, 1500);
  EXPECT_EQ(rm.InMemoryCount(), 1500);
  EXPECT_EQ(rm.Capacity(), 2000);
  EXPECT_EQ(rm.OverflowFileName(), "");
  EXPECT_EQ(ReadAll(rm), Expected(1500));
}

TEST(TemporaryRecordManager, UpdatesAndDeletesFailWithoutChangingTheTable) {
  TABSTemporaryRecordManager rm(1, false, 10, 1000, 1000);
  InsertOneByteRecords(rm, 0, 150);
  int32_t changes = rm.ChangeCounter();
  uint8_t other = 0xEE;
  for (int64_t n : {0, 120}) {
    TABSRecordID id = TABSTemporaryRecordManager::RecordIDOfNumber(n);
    EXPECT_FALSE(rm.UpdateRecord(kSession, &other, id));
    EXPECT_FALSE(rm.DeleteRecord(kSession, id));
  }
  EXPECT_EQ(rm.ChangeCounter(), changes);
  EXPECT_EQ(rm.RecordCount(), 150);
  EXPECT_EQ(ReadAll(rm), Expected(150));
}

TEST(TemporaryRecordManager, NavigationReportsBothEnds) {
  TABSTemporaryRecordManager rm(1, false, 10, 1000, 30);  // L = 3: records 3 and 4 spill
  InsertOneByteRecords(rm, 0, 5);
  struct Case {
    TABSGetRecordMode mode;
    int64_t from;
    bool first, last;
    TABSGetRecordResult result;
    int64_t number;
  } cases[] = {
      {grmNext, 0, true, false, grFound, 0},
      {grmPrior, 0, true, false, grBeginning, -1},
      {grmCurrent, 0, true, false, grNotAvailable, -1},
      {grmPrior, 0, false, true, grFound, 4},
      {grmNext, 0, false, true, grEnd, -1},
      {grmCurrent, 0, false, true, grNotAvailable, -1},
      {grmNext, 2, false, false, grFound, 3},
      {grmNext, 4, false, false, grEnd, -1},
      {grmPrior, 3, false, false, grFound, 2},
      {grmPrior, 0, false, false, grBeginning, -1},
      {grmPrior, 9, false, false, grFound, 4},
      {grmCurrent, 4, false, false, grFound, 4},
      {grmCurrent, 5, false, false, grNotAvailable, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " from " << c.from << " first " << c.first << " last "
                                    << c.last);
    uint8_t value = 0;
    TABSRecordRequest request;
    request.GetRecordMode = c.mode;
    request.RecordID = TABSTemporaryRecordManager::RecordIDOfNumber(c.from);
    request.GoToFirst = c.first;
    request.GoToLast = c.last;
    request.RecordBuffer = &value;
    rm.GetRecord(kSession, request);
    EXPECT_EQ(request.Result, c.result);
    if (c.result == grFound) {
      EXPECT_EQ(TABSTemporaryRecordManager::NumberOfRecordID(request.RecordID), c.number);
      EXPECT_EQ(value, ValueFor(c.number));
      EXPECT_FALSE(request.GoToFirst || request.GoToLast);
    }
  }
  TABSTemporaryRecordManager empty(1, false);
  TABSRecordRequest request;
  request.GetRecordMode = grmNext;
  request.GoToFirst = true;
  empty.GetRecord(kSession, request);
  EXPECT_EQ(request.Result, grEnd);
}

TEST(TemporaryRecordManager, RecordIDsAreTheLowSixBytesOfTheNumber) {
  const int64_t number = (int64_t{1} << 32) + 5;
  TABSRecordID id = TABSTemporaryRecordManager::RecordIDOfNumber(number);
  EXPECT_EQ(id.PageNo, 5);
  EXPECT_EQ(id.Slot, 1);
  EXPECT_EQ(TABSTemporaryRecordManager::NumberOfRecordID(id), number);
  TABSTemporaryRecordManager rm(4, true);
  // Order follows the number, also where the 32-bit part turns negative.
  TABSRecordID high = TABSTemporaryRecordManager::RecordIDOfNumber(0x80000000LL);
  EXPECT_LT(high.PageNo, 0);
  EXPECT_EQ(rm.CompareRecordIDs(high, TABSTemporaryRecordManager::RecordIDOfNumber(5)), 1);
  EXPECT_EQ(rm.CompareRecordIDs(id, high), 1);
  EXPECT_EQ(rm.CompareRecordIDs(id, id), 0);
}

TEST(TemporaryRecordManager, PhysicalNumbersAreRecordNumbersPlusOne) {
  TABSTemporaryRecordManager rm(1, true);
  InsertOneByteRecords(rm, 0, 10);
  struct Case {
    int64_t number, record;
  } cases[] = {{-3, 0}, {0, 0}, {1, 0}, {2, 1}, {10, 9}};
  for (const Case& c : cases) {
    TABSRecordID id;
    ASSERT_TRUE(rm.GoToRecordNumber(kSession, c.number, id));
    EXPECT_EQ(TABSTemporaryRecordManager::NumberOfRecordID(id), c.record) << c.number;
  }
  EXPECT_EQ(rm.PhysicalRecordNumber(kSession, TABSTemporaryRecordManager::RecordIDOfNumber(4)), 5);
  EXPECT_EQ(rm.RecordNumberOf(kSession, TABSTemporaryRecordManager::RecordIDOfNumber(9)), 10);
  EXPECT_EQ(rm.RecordNumberOf(kSession, TABSTemporaryRecordManager::RecordIDOfNumber(10)), -1);
}

TEST(TemporaryRecordManager, RecordSizeZeroIsRefused) {
  EXPECT_EQ(MessageOf([] { TABSTemporaryRecordManager rm(0, false); }),
            "Invalid record size = 0 - Native error: 10124");
}

TEST(TemporaryRecordManager, OverflowFileGoesWithTheManager) {
  std::string file;
  {
    TABSTemporaryRecordManager rm(1, false, 10, 1000, 0);
    InsertOneByteRecords(rm, 0, 25);
    file = rm.OverflowFileName();
    ASSERT_TRUE(std::filesystem::exists(file));
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(TemporaryRecordManager, ShortReadOfASpilledRecordFails) {
  TABSTemporaryRecordManager rm(4, false, 10, 1000, 0);  // L = 0: every record spills
  for (int32_t i = 0; i < 20; ++i) {
    TABSRecordID id;
    ASSERT_TRUE(rm.InsertRecord(kSession, reinterpret_cast<const uint8_t*>(&i), id));
  }
  int32_t value = 0;
  TABSRecordRequest request;
  request.RecordBuffer = reinterpret_cast<uint8_t*>(&value);
  request.RecordID = TABSTemporaryRecordManager::RecordIDOfNumber(0);
  rm.GetRecord(kSession, request);  // writes the pending batch
  EXPECT_EQ(value, 0);
  std::filesystem::resize_file(rm.OverflowFileName(), 4 * 15 + 2);
  request.RecordID = TABSTemporaryRecordManager::RecordIDOfNumber(15);
  EXPECT_EQ(MessageOf([&] { rm.GetRecord(kSession, request); }),
            "Cannot read from stream. Position = 60, Stream size = 62, Block size = 4, Bytes Read = 2 - Native error: "
            "10130");
  request.RecordID = TABSTemporaryRecordManager::RecordIDOfNumber(14);
  rm.GetRecord(kSession, request);
  EXPECT_EQ(value, 14);
}

// Holds the process's file size limit for a scope; writes beyond it fail
// (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_;
  sighandler_t old_handler_;
};

TEST(TemporaryRecordManager, FailedBatchWriteFailsTheInsertAndLaterTheRead) {
  TABSTemporaryRecordManager rm(1000, false, 10, 1000, 20000);  // L = 2
  std::vector<uint8_t> record(1000);
  TABSRecordID id;
  for (int i = 0; i < 12; ++i) {
    record[0] = static_cast<uint8_t>(i);
    ASSERT_TRUE(rm.InsertRecord(kSession, record.data(), id));
  }
  EXPECT_EQ(rm.PendingBatchCount(), 10);
  TABSRecordRequest request;
  request.RecordID = TABSTemporaryRecordManager::RecordIDOfNumber(5);
  request.RecordBuffer = record.data();
  {
    FileSizeLimit limit(4096);
    record[0] = 12;
    EXPECT_FALSE(rm.InsertRecord(kSession, record.data(), id));
    EXPECT_EQ(rm.RecordCount(), 12);
    EXPECT_EQ(MessageOf([&] { rm.GetRecord(kSession, request); }), "Error writing to stream - Native error: 10125");
  }
  rm.GetRecord(kSession, request);
  EXPECT_EQ(request.Result, grFound);
  EXPECT_EQ(record[0], 5);
  ASSERT_TRUE(rm.InsertRecord(kSession, record.data(), id));
  EXPECT_EQ(TABSTemporaryRecordManager::NumberOfRecordID(id), 12);
}

}  // namespace
