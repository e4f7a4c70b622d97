// The page indexes of a table's storage: record pages with their record
// counts, BLOB pages with their used bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "btree_test_support.h"
#include "engine/core/btree_page_index.h"
#include "test_util.h"

namespace {

// Runs the page indexes over a page manager held in memory. An entry joins a page number to the
// amount stored on that page, and it exists only while that amount is above zero. Record numbers
// are not stored: they follow from adding up the counts in page order. Each index needs
// CreateRoot() before use, and a path from First(), Last() or Seek() before its entries can be
// read. Tests that change the tree end by checking that no page is left pinned, and some apply the
// changes to see which pages are still in use.
constexpr int32_t kSession = 3;

class RecordPageIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { root = index.CreateRoot(kSession); }

  // Collects the whole index by walking forwards. The map sorts by itself, so it proves the
  // contents but not the order of the walk.
  std::map<int32_t, uint16_t> Contents() {
    std::map<int32_t, uint16_t> out;
    TABSKeyPath path;
    for (bool ok = index.First(kSession, path); ok; ok = index.Next(kSession, path))
      out[index.GetPageNo(kSession, path)] = index.GetCount(kSession, path);
    return out;
  }

  // Declared before index, which is built on it and must be destroyed first.
  TMemoryTreePageManager pm;
  // 40 is the highest record count allowed for a page.
  TABSBTreeRecordPageIndex index{pm, 40};
  int32_t root = kNoPage;
};

TEST_F(RecordPageIndexTest, RecordNumbersRunThroughPagesInPageNumberOrder) {
  // Page 12 is entered first, yet page 7 comes first in order: it holds records 0..2 and page 12
  // holds 3 and 4. Record 4 is therefore at offset 4 - 3 = 1.
  for (int i = 0; i < 2; ++i) index.AddToPage(kSession, 12);
  for (int i = 0; i < 3; ++i) index.AddToPage(kSession, 7);
  int32_t page = 0, offset = 0;
  index.PageOfRecNo(kSession, 4, page, offset);
  EXPECT_EQ(page, 12);
  EXPECT_EQ(offset, 1);
  index.PageOfRecNo(kSession, 0, page, offset);
  EXPECT_EQ(page, 7);
  EXPECT_EQ(offset, 0);
  index.PageOfRecNo(kSession, 2, page, offset);
  EXPECT_EQ(page, 7);
  EXPECT_EQ(offset, 2);
  // Five records have the numbers 0..4, so 5 is the first one outside.
  EXPECT_ABS_ERROR(index.PageOfRecNo(kSession, 5, page, offset), 20113);

  EXPECT_EQ(index.RecNoOfSlot(kSession, 7, 0), 0);
  EXPECT_EQ(index.RecNoOfSlot(kSession, 12, 1), 4);
  // Page 20 has no entry. The result is still defined: the sum of all lower pages, 3 + 2.
  EXPECT_EQ(index.RecNoOfSlot(kSession, 20, 0), 5);

  EXPECT_EQ(index.CheckRecordCount(kSession, 5), 5);
  EXPECT_EQ(ABS_ERROR_MESSAGE(index.CheckRecordCount(kSession, 6)),
            "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=5, "
            "MostUpdated.RecordCount=6 - Native error: 20292");
  ExpectNoPins(pm, kSession);
}

TEST_F(RecordPageIndexTest, CountsGrowToTheLimitAndTheEntryGoesAtZero) {
  for (int i = 0; i < 40; ++i) index.AddToPage(kSession, 9);
  // The refused addition leaves the count at 40.
  EXPECT_ABS_ERROR(index.AddToPage(kSession, 9), 20106);
  EXPECT_EQ(Contents(), (std::map<int32_t, uint16_t>{{9, 40}}));
  int32_t page = 0;
  EXPECT_FALSE(index.FindPageWithRoom(kSession, page));

  index.AddToPage(kSession, 4);
  index.AddToPage(kSession, 30);
  ASSERT_TRUE(index.FindPageWithRoom(kSession, page));
  EXPECT_EQ(page, 30);  // the highest page with room
  // Page 30 already has one record, so 39 more fill it.
  for (int i = 0; i < 39; ++i) index.AddToPage(kSession, 30);
  EXPECT_ABS_ERROR(index.AddToPage(kSession, 30), 20106);
  ASSERT_TRUE(index.FindPageWithRoom(kSession, page));
  EXPECT_EQ(page, 4);

  // One record less gives page 9 room again, and it is preferred to page 4 for its higher number.
  index.RemoveFromPage(kSession, 9);
  ASSERT_TRUE(index.FindPageWithRoom(kSession, page));
  EXPECT_EQ(page, 9);
  // The only record of page 4 goes and its entry with it, so a second removal finds no entry.
  index.RemoveFromPage(kSession, 4);
  EXPECT_EQ(Contents(), (std::map<int32_t, uint16_t>{{9, 39}, {30, 40}}));
  EXPECT_ABS_ERROR(index.RemoveFromPage(kSession, 4), 20111);

  // A count of 0 found in an entry is refused rather than wrapped.
  TABSKeyPath path;
  ASSERT_TRUE(index.Seek(kSession, 30, path));
  index.SetCount(kSession, path, 0);
  EXPECT_ABS_ERROR(index.RemoveFromPage(kSession, 30), 20112);
  ExpectNoPins(pm, kSession);
}

TEST_F(RecordPageIndexTest, ThousandsOfPagesInAnyOrder) {
  std::vector<int32_t> pages(6000);
  // Steps of 3 make the page numbers distinct, with gaps between them.
  for (size_t i = 0; i < pages.size(); ++i) pages[i] = static_cast<int32_t>(i * 3 + 1000);
  std::mt19937 random(7);
  std::shuffle(pages.begin(), pages.end(), random);
  std::map<int32_t, uint16_t> model;
  for (int32_t p : pages) {
    // Between 1 and 7 records a page, so a wrong sum cannot hide behind equal counts.
    uint16_t n = static_cast<uint16_t>(p % 7 + 1);
    for (uint16_t i = 0; i < n; ++i) index.AddToPage(kSession, p);
    model[p] = n;
  }
  index.Tree().CheckIntegrity(kSession);
  EXPECT_EQ(Contents(), model);
  // Backwards as well.
  std::vector<int32_t> backwards;
  TABSKeyPath path;
  for (bool ok = index.Last(kSession, path); ok; ok = index.Prior(kSession, path))
    backwards.push_back(index.GetPageNo(kSession, path));
  ASSERT_EQ(backwards.size(), model.size());
  EXPECT_EQ(backwards.front(), model.rbegin()->first);
  EXPECT_TRUE(std::is_sorted(backwards.rbegin(), backwards.rend()));

  int64_t before = 0, step = 0;
  for (auto [p, n] : model) {
    // Only every 97th page is looked up, which keeps the test short; the others just add to the
    // running total.
    if (step++ % 97 != 0) {
      before += n;
      continue;
    }
    ASSERT_EQ(index.RecNoOfSlot(kSession, p, 0), before);
    int32_t page = 0, offset = 0;
    // The last record of the page: its number is before + n - 1 and its offset n - 1. Together
    // with the first slot this checks both edges of the page.
    index.PageOfRecNo(kSession, before + n - 1, page, offset);
    ASSERT_EQ(page, p);
    ASSERT_EQ(offset, n - 1);
    before += n;
  }
  index.CheckRecordCount(kSession, before);
  ExpectNoPins(pm, kSession);

  std::shuffle(pages.begin(), pages.end(), random);
  // Removes in another random order than the pages were added, so entries vanish all over the
  // tree.
  for (int32_t p : pages)
    for (uint16_t i = 0; i < model[p]; ++i) index.RemoveFromPage(kSession, p);
  EXPECT_TRUE(Contents().empty());
  EXPECT_EQ(index.RootPageNo(), root);
  pm.ApplyChanges(kSession);
  // The leaves have been given back, but the root stays in use even for an empty tree.
  EXPECT_EQ(pm.inUse, std::set<int32_t>{root});
}

TEST_F(RecordPageIndexTest, EmptyingKeepsTheRootAndDroppingFreesIt) {
  for (int32_t p = 0; p < 2000; ++p) index.AddToPage(kSession, p);
  pm.ApplyChanges(kSession);
  // Makes sure the tree has really grown beyond its root, since otherwise emptying it would prove
  // little.
  ASSERT_GT(pm.inUse.size(), 2u);
  index.EmptyTree(kSession);
  pm.ApplyChanges(kSession);
  EXPECT_EQ(pm.inUse, std::set<int32_t>{root});
  EXPECT_TRUE(Contents().empty());
  // The emptied tree can be used again without a new root.
  index.AddToPage(kSession, 5);
  EXPECT_EQ(Contents(), (std::map<int32_t, uint16_t>{{5, 1}}));
  index.DropTree(kSession);
  pm.ApplyChanges(kSession);
  EXPECT_TRUE(pm.inUse.empty());
  EXPECT_EQ(index.RootPageNo(), kNoPage);
}

TEST(PageIndexErrors, WithoutATreeOrAPositionEveryOperationNamesItsPlace) {
  TMemoryTreePageManager pm;
  // No root is created and path is never positioned, so each call must fail before it touches a
  // page.
  TABSBTreeRecordPageIndex index(pm, 10);
  TABSKeyPath path;
  int32_t page = 0, offset = 0;
  // Composite operations report the code of the step they begin with: AddToPage has the 20117 of
  // Seek, FindPageWithRoom the 20116 of Last, and PageOfRecNo the 20115 of First. Operations on a
  // path have codes of their own.
  struct {
    const char* what;
    std::function<void()> call;
    int32_t code;
  } cases[] = {
      {"First", [&] { index.First(kSession, path); }, 20115},
      {"Last", [&] { index.Last(kSession, path); }, 20116},
      {"Seek", [&] { index.Seek(kSession, 1, path); }, 20117},
      {"DropTree", [&] { index.DropTree(kSession); }, 20118},
      {"EmptyTree", [&] { index.EmptyTree(kSession); }, 20118},
      {"FindPageWithRoom", [&] { index.FindPageWithRoom(kSession, page); }, 20116},
      {"AddToPage", [&] { index.AddToPage(kSession, 1); }, 20117},
      {"RemoveFromPage", [&] { index.RemoveFromPage(kSession, 1); }, 20117},
      {"PageOfRecNo", [&] { index.PageOfRecNo(kSession, 0, page, offset); }, 20115},
      {"RecNoOfSlot", [&] { index.RecNoOfSlot(kSession, 1, 0); }, 20115},
      {"CheckRecordCount", [&] { index.CheckRecordCount(kSession, 0); }, 20115},
      {"Next", [&] { index.Next(kSession, path); }, 20068},
      {"Prior", [&] { index.Prior(kSession, path); }, 20069},
      {"GetCount", [&] { index.GetCount(kSession, path); }, 20099},
      {"SetCount", [&] { index.SetCount(kSession, path, 1); }, 20103},
      {"GetPageNo", [&] { index.GetPageNo(kSession, path); }, 20107},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_ABS_ERROR(c.call(), c.code);
  }
  // A missing tree and a missing position also differ in their text, not only in the code.
  EXPECT_EQ(ABS_ERROR_MESSAGE(index.First(kSession, path)), "Index error: invalid page number - Native error: 20115");
  EXPECT_EQ(ABS_ERROR_MESSAGE(index.Next(kSession, path)), "Index error: invalid position - Native error: 20068");
}

TEST(BlobPageIndex, UsedBytesCountUpToTwoBytesShortOfTheDataArea) {
  TMemoryTreePageManager pm;  // 4096-byte pages: 4056 bytes of data
  TABSBTreeBlobPageIndex index(pm);
  index.CreateRoot(kSession);
  // -1 stands for a page without an entry, which keeps it apart from a count of bytes.
  EXPECT_EQ(index.GetUsedBytes(kSession, 8), -1);
  index.AddToPage(kSession, 8, 4000);
  index.AddToPage(kSession, 8, 53);  // 4053 < 4054
  EXPECT_EQ(index.GetUsedBytes(kSession, 8), 4053);
  // 4053 + 1 would reach 4054, and the sum must stay below that.
  EXPECT_ABS_ERROR(index.AddToPage(kSession, 8, 1), 20106);
  int32_t page = 0;
  EXPECT_FALSE(index.FindPageWithRoom(kSession, 1, page));
  index.RemoveFromPage(kSession, 8, 1000);
  EXPECT_EQ(index.GetUsedBytes(kSession, 8), 3053);
  // With 3053 bytes used, 1001 more would make 4054 and are refused, while 1000 make 4053 and fit.
  EXPECT_FALSE(index.FindPageWithRoom(kSession, 1001, page));
  ASSERT_TRUE(index.FindPageWithRoom(kSession, 1000, page));
  EXPECT_EQ(page, 8);
  // Taking away exactly what is left removes the entry.
  index.RemoveFromPage(kSession, 8, 3053);
  EXPECT_EQ(index.GetUsedBytes(kSession, 8), -1);
  ExpectNoPins(pm, kSession);
}

// An index of many leaves: the search goes from the highest page down
// across every leaf and takes the first that has room.
TEST(BlobPageIndex, TheSearchForRoomCrossesEveryLeaf) {
  TMemoryTreePageManager pm;
  TABSBTreeBlobPageIndex index(pm);
  index.CreateRoot(kSession);
  constexpr int32_t kPages = 3000;
  // Each page has room for 53 more bytes: too little for 100, enough for 50.
  for (int32_t p = 1; p <= kPages; ++p) index.AddToPage(kSession, p, 4000);
  TABSKeyPath path;
  ASSERT_TRUE(index.First(kSession, path));
  ASSERT_GT(path.Depth(), 1) << "the index should need several leaves";
  int32_t page = 0;
  EXPECT_FALSE(index.FindPageWithRoom(kSession, 100, page));
  // The pages rise, so each new one lies above those already given room and must be found before
  // them.
  for (int32_t roomy : {2, 1500, 2999}) {
    index.RemoveFromPage(kSession, roomy, 500);
    ASSERT_TRUE(index.FindPageWithRoom(kSession, 100, page));
    EXPECT_EQ(page, roomy) << "the highest page with room";
  }
  // 4000 + 50 is below the limit, so the search ends at once on the highest page, although page
  // 2999 has more room.
  EXPECT_TRUE(index.FindPageWithRoom(kSession, 50, page));
  EXPECT_EQ(page, kPages) << "a small amount still fits the last page";
  ExpectNoPins(pm, kSession);
}

}  // namespace
