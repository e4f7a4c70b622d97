#include "engine/storage/disk_page_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/foundation/crc32.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/platform.h"
#include "engine/foundation/retry.h"

#include <sys/stat.h>

namespace {
// Read and write codes of the file header and its neighbours.
constexpr int32_t kReadHeaderError = 10464;
constexpr int32_t kWriteHeaderError = 10462;
constexpr int32_t kWritePageError = 10469;
// The header search reads the file in windows of this size.
constexpr int64_t kSearchWindow = 10000;
// The header's CommitCounter, followed by its State byte.
constexpr int64_t kCommitCounterOffset = 38;
// The commit lock: a byte of the LockArea beside the table-list and header locks.
constexpr int64_t kCommitLockOffset = 5;
constexpr int32_t kRecoveryLockError = 20310;
// What opening an existing file raises, a sharing violation included.
constexpr int32_t kJournalOpenError = 30364;
constexpr int32_t kReadOnlyRecoveryError = 20311;
constexpr int32_t kFreedMarkSize = 4;
// The most pages taken from the maps at once.
constexpr int32_t kLargestPageBatch = 64;
}  // namespace

// The commit lock, held from before a journal is written until it is
// cleared.
class TABSDiskPageManager::TJournalOwner {
 public:
  explicit TJournalOwner(TABSDiskPageManager& pm) : pm_(pm) {
    if (!pm_.LockCommit()) RaiseABSError(20213, "Database is locked");
  }
  TJournalOwner(const TJournalOwner&) = delete;
  TJournalOwner& operator=(const TJournalOwner&) = delete;
  ~TJournalOwner() { pm_.UnlockCommit(); }

 private:
  TABSDiskPageManager& pm_;
};

TABSHeaderLock::TABSHeaderLock(TABSDiskPageManager& pm, int32_t errorCode) : pm_(pm) {
  pm_.AcquireHeaderLock(errorCode);
}

TABSDiskPageManager::TABSDiskPageManager(TABSFileSystem& fileSystem)
    : file_system_(fileSystem), file_(fileSystem.NewFile()) {
  SetGeometry(header_.PageSize);
}

TABSDiskPageManager::~TABSDiskPageManager() {
  try {
    CloseDatabase();
  } catch (...) {
  }
}

void TABSDiskPageManager::SetGeometry(uint16_t pageSize) { SetPageGeometry(pageSize, kPageHeaderSize); }

void TABSDiskPageManager::RequireOpen(int32_t errorCode) const {
  if (!file_->IsOpen()) RaiseABSError(errorCode, "Error - database file is not opened.");
}

// --- the fixed regions ------------------------------------------------------

void TABSDiskPageManager::ReadHeader() {
  RequireOpen(10459);
  uint8_t bytes[kFileHeaderSize];
  file_->ReadBuffer(bytes, kReadHeaderError, base_offset_, kFileHeaderSize);
  header_.Decode(bytes);
  SetTotalPageCount(header_.TotalPageCount);
}

void TABSDiskPageManager::WriteHeader(bool flush) {
  RequireOpen(10460);
  uint8_t bytes[kFileHeaderSize];
  header_.Encode(bytes);
  file_->WriteBuffer(bytes, kWriteHeaderError, base_offset_, kFileHeaderSize);
  SetTotalPageCount(header_.TotalPageCount);
  if (flush) file_->FlushFileBuffers();
}

void TABSDiskPageManager::ReadCryptoBlock() {
  RequireOpen(30436);
  uint8_t bytes[kCryptoBlockSize];
  file_->ReadBuffer(bytes, 30439, crypto_block_offset_, kCryptoBlockSize);
  crypto_block_.Decode(bytes);
}

void TABSDiskPageManager::WriteCryptoBlock() {
  RequireOpen(30437);
  uint8_t bytes[kCryptoBlockSize];
  crypto_block_.Encode(bytes);
  file_->WriteBuffer(bytes, 30438, crypto_block_offset_, kCryptoBlockSize);
}

void TABSDiskPageManager::ReadLockAreaSize() {
  RequireOpen(30441);
  uint8_t bytes[2];
  file_->ReadBuffer(bytes, 30442, lock_area_offset_, 2);
  lock_area_size_ = LoadLE<int16_t>(bytes);
}

void TABSDiskPageManager::WriteLockArea() {
  RequireOpen(30443);
  uint8_t bytes[kLockAreaSize] = {};
  StoreLE<int16_t>(bytes, kLockAreaSize);
  file_->WriteBuffer(bytes, 30444, lock_area_offset_, kLockAreaSize);
}

// --- opening and creating ------------------------------------------------------

bool TABSDiskPageManager::IsFileReadOnly(const std::string& fileName, bool& multiUser) {
  if (TABSDatabaseFile::HasReadOnlyAttribute(fileName)) {
    multiUser = false;
    return true;
  }
  TABSDatabaseFile probe;
  try {
    probe.OpenFile(fileName, TABSDatabaseFile::kAccessReadWrite,
                   multiUser ? TABSDatabaseFile::kShareReadWrite : TABSDatabaseFile::kShareExclusive);
  } catch (const EABSException&) {
    return true;
  }
  bool readOnly = false;
  uint8_t byte = 0;
  if (probe.ReadBuffer(&byte, 0, 1) && probe.GetSize() > 0) {
    try {
      probe.WriteBuffer(&byte, 0, 0, 1);
    } catch (const EABSException&) {
      readOnly = true;
    }
  }
  probe.CloseFile();
  return readOnly;
}

void TABSDiskPageManager::LocateFileHeader() {
  // The usual case: the database starts the file.
  uint8_t head[kSignatureLength + kFileHeaderSize] = {};
  if (file_->ReadBuffer(head, 0, sizeof head) && std::memcmp(head, kDatabaseSignature, kSignatureLength) == 0 &&
      LoadLE<int16_t>(head + kSignatureLength) == kFileHeaderSize) {
    base_offset_ = 0;
    return;
  }
  // Otherwise the database may be embedded in a larger file: scan for the
  // signature followed by the header size, in windows that overlap by the
  // signature's length so that a signature across two windows is found.
  int64_t size = file_->GetSize();
  std::vector<uint8_t> window(static_cast<size_t>(std::min<int64_t>(kSearchWindow, std::max<int64_t>(size, 1))));
  base_offset_ = 0;
  for (int64_t start = 0; start < size; start += kSearchWindow - kSignatureLength) {
    int64_t length = std::min<int64_t>(kSearchWindow, size - start);
    if (!file_->ReadBuffer(window.data(), start, static_cast<uint32_t>(length))) break;
    for (int64_t p = 0; p + kSignatureLength <= length; ++p) {
      if (window[p] != kDatabaseSignature[0] ||
          std::memcmp(window.data() + p, kDatabaseSignature, kSignatureLength) != 0)
        continue;
      int16_t headerSize;
      if (p + kSignatureLength + 2 <= length) {
        headerSize = LoadLE<int16_t>(window.data() + p + kSignatureLength);
      } else {
        // The size lies beyond this window: read it from the file.
        uint8_t bytes[2] = {};
        if (!file_->ReadBuffer(bytes, start + p + kSignatureLength, 2)) continue;
        headerSize = LoadLE<int16_t>(bytes);
      }
      if (headerSize == kFileHeaderSize) {
        base_offset_ = start + p;
        return;
      }
    }
    if (length < kSearchWindow) break;
  }
}

void TABSDiskPageManager::ValidateHeader() const {
  // Sizes that no engine writes would make every later computation
  // meaningless (a page smaller than its header, extents of no pages).
  bool sound = header_.PageSize >= kMinimumPageSize && header_.PagesPerExtent > 0 &&
               header_.PagesPerExtent <= ABSMaxPagesPerExtent(header_.PageSize) &&
               ABSIsKnownFormatVersion(header_.FormatVersion) && header_.TotalPageCount >= 0 &&
               header_.LastUsedPageNo >= -1 &&
               (header_.TotalPageCount == 0 ? header_.LastUsedPageNo == -1
                                            : header_.LastUsedPageNo < header_.TotalPageCount);
  if (!sound) RaiseABSError(20237, "Invalid database format");
}

void TABSDiskPageManager::OpenDatabase(const std::string& fileName, TABSPassword& password, bool& multiUser,
                                       bool exclusive, bool& readOnly, bool& needRepair) {
  if (file_->IsOpen()) RaiseABSError(10462, "Error - database file %s is in use.", file_->FileName());
  password_ = password;
  for (auto& cipher : ciphers_) cipher.reset();
  if (!readOnly && TABSDatabaseFile::Exists(fileName)) readOnly = IsFileReadOnly(fileName, multiUser);
  SetMultiUser(multiUser);
  exclusive_ = exclusive;
  uint8_t access = TABSDatabaseFile::kAccessReadWrite, share = TABSDatabaseFile::kShareReadWrite;
  if (readOnly) {
    access = TABSDatabaseFile::kAccessRead;
  } else if (exclusive) {
    share = TABSDatabaseFile::kShareExclusive;
    SetMultiUser(false);
  }
  file_->OpenFile(fileName, access, share);

  base_offset_ = 0;
  ready_ = false;
  foreign_mark_ = false;
  {
    TABSHeaderLock lock(*this, 20230);
    LocateFileHeader();
    ReadHeader();
  }
  if (!header_.HasSignature())
    RaiseABSError(10470, "Invalid file format. Found signature: '%s', expected: '%s'", header_.SignatureText(),
                  std::string(kDatabaseSignature));
  ValidateHeader();
  SetGeometry(header_.PageSize);
  crypto_block_offset_ = base_offset_ + header_.HeaderSize;
  lock_area_offset_ = crypto_block_offset_ + kCryptoBlockSize;
  ReadCryptoBlock();
  if (header_.EncryptedFlag != 0) {
    password_.CipherCode = crypto_block_.CipherCode;
    CheckPassword();
  }
  if (crypto_block_.BlockSize + crypto_block_offset_ != lock_area_offset_)
    RaiseABSError(20237, "Invalid database format");
  ReadLockAreaSize();
  // The lock bytes at +3 and +4 must lie inside the area.
  if (lock_area_size_ < 5) RaiseABSError(20237, "Invalid database format");
  next_object_id_offset_ = lock_area_offset_ + lock_area_size_;
  page_area_offset_ = next_object_id_offset_ + 4;
  free_space_ = std::make_unique<TABSDatabaseFreeSpaceManager>(*this);
  journal_ = std::make_unique<TABSCommitJournal>(file_system_, fileName);
  checked_mark_.reset();
  {
    // What a process that died, or a power cut, left half-done is put right
    // before anything is read.
    TABSHeaderLock lock(*this, 20230);  // not ready yet: reads the header only
    ReadHeader();
    // Looked at before this process opens the journal itself.
    const bool leftOver = !ReadOnly() && journal_->IsLeftOver();
    ready_ = true;
    rolled_back_ = false;
    RecoverFromJournal();
    if (!ReadOnly()) {
      CheckPagesInFile();
      // The maps can disagree with their PFS bits only where a change of
      // them was cut short: by a power cut or a killed single-user process
      // (whose map changes go unjournaled; it keeps the journal file while
      // it works), or a rollback that put pages back.  Mending them costs a
      // read of every map page, so a file closed cleanly is not mended.
      if (leftOver || rolled_back_ || header_.State != kStateConsistent || PagesMissing() > 0) free_space_->Heal();
    }
  }
  needRepair = header_.State != kStateConsistent || header_.FormatVersion < kOldestSoundFormatVersion;
  password = password_;
  multiUser = MultiUser();
}

void TABSDiskPageManager::CreateDatabase(const std::string& fileName, const TABSPassword& password,
                                         uint16_t pagesPerExtent, uint16_t pageSize, bool privateFile) {
  if (file_->IsOpen()) RaiseABSError(10461, "Error - database file %s is in use.", file_->FileName());
  if (pageSize < kMinimumPageSize || pagesPerExtent == 0 || pagesPerExtent > ABSMaxPagesPerExtent(pageSize))
    RaiseABSError(20237, "Invalid database format");
  bool encrypted = !password.Password.empty();
  // Everything that can be refused is refused before the file is touched.
  if (encrypted) ABSCheckCipherCode(password.CipherCode);
  SetGeometry(pageSize);
  password_ = password;
  for (auto& cipher : ciphers_) cipher.reset();
  ready_ = false;
  foreign_mark_ = false;
  file_->CreateFile(fileName, encrypted || privateFile ? TABSDatabaseFile::kPrivateFileMode
                                                       : TABSDatabaseFile::kPublicFileMode);
  try {
    // A journal left beside an older file of that name is not this database's.
    if (!file_system_.RemoveFile(TABSCommitJournal::FileNameFor(fileName)))
      RaiseABSError(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                    TABSCommitJournal::FileNameFor(fileName), EBUSY, "the old journal cannot be removed");
    WriteNewFileRegions(pagesPerExtent, pageSize);
    free_space_ = std::make_unique<TABSDatabaseFreeSpaceManager>(*this);
    journal_ = std::make_unique<TABSCommitJournal>(file_system_, fileName);
    ready_ = true;
  } catch (...) {
    file_->DeleteAndClose();
    throw;
  }
}

void TABSDiskPageManager::WriteNewFileRegions(uint16_t pagesPerExtent, uint16_t pageSize) {
  base_offset_ = 0;
  crypto_block_offset_ = kFileHeaderSize;
  lock_area_offset_ = crypto_block_offset_ + kCryptoBlockSize;
  lock_area_size_ = kLockAreaSize;
  next_object_id_offset_ = lock_area_offset_ + kLockAreaSize;
  page_area_offset_ = next_object_id_offset_ + 4;
  header_ = TABSDatabaseHeader();
  header_.EncryptedFlag = password_.Password.empty() ? 0 : 0xFF;
  header_.PageSize = pageSize;
  header_.PagesPerExtent = pagesPerExtent;
  crypto_block_ = TABSCryptoBlock();
  if (header_.EncryptedFlag != 0) {
    crypto_block_.CipherCode = password_.CipherCode;
    for (uint8_t& b : crypto_block_.CheckBlock) b = static_cast<uint8_t>(ABSRandom(0, 254));
    crypto_block_.CheckCRC = ABSCrc32(crypto_block_.CheckBlock, kCheckBlockSize);
    SealCheckBlock();
  }
  WriteHeader();
  WriteCryptoBlock();
  WriteLockArea();
  if (RetryUntil(kLockRetryCount, kLockRetryPauseMs, [&] { return LockObjectIDArea(); })) {
    uint8_t zero[4] = {};
    if (!ReadOnly()) file_->WriteBuffer(zero, 30404, next_object_id_offset_, 4);
    UnlockObjectIDArea();
  }
}

void TABSDiskPageManager::CloseDatabase() {
  ReleaseReserve();
  CloseJournal();
  journal_.reset();
  ready_ = false;
  free_space_.reset();
  for (auto& cipher : ciphers_) cipher.reset();
  header_lock_count_ = 0;
  if (file_->IsOpen()) file_->CloseFile();
}

// --- encryption ------------------------------------------------------------------

const TABSPageCipher& TABSDiskPageManager::Cipher(uint8_t code) {
  std::unique_ptr<TABSPageCipher>& cipher = ciphers_.at(code);
  if (!cipher) cipher = std::make_unique<TABSPageCipher>(code, password_.Password);
  return *cipher;
}

void TABSDiskPageManager::SealCheckBlock() {
  // A cipher code outside the table is refused here, before anything is written.
  TABSPageCipher cipher(password_.CipherCode, password_.Password);
  cipher.Encrypt(crypto_block_.CheckBlock, kCheckBlockSize);
}

void TABSDiskPageManager::CheckPassword() {
  bool right = TABSPageCipher::IsValidCipherCode(password_.CipherCode);
  if (right) {
    uint8_t check[kCheckBlockSize];
    std::memcpy(check, crypto_block_.CheckBlock, kCheckBlockSize);
    Cipher(password_.CipherCode).Decrypt(check, kCheckBlockSize);
    right = ABSCrc32(check, kCheckBlockSize) == crypto_block_.CheckCRC;
  }
  if (!right) RaiseABSError(30445, "Cannot open database - incorrect password");
}

void TABSDiskPageManager::EncryptData(TABSPage* page) {
  uint8_t* data = page->Buffer() + kPageHeaderSize;
  page->SetCipherCode(password_.CipherCode);
  page->SetDataCRC(ABSCrc32(data, PageDataSize()));
  Cipher(password_.CipherCode).Encrypt(data, PageDataSize());
}

void TABSDiskPageManager::DecryptData(TABSPage* page, bool verify) {
  uint8_t* data = page->Buffer() + kPageHeaderSize;
  uint8_t code = page->CipherCode();
  bool sound = TABSPageCipher::IsValidCipherCode(code);
  if (sound) {
    Cipher(code).Decrypt(data, PageDataSize());
    sound = !verify || ABSCrc32(data, PageDataSize()) == page->DataCRC();
  }
  if (!sound) RaiseABSError(30446, "Decrypt page error. Check CRC failed. PageNo: %d", page->PageNo);
}

// --- pages ------------------------------------------------------------------------

bool TABSDiskPageManager::IsMapPage(int32_t pageNo) const { return free_space_ && free_space_->IsMapPage(pageNo); }

int64_t TABSDiskPageManager::GetPageOffset(int32_t pageNo) const {
  if (pageNo < 0) RaiseABSError(10471, "Invalid PageNo = %d", pageNo);
  return page_area_offset_ + static_cast<int64_t>(pageNo) * PageSize();
}

void TABSDiskPageManager::ReadPageBuffer(void* buffer, int32_t pageNo, uint16_t count, uint16_t offset) {
  if (static_cast<uint32_t>(offset) + count > PageSize())
    RaiseABSError(10476, "Error - invalid page offset = %d, page size = %d", offset + count, PageSize());
  file_->ReadBuffer(buffer, 10474, GetPageOffset(pageNo) + offset, count);
}

void TABSDiskPageManager::WritePageBuffer(const void* buffer, int32_t pageNo, uint16_t count, uint16_t offset) {
  if (static_cast<uint32_t>(offset) + count > PageSize())
    RaiseABSError(10477, "Error - invalid page offset = %d, page size = %d", offset + count, PageSize());
  file_->WriteBuffer(buffer, 10475, GetPageOffset(pageNo) + offset, count);
}

uint32_t TABSDiskPageManager::ReadPageChangeCounter(int32_t pageNo) {
  if (!MultiUser()) return kChangeCounterFreed;  // not used in single-user mode
  uint8_t bytes[4];
  try {
    if (!file_->ReadBuffer(bytes, GetPageOffset(pageNo) + 4, 4)) return kChangeCounterFreed;
  } catch (const EABSException&) {
    return kChangeCounterFreed;
  }
  return LoadLE<uint32_t>(bytes);
}

void TABSDiskPageManager::WritePageChangeCounter(int32_t pageNo, uint32_t value) {
  uint8_t bytes[4];
  StoreLE<uint32_t>(bytes, value);
  file_->WriteBuffer(bytes, 20198, GetPageOffset(pageNo) + 4, 4);
}

void TABSDiskPageManager::ReadPage(TABSPage* page) {
  // The read fills the whole buffer, or the failure below clears it.
  page->AllocateBuffer(PageSize(), false);
  if (!file_->ReadBuffer(page->Buffer(), GetPageOffset(page->PageNo), PageSize())) {
    // Nothing of a page read before into the same buffer may pass for this one.
    std::memset(page->Buffer(), 0, PageSize());
    page->SetChangeCounter(kChangeCounterFreed);
    return;
  }
  if (IsEncrypted() && !IsMapPage(page->PageNo)) DecryptData(page, true);
  page->ReadFromDisk = true;
  if (unlocked_reads_) unlocked_reads_->push_back(page->PageNo);
}

void TABSDiskPageManager::EndUnlockedRead(bool sound) {
  if (unlocked_reads_ && !sound)
    for (int32_t pageNo : *unlocked_reads_) DropSharedCopy(pageNo);
  unlocked_reads_.reset();
}

void TABSDiskPageManager::WritePage(TABSPage* page) {
  uint32_t counter = page->ChangeCounter();
  page->SetChangeCounter(counter >= kChangeCounterLimit ? 0 : counter + 1);
  bool encrypt = IsEncrypted() && !IsMapPage(page->PageNo) && page->EncryptOnWrite;
  if (encrypt) EncryptData(page);
  try {
    file_->WriteBuffer(page->Buffer(), kWritePageError, GetPageOffset(page->PageNo), PageSize());
  } catch (...) {
    if (encrypt) DecryptData(page, false);
    throw;
  }
  // The cached copy stays plain.
  if (encrypt) DecryptData(page, false);
}

void TABSDiskPageManager::AllocatePage(TABSPage* page) {
  if (reserve_.empty()) {
    // One change of the maps (and, shared, its journal and header lock) per
    // batch instead of per page: a bulk load takes thousands of pages.
    std::vector<int32_t> batch = free_space_->AllocatePages(next_batch_);
    next_batch_ = std::min(next_batch_ * 2, kLargestPageBatch);
    reserve_.assign(batch.rbegin(), batch.rend());
  }
  int32_t pageNo = reserve_.back();
  reserve_.pop_back();
  page->PageNo = pageNo;
  page->AllocateBuffer(PageSize());
  InitPageHeader(page->Buffer());
}

void TABSDiskPageManager::FreePage(int32_t pageNo) {
  // Other processes that cache the page see it is gone.
  WritePageChangeCounter(pageNo, kChangeCounterFreed);
  free_space_->ReleasePage(pageNo);
}

void TABSDiskPageManager::CheckFetchable(int32_t pageNo) {
  if (free_space_) free_space_->CheckNotMapPage(pageNo);
}

void TABSDiskPageManager::RemovePage(int32_t sessionID, int32_t pageNo) {
  if (free_space_) free_space_->CheckNotMapPage(pageNo);
  TABSPageManager::RemovePage(sessionID, pageNo);
}

int32_t TABSDiskPageManager::GetTotalPageCount() {
  TABSHeaderLock lock(*this, 20236);  // reads the header
  return header_.TotalPageCount;
}

bool TABSDiskPageManager::IsPageCacheValid(int32_t sessionID, TABSPage* page) {
  if (!MultiUser()) return true;
  std::optional<int32_t> version = pages_cache_.CurrentVersion(sessionID);
  size_t index = static_cast<size_t>(sessionID + 2);
  return version && index < page->Versions.size() && page->Versions[index].present &&
         page->Versions[index].version == *version;
}

void TABSDiskPageManager::RememberPageCacheVersion(int32_t sessionID, TABSPage* page) {
  if (!MultiUser()) return;
  std::optional<int32_t> version = pages_cache_.CurrentVersion(sessionID);
  if (!version) return;
  size_t index = static_cast<size_t>(sessionID + 2);
  if (page->Versions.size() <= index) page->Versions.resize(index + 1);
  page->Versions[index] = {*version, true};
}

void TABSDiskPageManager::RevalidatePage(TABSPage* page) {
  if (!MultiUser()) return;
  uint32_t onDisk = ReadPageChangeCounter(page->PageNo);
  if (onDisk != kChangeCounterFreed && onDisk != page->ChangeCounter())
    ReadPage(page);
  else
    page->SetChangeCounter(onDisk);
}

// --- locks ------------------------------------------------------------------------

bool TABSDiskPageManager::LockHeader() {
  if (header_lock_count_ == 0 && !file_->LockByte(1, lock_area_offset_ + 4)) return false;
  header_lock_count_++;
  return true;
}

bool TABSDiskPageManager::UnlockHeader() {
  if (header_lock_count_ <= 0) return false;
  if (--header_lock_count_ > 0) return true;
  return file_->IsOpen() && file_->UnlockByte(1, lock_area_offset_ + 4);
}

bool TABSDiskPageManager::LockTableList() { return file_->LockByte(1, lock_area_offset_ + 3); }
bool TABSDiskPageManager::UnlockTableList() { return file_->UnlockByte(1, lock_area_offset_ + 3); }
bool TABSDiskPageManager::LockObjectIDArea() { return file_->LockByte(1, next_object_id_offset_); }
bool TABSDiskPageManager::UnlockObjectIDArea() { return file_->UnlockByte(1, next_object_id_offset_); }

bool TABSDiskPageManager::LockCommit() { return file_->LockByte(1, lock_area_offset_ + kCommitLockOffset); }
bool TABSDiskPageManager::UnlockCommit() { return file_->UnlockByte(1, lock_area_offset_ + kCommitLockOffset); }
bool TABSDiskPageManager::IsCommitLocked() { return file_->IsByteLocked(lock_area_offset_ + kCommitLockOffset); }

bool TABSDiskPageManager::LockPageByte(int32_t pageNo, uint16_t offset) {
  return file_->LockByte(1, GetPageOffset(pageNo) + offset);
}
bool TABSDiskPageManager::UnlockPageByte(int32_t pageNo, uint16_t offset) {
  return file_->UnlockByte(1, GetPageOffset(pageNo) + offset);
}
bool TABSDiskPageManager::LockPageRegion(int32_t pageNo, uint16_t offset, uint16_t count) {
  return file_->LockByte(count, GetPageOffset(pageNo) + offset);
}
bool TABSDiskPageManager::UnlockPageRegion(int32_t pageNo, uint16_t offset, uint16_t count) {
  return file_->UnlockByte(count, GetPageOffset(pageNo) + offset);
}
bool TABSDiskPageManager::IsPageByteLocked(int32_t pageNo, uint16_t offset) {
  return file_->IsByteLocked(GetPageOffset(pageNo) + offset);
}
bool TABSDiskPageManager::IsPageRegionLocked(int32_t pageNo, uint16_t offset, uint16_t count) {
  return file_->IsRegionLocked(count, GetPageOffset(pageNo) + offset);
}

// --- object IDs and file size ------------------------------------------------------

int32_t TABSDiskPageManager::GetNextObjectID() {
  RequireOpen(30399);
  if (!RetryUntil(kLockRetryCount, kLockRetryPauseMs, [&] { return LockObjectIDArea(); }))
    RaiseABSError(30401, "Cannot get NextObjectID. File area is Locked.");
  struct Unlock {
    TABSDiskPageManager* pm;
    ~Unlock() { pm->UnlockObjectIDArea(); }
  } unlock{this};
  uint8_t bytes[4];
  file_->ReadBuffer(bytes, 30400, next_object_id_offset_, 4);
  int32_t id = LoadLE<int32_t>(bytes) + 1;
  if (ReadOnly()) {
    // A read-only file cannot record the ID: answer one unlikely to collide.
    return id + static_cast<int32_t>(ABSRandom(0, 9999));
  }
  StoreLE<int32_t>(bytes, id);
  file_->WriteBuffer(bytes, 30404, next_object_id_offset_, 4);
  return id;
}

void TABSDiskPageManager::ExtendFile(int32_t pageCount) {
  if (pageCount <= 0) return;
  file_->SetSize(file_->GetSize() + static_cast<int64_t>(pageCount) * PageSize());
  header_.TotalPageCount += pageCount;
  SetTotalPageCount(header_.TotalPageCount);
}

void TABSDiskPageManager::ShrinkFile(int32_t pageCount) {
  if (pageCount <= 0 || header_.TotalPageCount < pageCount) return;
  header_.TotalPageCount -= pageCount;
  file_->SetSize(file_->GetSize() - static_cast<int64_t>(pageCount) * PageSize());
  WriteHeader();
}

void TABSDiskPageManager::TrimFile() { ShrinkFile(header_.TotalPageCount - 1 - header_.LastUsedPageNo); }

// --- changes of the file --------------------------------------------------------------

void TABSDiskPageManager::FlushFileBuffers() { file_->FlushFileBuffers(); }

bool TABSDiskPageManager::OpenJournal(bool create) {
  if (journal_->IsOpen()) return true;
  // The journal holds pages of the database: it is no more readable than the database.
  if (!create || ReadOnly()) return journal_->Open(false, !ReadOnly(), 0);
  struct stat st {};
  mode_t mode = ::stat(file_->FileName().c_str(), &st) == 0 ? (st.st_mode & 0666) : TABSDatabaseFile::kPrivateFileMode;
  return journal_->Open(true, true, mode, durability_ != TABSDurability::Off);
}

uint32_t TABSDiskPageManager::Identity() const {
  uint8_t header[kFileHeaderSize];
  header_.Encode(header);
  uint8_t crypto[kCryptoBlockSize];
  crypto_block_.Encode(crypto);
  return TABSCommitJournal::Identity(header, crypto, sizeof crypto, lock_area_size_);
}

void TABSDiskPageManager::AcquireHeaderLock(int32_t errorCode) {
  if (!RetryUntil(kLockRetryCount, kLockRetryPauseMs, [&] { return LockHeader(); }))
    RaiseABSError(errorCode, "Database is locked");
  if (header_lock_count_ > 1 || !ready_) return;
  try {
    ReadHeader();
    RecoverFromJournal();
  } catch (...) {
    UnlockHeader();
    throw;
  }
}

TABSDiskPageManager::TCommitMark TABSDiskPageManager::ReadCommitMark() {
  uint8_t bytes[5];
  file_->ReadBuffer(bytes, kReadHeaderError, base_offset_ + kCommitCounterOffset, sizeof bytes);
  return {LoadLE<int32_t>(bytes), bytes[4]};
}

std::optional<int32_t> TABSDiskPageManager::CheckForDeadWriter() {
  if (!MultiUser() || !ready_ || header_lock_count_ > 0) return std::nullopt;
  // A writer touches the file only between writing its header with State 1
  // and writing it again with State 2 and the next CommitCounter, and only
  // clears its journal after that.  So while State and CommitCounter read
  // as they did when the journal was last found with nothing to roll back,
  // no writer that died since can have left anything in the file, and the
  // journal need not be looked at: one short read instead of opening it.
  const TCommitMark mark = ReadCommitMark();
  if (checked_mark_ && *checked_mark_ == mark) return mark.Counter;
  checked_mark_.reset();
  // A journal that may be whole, with nobody holding the commit lock that
  // its writer holds until it is cleared: the writer died.
  bool opened;
  try {
    opened = OpenJournal(false);
  } catch (const EABSException& e) {
    if (e.NativeError() != kJournalOpenError) throw;
    // Refused while a process that holds the header lock has the journal to
    // itself, to see whether it is left over or to remove it.  Waiting for
    // that lock waits for it, and looks at the journal again under the lock
    // (where another refusal, or any other failure to open it, passes).
    TABSHeaderLock lock(*this, kRecoveryLockError);
    return std::nullopt;
  }
  bool clean = !opened || !journal_->MayBeWhole();
  if (!clean) {
    if (IsCommitLocked()) return std::nullopt;  // its writer lives
    TABSHeaderLock lock(*this, kRecoveryLockError);
    return std::nullopt;  // the mark is read again at the next look
  }
  if (mark.State != kStateConsistent) return std::nullopt;
  checked_mark_ = mark;
  return mark.Counter;
}

std::optional<int32_t> TABSDiskPageManager::UnchangedCommitCounter() {
  if (!MultiUser() || !ready_ || !checked_mark_) return std::nullopt;
  const TCommitMark mark = ReadCommitMark();
  if (mark == *checked_mark_) return mark.Counter;
  return std::nullopt;
}

void TABSDiskPageManager::RecoverFromJournal() {
  if (!OpenJournal(false)) {
    if (header_.State != kStateConsistent) foreign_mark_ = true;
    return;
  }
  // Most of the time the journal was cleared: one short read says so.
  std::optional<TABSCommitJournal::TContent> content;
  if (journal_->MayBeWhole()) content = journal_->ReadWhole();
  if (content && content->Header.Identity == Identity()) {
    // A whole journal is cleared only after its change is in the file: the
    // process that wrote it died before that.
    if (ReadOnly())
      RaiseABSError(kReadOnlyRecoveryError,
                    "Cannot open database '%s' for reading: a change cut short must first be rolled back by a "
                    "process that can write the file",
                    file_->FileName());
    RollBack(*content, true);
    journal_->Invalidate(true);
  }
  // State 1 with no change to roll back was left by another program.
  if (header_.State != kStateConsistent) foreign_mark_ = true;
}

int64_t TABSDiskPageManager::PagesMissing() const {
  const int64_t held = std::max<int64_t>(file_->GetSize() - page_area_offset_, 0) / PageSize();
  return std::max<int64_t>(int64_t{header_.TotalPageCount} - held, 0);
}

void TABSDiskPageManager::CheckPagesInFile() const {
  // Growths cut short (by a power cut before their transaction committed,
  // or a single-user process killed between growing the file and writing
  // the header) leave fewer pages than the header counts, and mending the
  // maps grows the file back.  Every growth lays down the PFS pages of its
  // new pages, so only the last one cut short can count pages beyond what
  // the PFS pages in the file map.  A count beyond that is damage, which
  // growing would make worse (gigabytes for a count beyond reason): the
  // file is refused.
  const int64_t held = std::max<int64_t>(file_->GetSize() - page_area_offset_, 0) / PageSize();
  const int64_t perPFS = free_space_->PagesPerPFS();
  const int64_t mapped = (held + perPFS - 1) / perPFS * perPFS;
  const int64_t oneGrowth = std::max<int64_t>(held / 10, header_.PagesPerExtent) + kGrowthSlackPages;
  if (header_.TotalPageCount > mapped + oneGrowth) RaiseABSError(20237, "Invalid database format");
}

void TABSDiskPageManager::RollBack(const TABSCommitJournal::TContent& content, bool givePagesBack) {
  rolled_back_ = true;
  struct TRecovering {
    bool& flag;
    explicit TRecovering(bool& f) : flag(f) { flag = true; }
    ~TRecovering() { flag = false; }
  } recovering(recovering_);
  if (file_->GetSize() != content.Header.DatabaseSize) file_->SetSize(content.Header.DatabaseSize);
  std::set<int32_t> restored;
  journal_->ForEachBeforeImage(content, [&](int64_t offset, const uint8_t* bytes, uint32_t length) {
    file_->WriteBuffer(bytes, kWritePageError, offset, length);
    if (offset >= page_area_offset_) restored.insert(static_cast<int32_t>((offset - page_area_offset_) / PageSize()));
  });
  file_->WriteBuffer(content.Header.DatabaseHeader, kWriteHeaderError, base_offset_, kFileHeaderSize);
  ReadHeader();
  // Nothing this process holds may stand for what was just put back.
  free_space_->ForgetKeptMaps();
  for (int32_t pageNo : restored) DropSharedCopy(pageNo);
  if (givePagesBack && content.Header.Kind == TABSJournalKind::Commit) {
    // The pages the dead transaction had taken go back to the free space.
    std::vector<int32_t> taken;
    for (int32_t pageNo : content.PagesToFree)
      if (pageNo > 0 && pageNo < header_.TotalPageCount && !free_space_->IsMapPage(pageNo) &&
          free_space_->IsPageInUse(pageNo))
        taken.push_back(pageNo);
    std::sort(taken.begin(), taken.end());
    taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
    for (int32_t pageNo : taken) {
      WritePageChangeCounter(pageNo, kChangeCounterFreed);
      DropSharedCopy(pageNo);
    }
    const TABSDatabaseHeader before = header_;
    free_space_->ReleasePages(taken, [&](const TABSMapChanges& changes) { WriteMapChanges(changes, before); });
  }
  file_->FlushFileBuffers();
}

void TABSDiskPageManager::RollBackOwnChange() noexcept {
  try {
    std::optional<TABSCommitJournal::TContent> content = journal_->ReadWhole();
    if (!content) return;
    RollBack(*content, false);
    journal_->Invalidate(true);
  } catch (...) {
    // The journal stays for the next process (or this one's next lock).
  }
}

void TABSDiskPageManager::BeforeJournalWrite() {
  if (!OpenJournal(true)) RaiseABSError(20312, "Cannot write journal file '%s'", journal_->FileName());
}

void TABSDiskPageManager::WriteHeaderImage(const TABSDatabaseHeader& header) {
  uint8_t bytes[kFileHeaderSize];
  header.Encode(bytes);
  file_->WriteBuffer(bytes, kWriteHeaderError, base_offset_, kFileHeaderSize);
}

void TABSDiskPageManager::WriteMapChanges(const TABSMapChanges& changes, const TABSDatabaseHeader& before) {
  // Another process may use the maps as soon as the header lock goes: its
  // view must never be half a change.  In single-user mode the next open
  // mends what a killed process left (Heal).
  const bool journaled = MultiUser() && !recovering_;
  bool journalWritten = false;
  try {
    // The journal file stays while this process works: if it is killed
    // half-way through the change below, the next open finds it and mends.
    if (!journaled && !recovering_) BeforeJournalWrite();
    const int64_t size = file_->GetSize();
    std::optional<TJournalOwner> owner;
    if (journaled) {
      BeforeJournalWrite();
      owner.emplace(*this);
      uint8_t headerBefore[kFileHeaderSize];
      before.Encode(headerBefore);
      journal_->Begin(TABSJournalKind::MapChange, headerBefore, size, Identity());
      std::vector<uint8_t> read(PageSize());
      for (size_t i = 0; i < changes.Pages.size(); ++i) {
        TABSPage* page = changes.Pages[i];
        if (page->PageNo >= before.TotalPageCount) continue;  // a new map page
        // What the file held: as the change read it (kept maps were read
        // by an earlier change, and are read again here).
        const uint8_t* disk = changes.Before[i];
        if (!disk) {
          file_->ReadBuffer(read.data(), kWritePageError, GetPageOffset(page->PageNo), PageSize());
          disk = read.data();
        }
        // Only the bytes that change, and the change counter the write advances.
        const uint8_t* now = page->Buffer();
        size_t first = 0, last = PageSize();
        while (first < last && disk[first] == now[first]) ++first;
        while (last > first && disk[last - 1] == now[last - 1]) --last;
        first = std::min<size_t>(first, 4);
        last = std::max<size_t>(last, 8);
        journal_->AddBeforeImage(GetPageOffset(page->PageNo) + static_cast<int64_t>(first), disk + first,
                                 static_cast<uint32_t>(last - first));
      }
      journal_->Finish(false);
      journalWritten = true;
    }
    if (changes.NewFileSize > size) file_->SetSize(changes.NewFileSize);
    for (TABSPage* page : changes.Pages) WritePage(page);
    if (changes.NewFileSize >= 0 && changes.NewFileSize < size) file_->SetSize(changes.NewFileSize);
    if (changes.HeaderChanged) WriteHeader();
    if (journaled) journal_->Invalidate(false);
  } catch (...) {
    if (journalWritten) RollBackOwnChange();
    throw;
  }
}

bool TABSDiskPageManager::PrepareWrite(TABSPage* page) {
  uint32_t counter = page->ChangeCounter();
  page->SetChangeCounter(counter >= kChangeCounterLimit ? 0 : counter + 1);
  bool encrypt = IsEncrypted() && !IsMapPage(page->PageNo) && page->EncryptOnWrite;
  if (encrypt) EncryptData(page);
  return encrypt;
}

void TABSDiskPageManager::ApplyChanges(int32_t sessionID) {
  if (!HasChanges(sessionID)) return;
  SessionPages& session = SessionRecord(sessionID);
  if (session.pinnedShared > 0) RaiseABSError(20152, "Some session pages not released");
  // Nothing is written unless every page can be.
  for (size_t i = 0; i < session.modified.Count(); ++i) {
    TABSPage* page = session.modified.At(i);
    if (!page->Dirty) RaiseABSError(20085, "Invalid page");
    if (page->UseCount > 0) RaiseABSError(20086, "Cannot write used page");
  }
  TABSHeaderLock lock(*this, 20213);  // reads the header
  const TABSDatabaseHeader before = header_;
  std::vector<int32_t> removed = session.removed;
  std::sort(removed.begin(), removed.end());
  removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
  // The pages taken and not handed out go back with the commit's own change
  // of the maps.
  std::vector<int32_t> released = removed;
  released.insert(released.end(), reserve_.begin(), reserve_.end());
  std::sort(released.begin(), released.end());
  try {
    free_space_->ReleasePages(released,
                              [&](const TABSMapChanges& maps) { WriteCommit(session, before, removed, maps); });
  } catch (...) {
    // Whether the maps still hold the reserve in use depends on how far the
    // commit got and whether its rollback went through: none of it is
    // handed out again (at worst its pages stay in use, never written).
    reserve_.clear();
    next_batch_ = 1;
    throw;
  }
  reserve_.clear();
  next_batch_ = 1;
  CompleteAppliedChanges(session);
}

void TABSDiskPageManager::DiscardChanges(int32_t sessionID) {
  TABSPageManager::DiscardChanges(sessionID);
  // A rolled-back transaction leaves the maps as they were before it.
  ReleaseReserve();
}

void TABSDiskPageManager::ReleaseReserve() noexcept {
  if (reserve_.empty()) return;
  try {
    if (free_space_ && file_->IsOpen() && !ReadOnly()) {
      TABSHeaderLock lock(*this, 20232);
      const TABSDatabaseHeader before = header_;
      std::vector<int32_t> pages(reserve_.rbegin(), reserve_.rend());
      free_space_->ReleasePages(pages, [&](const TABSMapChanges& changes) { WriteMapChanges(changes, before); });
    }
  } catch (...) {
    // The pages stay in use, never written: space lost, nothing damaged.
  }
  reserve_.clear();
  next_batch_ = 1;
}

namespace {

// One write of a commit: a whole page, or the freed mark of a removed page.
struct TCommitWrite {
  int32_t pageNo;
  TABSPage* page;  // null for a freed mark
};

}  // namespace

void TABSDiskPageManager::WriteCommit(SessionPages& session, const TABSDatabaseHeader& before,
                                      const std::vector<int32_t>& removed, const TABSMapChanges& maps) {
  const int32_t newTotal = header_.TotalPageCount;
  const std::set<int32_t> added(session.added.begin(), session.added.end());
  // The writes, in page order; a page both changed and removed is not
  // written, nor is anything the release cut off the file's end.
  std::vector<TCommitWrite> writes;
  for (size_t i = 0; i < session.modified.Count(); ++i) {
    TABSPage* page = session.modified.At(i);
    if (!std::binary_search(removed.begin(), removed.end(), page->PageNo)) writes.push_back({page->PageNo, page});
  }
  for (int32_t pageNo : removed) writes.push_back({pageNo, nullptr});
  for (TABSPage* map : maps.Pages) writes.push_back({map->PageNo, map});
  std::sort(writes.begin(), writes.end(), [](const TCommitWrite& a, const TCommitWrite& b) { return a.pageNo < b.pageNo; });
  writes.erase(std::remove_if(writes.begin(), writes.end(), [&](const TCommitWrite& w) { return w.pageNo >= newTotal; }),
               writes.end());

  // Every page as it will be stored: its next change counter, encrypted
  // where it is stored so.  The copies in memory become plain again on
  // every path.
  std::vector<TABSPage*> encrypted;
  struct TDecrypt {
    TABSDiskPageManager& pm;
    std::vector<TABSPage*>& pages;
    ~TDecrypt() {
      for (TABSPage* page : pages) pm.DecryptData(page, false);
    }
  } decrypt{*this, encrypted};
  for (const TCommitWrite& w : writes)
    if (w.page && PrepareWrite(w.page)) encrypted.push_back(w.page);

  TABSDatabaseHeader final = header_;
  final.CommitCounter = before.CommitCounter + 1;
  // Another program's interrupted commit keeps asking for its repair.
  final.State = before.State == kStateCommitting ? kStateCommitting : kStateConsistent;
  uint8_t finalImage[kFileHeaderSize];
  final.Encode(finalImage);
  const uint8_t freedMark[kFreedMarkSize] = {0xFF, 0xFF, 0xFF, 0x7F};

  // The journal: what the commit overwrites.  From the moment it can be
  // whole until it is cleared, the commit lock says that its writer lives.
  BeforeJournalWrite();
  TJournalOwner owner(*this);
  uint8_t headerBefore[kFileHeaderSize];
  before.Encode(headerBefore);
  journal_->Begin(TABSJournalKind::Commit, headerBefore, file_->GetSize(), Identity());
  std::vector<uint8_t> disk(PageSize());
  for (const TCommitWrite& w : writes) {
    // A page the transaction took held nothing of the file's.
    if (w.pageNo >= before.TotalPageCount || added.count(w.pageNo)) continue;
    int64_t offset = GetPageOffset(w.pageNo);
    if (w.page) {
      file_->ReadBuffer(disk.data(), kWritePageError, offset, PageSize());
      journal_->AddBeforeImage(offset, disk.data(), PageSize());
    } else {
      file_->ReadBuffer(disk.data(), kWritePageError, offset + 4, kFreedMarkSize);
      journal_->AddBeforeImage(offset + 4, disk.data(), kFreedMarkSize);
    }
  }
  // Removed pages the release cuts off the file go whole.
  for (int32_t pageNo : removed) {
    if (pageNo < newTotal || pageNo >= before.TotalPageCount || added.count(pageNo)) continue;
    file_->ReadBuffer(disk.data(), kWritePageError, GetPageOffset(pageNo), PageSize());
    journal_->AddBeforeImage(GetPageOffset(pageNo), disk.data(), PageSize());
  }
  // A rollback gives back what the transaction took, and the pages this
  // commit gives back from the reserve (the maps it restores hold them in use).
  for (int32_t pageNo : session.added) journal_->AddPageToFree(pageNo);
  for (int32_t pageNo : reserve_) journal_->AddPageToFree(pageNo);
  journal_->Finish(durability_ != TABSDurability::Off);

  // The file.
  try {
    TABSDatabaseHeader marking = before;
    marking.State = kStateCommitting;
    WriteHeaderImage(marking);
    for (const TCommitWrite& w : writes) {
      if (w.page)
        file_->WriteBuffer(w.page->Buffer(), kWritePageError, GetPageOffset(w.pageNo), PageSize());
      else
        file_->WriteBuffer(freedMark, 20198, GetPageOffset(w.pageNo) + 4, kFreedMarkSize);
    }
    if (maps.NewFileSize >= 0 && maps.NewFileSize < file_->GetSize()) file_->SetSize(maps.NewFileSize);
    file_->WriteBuffer(finalImage, kWriteHeaderError, base_offset_, kFileHeaderSize);
  } catch (...) {
    RollBackOwnChange();
    throw;
  }
  header_ = final;
  SetTotalPageCount(header_.TotalPageCount);
  // The commit point: the journal cleared once the commit is in the file.
  // Full: both flushed, so a commit that returned survives a power cut;
  // Normal: a cut may bring the journal back, and the commit is rolled back
  // whole; Off: a cut may leave anything, a killed process nothing half-done.
  try {
    if (durability_ != TABSDurability::Off) file_->FlushFileBuffers();
    journal_->Invalidate(durability_ == TABSDurability::Full);
  } catch (...) {
    RollBackOwnChange();
    throw;
  }
}

void TABSDiskPageManager::ClearCommitMark() {
  TABSHeaderLock lock(*this, 20213);
  if (header_.State == kStateConsistent) return;
  header_.State = kStateConsistent;
  WriteHeader(true);
  foreign_mark_ = false;
}

void TABSDiskPageManager::CloseJournal() noexcept {
  if (!journal_ || !journal_->IsOpen()) return;
  try {
    if (!ReadOnly() && file_->IsOpen() && LockHeader()) {
      struct TUnlock {
        TABSDiskPageManager& pm;
        ~TUnlock() { pm.UnlockHeader(); }
      } unlock{*this};
      if (header_lock_count_ == 1) {
        ReadHeader();
        RecoverFromJournal();
        journal_->RemoveIfUnused();
      }
    }
  } catch (...) {
  }
  try {
    journal_->Close();
  } catch (...) {
  }
}
