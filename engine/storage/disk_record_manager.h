// TABSDiskRecordManager: the records of a disk table.
//
// Records are fixed-size slots in record pages ("TableRecord Page") owned by
// the table, found through the table's record page index, which lists the
// record pages in page-number order with the number of records in each.  A
// record's identity is its page and slot; the physical order of the table
// is pages by ascending number, then slots.
//
// A page reached through the index is taken as the table's own only when it
// is sound: not freed, of the record page type and owned by the table (or
// when the page check switch is on, or the file predates format 2.99).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/btree_page_index.h"
#include "engine/core/record_manager.h"
#include "engine/pages/page_manager.h"

class TABSBaseFieldManager;

class TABSDiskRecordManager final : public TABSBaseRecordManager {
 public:
  // `pageIndexRoot` -1 makes a new record page index.
  TABSDiskRecordManager(TABSPageManager& pageManager, const TABSBaseFieldManager& fields, int32_t tableID,
                        int32_t pageIndexRoot, int32_t sessionID);

  void Clear(int32_t sessionID) override;
  bool InsertRecord(int32_t sessionID, const uint8_t* buffer, TABSRecordID& recordID) override;
  bool UpdateRecord(int32_t sessionID, const uint8_t* buffer, TABSRecordID recordID) override;
  bool DeleteRecord(int32_t sessionID, TABSRecordID recordID) override;
  void GetRecord(int32_t sessionID, TABSRecordRequest& request) override;
  // One pin per record page and one walk of the page index for the whole
  // run (a step of GetRecord pins the page again and, at a page's end,
  // searches the index twice).
  void WalkRecords(int32_t sessionID, TABSRecordRequest& request,
                   const std::function<bool(TABSRecordID)>& visit) override;
  int CompareRecordIDs(TABSRecordID a, TABSRecordID b) override;
  // An estimate only: half the record count.
  int64_t RecordNumberOf(int32_t sessionID, TABSRecordID recordID) override;
  bool GoToRecordNumber(int32_t sessionID, int64_t number, TABSRecordID& recordID) override;
  int64_t PhysicalRecordNumber(int32_t sessionID, TABSRecordID recordID) override;

  int32_t RecordsPerPage() const { return records_per_page_; }
  uint32_t StoredRecordSize() const { return record_size_; }
  int32_t PageIndexRoot() const { return page_index_->RootPageNo(); }
  TABSBTreeRecordPageIndex& PageIndex() { return *page_index_; }

  // The counters of the table's state file.
  void SetCounters(int64_t recordCount, int32_t modificationCounter);
  int32_t ModificationCounter() const { return change_counter_; }
  // The linear position of a record: PageNo * RecordsPerPage + slot.
  int64_t PositionOf(TABSRecordID id) const { return int64_t{id.PageNo} * records_per_page_ + id.Slot; }
  TABSRecordID RecordAtPosition(int64_t position) const;

  // Trust every page of the index (the page check switch, old files).
  bool TrustAllPages = false;

 private:
  bool IsTablePage(const TABSPage& page) const;
  TABSPagePin PinRecordPage(int32_t sessionID, int32_t pageNo, uint16_t type);
  void CopyOut(const uint8_t* stored, TABSRecordRequest& request);
  // The index entry of the first page after (before) `pageNo`.
  bool NeighbourPage(int32_t sessionID, int32_t pageNo, bool forward, int32_t& found);

  TABSPageManager& pm_;
  const TABSBaseFieldManager& fields_;
  int32_t table_id_;
  uint32_t record_size_;
  int32_t records_per_page_;
  std::unique_ptr<TABSBTreeRecordPageIndex> page_index_;
  std::vector<uint8_t> work_;
};
