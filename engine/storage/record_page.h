// TABSSmallRecordPage: the view of one record page of a disk table.
//
// The data area of a record page ("TableRecord Page") holds a slot bitmap,
// then RecordsPerPage fixed-size slots of stored records:
//
//   0                         ceil(RecordsPerPage / 8) bytes: bit i set when
//                             slot i holds a record (least significant first)
//   bitmap + i * RecordSize   slot i
//
// The view works on a page pinned by its caller; it is made per operation.
#pragma once

#include <cstdint>

#include "engine/pages/page.h"

class TABSSmallRecordPage {
 public:
  // floor((PageDataSize - 1) / (RecordSize + 1/8)): every slot costs its
  // bytes and one bit.  0 when a record does not fit a page.
  static int32_t RecordsPerPage(uint32_t pageDataSize, uint32_t recordSize);
  // Raises 20174 when no record fits a page.
  static int32_t CheckedRecordsPerPage(uint32_t pageDataSize, uint32_t recordSize);

  // 20140 when the bitmap and slots do not fit the data area.
  TABSSmallRecordPage(TABSPage& page, uint32_t pageHeaderSize, uint32_t pageDataSize, int32_t recordsPerPage,
                      uint32_t recordSize);

  bool IsUsed(uint16_t slot) const;
  // Stores into the first free slot; 20141 when the page is full.
  uint16_t AddRecord(const uint8_t* stored);
  // Each answers false for a free slot (or one beyond the page).
  bool ReplaceRecord(uint16_t slot, const uint8_t* stored);
  bool ClearRecord(uint16_t slot);
  bool ReadRecord(uint16_t slot, uint8_t* stored) const;
  const uint8_t* SlotData(uint16_t slot) const { return slots_ + static_cast<size_t>(slot) * record_size_; }

  // 20143 / 20144 on an empty page.
  uint16_t FirstUsedSlot() const;
  uint16_t LastUsedSlot() const;
  // The next (prior) used slot after (before) `slot`; false at the end.
  bool NextUsedSlot(uint16_t& slot) const;
  bool PriorUsedSlot(uint16_t& slot) const;
  // The n-th used slot, counted from 0; 20146 when there are fewer.
  uint16_t UsedSlotAt(int32_t n) const;
  int32_t UsedSlotsBefore(uint16_t slot) const;
  int32_t UsedSlotCount() const;
  int32_t Capacity() const { return records_per_page_; }

 private:
  void SetUsed(uint16_t slot, bool used);

  TABSPage& page_;
  uint8_t* bitmap_;
  uint8_t* slots_;
  int32_t records_per_page_;
  uint32_t record_size_;
};
