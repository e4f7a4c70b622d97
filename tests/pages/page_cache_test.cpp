// The page cache and session page sets, over a page manager that keeps its
// "file" in memory so that every read and write can be observed.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "engine/pages/page_manager.h"
#include "test_util.h"

namespace {

// Replaces page allocation, freeing, reading and writing with operations on a map from page number
// to bytes, and logs them. Tests tell a cache hit from a file access by whether reads moved, and
// see what ApplyChanges and DiscardChanges did from writes and freeCalls.
class TMemoryFilePageManager : public TABSPageManager {
 public:
  static constexpr uint16_t kSize = 256;

  TMemoryFilePageManager() { SetPageGeometry(kSize, kPageHeaderSize); }
  using TABSPageManager::SetCacheCapacity;

  // The lowest freed number is reused first; otherwise numbers count up from 100, clear of the
  // pages 1 to 20 that the fixture stores. With freed = {6} the result is 6, with freed empty it
  // is 100, then 101. The erase does nothing when the number came from next. The page enters the
  // map only when WritePage is called.
  void AllocatePage(TABSPage* page) override {
    int32_t no = freed.empty() ? next++ : *freed.begin();
    freed.erase(no);
    page->PageNo = no;
    page->AllocateBuffer(kSize);
    InitPageHeader(page->Buffer());
  }
  // Only the number is recorded: the bytes stay in the map, so reading a freed page still finds
  // its old content.
  void FreePage(int32_t pageNo) override {
    freed.insert(pageNo);
    freeCalls.push_back(pageNo);
  }
  void ReadPage(TABSPage* page) override {
    page->AllocateBuffer(kSize);
    reads++;
    // A lookup with find leaves the map unchanged for an unknown number; such a page gets a fresh
    // header instead of an error.
    auto it = file.find(page->PageNo);
    if (it == file.end()) {
      InitPageHeader(page->Buffer());
    } else {
      std::copy(it->second.begin(), it->second.end(), page->Buffer());
    }
    page->ReadFromDisk = true;
  }
  void WritePage(TABSPage* page) override {
    writes.push_back(page->PageNo);
    file[page->PageNo].assign(page->Buffer(), page->Buffer() + kSize);
  }

  // Stores a page in the "file" directly.
  void Put(int32_t pageNo, uint16_t type, uint8_t firstDataByte) {
    std::vector<uint8_t> bytes(kSize);
    InitPageHeader(bytes.data());
    // Bytes 8 and 9 of a page hold its type, low byte first; the type check in GetPage depends on
    // finding it there.
    StoreLE<uint16_t>(bytes.data() + 8, type);
    bytes[kPageHeaderSize] = firstDataByte;
    file[pageNo] = bytes;
  }
  // The page must already be stored: for an unknown number operator[] would insert an empty
  // vector, and the index would then run past its end.
  uint8_t StoredByte(int32_t pageNo) { return file[pageNo][kPageHeaderSize]; }

  std::map<int32_t, std::vector<uint8_t>> file;
  std::set<int32_t> freed;
  std::vector<int32_t> freeCalls, writes;
  int32_t next = 100;
  int reads = 0;
};

class PageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each page carries its own number as its first data byte, so a test can recognise its
    // content. Put bypasses WritePage, so the logs start empty.
    for (int32_t no = 1; no <= 20; ++no) pm.Put(no, ptTableRecord, static_cast<uint8_t>(no));
  }
  TMemoryFilePageManager pm;
};

TEST_F(PageCacheTest, PinsAreCountedPerSessionAndExclusive) {
  EXPECT_ABS_ERROR(pm.GetPage(kInvalidSessionID, 1, false), 20186);
  EXPECT_EQ(pm.reads, 0);
  TABSPagePin a = pm.PinPage(1, 5, false);
  TABSPagePin again = pm.PinPage(1, 5, false);
  EXPECT_EQ(a->UseCount, 2);
  // Session 1 holds two pins on the one page object, so session 2 is refused until both are
  // released. The unchanged page then passes to session 2 without another read.
  EXPECT_ABS_ERROR(pm.GetPage(2, 5, false), 20090);
  a.Release();
  again.Release();
  TABSPagePin b = pm.PinPage(2, 5, false);
  EXPECT_EQ(b->Buffer()[kPageHeaderSize], 5);
  EXPECT_EQ(pm.reads, 1) << "a cached page was read twice";
}

TEST_F(PageCacheTest, ExpectedTypeIsCheckedOnRead) {
  EXPECT_NO_THROW(pm.PinPage(1, 3, false, kAnyPageType));
  // The new type must be stored before page 4 is first requested, because a cached copy would hide
  // it.
  pm.Put(4, ptTableIndex, 0);
  EXPECT_EQ(ABS_ERROR_MESSAGE(pm.GetPage(1, 4, false, ptTableRecord)),
            "Invalid page type. Possible data corruption. Expecting type 10, but found 12 - Native error: 20153");
  // The page stays cached, unpinned: another session may take it.
  EXPECT_NO_THROW(pm.PinPage(2, 4, false));
}

TEST_F(PageCacheTest, ChangedPagesArePrivateUntilApplied) {
  {
    TABSPagePin page = pm.PinPage(1, 7, false);
    page->Buffer()[kPageHeaderSize] = 70;
    page.SetDirty();
  }
  EXPECT_TRUE(pm.HasChanges(1));
  {
    // Session 2 reads its own copy from the file.
    TABSPagePin other = pm.PinPage(2, 7, false);
    EXPECT_EQ(other->Buffer()[kPageHeaderSize], 7);
  }
  // The temporary pin lives until the end of this statement, so the page is unpinned again when
  // ApplyChanges runs.
  EXPECT_EQ(pm.PinPage(1, 7, false)->Buffer()[kPageHeaderSize], 70);
  pm.ApplyChanges(1);
  EXPECT_EQ(pm.StoredByte(7), 70);
  EXPECT_FALSE(pm.HasChanges(1));
  EXPECT_EQ(pm.PinPage(2, 7, false)->Buffer()[kPageHeaderSize], 70) << "session 2 kept the old copy";
}

TEST_F(PageCacheTest, AnOlderCopyPinnedDuringApplyIsReplacedWhenReleased) {
  {
    TABSPagePin page = pm.PinPage(1, 8, false);
    page->Buffer()[kPageHeaderSize] = 80;
    page.SetDirty();
  }
  // Session 1's changed copy is private, so this pin gets a separate copy from the file instead of
  // error 20090. Applying leaves that buffer alone while it is pinned.
  TABSPagePin older = pm.PinPage(2, 8, false);
  pm.ApplyChanges(1);
  EXPECT_EQ(older->Buffer()[kPageHeaderSize], 8);
  older.Release();
  EXPECT_EQ(pm.PinPage(2, 8, false)->Buffer()[kPageHeaderSize], 80);
}

TEST_F(PageCacheTest, ApplyRefusesPinnedPagesAndWritesNothing) {
  {
    TABSPagePin changed = pm.PinPage(1, 2, false);
    changed.SetDirty();
  }
  TABSPagePin pinned = pm.PinPage(1, 3, false);
  // Page 3 is unchanged, yet its pin alone blocks the call. The refusal comes before the first
  // write, so page 2 stays pending and the later call writes it.
  EXPECT_ABS_ERROR(pm.ApplyChanges(1), 20152);
  EXPECT_TRUE(pm.writes.empty());
  pinned.Release();
  pm.ApplyChanges(1);
  EXPECT_EQ(pm.writes, std::vector<int32_t>{2});
}

TEST_F(PageCacheTest, PagesAreWrittenInPageOrderAndRemovedOnesFirst) {
  for (int32_t no : {9, 3, 6}) {
    TABSPagePin p = pm.PinPage(1, no, false);
    p.SetDirty();
  }
  pm.RemovePage(1, 6);
  pm.ApplyChanges(1);
  EXPECT_EQ(pm.freeCalls, std::vector<int32_t>{6});
  EXPECT_EQ(pm.writes, (std::vector<int32_t>{3, 9})) << "a removed page was written";
}

TEST_F(PageCacheTest, DiscardGivesAddedPagesBackAndDropsChanges) {
  int32_t added;
  {
    TABSPagePin page = pm.PinNewPage(1, ptTableIndex);
    added = page->PageNo;
    EXPECT_EQ(page->PageType(), ptTableIndex);
    EXPECT_LE(page->ChangeCounter(), 0x3FFFFFFEu);
  }
  {
    TABSPagePin page = pm.PinPage(1, 4, false);
    page->Buffer()[kPageHeaderSize] = 99;
    page.SetDirty();
  }
  {
    TABSPagePin pinned = pm.PinNewPage(1, ptTableIndex);
    // The refused discard frees nothing and keeps the pending changes: the next call gives back
    // exactly the two added pages.
    EXPECT_ABS_ERROR(pm.DiscardChanges(1), 20088);
  }
  pm.DiscardChanges(1);
  EXPECT_EQ(pm.freeCalls.size(), 2u);
  EXPECT_EQ(pm.freeCalls[0], added);
  EXPECT_FALSE(pm.HasChanges(1));
  EXPECT_EQ(pm.PinPage(1, 4, false)->Buffer()[kPageHeaderSize], 4);
  EXPECT_TRUE(pm.writes.empty());
}

TEST_F(PageCacheTest, UnappliedChangesAreReportedBeforeDestruction) {
  { pm.PinNewPage(3, ptTableRecord); }
  // A new page counts as a change even though SetDirty was not called on it.
  EXPECT_ABS_ERROR(pm.CheckNoUncommittedPages(), 20097);
  pm.ApplyChanges(3);
  EXPECT_NO_THROW(pm.CheckNoUncommittedPages());
}

TEST_F(PageCacheTest, TheSharedCacheKeepsItsCapacityByRecency) {
  pm.SetCacheCapacity(4);
  for (int32_t no = 1; no <= 4; ++no) pm.PinPage(1, no, false);
  pm.PinPage(1, 1, false);  // page 1 becomes the most recent
  pm.PinPage(1, 5, false);  // evicts page 2, the least recent
  EXPECT_EQ(pm.SharedPageCount(), 4u);
  int reads = pm.reads;
  pm.PinPage(1, 1, false);
  EXPECT_EQ(pm.reads, reads);
  // By recency the cache held 3, 4, 5, 1, so page 2 must be read again and pushes out page 3.
  pm.PinPage(1, 2, false);
  EXPECT_EQ(pm.reads, reads + 1);
  // A pinned oldest page stays; the cache then runs over by that page.
  TABSPagePin held = pm.PinPage(1, 3, false);
  // Four further pages would be enough to push out page 3 as well, were it not pinned.
  for (int32_t no = 10; no <= 13; ++no) pm.PinPage(1, no, false);
  held.Release();
  reads = pm.reads;
  pm.PinPage(1, 3, false);
  EXPECT_EQ(pm.reads, reads) << "a pinned page left the cache";
  EXPECT_LE(pm.SharedPageCount(), 5u);
}

TEST(SortedPageList, ErrorsAndOrder) {
  TABSSortedPageList list;
  EXPECT_ABS_ERROR(list.Extract(1), 20165);
  for (int32_t no : {30, 10, 20}) list.Insert(std::make_unique<TABSPage>(nullptr, no));
  EXPECT_EQ(list.At(0)->PageNo, 10);
  EXPECT_EQ(list.At(2)->PageNo, 30);
  EXPECT_EQ(ABS_ERROR_MESSAGE(list.Extract(15)),
            "TSortedPageList.Delete - element not found, key = 15, itemCount = 3 - Native error: 20166");
  EXPECT_ABS_ERROR(list.Touch(15), 20167);
  // Page order and recency are independent: 30 is last by number but was inserted first. Touching
  // it leaves 10, the second insertion, as the oldest.
  EXPECT_EQ(list.LeastRecentlyUsed()->PageNo, 30);
  list.Touch(30);
  EXPECT_EQ(list.LeastRecentlyUsed()->PageNo, 10);
  EXPECT_LT(list.StampOf(10), list.StampOf(30));
}

TEST(SortedPageList, GrowsInStepsAndShrinksWhenSpareRoomIsLarge) {
  TABSSortedPageList list;
  list.Insert(std::make_unique<TABSPage>(nullptr, 0));
  EXPECT_EQ(list.Capacity(), 1000u);
  for (int32_t no = 1; no < 1001; ++no) list.Insert(std::make_unique<TABSPage>(nullptr, no));
  EXPECT_EQ(list.Capacity(), 3000u);  // 1000, then a step of 2000
  for (int32_t no = 0; no <= 1000; ++no) list.Extract(no);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.Capacity(), 0u);
}

// Pages inserted in random order, some taken out on the way, against a
// model: every look-up, the page order and the least recently used page
// stay right while recent insertions wait in their own run.
TEST(SortedPageList, RandomInsertionsAndDeletionsKeepOrderAndLookUps) {
  TABSSortedPageList list;
  std::map<int32_t, TABSPage*> model;
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> number(0, 4999);
  for (int step = 0; step < 3000; ++step) {
    const int32_t no = number(random);
    if (model.count(no) != 0) {
      // Present: either found again or taken out.
      ASSERT_EQ(list.Find(no), model[no]) << no;
      // The list owns the pages and the model keeps bare pointers. Extract hands ownership to a
      // local that destroys the page at the end of this block, so the model entry must go too.
      if (step % 3 == 0) {
        std::unique_ptr<TABSPage> page = list.Extract(no);
        ASSERT_EQ(page.get(), model[no]);
        model.erase(no);
      }
    } else {
      ASSERT_EQ(list.Find(no), nullptr) << no;
      model[no] = list.Insert(std::make_unique<TABSPage>(nullptr, no));
    }
    ASSERT_EQ(list.Count(), model.size());
    ASSERT_GE(list.Capacity(), list.Count());
  }
  // The oldest insertion still present is the least recently used page.
  TABSPage* oldest = nullptr;
  for (const auto& [no, page] : model)
    if (!oldest || page->Stamp < oldest->Stamp) oldest = page;
  EXPECT_EQ(list.LeastRecentlyUsed(), oldest);
  size_t i = 0;
  for (const auto& [no, page] : model) {
    ASSERT_EQ(list.At(i)->PageNo, no) << i;
    ++i;
  }
  // Taken out in page order, the first half at once.
  std::vector<std::unique_ptr<TABSPage>> first = list.ExtractFirst(model.size() / 2);
  // ExtractFirst moved the lower half, rounded down, into the vector, so those pages are still
  // alive to be compared with the start of the model.
  auto expected = model.begin();
  for (const auto& page : first) EXPECT_EQ((expected++)->first, page->PageNo);
  EXPECT_EQ(list.Count(), model.size() - first.size());
}

TEST(PageBuffer, EnlargingKeepsTheBytes) {
  TABSPage page(nullptr, 1);
  EXPECT_ABS_ERROR(page.EnlargeBuffer(8192, 4096), 20038);
  page.AllocateBuffer(4096);
  // The last byte of the old buffer is marked, so a copy that stops short would show.
  page.Buffer()[4095] = 42;
  EXPECT_ABS_ERROR(page.EnlargeBuffer(100, 4096), 20039);
  page.EnlargeBuffer(8192, 4096);
  EXPECT_EQ(page.Buffer()[4095], 42);
  uint8_t lent[4096] = {};
  lent[10] = 5;
  page.LendBuffer(lent);
  EXPECT_FALSE(page.OwnsBuffer());
  // Borrowed memory cannot grow in place: the page takes a buffer of its own and copies the lent
  // bytes into it.
  page.EnlargeBuffer(5000, 4096);
  EXPECT_TRUE(page.OwnsBuffer());
  EXPECT_EQ(page.Buffer()[10], 5);
}

}  // namespace
