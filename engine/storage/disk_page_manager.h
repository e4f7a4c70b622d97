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
// Every change of the file happens whole or not at all, whenever a process
// dies or the power goes (commit_journal.h keeps the old bytes):
//
//   a commit (ApplyChanges), under the header lock:
//     1. the plan: the session's changed pages, the freed marks of its
//        removed pages and the free-space map pages their release changes,
//        in page order, and the header as it will end;
//     2. the journal: the before-image of everything the commit overwrites,
//        a check of everything it writes, the pages it added (to give back
//        when it is rolled back); flushed unless durability is Off;
//     3. State 1 into the header.  The commit lock (LockArea + 5) is held
//        from before the journal is written until it is cleared, so that a
//        reader that finds a journal with the lock free knows the writer
//        died (CheckForDeadWriter);
//     4. the pages, each once, in page order; the cut of the file when the
//        release shrinks it;
//     5. the header's commit mark: State 2 (a State 1 found at the start
//        stays: another program's interrupted commit keeps asking for its
//        repair) and the next CommitCounter;
//     6. the file is flushed (Full, Normal);
//     7. the journal is cleared (and flushed at Full): the commit point.
//        The commit lock goes.
//   an allocation or release outside a commit: its map pages and header
//     counters are written together after a journal of their old bytes
//     (not flushed; a power cut is mended at the next open, Heal) when
//     other processes may use the file; in single-user mode the next open
//     mends what a killed process left.
//
// Pages are taken from the maps in batches that grow while a transaction
// takes more (1, 2, 4 ... 64 pages; each batch is one change of the maps):
// the pages of a batch not handed out yet stay in use in the file, belong to
// no transaction, and are given back by the next commit (in the commit's
// own change of the maps, and among the pages its rollback frees) or at
// close.  A process killed meanwhile leaves them in use, never written, as
// it leaves the pages of a transaction it had not committed.
//
// Whoever takes the header lock first rolls back what a dead process left:
// a journal that is whole and whose checks do not all match the file (a
// commit cut short; a commit fully written is kept) or that holds a change
// of the maps.  Rolling back a commit also gives back the pages its
// transaction had taken.  Every open also mends the free-space maps.  A
// file with State 1 and no journal was left by another program: it keeps
// asking for a repair (NeedRepair).
#pragma once

#include <cstdint>
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/database_file.h"
#include "engine/foundation/file_system.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/database_header.h"
#include "engine/storage/free_space.h"
#include "engine/storage/page_cipher.h"
#include "engine/pages/page_manager.h"
#include "engine/storage/table_pages_cache.h"


// What a commit survives; the meanings of SQLite's synchronous settings.
enum class TABSDurability : uint8_t {
  // Atomic against a killed process; a power cut may damage the file.
  Off = 0,
  // Atomic also against a power cut, which may lose the last commits.
  Normal = 1,
  // A commit that returned survives a power cut.
  Full = 2,
};

class TABSDiskPageManager : public TABSPageManager {
 public:
  explicit TABSDiskPageManager(TABSFileSystem& fileSystem = TABSFileSystem::Native());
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
  // The commit lock, held while State 1 stands in the header.
  bool LockCommit();
  bool UnlockCommit();
  bool IsCommitLocked();
  bool LockPageByte(int32_t pageNo, uint16_t offset);
  bool UnlockPageByte(int32_t pageNo, uint16_t offset);
  // `count` bytes from `offset` of one page, in one lock call.
  bool LockPageRegion(int32_t pageNo, uint16_t offset, uint16_t count);
  bool UnlockPageRegion(int32_t pageNo, uint16_t offset, uint16_t count);
  bool IsPageByteLocked(int32_t pageNo, uint16_t offset);
  bool IsPageRegionLocked(int32_t pageNo, uint16_t offset, uint16_t count);

  int32_t GetNextObjectID();
  void ExtendFile(int32_t pageCount);
  void ShrinkFile(int32_t pageCount);
  void TrimFile();
  bool IsEncrypted() const { return header_.EncryptedFlag != 0; }
  void FlushFileBuffers();

  void SetDurability(TABSDurability durability) { durability_ = durability; }
  TABSDurability Durability() const { return durability_; }

  // Writes what one allocation or release of the free space manager changed
  // (outside a commit; the caller holds the header lock), as one change.
  void WriteMapChanges(const TABSMapChanges& changes, const TABSDatabaseHeader& before);
  // Before a process reads pages that a writer it waited for may have left
  // half-written (multi-user): when the journal may be whole and no process
  // holds the commit lock (its writer holds it until the journal is
  // cleared), the writer died; taking the header lock rolls its change
  // back.  20310 when the lock cannot be had.  Answers the file's
  // CommitCounter when it was found whole (no commit under way, nothing to
  // roll back): until it moves, nothing in the file changed.
  std::optional<int32_t> CheckForDeadWriter();
  // The CommitCounter when the header reads as it did when the journal was
  // last found with nothing to roll back (one short read): no writer has
  // touched the file since.  Nothing otherwise.
  std::optional<int32_t> UnchangedCommitCounter();
  // Around a read without the table's lock: the pages it read from the file
  // leave the cache when the read turns out to have overlapped a writer (a
  // copy of a page half-written could otherwise pass for the page later).
  void BeginUnlockedRead() { unlocked_reads_.emplace(); }
  void EndUnlockedRead(bool sound);
  // Takes the header lock as TABSHeaderLock does: the first hold reads the
  // header and rolls back what a dead process left.
  void AcquireHeaderLock(int32_t errorCode);
  // A file left with State 1 by another program (no journal to roll back):
  // it was found so at open, or since.
  bool ForeignCommitMark() const { return foreign_mark_; }
  // Repair: State 2 into the header, once the file was found sound again.
  void ClearCommitMark();
  TABSCommitJournal& Journal() { return *journal_; }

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
  void DiscardChanges(int32_t sessionID) override;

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

  // --- changes of the file and their journal ---
  class TJournalOwner;
  bool OpenJournal(bool create);
  uint32_t Identity() const;
  // Opens (or creates) the journal for a change.
  void BeforeJournalWrite();
  // Looks at the journal under the header lock and rolls back what a dead
  // process left.
  void RecoverFromJournal();
  // Puts the before-images back; `givePagesBack`: the pages the rolled-back
  // transaction had taken are freed.  The file is flushed.
  void RollBack(const TABSCommitJournal::TContent& content, bool givePagesBack);
  // After a change failed half-way in this process: the file as it was.
  void RollBackOwnChange() noexcept;
  void WriteCommit(SessionPages& session, const TABSDatabaseHeader& before, const std::vector<int32_t>& removed,
                   const TABSMapChanges& maps);
  // Gives the pages taken but not handed out back to the maps (at close and
  // after a rollback).
  void ReleaseReserve() noexcept;
  void WriteHeaderImage(const TABSDatabaseHeader& header);
  // The change counter a write gives a page; the page's data area encrypted
  // in place when the page is stored encrypted (answers whether it was).
  bool PrepareWrite(TABSPage* page);
  void CloseJournal() noexcept;

  TABSFileSystem& file_system_;
  std::unique_ptr<TABSDatabaseFile> file_;
  std::unique_ptr<TABSCommitJournal> journal_;
  TABSDurability durability_ = TABSDurability::Full;
  // The open finished: header locks read the header and look at the journal.
  bool ready_ = false;
  bool foreign_mark_ = false;
  // The header's CommitCounter and State when the journal was last found
  // with nothing to roll back (multi-user).
  struct TCommitMark {
    int32_t Counter = 0;
    uint8_t State = 0;
    bool operator==(const TCommitMark&) const = default;
  };
  TCommitMark ReadCommitMark();
  std::optional<TCommitMark> checked_mark_;
  // Pages read from the file since BeginUnlockedRead.
  std::optional<std::vector<int32_t>> unlocked_reads_;
  // A journal was rolled back since the flag was last cleared (at open).
  bool rolled_back_ = false;
  // Pages the header counts beyond the end of the file.
  int64_t PagesMissing() const;
  // 20237 when the header counts pages that no growth cut short can leave.
  void CheckPagesInFile() const;
  // A growth may add up to two map pages and skip one page past the last in use.
  static constexpr int64_t kGrowthSlackPages = 4;
  // Inside a rollback: its own writes need no journal.
  bool recovering_ = false;

  std::unique_ptr<TABSDatabaseFreeSpaceManager> free_space_;
  // Pages in use in the maps and not yet handed out, the next one last; the
  // size of the next batch.
  std::vector<int32_t> reserve_;
  int32_t next_batch_ = 1;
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
