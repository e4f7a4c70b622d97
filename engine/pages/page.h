// TABSPage: one page of a database held in memory.
//
// Every page is PageSize bytes: a 40-byte header, then the data area.
//
//   offset  size  field
//        0     4  signature "ABSP"
//        4     4  ChangeCounter  (advanced on every write; 0x7FFFFFFF marks a
//                                 page that was freed or could not be read)
//        8     2  PageType
//       10     4  ChainNextPageNo (next page of a chain, -1 for none)
//       14     4  DataCRC         (CRC32 of the plain data area, encrypted pages)
//       18     2  reserved 0
//       20     1  CipherCode      (cipher the data area was encrypted with)
//       21     1  reserved 0
//       22     4  OwnerObjectID   (the table owning the page, -1 for none)
//       26     4  reserved -1
//       30    10  reserved 0
//
// Page managers of temporary tables may use pages without a header
// (PageHeaderSize 0); the header accessors are for pages that have one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/byte_order.h"
#include "engine/foundation/memory_manager.h"

class TABSPageManager;

enum TABSPageType : uint16_t {
  ptUnknown = 0,
  ptEmpty = 1,
  ptEAM = 2,
  ptPFS = 3,
  ptFileSystemDirectory = 4,
  ptActiveSessionList = 5,
  ptTableList = 6,
  ptTableLocks = 7,
  ptTableMetaData = 8,
  ptTableMostUpdated = 9,
  ptTableRecord = 10,
  ptTableBlob = 11,
  ptTableIndex = 12,
};
constexpr uint16_t kAnyPageType = 255;
constexpr int32_t kNoPage = -1;

constexpr uint32_t kPageHeaderSize = 40;
// ChangeCounter markers, never written by an ordinary page write.
constexpr uint32_t kChangeCounterFreed = 0x7FFFFFFF;
constexpr uint32_t kChangeCounterLimit = 0x7FFFFFFC;  // the largest value a write stores

// Names of the page types as messages show them; 30382 above 12.
std::string PageTypeName(uint16_t type);
// Raises `errorCode` with "Wrong page type. Found '%s', but expecting: '%s'"
// when `found` differs from `expected`.
void CheckPageType(uint16_t found, uint16_t expected, int32_t errorCode);

// Fills the header of a fresh page: signature, no chain, no owner.
void InitPageHeader(uint8_t* buffer);

class TABSPage {
 public:
  enum class Home { None, Shared, Modified };

  TABSPage(TABSPageManager* manager, int32_t pageNo);
  TABSPage(const TABSPage&) = delete;
  TABSPage& operator=(const TABSPage&) = delete;

  TABSPageManager* Manager() const { return manager_; }
  // Makes a page object that left the cache ready to hold page `pageNo`,
  // keeping its buffer (whose bytes the next read replaces).
  void Recycle(int32_t pageNo);

  int32_t PageNo = kNoPage;
  bool Dirty = false;
  int32_t UseCount = 0;
  int32_t SessionID = -1;
  // Set by a read from the file until the last pin goes: the internal files
  // use it to know that the copy in hand was just read.
  bool ReadFromDisk = false;
  // Pages of the direct-access internal files are stored plain.
  bool EncryptOnWrite = true;
  // A newer copy of this page was applied while it was pinned: it leaves the
  // cache when its last pin goes.
  bool Stale = false;
  Home home = Home::None;

  // The whole page and its data area.
  uint8_t* Buffer() { return buffer_; }
  const uint8_t* Buffer() const { return buffer_; }
  bool HasBuffer() const { return buffer_ != nullptr; }
  // Allocates a buffer of `size` bytes if the page has none, zero-filled
  // unless the caller fills all of it at once (a page read from the file).
  void AllocateBuffer(uint32_t size, bool cleared = true);
  // Enlarges the buffer (B-tree work); 20038 without a buffer, 20039 when
  // `size` is below the page size.  A borrowed buffer becomes an owned copy.
  void EnlargeBuffer(uint32_t size, uint32_t pageSize);
  // Uses a buffer owned by someone else (a B-tree page object).
  void LendBuffer(uint8_t* buffer);
  bool OwnsBuffer() const { return owned_.data() == buffer_ && buffer_ != nullptr; }

  // Header fields.
  uint32_t ChangeCounter() const { return LoadLE<uint32_t>(buffer_ + 4); }
  void SetChangeCounter(uint32_t v) { StoreLE<uint32_t>(buffer_ + 4, v); }
  uint16_t PageType() const { return LoadLE<uint16_t>(buffer_ + 8); }
  void SetPageType(uint16_t v) { StoreLE<uint16_t>(buffer_ + 8, v); }
  int32_t ChainNextPageNo() const { return LoadLE<int32_t>(buffer_ + 10); }
  void SetChainNextPageNo(int32_t v) { StoreLE<int32_t>(buffer_ + 10, v); }
  uint32_t DataCRC() const { return LoadLE<uint32_t>(buffer_ + 14); }
  void SetDataCRC(uint32_t v) { StoreLE<uint32_t>(buffer_ + 14, v); }
  uint8_t CipherCode() const { return buffer_[20]; }
  void SetCipherCode(uint8_t v) { buffer_[20] = v; }
  int32_t OwnerObjectID() const { return LoadLE<int32_t>(buffer_ + 22); }
  void SetOwnerObjectID(int32_t v) { StoreLE<int32_t>(buffer_ + 22, v); }

  // Table versions remembered per session for the multi-user cache rule,
  // indexed by SessionID + 2.
  struct RememberedVersion {
    int32_t version = -1;
    bool present = false;
  };
  std::vector<RememberedVersion> Versions;

  // Recency within the list that holds the page: its stamp and its links.
  uint64_t Stamp = 0;
  TABSPage* lru_prev = nullptr;
  TABSPage* lru_next = nullptr;

 private:
  TABSPageManager* manager_;
  uint8_t* buffer_ = nullptr;
  TABSBuffer owned_;
};
