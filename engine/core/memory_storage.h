// Storage of in-memory tables: their pages and their records.
//
// TABSMemoryPageManager keeps pages of 4096 bytes without a page header (the
// data area is the whole page) in an array of page buffers that grows by 50
// pages at a time.  A new page takes the lowest free page number, else the
// highest number used + 1.  Pages are reached through the generic page cache
// of TABSPageManager, so the B-trees of in-memory tables run on it
// unchanged; a cached page works directly on the array's buffer, so writing
// it back costs nothing and memory pages are not transactional: discarding
// a session's changes gives its new page numbers back, but changes made to
// existing pages stay (as the records of the table, which live outside the
// pages, stay too).
//
// Saved form of the page manager (little-endian):
//   4 bytes page capacity, 4 bytes highest page number used, 4 bytes growth
//   step, 2 bytes page size, 2 bytes page header size, 4 bytes allocated
//   page count, the allocation bit array in its stream form, then the
//   capacity's worth of page buffers of page size bytes each.
//
// TABSMemoryRecordManager keeps fixed-size records in slots.  An insert takes
// the slot after the highest live one (slot 0 in an empty table), so slots of
// deleted records are not reused until the table is emptied; a free-slot
// bitmap (set = no record) tells live slots from free ones.  Its RecordIDs
// carry the slot number in the 32-bit part and 0 in the 16-bit part.
//
// Errors: 10011 "Invalid record size = 0"; 20037 (allocating), 10392
// (reading) and 10393 (writing) "Page allocation not released" for page
// numbers in the wrong state; a saved form that ends early, "Cannot read from
// stream ..." 10402 (counts) or 10412 (page buffers) and the bit array's
// own; a stream that takes fewer bytes than saved, "Cannot write to
// stream ..." 10411.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/core/bits_array.h"
#include "engine/core/record_manager.h"
#include "engine/foundation/memory_manager.h"
#include "engine/pages/page_manager.h"

// Fixed-size records in chunks of a growth step each: growing adds a chunk
// and never moves the records already stored, so a table that grows a step
// at a time is not copied on every step and no single block grows beyond a
// step's worth of records.
class TABSRecordArray {
 public:
  TABSRecordArray(uint32_t recordSize, int32_t chunkRecords);

  int64_t Capacity() const { return capacity_; }
  // Makes room for `capacity` records (new room is zero).
  void Grow(int64_t capacity);
  uint8_t* At(int64_t record) {
    return chunks_[static_cast<size_t>(record / chunk_records_)].data() + (record % chunk_records_) * record_size_;
  }
  // Gives all room back.
  void Clear();

 private:
  uint32_t record_size_;
  int64_t chunk_records_;
  std::vector<TABSBuffer> chunks_;
  int64_t capacity_ = 0;
};

class TABSMemoryPageManager : public TABSPageManager {
 public:
  static constexpr uint16_t kPageSize = 4096;
  static constexpr int32_t kPageGrowthStep = 50;

  TABSMemoryPageManager();
  ~TABSMemoryPageManager() override;

  // The page-number space: highest page number used + 1.
  int32_t GetTotalPageCount() override { return highest_page_no_ + 1; }
  // Loading replaces every page; no page may be pinned meanwhile, and the
  // pages cached so far are forgotten.
  void SaveToStream(TABSStream& stream) override;
  void LoadFromStream(TABSStream& stream) override;
  void AllocatePage(TABSPage* page) override;
  void FreePage(int32_t pageNo) override;
  void ReadPage(TABSPage* page) override;
  void WritePage(TABSPage* page) override;

  // Gives `page` the free number `pageNo` and its zeroed buffer (the
  // temporary page manager chooses numbers itself).
  void AllocatePageNo(TABSPage* page, int32_t pageNo);
  // Frees every page and forgets the cached copies; the buffers are kept
  // for the pages to come.
  void Clear();

  bool IsAllocated(int32_t pageNo) const { return allocated_.IsSet(pageNo); }
  int32_t AllocatedPageCount() const { return allocated_count_; }
  int32_t HighestPageNo() const { return highest_page_no_; }
  int32_t PageCapacity() const { return static_cast<int32_t>(buffers_.size()); }

 private:
  // Grows the page array, 50 pages at a time, until it holds `pageNo`.
  void GrowTo(int32_t pageNo);
  // Drops the cached copies of every page this manager may have handed out.
  void ForgetCachedPages();

  std::vector<TABSBuffer> buffers_;
  TABSBitsArray allocated_;
  int32_t allocated_count_ = 0;
  int32_t highest_page_no_ = -1;
  int32_t growth_step_ = kPageGrowthStep;
};

class TABSMemoryRecordManager : public TABSBaseRecordManager {
 public:
  static constexpr int32_t kGrowthStep = 1000;
  // Clear bits in each byte value: live slots of a byte of the free-slot map.
  static const std::array<uint8_t, 256> kClearBitsPerByte;

  explicit TABSMemoryRecordManager(uint32_t recordSize, int32_t growthStep = kGrowthStep);

  void Clear(int32_t sessionID) override;
  bool InsertRecord(int32_t sessionID, const uint8_t* buffer, TABSRecordID& recordID) override;
  bool UpdateRecord(int32_t sessionID, const uint8_t* buffer, TABSRecordID recordID) override;
  bool DeleteRecord(int32_t sessionID, TABSRecordID recordID) override;
  void GetRecord(int32_t sessionID, TABSRecordRequest& request) override;
  int CompareRecordIDs(TABSRecordID a, TABSRecordID b) override;
  // An estimate from the slot's place in the live range (for access-path
  // costs); PhysicalRecordNumber is the exact number.
  int64_t RecordNumberOf(int32_t sessionID, TABSRecordID recordID) override;
  bool GoToRecordNumber(int32_t sessionID, int64_t number, TABSRecordID& recordID) override;
  int64_t PhysicalRecordNumber(int32_t sessionID, TABSRecordID recordID) override;

  static TABSRecordID RecordIDOfSlot(int32_t slot) { return TABSRecordID{slot, 0}; }
  static int32_t SlotOf(TABSRecordID recordID) { return recordID.PageNo; }

  int32_t SlotCapacity() const { return capacity_; }
  int32_t LowestSlot() const { return lowest_slot_; }
  int32_t HighestSlot() const { return highest_slot_; }
  bool NeverDeleted() const { return never_deleted_; }
  bool IsLive(int32_t slot) const { return slot >= 0 && slot < capacity_ && !free_slots_.IsSet(slot); }

 private:
  // Live slots among 0 .. slot.
  int64_t LiveSlotsUpTo(int32_t slot) const;
  // The slot holding the n-th live record (n from 1), -1 when none does.
  int32_t SlotOfNumber(int64_t number) const;
  void Grow();

  TABSRecordArray slots_;
  int32_t capacity_ = 0;
  int32_t growth_step_;
  TABSBitsArray free_slots_;
  int32_t lowest_slot_ = 0;
  int32_t highest_slot_ = 0;
  bool never_deleted_ = true;
};
