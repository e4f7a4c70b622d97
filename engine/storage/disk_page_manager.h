// TABSDiskPageManager: the page manager of a database file.
//
// It opens and creates the file (finding the database inside a larger file
// if need be), reads and writes whole pages with one positioned call each,
// keeps the file header (page counts, commit counter, consistency state)
// under the header lock, hands out object IDs, and answers the byte
// positions of the locks that processes share:
//
//   LockArea + 3    table-list lock (creating, deleting, renaming tables)
//   LockArea + 4    header lock (every read-modify-write of the header)
//   NextObjectID    object-ID lock
//   page + k        lock bytes of the sessions and table locks files
//
// A commit (ApplyChanges) writes State 1 into the header, writes the
// session's pages, then State 2 and the next CommitCounter; a file found
// with State 1 was left in the middle of a commit and asks for a repair.
#pragma once

#include <cstdint>
#include <array>
#include <memory>
#include <string>

#include "engine/foundation/database_file.h"
#include "engine/storage/database_header.h"
#include "engine/storage/free_space.h"
#include "engine/storage/page_cipher.h"
#include "engine/pages/page_manager.h"
#include "engine/storage/table_pages_cache.h"


class TABSDiskPageManager : public TABSPageManager {
 public:
  TABSDiskPageManager();
  ~TABSDiskPageManager() override;

  void OpenDatabase(const std::string& fileName, TABSPassword& password, bool& multiUser, bool exclusive,
                    bool& readOnly, bool& needRepair);
  // Creates the file (replacing a regular file of that name); a private
  // file, like every encrypted one, is readable by its owner only.  A create
  // that fails leaves no file behind.
  void CreateDatabase(const std::string& fileName, const TABSPassword& password, uint16_t pagesPerExtent,
                      uint16_t pageSize, bool privateFile = false);
  void CloseDatabase();
  bool IsOpen() const { return file_->IsOpen(); }

  void ReadHeader();
  // Writes the header; with `flush` the file's buffers are flushed after it.
  void WriteHeader(bool flush = false);
  void ReadCryptoBlock();
  void WriteCryptoBlock();
  void ReadLockAreaSize();
  void WriteLockArea();

  int64_t GetPageOffset(int32_t pageNo) const;
  void ReadPageBuffer(void* buffer, int32_t pageNo, uint16_t count, uint16_t offset);
  void WritePageBuffer(const void* buffer, int32_t pageNo, uint16_t count, uint16_t offset);
  uint32_t ReadPageChangeCounter(int32_t pageNo);
  void WritePageChangeCounter(int32_t pageNo, uint32_t value);

  bool LockHeader();
  bool UnlockHeader();
  bool LockTableList();
  bool UnlockTableList();
  bool LockObjectIDArea();
  bool UnlockObjectIDArea();
  bool LockPageByte(int32_t pageNo, uint16_t offset);
  bool UnlockPageByte(int32_t pageNo, uint16_t offset);
  bool IsPageByteLocked(int32_t pageNo, uint16_t offset);
  bool IsPageRegionLocked(int32_t pageNo, uint16_t offset, uint16_t count);

  int32_t GetNextObjectID();
  void ExtendFile(int32_t pageCount);
  void ShrinkFile(int32_t pageCount);
  void TrimFile();
  bool IsEncrypted() const { return header_.EncryptedFlag != 0; }
  void FlushFileBuffers() { file_->FlushFileBuffers(); }

  // Page cache operations.
  int32_t GetTotalPageCount() override;
  bool IsPageCacheValid(int32_t sessionID, TABSPage* page) override;
  void RememberPageCacheVersion(int32_t sessionID, TABSPage* page) override;
  void AllocatePage(TABSPage* page) override;
  void FreePage(int32_t pageNo) override;
  void ReadPage(TABSPage* page) override;
  void WritePage(TABSPage* page) override;
  void RemovePage(int32_t sessionID, int32_t pageNo) override;
  void ApplyChanges(int32_t sessionID) override;

  // Who is looking at the file.
  const TABSDatabaseHeader& Header() const { return header_; }
  TABSDatabaseHeader& MutableHeader() { return header_; }
  const TABSCryptoBlock& CryptoBlock() const { return crypto_block_; }
  int16_t LockAreaSize() const { return lock_area_size_; }
  const TABSPassword& Password() const { return password_; }
  TABSDatabaseFreeSpaceManager& FreeSpace() { return *free_space_; }
  bool HasFreeSpaceManager() const { return free_space_ != nullptr; }
  TABSDiskTablePagesCacheManager& PagesCache() { return pages_cache_; }
  TABSDatabaseFile& File() { return *file_; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return file_->AccessMode() == TABSDatabaseFile::kAccessRead; }
  int64_t BaseOffset() const { return base_offset_; }
  int64_t CryptoBlockOffset() const { return crypto_block_offset_; }
  int64_t LockAreaOffset() const { return lock_area_offset_; }
  int64_t NextObjectIDOffset() const { return next_object_id_offset_; }
  int64_t PageAreaOffset() const { return page_area_offset_; }
  int32_t HeaderLockCount() const { return header_lock_count_; }

  // The smallest page size the engine works with.
  static constexpr uint16_t kMinimumPageSize = 512;

  // Whether the file's writable permission is missing or it cannot be
  // written in place; single-user mode follows for a read-only attribute.
  static bool IsFileReadOnly(const std::string& fileName, bool& multiUser);

 protected:
  void RevalidatePage(TABSPage* page) override;
  // Map pages are read by the free space manager only (30434).
  void CheckFetchable(int32_t pageNo) override;
  // The file object; tests replace it to simulate failing devices.
  void SetFile(std::unique_ptr<TABSDatabaseFile> file) { file_ = std::move(file); }

 private:
  void LocateFileHeader();
  void SetGeometry(uint16_t pageSize);
  void ValidateHeader() const;
  void RequireOpen(int32_t errorCode) const;
  bool IsMapPage(int32_t pageNo) const;
  // The cipher of `code` under this database's password, prepared once.
  const TABSPageCipher& Cipher(uint8_t code);
  void EncryptData(TABSPage* page);
  // Decrypts with the page's own cipher code; with `verify`, a data area
  // whose CRC does not match raises 30446.
  void DecryptData(TABSPage* page, bool verify);
  void CheckPassword();
  void SealCheckBlock();
  // The header, CryptoBlock, lock area and object-ID counter of a new file.
  void WriteNewFileRegions(uint16_t pagesPerExtent, uint16_t pageSize);

  std::unique_ptr<TABSDatabaseFile> file_;
  std::unique_ptr<TABSDatabaseFreeSpaceManager> free_space_;
  std::array<std::unique_ptr<TABSPageCipher>, TABSPageCipher::kCipherCodeCount> ciphers_;
  TABSDiskTablePagesCacheManager pages_cache_;
  TABSDatabaseHeader header_;
  TABSCryptoBlock crypto_block_;
  int16_t lock_area_size_ = kLockAreaSize;
  TABSPassword password_;
  int32_t header_lock_count_ = 0;
  bool exclusive_ = false;
  int64_t base_offset_ = 0;
  int64_t crypto_block_offset_ = kFileHeaderSize;
  int64_t lock_area_offset_ = kFileHeaderSize + kCryptoBlockSize;
  int64_t next_object_id_offset_ = kFileHeaderSize + kCryptoBlockSize + kLockAreaSize;
  int64_t page_area_offset_ = kFileHeaderSize + kCryptoBlockSize + kLockAreaSize + 4;
};

// Holds the header lock of a page manager for a scope.
class TABSHeaderLock {
 public:
  // Waits with the engine's lock budget; raises `errorCode` ("Database is
  // locked") when the lock cannot be had.
  TABSHeaderLock(TABSDiskPageManager& pm, int32_t errorCode);
  TABSHeaderLock(const TABSHeaderLock&) = delete;
  TABSHeaderLock& operator=(const TABSHeaderLock&) = delete;
  ~TABSHeaderLock() { pm_.UnlockHeader(); }

 private:
  TABSDiskPageManager& pm_;
};
