// Storage of temporary tables (query results and other intermediate rows):
// their pages and their records, in memory up to a limit and in private
// overflow files beyond it.
//
// Both managers take the engine memory manager's available-memory figure M
// when they are created and keep at most a tenth of it in memory:
//   - the record manager L = (M div 10) div record size records,
//   - the page manager P = (M div 10) div 4096 pages.
// A table created "in memory" has no limit and never touches a file.  Tests
// and callers with their own budget pass M to the constructor.
//
// TABSTemporaryPageManager: pages of 4096 bytes without a page header.  A new
// page takes the lowest free page number (else the highest used + 1); pages
// numbered below P live in an inner TABSMemoryPageManager under the same
// number, pages from P on in the overflow file at offset page number × 4096,
// their buffers held by the page objects of the cache.  The file is created
// on first need and, when too small for a new page, extended to 1.5 times
// the size that page needs.
//
// TABSTemporaryRecordManager: an append-only list of records.  Records go
// into a record array that grows by the growth step (capped at L unless in
// memory); beyond L they are collected in a write batch (10 records) that is
// appended to the overflow file when full or before a spilled record is
// read.  Record number n (from 0) of the file part lies at offset
// (n - records in memory) × record size.  A RecordID is the low six bytes of
// the record number: its low 32 bits in the 32-bit part, the next 16 in the
// 16-bit part.  Updates and deletes are refused.
//
// Overflow files are private temporary files, removed when the manager is
// cleared or freed.
//
// Errors: 10124 "Invalid record size = 0"; writing the batch, 10126
// "Invalid record count = %d. Limit is %d" (a batch above its size), 10128
// "Cannot set stream position to %d. Position = %d, Size = %d" and 10125
// "Error writing to stream"; reading a spilled record, 10129 (position) and
// 10130 "Cannot read from stream. Position = %d, Stream size = %d, Block size
// = %d, Bytes Read = %d", any other failure 10127 "Error retrieving record";
// pages, 10396 (read) or 10397 (write) "Page allocation not released" for a
// page number not allocated, 30482 "Invalid pointer" for a spilled page
// without an overflow file, 10416 (read) and 10417 (write) for the
// overflow file's short transfers.  Inserts report failure by their result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/bits_array.h"
#include "engine/core/memory_storage.h"
#include "engine/core/record_manager.h"
#include "engine/foundation/memory_manager.h"
#include "engine/pages/file_stream.h"
#include "engine/pages/page_manager.h"

// Stands for "ask the engine memory manager" where a constructor takes M.
inline constexpr int64_t kAvailableMemoryOfEngine = -1;

class TABSTemporaryPageManager : public TABSPageManager {
 public:
  static constexpr uint16_t kPageSize = 4096;

  explicit TABSTemporaryPageManager(bool inMemory, int64_t availableMemory = kAvailableMemoryOfEngine);
  ~TABSTemporaryPageManager() override;

  // The page-number space: highest page number used + 1.
  int32_t GetTotalPageCount() override { return highest_page_no_ + 1; }
  void AllocatePage(TABSPage* page) override;
  void FreePage(int32_t pageNo) override;
  void ReadPage(TABSPage* page) override;
  void WritePage(TABSPage* page) override;

  // Frees every page, forgets the cached copies and removes the overflow file.
  void Clear();

  bool InMemory() const { return in_memory_; }
  // P: the first page number kept in the overflow file (unused in memory).
  int32_t PageLimit() const { return page_limit_; }
  bool IsAllocated(int32_t pageNo) const { return allocated_.IsSet(pageNo); }
  int32_t AllocatedPageCount() const { return allocated_count_; }
  int32_t HighestPageNo() const { return highest_page_no_; }
  // Pages held by the inner memory page manager.
  int32_t PagesInMemory() const { return memory_.AllocatedPageCount(); }
  // The overflow file's name, empty while there is none.
  std::string OverflowFileName() const { return overflow_ ? overflow_->FileName() : std::string(); }

 private:
  bool InFile(int32_t pageNo) const { return !in_memory_ && pageNo >= page_limit_; }
  // Creates the overflow file when needed and makes it large enough for `pageNo`.
  void PrepareFileFor(int32_t pageNo);

  bool in_memory_;
  int32_t page_limit_ = 0;
  TABSBitsArray allocated_;
  int32_t allocated_count_ = 0;
  int32_t highest_page_no_ = -1;
  TABSMemoryPageManager memory_;
  std::unique_ptr<TABSFileStream> overflow_;
};

class TABSTemporaryRecordManager : public TABSBaseRecordManager {
 public:
  static constexpr int32_t kGrowthStep = 1000;
  // The room the first record gets (for this many records).
  static constexpr int32_t kFirstRecords = 16;
  static constexpr int32_t kWriteBatch = 10;

  TABSTemporaryRecordManager(uint32_t recordSize, bool inMemory, int32_t writeBatch = kWriteBatch,
                             int32_t growthStep = kGrowthStep, int64_t availableMemory = kAvailableMemoryOfEngine);

  void Clear(int32_t sessionID) override;
  bool InsertRecord(int32_t sessionID, const uint8_t* buffer, TABSRecordID& recordID) override;
  // Temporary tables are append-only: both answer false and change nothing.
  bool UpdateRecord(int32_t sessionID, const uint8_t* buffer, TABSRecordID recordID) override;
  bool DeleteRecord(int32_t sessionID, TABSRecordID recordID) override;
  void GetRecord(int32_t sessionID, TABSRecordRequest& request) override;
  int CompareRecordIDs(TABSRecordID a, TABSRecordID b) override;
  int64_t RecordNumberOf(int32_t sessionID, TABSRecordID recordID) override;
  // Number n is RecordID n - 1 (numbers below 2 give RecordID 0); RecordID r
  // is number r + 1.
  bool GoToRecordNumber(int32_t sessionID, int64_t number, TABSRecordID& recordID) override;
  int64_t PhysicalRecordNumber(int32_t sessionID, TABSRecordID recordID) override;

  static TABSRecordID RecordIDOfNumber(int64_t number) {
    return TABSRecordID{static_cast<int32_t>(static_cast<uint32_t>(number)), static_cast<uint16_t>(number >> 32)};
  }
  static int64_t NumberOfRecordID(TABSRecordID recordID) {
    return int64_t{static_cast<uint32_t>(recordID.PageNo)} | (int64_t{recordID.Slot} << 32);
  }

  bool InMemory() const { return in_memory_; }
  // L: the most records kept in memory (unused in memory).
  int64_t RecordLimit() const { return record_limit_; }
  int64_t InMemoryCount() const { return in_memory_count_; }
  int64_t Capacity() const { return records_.Capacity(); }
  int32_t PendingBatchCount() const { return batch_fill_; }
  std::string OverflowFileName() const { return overflow_ ? overflow_->FileName() : std::string(); }

 private:
  // Copies record `number` (from 0, below the record count) into `buffer`.
  void ReadRecord(int64_t number, uint8_t* buffer);
  void ReadSpilledRecord(int64_t number, uint8_t* buffer);
  // Appends the pending batch to the overflow file.
  void WriteBatch();

  bool in_memory_;
  int64_t record_limit_ = 0;
  int32_t growth_step_;
  TABSRecordArray records_;
  int64_t in_memory_count_ = 0;
  int32_t batch_size_;
  TABSBuffer batch_;
  int32_t batch_fill_ = 0;
  std::unique_ptr<TABSFileStream> overflow_;
};
