#include "engine/storage/commit_journal.h"

#include <cstring>

#include "engine/foundation/byte_order.h"
#include "engine/foundation/crc32.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/platform.h"

namespace {

constexpr char kJournalSignature[8] = {'A', 'B', 'S', 'J', 'R', 'N', 'L', '1'};
constexpr int32_t kJournalWriteError = 20312;
constexpr int32_t kJournalReadError = 20313;
// Buffered record bytes are written out once they pass this size.
constexpr size_t kWriteChunk = size_t{1} << 20;
// No record is larger than the largest page.
constexpr uint32_t kLargestRecord = 65536;

void Append(std::vector<uint8_t>& out, const void* bytes, size_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  out.insert(out.end(), p, p + count);
}

template <typename T>
void AppendLE(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  StoreLE<T>(bytes, value);
  Append(out, bytes, sizeof bytes);
}

}  // namespace

TABSCommitJournal::TABSCommitJournal(TABSFileSystem& fileSystem, std::string databaseFileName)
    : file_system_(fileSystem), file_name_(FileNameFor(databaseFileName)) {}

TABSCommitJournal::~TABSCommitJournal() {
  try {
    Close();
  } catch (...) {
  }
}

std::string TABSCommitJournal::FileNameFor(const std::string& databaseFileName) { return databaseFileName + "-journal"; }

bool TABSCommitJournal::IsOpen() const { return file_ && file_->IsOpen(); }

bool TABSCommitJournal::Open(bool create, bool writable, mode_t mode, bool durableCreation) {
  if (IsOpen()) return true;
  bool exists = TABSDatabaseFile::Exists(file_name_);
  if (!exists && !create) return false;
  file_ = file_system_.NewFile();
  if (!exists) {
    // Made unshared, then opened again as every process opens it.
    file_->CreateFile(file_name_, mode);
    // The journal's presence tells the next open that the maps may need
    // mending: it must survive a power cut as the changes after it may.
    if (durableCreation) file_->FlushFileBuffers();
    file_->CloseFile();
  }
  file_->OpenFile(file_name_, writable ? TABSDatabaseFile::kAccessReadWrite : TABSDatabaseFile::kAccessRead,
                  TABSDatabaseFile::kShareReadWrite);
  return true;
}

bool TABSCommitJournal::IsLeftOver() {
  if (IsOpen() || !TABSDatabaseFile::Exists(file_name_)) return false;
  // An unshared open fails while any other handle has the journal open.
  std::unique_ptr<TABSDatabaseFile> probe = file_system_.NewFile();
  try {
    probe->OpenFile(file_name_, TABSDatabaseFile::kAccessReadWrite, TABSDatabaseFile::kShareExclusive);
  } catch (const EABSException&) {
    return false;
  }
  probe->CloseFile();
  return true;
}

void TABSCommitJournal::Close() {
  if (file_ && file_->IsOpen()) file_->CloseFile();
  file_.reset();
}

void TABSCommitJournal::RemoveIfUnused() {
  Close();
  if (!TABSDatabaseFile::Exists(file_name_)) return;
  // An unshared open fails while any other handle has the journal open; the
  // file goes while this handle keeps everyone else out.
  std::unique_ptr<TABSDatabaseFile> probe = file_system_.NewFile();
  try {
    probe->OpenFile(file_name_, TABSDatabaseFile::kAccessReadWrite, TABSDatabaseFile::kShareExclusive);
  } catch (const EABSException&) {
    return;
  }
  if (probe->GetSize() == 0 || !ReadWholeFrom(*probe)) file_system_.RemoveFile(file_name_);
  probe->CloseFile();
}

uint32_t TABSCommitJournal::Identity(const uint8_t* headerImage, const uint8_t* cryptoBlock, size_t cryptoBlockSize,
                                     int16_t lockAreaSize) {
  // The header's fixed part: signature, header size, format version, page
  // size and pages per extent (bytes 0 to 29), and the encryption flag (43).
  uint32_t crc = ABSCrc32(headerImage, 30);
  crc = ABSCrc32(headerImage + 43, 1, crc);
  crc = ABSCrc32(cryptoBlock, cryptoBlockSize, crc);
  uint8_t size[2];
  StoreLE<int16_t>(size, lockAreaSize);
  return ABSCrc32(size, 2, crc);
}

// --- writing ---------------------------------------------------------------------

void TABSCommitJournal::Begin(TABSJournalKind kind, const uint8_t* databaseHeader, int64_t databaseSize,
                              uint32_t identity) {
  if (!IsOpen()) RaiseABSError(kJournalWriteError, "Cannot write journal file '%s': it is not open", file_name_);
  writing_ = THeader();
  writing_.Kind = kind;
  // Never 0, so that a cleared header cannot pass for any journal's.
  writing_.Salt = static_cast<uint32_t>(ABSRandom(1, 0xFFFFFFFF));
  writing_.Identity = identity;
  writing_.DatabaseSize = databaseSize;
  std::memcpy(writing_.DatabaseHeader, databaseHeader, kDatabaseHeaderImageSize);
  buffer_.clear();
  written_ = 0;
  pages_to_free_.clear();
}

void TABSCommitJournal::AddBeforeImage(int64_t offset, const uint8_t* bytes, uint32_t length) {
  size_t start = buffer_.size();
  AppendLE<int64_t>(buffer_, offset);
  AppendLE<uint32_t>(buffer_, length);
  Append(buffer_, bytes, length);
  AppendLE<uint32_t>(buffer_, ABSCrc32(buffer_.data() + start, buffer_.size() - start, writing_.Salt));
  writing_.RecordCount++;
  if (buffer_.size() >= kWriteChunk) FlushBuffer();
}

void TABSCommitJournal::AddPageToFree(int32_t pageNo) { pages_to_free_.push_back(pageNo); }

void TABSCommitJournal::FlushBuffer() {
  if (buffer_.empty()) return;
  file_->WriteBuffer(buffer_.data(), kJournalWriteError, kJournalHeaderSize + written_,
                     static_cast<uint32_t>(buffer_.size()));
  written_ += static_cast<int64_t>(buffer_.size());
  buffer_.clear();
}

void TABSCommitJournal::Finish(bool flush) {
  size_t start = buffer_.size();
  AppendLE<uint32_t>(buffer_, static_cast<uint32_t>(pages_to_free_.size()));
  for (int32_t pageNo : pages_to_free_) AppendLE<int32_t>(buffer_, pageNo);
  AppendLE<uint32_t>(buffer_, ABSCrc32(buffer_.data() + start, buffer_.size() - start, writing_.Salt));
  // A journal whose records were all held back goes in one write, header
  // first: a write cut short leaves records whose CRCs do not hold.
  const bool oneWrite = written_ == 0;
  if (!oneWrite) FlushBuffer();
  writing_.BodySize = oneWrite ? static_cast<int64_t>(buffer_.size()) : written_;

  uint8_t header[kJournalHeaderSize] = {};
  std::memcpy(header, kJournalSignature, sizeof kJournalSignature);
  header[8] = static_cast<uint8_t>(writing_.Kind);
  StoreLE<uint32_t>(header + 12, writing_.Salt);
  StoreLE<uint32_t>(header + 16, writing_.Identity);
  StoreLE<uint32_t>(header + 20, writing_.RecordCount);
  StoreLE<int64_t>(header + 24, writing_.BodySize);
  StoreLE<int64_t>(header + 32, writing_.DatabaseSize);
  std::memcpy(header + 40, writing_.DatabaseHeader, kDatabaseHeaderImageSize);
  StoreLE<uint32_t>(header + 508, ABSCrc32(header, 508));
  if (oneWrite) {
    buffer_.insert(buffer_.begin(), header, header + kJournalHeaderSize);
    file_->WriteBuffer(buffer_.data(), kJournalWriteError, 0, static_cast<uint32_t>(buffer_.size()));
    buffer_.clear();
  } else {
    file_->WriteBuffer(header, kJournalWriteError, 0, kJournalHeaderSize);
  }
  if (flush) file_->FlushFileBuffers();
}

void TABSCommitJournal::Invalidate(bool flush) {
  if (!IsOpen()) return;
  uint8_t cleared[kJournalHeaderSize] = {};
  file_->WriteBuffer(cleared, kJournalWriteError, 0, kJournalHeaderSize);
  if (flush) file_->FlushFileBuffers();
}

// --- reading ---------------------------------------------------------------------

bool TABSCommitJournal::MayBeWhole() {
  if (!IsOpen()) return false;
  uint8_t signature[sizeof kJournalSignature] = {};
  return file_->ReadBuffer(signature, 0, sizeof signature) &&
         std::memcmp(signature, kJournalSignature, sizeof signature) == 0;
}

std::optional<TABSCommitJournal::TContent> TABSCommitJournal::ReadWhole() {
  if (!IsOpen()) return std::nullopt;
  return ReadWholeFrom(*file_);
}

std::optional<TABSCommitJournal::TContent> TABSCommitJournal::ReadWholeFrom(TABSDatabaseFile& file) {
  uint8_t header[kJournalHeaderSize] = {};
  if (file.GetSize() < kJournalHeaderSize || !file.ReadBuffer(header, 0, kJournalHeaderSize)) return std::nullopt;
  if (std::memcmp(header, kJournalSignature, sizeof kJournalSignature) != 0) return std::nullopt;
  if (LoadLE<uint32_t>(header + 508) != ABSCrc32(header, 508)) return std::nullopt;
  TContent content;
  THeader& h = content.Header;
  h.Kind = static_cast<TABSJournalKind>(header[8]);
  h.Salt = LoadLE<uint32_t>(header + 12);
  h.Identity = LoadLE<uint32_t>(header + 16);
  h.RecordCount = LoadLE<uint32_t>(header + 20);
  h.BodySize = LoadLE<int64_t>(header + 24);
  h.DatabaseSize = LoadLE<int64_t>(header + 32);
  std::memcpy(h.DatabaseHeader, header + 40, kDatabaseHeaderImageSize);
  if ((h.Kind != TABSJournalKind::Commit && h.Kind != TABSJournalKind::MapChange) || h.BodySize < 0 ||
      h.DatabaseSize < 0 || file.GetSize() < kJournalHeaderSize + h.BodySize)
    return std::nullopt;
  if (!RecordsCheck(file, h, content.PagesToFree)) return std::nullopt;
  return content;
}

namespace {

// Reads `count` bytes at `*at` and moves on; false past the journal's body.
bool ReadAt(TABSDatabaseFile& file, int64_t& at, int64_t end, void* out, size_t count) {
  if (at + static_cast<int64_t>(count) > end) return false;
  if (!file.ReadBuffer(out, at, static_cast<uint32_t>(count))) RaiseABSError(kJournalReadError, "Cannot read journal file");
  at += static_cast<int64_t>(count);
  return true;
}

}  // namespace

bool TABSCommitJournal::RecordsCheck(TABSDatabaseFile& file, const THeader& header, std::vector<int32_t>& pages) {
  const int64_t end = kJournalHeaderSize + header.BodySize;
  int64_t at = kJournalHeaderSize;
  std::vector<uint8_t> record;
  for (uint32_t i = 0; i < header.RecordCount; ++i) {
    uint8_t head[12];
    if (!ReadAt(file, at, end, head, sizeof head)) return false;
    uint32_t length = LoadLE<uint32_t>(head + 8);
    if (length > kLargestRecord || LoadLE<int64_t>(head) < 0) return false;
    record.resize(sizeof head + length + 4);
    std::memcpy(record.data(), head, sizeof head);
    if (!ReadAt(file, at, end, record.data() + sizeof head, length + 4)) return false;
    uint32_t stored = LoadLE<uint32_t>(record.data() + sizeof head + length);
    if (stored != ABSCrc32(record.data(), sizeof head + length, header.Salt)) return false;
  }
  // The trailer: the pages to free.
  const int64_t trailerStart = at;
  uint8_t word[4];
  if (!ReadAt(file, at, end, word, 4)) return false;
  uint32_t pageCount = LoadLE<uint32_t>(word);
  if (pageCount > static_cast<uint64_t>(end - at) / 4) return false;
  std::vector<uint8_t> numbers(size_t{pageCount} * 4);
  if (!ReadAt(file, at, end, numbers.data(), numbers.size())) return false;
  for (uint32_t i = 0; i < pageCount; ++i) pages.push_back(LoadLE<int32_t>(numbers.data() + size_t{i} * 4));
  if (!ReadAt(file, at, end, word, 4)) return false;
  std::vector<uint8_t> trailer(static_cast<size_t>(at - 4 - trailerStart));
  file.ReadBuffer(trailer.data(), kJournalReadError, trailerStart, static_cast<uint32_t>(trailer.size()));
  return LoadLE<uint32_t>(word) == ABSCrc32(trailer.data(), trailer.size(), header.Salt) && at == end;
}

void TABSCommitJournal::ForEachBeforeImage(
    const TContent& content, const std::function<void(int64_t offset, const uint8_t* bytes, uint32_t length)>& visit) {
  const int64_t end = kJournalHeaderSize + content.Header.BodySize;
  int64_t at = kJournalHeaderSize;
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < content.Header.RecordCount; ++i) {
    uint8_t head[12];
    if (!ReadAt(*file_, at, end, head, sizeof head)) RaiseABSError(kJournalReadError, "Cannot read journal file");
    uint32_t length = LoadLE<uint32_t>(head + 8);
    bytes.resize(length + 4);
    if (!ReadAt(*file_, at, end, bytes.data(), bytes.size())) RaiseABSError(kJournalReadError, "Cannot read journal file");
    visit(LoadLE<int64_t>(head), bytes.data(), length);
  }
}
