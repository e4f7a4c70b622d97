// Pages and records of in-memory tables.
#include "engine/core/memory_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "engine/foundation/byte_order.h"
#include "engine/pages/stream.h"
#include "test_support.h"

namespace {

// Drives the page manager and the record manager of in-memory tables through their public calls.
// Page tests pin a page, change its buffer, let the pin go and call ApplyChanges; the content is
// then read through a new pin or from the saved stream. Record tests address records by slot
// number, with small helpers turning slots into record ids and integers into record bytes. Every
// test builds its own manager, so the tests share no state and can run in any order. Refused calls
// are checked by native error code or a false result.
constexpr int32_t kSession = 1;

// ---------------------------------------------------------------------------
// Page manager

int32_t AddPageWithByte(TABSPageManager& pm, uint8_t value) {
  // The pin ends when the function returns, but the new page stays a pending change of the session
  // until ApplyChanges or DiscardChanges. No SetDirty is needed here, unlike for a page that
  // already existed.
  TABSPagePin page = pm.PinNewPage(kSession, ptTableIndex);
  page->Buffer()[0] = value;
  // Offset 4095 is the last byte of a 4096-byte page, so a test can check both ends of the page.
  page->Buffer()[4095] = value;
  return page->PageNo;
}

uint8_t FirstByteOf(TABSPageManager& pm, int32_t pageNo) {
  TABSPagePin page = pm.PinPage(kSession, pageNo, false);
  return page->Buffer()[0];
}

TEST(MemoryPageManager, PagesHaveNoHeaderAndTakeTheLowestFreeNumber) {
  TABSMemoryPageManager pm;
  EXPECT_EQ(pm.PageSize(), 4096);
  EXPECT_EQ(pm.PageHeaderSize(), 0);
  EXPECT_EQ(pm.PageDataSize(), 4096);
  // Numbers start at 0, and each page holds its own number as content.
  for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(AddPageWithByte(pm, i), i);
  pm.ApplyChanges(kSession);
  pm.RemovePage(kSession, 1);
  pm.RemovePage(kSession, 2);
  // The two removals are applied first; pages 0 and 3 remain, which gives a count of 2 while the
  // highest number stays 3.
  pm.ApplyChanges(kSession);
  EXPECT_EQ(pm.AllocatedPageCount(), 2);
  EXPECT_EQ(pm.HighestPageNo(), 3);
  // A reused number comes with a zeroed page, not the old content.
  TABSPagePin reused = pm.PinNewPage(kSession, ptTableIndex);
  EXPECT_EQ(reused->PageNo, 1);
  EXPECT_EQ(reused->Buffer()[0], 0);
  EXPECT_EQ(reused->Buffer()[4095], 0);
  // Without this the pin would last to the end of the test, past the ApplyChanges below.
  reused.Release();
  // Number 2 is the last hole below the highest page, so the page after it gets 4.
  EXPECT_EQ(AddPageWithByte(pm, 9), 2);
  EXPECT_EQ(AddPageWithByte(pm, 9), 4);
  pm.ApplyChanges(kSession);
}

TEST(MemoryPageManager, ChangesAppliedThroughTheCacheReadBack) {
  TABSMemoryPageManager pm;
  std::vector<int32_t> pages;
  // 120 pages need more than two growth steps of 50, and values up to 119 still fit in a byte.
  for (int i = 0; i < 120; ++i) pages.push_back(AddPageWithByte(pm, static_cast<uint8_t>(i)));
  pm.ApplyChanges(kSession);
  {
    // The block ends the pin before ApplyChanges runs.
    TABSPagePin page = pm.PinPage(kSession, pages[7], true);
    page->Buffer()[0] = 200;
    // An existing page has to be marked as changed for ApplyChanges to write it back.
    page.SetDirty();
  }
  pm.ApplyChanges(kSession);
  // Reading all 120 pages also shows that the change to page 7 did not land in a neighbour.
  for (int i = 0; i < 120; ++i) EXPECT_EQ(FirstByteOf(pm, pages[i]), i == 7 ? 200 : i) << i;
  // Another session sees the applied content too.
  TABSPagePin other = pm.PinPage(kSession + 1, pages[119], false);
  EXPECT_EQ(other->Buffer()[4095], 119);
}

// Capacity is counted in pages and grows when a number is handed out, before anything is applied.
TEST(MemoryPageManager, PageArrayGrowsFiftyPagesAtATime) {
  TABSMemoryPageManager pm;
  EXPECT_EQ(pm.PageCapacity(), 0);
  AddPageWithByte(pm, 1);
  EXPECT_EQ(pm.PageCapacity(), 50);
  // Adds pages 1 to 49, which fills the first step exactly; the 51st page then forces the second
  // step.
  for (int i = 1; i < 50; ++i) AddPageWithByte(pm, 1);
  EXPECT_EQ(pm.PageCapacity(), 50);
  AddPageWithByte(pm, 1);
  EXPECT_EQ(pm.PageCapacity(), 100);
  pm.ApplyChanges(kSession);
}

TEST(MemoryPageManager, DiscardGivesNewNumbersBack) {
  TABSMemoryPageManager pm;
  AddPageWithByte(pm, 1);
  pm.ApplyChanges(kSession);
  // Pages 1 and 2 are pending at this point, while page 0 is already applied and must outlive the
  // discard.
  EXPECT_EQ(AddPageWithByte(pm, 2), 1);
  EXPECT_EQ(AddPageWithByte(pm, 3), 2);
  pm.DiscardChanges(kSession);
  EXPECT_EQ(pm.AllocatedPageCount(), 1);
  EXPECT_FALSE(pm.IsAllocated(1));
  // Number 2 was given back as well: pinning it fails as for a page that was never allocated.
  EXPECT_EQ(NativeErrorOf([&] { pm.PinPage(kSession, 2, false); }), 10392);
  // The discarded numbers are free again, and the lowest of them goes out first.
  EXPECT_EQ(AddPageWithByte(pm, 4), 1);
  pm.ApplyChanges(kSession);
  EXPECT_EQ(FirstByteOf(pm, 0), 1);
}

TEST(MemoryPageManager, EnlargedPageBufferIsWrittenBack) {
  TABSMemoryPageManager pm;
  int32_t pageNo = AddPageWithByte(pm, 1);
  pm.ApplyChanges(kSession);
  {
    TABSPagePin page = pm.PinPage(kSession, pageNo, false);
    // The buffer becomes twice the page size. It is fetched again through Buffer() after the call,
    // and the write at offset 10 lies in the part that belongs to the page.
    page->EnlargeBuffer(8192, pm.PageSize());
    page->Buffer()[10] = 77;
    page.SetDirty();
  }
  pm.ApplyChanges(kSession);
  // The saved form shows the page array itself.
  TABSMemoryStream stream;
  pm.SaveToStream(stream);
  // The pages follow 28 bytes of counters and 7 bytes of bit array. With page number 0 the byte
  // sits at 28 + 7 + 0 + 10 = 45.
  EXPECT_EQ(stream.Memory()[28 + 7 + pageNo * 4096 + 10], 77);
}

TEST(MemoryPageManager, PageNumbersInTheWrongStateAreRefused) {
  TABSMemoryPageManager pm;
  AddPageWithByte(pm, 1);
  pm.ApplyChanges(kSession);
  // Number 5 lies within the capacity of 50 but is not allocated, so reading and writing are
  // refused with a code of their own each.
  TABSPage unallocated(&pm, 5);
  EXPECT_EQ(MessageOf([&] { pm.ReadPage(&unallocated); }), "Page allocation not released - Native error: 10392");
  EXPECT_EQ(NativeErrorOf([&] { pm.WritePage(&unallocated); }), 10393);
  // This page has no number yet and asks for 0, which the first page already holds.
  TABSPage again(&pm, kNoPage);
  EXPECT_EQ(NativeErrorOf([&] { pm.AllocatePageNo(&again, 0); }), 20037);
  // With a capacity of 50 the valid numbers are 0 to 49, so 50 is the first one outside.
  EXPECT_EQ(NativeErrorOf([&] { pm.FreePage(50); }), 10395);
  EXPECT_EQ(NativeErrorOf([&] { pm.PinPage(kSession, 3, false); }), 10392);
}

TEST(MemoryPageManager, SavedFormFollowsTheLayout) {
  TABSMemoryPageManager pm;
  // Pages 0, 1 and 2 hold 10, 11 and 12, so a page saved at the wrong place shows by its value.
  for (uint8_t i = 0; i < 3; ++i) AddPageWithByte(pm, static_cast<uint8_t>(i + 10));
  pm.ApplyChanges(kSession);
  pm.RemovePage(kSession, 1);
  pm.ApplyChanges(kSession);
  TABSMemoryStream stream;
  pm.SaveToStream(stream);
  const uint8_t* b = stream.Memory();
  EXPECT_EQ(LoadLE<int32_t>(b + 0), 50);      // capacity
  EXPECT_EQ(LoadLE<int32_t>(b + 4), 2);       // highest page number
  EXPECT_EQ(LoadLE<int32_t>(b + 8), 50);      // growth step
  EXPECT_EQ(LoadLE<uint16_t>(b + 12), 4096);  // page size
  EXPECT_EQ(LoadLE<uint16_t>(b + 14), 0);     // header size
  EXPECT_EQ(LoadLE<int32_t>(b + 16), 2);      // allocated count
  EXPECT_EQ(LoadLE<int32_t>(b + 20), 50);     // bit array: bits, set bits, 7 bytes
  EXPECT_EQ(LoadLE<int32_t>(b + 24), 2);
  // Pages 0 and 2 are allocated: bits 0 and 2 counted from the low end give 1 + 4 = 5.
  EXPECT_EQ(b[28], 0x05);
  const int64_t pagesAt = 28 + 7;
  // All 50 pages of the capacity are saved, not just the two allocated ones: 35 + 50 * 4096 =
  // 204835 bytes.
  EXPECT_EQ(stream.GetSize(), pagesAt + 50 * 4096);
  EXPECT_EQ(b[pagesAt], 10);
  // Page 2 begins two full pages into the page area although page 1 is free; free pages keep their
  // place.
  EXPECT_EQ(b[pagesAt + 2 * 4096 + 4095], 12);
}

TEST(MemoryPageManager, StreamRoundTrip) {
  TABSMemoryPageManager source;
  std::vector<int32_t> pages;
  // Contents run from 1 to 60, so no page can be mistaken for a zeroed one. Sixty pages take the
  // capacity to 100.
  for (int i = 0; i < 60; ++i) pages.push_back(AddPageWithByte(source, static_cast<uint8_t>(i + 1)));
  source.ApplyChanges(kSession);
  source.RemovePage(kSession, pages[5]);
  source.ApplyChanges(kSession);
  TABSMemoryStream stream;
  source.SaveToStream(stream);

  TABSMemoryPageManager target;
  AddPageWithByte(target, 99);  // content that the load replaces, cached as well
  target.ApplyChanges(kSession);
  // Reading page 0 puts the old content in use before the load. If the load kept a cached copy,
  // the loop below would find 99 instead of 1.
  EXPECT_EQ(FirstByteOf(target, 0), 99);
  // Rewinds the stream so that the load starts at the first byte of the saved form.
  stream.SetPosition(0);
  target.LoadFromStream(stream);
  EXPECT_EQ(target.PageCapacity(), 100);
  EXPECT_EQ(target.AllocatedPageCount(), 59);
  EXPECT_EQ(target.HighestPageNo(), 59);
  EXPECT_FALSE(target.IsAllocated(pages[5]));
  for (int i = 0; i < 60; ++i) {
    if (i == 5) continue;
    EXPECT_EQ(FirstByteOf(target, pages[i]), i + 1) << i;
  }
  EXPECT_EQ(NativeErrorOf([&] { target.PinPage(kSession, pages[5], false); }), 10392);
  // The freed number is the next one handed out.
  EXPECT_EQ(AddPageWithByte(target, 1), pages[5]);
  target.ApplyChanges(kSession);
}

TEST(MemoryPageManager, AShortSavedFormLeavesTheManagerAsItWas) {
  TABSMemoryPageManager source;
  AddPageWithByte(source, 5);
  source.ApplyChanges(kSession);
  TABSMemoryStream full;
  source.SaveToStream(full);
  // Each length ends in a different section: 10 within the 20 bytes of leading fields, 24 between
  // the two counts of the bit array, 30 after two of its 7 bytes, and the last one byte short of
  // the final page. Each section reports its own code.
  struct Case {
    int64_t keep;
    int code;
  } cases[] = {{10, 10402}, {24, 10398}, {30, 10400}, {full.GetSize() - 1, 10412}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    TABSMemoryStream cut;
    cut.Write(full.Memory(), c.keep);
    cut.SetPosition(0);
    // A new target for each case keeps one failed load from influencing the next.
    TABSMemoryPageManager target;
    AddPageWithByte(target, 42);
    AddPageWithByte(target, 43);
    target.ApplyChanges(kSession);
    EXPECT_EQ(NativeErrorOf([&] { target.LoadFromStream(cut); }), c.code);
    // The last case fails after nearly all data has been read, and even then the two old pages and
    // their content must remain.
    EXPECT_EQ(target.AllocatedPageCount(), 2);
    EXPECT_EQ(FirstByteOf(target, 1), 43);
  }
}

// ---------------------------------------------------------------------------
// Record manager

constexpr uint32_t kRecordSize = 8;

// The value fills the whole 8-byte record in little-endian order; Get decodes it the same way.
std::vector<uint8_t> Record(int64_t value) {
  std::vector<uint8_t> r(kRecordSize);
  StoreLE<int64_t>(r.data(), value);
  return r;
}

// Returns the slot, which a memory table carries in the PageNo part of the id while Slot stays 0.
// The temporary record lives until InsertRecord has returned.
int32_t Insert(TABSMemoryRecordManager& rm, int64_t value) {
  TABSRecordID id;
  EXPECT_TRUE(rm.InsertRecord(kSession, Record(value).data(), id));
  EXPECT_EQ(id.Slot, 0);
  return id.PageNo;
}

TABSRecordID Slot(int32_t slot) { return TABSMemoryRecordManager::RecordIDOfSlot(slot); }

// Slot and value describe a record when the result is grFound; otherwise the result alone counts.
struct Step {
  TABSGetRecordResult result;
  int32_t slot;
  int64_t value;
};

Step Get(TABSMemoryRecordManager& rm, TABSGetRecordMode mode, int32_t from, bool first = false, bool last = false) {
  std::vector<uint8_t> buffer(kRecordSize);
  TABSRecordRequest request;
  request.GetRecordMode = mode;
  request.RecordID = Slot(from);
  request.RecordBuffer = buffer.data();
  request.GoToFirst = first;
  request.GoToLast = last;
  rm.GetRecord(kSession, request);
  // A successful call clears both flags, so the same request can be used to step on from the
  // record found.
  if (request.Result == grFound) {
    EXPECT_FALSE(request.GoToFirst || request.GoToLast);
  }
  return {request.Result, request.RecordID.PageNo, LoadLE<int64_t>(buffer.data())};
}

// Records 100..104 in slots 0..4, slot 2 deleted.
class MemoryRecordsWithAHole : public testing::Test {
 protected:
  void SetUp() override {
    // Slot i holds 100 + i, which the navigation test uses to tell from the value which slot was
    // read.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Insert(rm, 100 + i), i);
    ASSERT_TRUE(rm.DeleteRecord(kSession, Slot(2)));
  }
  TABSMemoryRecordManager rm{kRecordSize};
};

TEST_F(MemoryRecordsWithAHole, PhysicalNumbersSkipTheDeletedSlot) {
  EXPECT_EQ(rm.RecordCount(), 4);
  EXPECT_FALSE(rm.NeverDeleted());
  // Live slots in order, so the record with number n is in slots[n - 1]; number 3, for example, is
  // in slot 3 because slot 2 is skipped.
  const int32_t slots[] = {0, 1, 3, 4};
  for (int64_t n = 1; n <= 4; ++n) {
    int32_t slot = slots[n - 1];
    EXPECT_EQ(rm.PhysicalRecordNumber(kSession, Slot(slot)), n) << slot;
    TABSRecordID id;
    ASSERT_TRUE(rm.GoToRecordNumber(kSession, n, id));
    EXPECT_EQ(id.PageNo, slot);
  }
  TABSRecordID id;
  EXPECT_FALSE(rm.GoToRecordNumber(kSession, 5, id));
  // The next insert goes after the highest live slot; the hole stays.
  EXPECT_EQ(Insert(rm, 105), 5);
  // Slots 0, 1, 3, 4 and 5 are live, so slot 5 holds the fifth record.
  EXPECT_EQ(rm.PhysicalRecordNumber(kSession, Slot(5)), 5);
}

TEST_F(MemoryRecordsWithAHole, NavigationSkipsFreeSlotsAndReportsBothEnds) {
  // GoToFirst and GoToLast place the position before the first or after the last record, so a step
  // outward reports an end and grmCurrent has nothing to return. A step may also start from the
  // deleted slot 2. The -1 is a filler: the slot is compared for found records alone.
  struct Case {
    TABSGetRecordMode mode;
    int32_t from;
    bool first, last;
    TABSGetRecordResult result;
    int32_t slot;
  } cases[] = {
      {grmNext, 0, true, false, grFound, 0},
      {grmPrior, 0, true, false, grBeginning, -1},
      {grmCurrent, 0, true, false, grNotAvailable, -1},
      {grmPrior, 0, false, true, grFound, 4},
      {grmNext, 0, false, true, grEnd, -1},
      {grmCurrent, 0, false, true, grNotAvailable, -1},
      {grmNext, 1, false, false, grFound, 3},
      {grmPrior, 3, false, false, grFound, 1},
      {grmNext, 2, false, false, grFound, 3},
      {grmPrior, 2, false, false, grFound, 1},
      {grmNext, 4, false, false, grEnd, -1},
      {grmPrior, 0, false, false, grBeginning, -1},
      {grmCurrent, 3, false, false, grFound, 3},
      {grmCurrent, 2, false, false, grNotAvailable, -1},
      {grmCurrent, 7, false, false, grNotAvailable, -1},
      {grmCurrent, -1, false, false, grNotAvailable, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " from " << c.from << " first " << c.first << " last "
                                    << c.last);
    Step step = Get(rm, c.mode, c.from, c.first, c.last);
    EXPECT_EQ(step.result, c.result);
    if (c.result == grFound) {
      EXPECT_EQ(step.slot, c.slot);
      EXPECT_EQ(step.value, 100 + c.slot);
    }
  }
}

TEST_F(MemoryRecordsWithAHole, RefusedChangesLeaveTheTableAlone) {
  // The counter is taken before the refused calls and must not move, since nothing changed.
  int32_t changes = rm.ChangeCounter();
  EXPECT_FALSE(rm.DeleteRecord(kSession, Slot(2)));  // already free
  EXPECT_FALSE(rm.DeleteRecord(kSession, Slot(5)));  // beyond the live range
  EXPECT_FALSE(rm.DeleteRecord(kSession, Slot(-1)));
  EXPECT_FALSE(rm.UpdateRecord(kSession, Record(7).data(), Slot(2)));
  EXPECT_FALSE(rm.UpdateRecord(kSession, Record(7).data(), Slot(5)));
  EXPECT_EQ(rm.ChangeCounter(), changes);
  EXPECT_EQ(rm.RecordCount(), 4);
  // The refused update must not bring the deleted slot back to life.
  EXPECT_EQ(Get(rm, grmCurrent, 2).result, grNotAvailable);

  EXPECT_TRUE(rm.UpdateRecord(kSession, Record(7).data(), Slot(3)));
  EXPECT_EQ(Get(rm, grmCurrent, 3).value, 7);
  // A successful update has to change the counter; by how much is left open.
  EXPECT_NE(rm.ChangeCounter(), changes);
}

TEST_F(MemoryRecordsWithAHole, DeletingTheEndsMovesTheLiveRangeInward) {
  ASSERT_TRUE(rm.DeleteRecord(kSession, Slot(0)));
  EXPECT_EQ(rm.LowestSlot(), 1);
  ASSERT_TRUE(rm.DeleteRecord(kSession, Slot(4)));
  EXPECT_EQ(rm.HighestSlot(), 3);
  ASSERT_TRUE(rm.DeleteRecord(kSession, Slot(1)));
  // Slot 2 was already free, so the lower end moves from 1 past it to 3, where it meets the upper
  // end.
  EXPECT_EQ(rm.LowestSlot(), 3);
  EXPECT_EQ(Get(rm, grmNext, 0, true).slot, 3);
  EXPECT_EQ(Get(rm, grmPrior, 0, false, true).slot, 3);
  // Deleting the last record resets the live range: the next insert takes slot 0.
  ASSERT_TRUE(rm.DeleteRecord(kSession, Slot(3)));
  EXPECT_EQ(rm.RecordCount(), 0);
  EXPECT_EQ(rm.LowestSlot(), 0);
  EXPECT_EQ(rm.HighestSlot(), 0);
  // Both ends of the live range are 0 now, so slot 0 lies within them and has to be refused
  // because the table is empty.
  EXPECT_FALSE(rm.DeleteRecord(kSession, Slot(0)));  // empty table
  EXPECT_EQ(Get(rm, grmNext, 0, true).result, grEnd);
  EXPECT_EQ(Insert(rm, 1), 0);
  EXPECT_EQ(Insert(rm, 2), 1);
  EXPECT_EQ(rm.PhysicalRecordNumber(kSession, Slot(1)), 2);
}

TEST(MemoryRecordManager, EmptyTableAnswersEnd) {
  TABSMemoryRecordManager rm(kRecordSize);
  // All three modes answer grEnd here, even grmPrior, which reports grBeginning at the start of a
  // table with records.
  for (TABSGetRecordMode mode : {grmCurrent, grmNext, grmPrior}) {
    for (bool first : {false, true}) EXPECT_EQ(Get(rm, mode, 0, first).result, grEnd);
  }
  EXPECT_EQ(rm.RecordNumberOf(kSession, Slot(0)), -1);
  TABSRecordID id;
  EXPECT_FALSE(rm.GoToRecordNumber(kSession, 1, id));
}

TEST(MemoryRecordManager, RecordSizeZeroIsRefused) {
  EXPECT_EQ(MessageOf([] { TABSMemoryRecordManager rm(0); }), "Invalid record size = 0 - Native error: 10011");
}

TEST(MemoryRecordManager, GrowsInStepsAndClearStartsAfresh) {
  TABSMemoryRecordManager rm(kRecordSize);
  for (int i = 0; i < 1000; ++i) Insert(rm, i);
  EXPECT_EQ(rm.SlotCapacity(), 1000);
  Insert(rm, 1000);
  EXPECT_EQ(rm.SlotCapacity(), 2000);
  // Samples slots 0, 97 and so on up to 970 to see that growing the storage kept the records.
  for (int i = 0; i <= 1000; i += 97) EXPECT_EQ(Get(rm, grmCurrent, i).value, i);
  // Gives Clear a deletion to forget; otherwise NeverDeleted would be true anyway.
  ASSERT_TRUE(rm.DeleteRecord(kSession, Slot(10)));
  rm.Clear(kSession);
  EXPECT_EQ(rm.RecordCount(), 0);
  EXPECT_EQ(rm.SlotCapacity(), 0);
  EXPECT_TRUE(rm.NeverDeleted());
  EXPECT_EQ(Insert(rm, 5), 0);
  EXPECT_EQ(Get(rm, grmCurrent, 0).value, 5);
}

// Physical numbers both ways against a plain map, after random deletes over
// several thousand slots.
TEST(MemoryRecordManager, PhysicalNumbersMatchAPlainModel) {
  TABSMemoryRecordManager rm(kRecordSize);
  std::map<int32_t, int64_t> live;
  for (int i = 0; i < 3000; ++i) live[Insert(rm, i)] = i;
  // The fixed seed makes every run delete the same slots.
  std::mt19937 random(3);
  for (int i = 0; i < 1500; ++i) {
    int32_t slot = static_cast<int32_t>(random() % 3000);
    // Slots can be drawn twice. The second time the map erases nothing, and DeleteRecord has to
    // return false as well.
    EXPECT_EQ(rm.DeleteRecord(kSession, Slot(slot)), live.erase(slot) == 1);
  }
  ASSERT_EQ(rm.RecordCount(), static_cast<int64_t>(live.size()));
  EXPECT_EQ(rm.LowestSlot(), live.begin()->first);
  EXPECT_EQ(rm.HighestSlot(), live.rbegin()->first);
  // The map runs in slot order, so counting its entries gives the expected physical number.
  int64_t n = 0;
  int32_t previous = -1;
  for (const auto& [slot, value] : live) {
    ++n;
    ASSERT_EQ(rm.PhysicalRecordNumber(kSession, Slot(slot)), n);
    TABSRecordID id;
    ASSERT_TRUE(rm.GoToRecordNumber(kSession, n, id));
    ASSERT_EQ(id.PageNo, slot);
    // The first live slot has no predecessor; for the others, one step from the previous live slot
    // must cross whatever gap lies between.
    if (previous >= 0) {
      Step step = Get(rm, grmNext, previous);
      ASSERT_EQ(step.slot, slot);
      ASSERT_EQ(step.value, value);
    }
    previous = slot;
  }
}

TEST(MemoryRecordManager, RecordNumberEstimateSpansTheLiveRange) {
  TABSMemoryRecordManager rm(kRecordSize);
  Insert(rm, 0);
  // With a single record the live range has no width, and the estimate must still be 1.
  EXPECT_EQ(rm.RecordNumberOf(kSession, Slot(0)), 1);
  for (int i = 1; i < 100; ++i) Insert(rm, i);
  // Only every tenth record stays: 10 records over slots 0..90.
  for (int i = 0; i < 100; ++i)
    if (i % 10) rm.DeleteRecord(kSession, Slot(i));
  EXPECT_EQ(rm.RecordNumberOf(kSession, Slot(0)), 1);
  // The survivors are evenly spread, so the estimate equals the true number: slot 50 comes sixth
  // after 0, 10, 20, 30 and 40.
  EXPECT_EQ(rm.RecordNumberOf(kSession, Slot(50)), 6);
  // Slots 91 to 99 are gone, so the range ends at 90 and its last record is number 10.
  EXPECT_EQ(rm.RecordNumberOf(kSession, Slot(90)), 10);
}

}  // namespace
