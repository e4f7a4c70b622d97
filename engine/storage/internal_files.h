// Internal files: byte sequences stored in chains of pages.
//
// The pages of an internal file are linked through ChainNextPageNo (-1 ends
// the chain) and all carry the file's page type.  Their data areas hold the
// file's bytes one after another, the first 10 bytes of the first page being
// the file's own header:
//
//   offset  size  transacted file              direct-access file
//        0     1  10 (header length)           10
//        1     4  stored size (compressed)     content size
//        5     4  uncompressed size            0
//        9     1  compression code (0 plain)   0
//
// so content byte p lives in chain page (p + 10) / PageDataSize at data
// offset (p + 10) % PageDataSize.
//
// A transacted file is read and written through the page cache on behalf of
// a session: its changes become permanent when the session applies them.
// A direct-access file has a fixed size, bypasses the cache and is read and
// written in place; its bytes serve mostly as positions of byte locks, and
// its pages are never encrypted.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/pages/page_manager.h"

constexpr uint32_t kInternalFileHeaderSize = 10;

struct TABSInternalFileSize {
  uint32_t StoredSize = 0;
  uint32_t UncompressedSize = 0;
  uint8_t CompressionCode = 0;
  bool JustRead = false;  // the first page was just read from the file
};

class TABSInternalDBTransactedAccessFile {
 public:
  TABSInternalDBTransactedAccessFile(TABSPageManager& pageManager, uint16_t pageType)
      : pm_(pageManager), page_type_(pageType) {}

  // Starts a new empty file; 30383 when this object already has one.
  void Create(int32_t sessionID);
  void Open(int32_t firstPageNo) { first_page_no_ = firstPageNo; }
  void Close() { first_page_no_ = kNoPage; }
  bool IsOpen() const { return first_page_no_ != kNoPage; }
  int32_t FirstPageNo() const { return first_page_no_; }
  uint16_t PageType() const { return page_type_; }

  TABSInternalFileSize GetSize(int32_t sessionID, bool check);
  void SetSize(int32_t sessionID, uint32_t storedSize, uint8_t compressionCode, uint32_t uncompressedSize);
  // Reads the first `count` bytes of the content (decompressed).
  void ReadFile(int32_t sessionID, void* buffer, bool check, uint32_t count);
  // Reads the whole content.  Sizes that the file's pages cannot hold are
  // refused before anything is allocated (30388).
  TABSBuffer ReadWhole(int32_t sessionID, bool check, uint32_t& size);
  // Replaces the content with `count` bytes, compressed with `compressionCode`
  // at `level` when the code is not 0.
  void WriteFile(int32_t sessionID, const void* buffer, uint8_t level, uint8_t compressionCode, uint32_t count);
  // Gives every page back; the file is closed afterwards.
  void Delete(int32_t sessionID);

 private:
  void RequireOpen(const char* operation) const;
  void ReadContent(int32_t sessionID, void* buffer, bool check, uint32_t count, const TABSInternalFileSize& size);
  // The page numbers of the chain, at most `pagesNeeded` of them.
  std::vector<int32_t> Chain(int32_t sessionID, bool check, size_t pagesNeeded);

  TABSPageManager& pm_;
  uint16_t page_type_;
  int32_t first_page_no_ = kNoPage;
};

class TABSDiskPageManager;

class TABSInternalDBDirectAccessFile {
 public:
  TABSInternalDBDirectAccessFile(TABSDiskPageManager& pageManager, uint16_t pageType)
      : pm_(pageManager), page_type_(pageType) {}

  // Adds the pages of a file of `size` content bytes (session -2; written
  // when that session's changes are applied).  20157 when already open.
  void Create(uint32_t size);
  // Reads the size and walks the chain once; later operations need no page reads.
  void Open(int32_t firstPageNo);
  void Close();
  bool IsOpen() const { return first_page_no_ != kNoPage; }
  int32_t FirstPageNo() const { return first_page_no_; }
  uint32_t UsableSize() const { return usable_size_; }
  const std::vector<int32_t>& PageNumbers() const { return pages_; }

  uint32_t GetSize();
  void DirectReadBuffer(void* buffer, uint32_t count, uint32_t position);
  void DirectWriteBuffer(const void* buffer, uint32_t count, uint32_t position);
  // The lock of the whole file: the first byte of its first page.
  bool LockFile();
  bool UnlockFile();
  bool LockByte(uint32_t position);
  bool UnlockByte(uint32_t position);
  // `count` bytes from `position`, one lock call per page they lie on.
  bool LockRegion(uint32_t position, int64_t count);
  bool UnlockRegion(uint32_t position, int64_t count);
  bool IsByteLocked(uint32_t position);
  bool IsRegionLocked(uint32_t position, int64_t count);
  void Delete();

 private:
  void RequireOpen(const char* operation) const;
  // The chain page and byte offset within the page of content byte `position`.
  struct Place {
    int32_t pageNo;
    uint16_t offset;
  };
  Place PlaceOf(uint32_t position) const;
  // Calls `step` for the part of the region on each page it lies on;
  // answers whether every step succeeded.
  bool ForEachPageOfRegion(uint32_t position, int64_t count,
                           const std::function<bool(int32_t pageNo, uint16_t offset, uint16_t count)>& step);

  TABSDiskPageManager& pm_;
  uint16_t page_type_;
  int32_t first_page_no_ = kNoPage;
  uint32_t usable_size_ = 0;
  std::vector<int32_t> pages_;
};
