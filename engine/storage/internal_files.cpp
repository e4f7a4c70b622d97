/*
 * Turns reads, writes and locks at byte positions of a file into work on the pages of its chain.
 * In the transacted half, GetSize reads the sizes from the first page, SetSize makes the chain fit
 * a new size, and ReadContent and WriteFile walk the links page by page while copying. In the
 * direct-access half, Create or Open first fills a list of page numbers, and PlaceOf then finds
 * any position by arithmetic, with no link to follow. Both halves use the same ten header bytes
 * and PagesFor, so the page count always follows from the stored size.
 */
#include "engine/storage/internal_files.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"
#include "engine/pages/compression.h"
#include "engine/storage/disk_page_manager.h"

namespace {

// Rounds up after adding the header, so even an empty file has one page. With a dataSize of 4000,
// 3990 content bytes give 7999 / 4000 = 1 page and 3991 give 8000 / 4000 = 2.
size_t PagesFor(uint64_t contentSize, uint32_t dataSize) {
  return static_cast<size_t>((contentSize + kInternalFileHeaderSize + dataSize - 1) / dataSize);
}

// The 4-byte fields start at odd offsets 1 and 5, so they go through StoreLE rather than a struct.
// GetSize and Open read the same offsets and must change together with this.
void WriteFileHeader(uint8_t* data, uint32_t storedSize, uint32_t uncompressedSize, uint8_t compression) {
  data[0] = kInternalFileHeaderSize;
  StoreLE<uint32_t>(data + 1, storedSize);
  StoreLE<uint32_t>(data + 5, uncompressedSize);
  data[9] = compression;
}

}  // namespace

// --- transacted files --------------------------------------------------------------

void TABSInternalDBTransactedAccessFile::RequireOpen(const char* operation) const {
  if (!IsOpen()) RaiseABSError(30389, "Cannot perform this operation (%s) on closed internal file", operation);
}

// The object counts as open only once first_page_no_ is set, which happens last; if pinning the
// new page raises, it stays closed.
void TABSInternalDBTransactedAccessFile::Create(int32_t sessionID) {
  if (IsOpen()) RaiseABSError(30383, "Cannot create Internal file. File already exists. StartPageNo=%d", first_page_no_);
  TABSPagePin page = pm_.PinNewPage(sessionID, page_type_);
  WriteFileHeader(page->Buffer() + pm_.PageHeaderSize(), 0, 0, 0);
  page.SetDirty();
  first_page_no_ = page->PageNo;
}

TABSInternalFileSize TABSInternalDBTransactedAccessFile::GetSize(int32_t sessionID, bool check) {
  RequireOpen("GetSize");
  TABSPagePin page = pm_.PinPage(sessionID, first_page_no_, check, page_type_);
  const uint8_t* data = page->Buffer() + pm_.PageHeaderSize();
  TABSInternalFileSize size;
  size.StoredSize = LoadLE<uint32_t>(data + 1);
  size.UncompressedSize = LoadLE<uint32_t>(data + 5);
  size.CompressionCode = data[9];
  size.JustRead = page->ReadFromDisk;
  return size;
}

// Follows the links from the first page, pinning one page at a time. The result is shorter than
// pagesNeeded when the chain ends or loops early, so a caller that needs a certain length must
// compare the size itself.
std::vector<int32_t> TABSInternalDBTransactedAccessFile::Chain(int32_t sessionID, bool check, size_t pagesNeeded) {
  std::vector<int32_t> chain;
  std::unordered_set<int32_t> seen;
  for (int32_t pageNo = first_page_no_; pageNo != kNoPage && chain.size() < pagesNeeded;) {
    if (!seen.insert(pageNo).second) break;  // a damaged chain that loops ends here
    chain.push_back(pageNo);
    TABSPagePin page = pm_.PinPage(sessionID, pageNo, check, page_type_);
    pageNo = page->ChainNextPageNo();
  }
  return chain;
}

// Compares the page counts of the old and new stored size and touches the chain only when they
// differ; the header is rewritten in either case. Content bytes are not moved or cleared here,
// WriteFile fills them in afterwards.
void TABSInternalDBTransactedAccessFile::SetSize(int32_t sessionID, uint32_t storedSize, uint8_t compressionCode,
                                                 uint32_t uncompressedSize) {
  RequireOpen("SetSize");
  const uint32_t dataSize = pm_.PageDataSize();
  // This pin is held to the end of the method, because the first page may get a new link and gets
  // the new header last. That is why the code below uses `first` whenever the page to change is
  // the first one, instead of pinning it again.
  TABSPagePin first = pm_.PinPage(sessionID, first_page_no_, true, page_type_);
  int64_t current = LoadLE<int32_t>(first->Buffer() + pm_.PageHeaderSize() + 1);
  uint64_t oldSize = current < 0 ? storedSize : static_cast<uint64_t>(current);
  size_t oldPages = PagesFor(oldSize, dataSize), newPages = PagesFor(storedSize, dataSize);
  if (newPages != oldPages) {
    // Asking for the larger count shows what is really there. With a dataSize of 4000, growing
    // from 3990 to 9000 bytes goes from 1 page to 3; a chain of one page comes back and two pages
    // are added.
    std::vector<int32_t> chain = Chain(sessionID, true, std::max(oldPages, newPages));
    // The pages that both sizes have in common must exist. When shrinking, a chain shorter than
    // the old size asks for is accepted as long as it covers the new size.
    if (chain.size() < std::min(oldPages, newPages))
      RaiseABSError(30388, "Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d", oldSize,
                    storedSize, chain.size());
    if (newPages > chain.size()) {
      // Append pages one by one, each linked from the one before.
      int32_t previous = chain.back();
      for (size_t i = chain.size(); i < newPages; ++i) {
        TABSPagePin added = pm_.PinNewPage(sessionID, page_type_);
        TABSPagePin link = previous == first_page_no_ ? TABSPagePin() : pm_.PinPage(sessionID, previous, true, page_type_);
        TABSPage* linkPage = previous == first_page_no_ ? first.get() : link.get();
        // The link is set on the page before the new one, so that page has to be marked dirty as
        // well as the added one.
        linkPage->SetChainNextPageNo(added->PageNo);
        linkPage->Dirty = true;
        added.SetDirty();
        previous = added->PageNo;
      }
    } else if (newPages < chain.size()) {
      // The pages the content no longer needs go back to the free space.
      int32_t lastKept = chain[newPages - 1];
      if (lastKept == first_page_no_) {
        first->SetChainNextPageNo(kNoPage);
      } else {
        TABSPagePin last = pm_.PinPage(sessionID, lastKept, true, page_type_);
        last->SetChainNextPageNo(kNoPage);
        last.SetDirty();
      }
      // The last kept page has already been made the end of the chain, so no link leads to these
      // pages when they are given back.
      for (size_t i = newPages; i < chain.size(); ++i) pm_.RemovePage(sessionID, chain[i]);
    }
  }
  WriteFileHeader(first->Buffer() + pm_.PageHeaderSize(), storedSize, uncompressedSize, compressionCode);
  first.SetDirty();
}

void TABSInternalDBTransactedAccessFile::ReadFile(int32_t sessionID, void* buffer, bool check, uint32_t count) {
  ReadContent(sessionID, buffer, check, count, GetSize(sessionID, check));
}

// The first page was checked by the GetSize that gave `size`; only the pages
// after it are checked again.
void TABSInternalDBTransactedAccessFile::ReadContent(int32_t sessionID, void* buffer, bool check, uint32_t count,
                                                     const TABSInternalFileSize& size) {
  // Guards the plain case too: there `count` alone decides how many bytes are copied from the
  // pages.
  if (size.UncompressedSize < count)
    RaiseABSError(30387, "Cannot Read internal file. FileSize=%d. ReadSize=%d", size.UncompressedSize, count);
  bool compressed = size.CompressionCode != kCompressionNone;
  // A compressed stream has to be collected whole even when only a few bytes are wanted, while
  // plain content can stop after `count` bytes.
  uint32_t toTake = compressed ? size.StoredSize : count;
  TABSBuffer stored;
  uint8_t* target = static_cast<uint8_t*>(buffer);
  if (compressed) {
    stored = TABSBuffer(std::max<uint32_t>(toTake, 1), false);
    target = stored.data();
  }
  const uint32_t dataSize = pm_.PageDataSize();
  uint32_t taken = 0;
  std::unordered_set<int32_t> seen;
  int32_t pageNo = first_page_no_;
  // Only the first page has the file header in front of its content, so the offset drops to 0
  // after it. With a dataSize of 4000, taking 5000 bytes copies 3990 from the first page and 1010
  // from the second.
  uint32_t offset = kInternalFileHeaderSize;
  while (taken < toTake && pageNo != kNoPage && seen.insert(pageNo).second) {
    TABSPagePin page = pm_.PinPage(sessionID, pageNo, check && pageNo != first_page_no_, page_type_);
    uint32_t n = std::min(toTake - taken, dataSize - offset);
    std::memcpy(target + taken, page->Buffer() + pm_.PageHeaderSize() + offset, n);
    taken += n;
    offset = 0;
    pageNo = page->ChainNextPageNo();
  }
  if (taken < toTake)
    RaiseABSError(30388, "Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d", taken,
                  size.StoredSize, count);
  if (!compressed) return;
  TABSBuffer plain;
  size_t plainSize = 0;
  // The stream is expanded into a buffer of its own and only the first `count` bytes go to the
  // caller, whose buffer need not hold the whole content.
  if (!ABSDecompressBuffer(size.CompressionCode, stored.data(), toTake, plain, plainSize, size.UncompressedSize) ||
      plainSize < count)
    RaiseABSError(20189, "Table file decompression error. Possible table corruption");
  std::memcpy(buffer, plain.data(), count);
}

// `size` is set only after the sizes have passed the check below; it is the length of the content,
// while the buffer returned has at least one byte even for an empty file.
TABSBuffer TABSInternalDBTransactedAccessFile::ReadWhole(int32_t sessionID, bool check, uint32_t& size) {
  TABSInternalFileSize sizes = GetSize(sessionID, check);
  // No deflate stream expands more than about 1032 times.
  constexpr uint64_t kLargestRatio = 1100;
  // The most bytes that the known pages could hold, counted as at least one page. The 64-bit
  // product keeps large files from wrapping.
  uint64_t room = static_cast<uint64_t>(std::max(pm_.KnownPageCount(), 1)) * pm_.PageDataSize();
  // Plain content must have two equal sizes. For compressed content the bound leaves 4096 bytes of
  // slack for tiny streams: 100 stored bytes may claim up to 100 * 1100 + 4096 = 114096.
  bool plausible = sizes.StoredSize <= room &&
                   (sizes.CompressionCode == kCompressionNone ? sizes.UncompressedSize == sizes.StoredSize
                                                              : sizes.UncompressedSize <= sizes.StoredSize * kLargestRatio + 4096);
  if (!plausible)
    RaiseABSError(30388, "Cannot Read % bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d", sizes.StoredSize,
                  sizes.UncompressedSize, room);
  size = sizes.UncompressedSize;
  TABSBuffer content(std::max<uint32_t>(size, 1));
  ReadContent(sessionID, content.data(), check, size, sizes);
  return content;
}

void TABSInternalDBTransactedAccessFile::WriteFile(int32_t sessionID, const void* buffer, uint8_t level,
                                                   uint8_t compressionCode, uint32_t count) {
  RequireOpen("WriteFile");
  const uint8_t* source = static_cast<const uint8_t*>(buffer);
  uint32_t toStore = count;
  TABSBuffer compressed;
  // Compression comes before SetSize because the stored size is not known until then, and so that
  // a failure raises while the old content and chain are still untouched.
  if (compressionCode != kCompressionNone) {
    size_t compressedSize = 0;
    if (!ABSCompressBuffer(compressionCode, level, buffer, count, compressed, compressedSize) ||
        compressedSize > UINT32_MAX)
      RaiseABSError(20187, "Table file compression error");
    source = compressed.data();
    toStore = static_cast<uint32_t>(compressedSize);
  }
  // Must come before the copy: it gives the chain the pages that the loop below walks and records
  // both sizes in the header.
  SetSize(sessionID, toStore, compressionCode, count);
  const uint32_t dataSize = pm_.PageDataSize();
  uint32_t written = 0, offset = kInternalFileHeaderSize;
  int32_t pageNo = first_page_no_;
  while (written < toStore && pageNo != kNoPage) {
    TABSPagePin page = pm_.PinPage(sessionID, pageNo, true, page_type_);
    uint32_t n = std::min(toStore - written, dataSize - offset);
    std::memcpy(page->Buffer() + pm_.PageHeaderSize() + offset, source + written, n);
    page.SetDirty();
    written += n;
    offset = 0;
    pageNo = page->ChainNextPageNo();
  }
}

void TABSInternalDBTransactedAccessFile::Delete(int32_t sessionID) {
  RequireOpen("Delete");
  // Chain collects all the page numbers before the first removal, since each link is read from the
  // page it lies in.
  for (int32_t pageNo : Chain(sessionID, true, SIZE_MAX)) pm_.RemovePage(sessionID, pageNo);
  first_page_no_ = kNoPage;
}

// --- direct-access files -------------------------------------------------------------

void TABSInternalDBDirectAccessFile::RequireOpen(const char* operation) const {
  if (!IsOpen()) RaiseABSError(20156, "Cannot perform this operation (%s) on closed internal file", operation);
}

// Builds the chain in the system session and remembers the page numbers on the way. The members
// are set only after the last page was made, so a failure on the way leaves the object closed.
void TABSInternalDBDirectAccessFile::Create(uint32_t size) {
  if (IsOpen()) RaiseABSError(20157, "Cannot create Internal file. File already exists. StartPageNo=%d", first_page_no_);
  const uint32_t dataSize = pm_.PageDataSize();
  size_t count = PagesFor(size, dataSize);
  std::vector<int32_t> pages;
  TABSPagePin previous;
  for (size_t i = 0; i < count; ++i) {
    TABSPagePin page = pm_.PinNewPage(kSystemSessionID, page_type_);
    // Later reads and writes go to parts of the page in place, past the cache, so the page has to
    // lie in the file as plain bytes.
    page->EncryptOnWrite = false;
    page.SetDirty();
    if (i == 0) WriteFileHeader(page->Buffer() + pm_.PageHeaderSize(), size, 0, 0);
    if (previous) previous->SetChainNextPageNo(page->PageNo);
    pages.push_back(page->PageNo);
    // Keeps the page pinned for one more turn, until the number of its successor is known and can
    // be linked.
    previous = std::move(page);
  }
  pages_ = std::move(pages);
  first_page_no_ = pages_.front();
  usable_size_ = size;
}

// Takes the page count from the stored size, then checks the type of each page and notes its
// number. A chain that ends too early or has a page of another type raises 20155, and the members
// change only after the whole walk succeeded.
void TABSInternalDBDirectAccessFile::Open(int32_t firstPageNo) {
  const uint32_t dataSize = pm_.PageDataSize();
  uint8_t header[kInternalFileHeaderSize];
  pm_.ReadPageBuffer(header, firstPageNo, kInternalFileHeaderSize, pm_.PageHeaderSize());
  uint32_t size = LoadLE<uint32_t>(header + 1);
  size_t count = PagesFor(size, dataSize);
  // The chain can be no longer than the file.
  if (count > static_cast<size_t>(std::max(pm_.Header().TotalPageCount, 1)))
    RaiseABSError(20155, "Invalid PageType found: %d but expecting: %d", 0, page_type_);
  std::vector<int32_t> pages;
  int32_t next = kNoPage;
  // Ends after `count` pages whatever the links say, so a looping chain cannot keep it running.
  for (int32_t pageNo = firstPageNo; pages.size() < count;) {
    if (pageNo < 0) RaiseABSError(20155, "Invalid PageType found: %d but expecting: %d", 0, page_type_);
    uint8_t pageHeader[kPageHeaderSize];
    pm_.ReadPageBuffer(pageHeader, pageNo, kPageHeaderSize, 0);
    uint16_t type = LoadLE<uint16_t>(pageHeader + 8);
    if (type != page_type_) RaiseABSError(20155, "Invalid PageType found: %d but expecting: %d", type, page_type_);
    pages.push_back(pageNo);
    next = LoadLE<int32_t>(pageHeader + 10);
    pageNo = next;
  }
  pages_ = std::move(pages);
  first_page_no_ = firstPageNo;
  // Positions up to this limit can be read and locked. A one-page file of 100 bytes with a
  // dataSize of 4000 gets 3990 of them, while DirectWriteBuffer still stops at the stored 100.
  usable_size_ = size;
  // A file of one page may use all of it.
  if (pages_.size() == 1 && next == kNoPage) usable_size_ = std::max(size, dataSize - kInternalFileHeaderSize);
}

void TABSInternalDBDirectAccessFile::Close() {
  first_page_no_ = kNoPage;
  pages_.clear();
  usable_size_ = 0;
}

// Reads the stored size from the file each time; it can be smaller than usable_size_, which Open
// may have widened.
uint32_t TABSInternalDBDirectAccessFile::GetSize() {
  RequireOpen("GetSize");
  uint8_t header[kInternalFileHeaderSize];
  pm_.ReadPageBuffer(header, first_page_no_, kInternalFileHeaderSize, pm_.PageHeaderSize());
  return LoadLE<uint32_t>(header + 1);
}

// With a dataSize of 4000, position 3995 becomes 4005 with the header, which is page index 1 at
// data offset 5. The sum is taken in 64 bits so that positions near the top of the 32-bit range do
// not wrap.
TABSInternalDBDirectAccessFile::Place TABSInternalDBDirectAccessFile::PlaceOf(uint32_t position) const {
  if (position >= usable_size_)
    RaiseABSError(20159, "Seek position bigger then file size. FileSize=%d. Position=%d", usable_size_, position);
  const uint32_t dataSize = pm_.PageDataSize();
  uint64_t at = static_cast<uint64_t>(position) + kInternalFileHeaderSize;
  size_t index = static_cast<size_t>(at / dataSize);
  if (index >= pages_.size())
    RaiseABSError(20159, "Seek position bigger then file size. FileSize=%d. Position=%d", usable_size_, position);
  return Place{pages_[index], static_cast<uint16_t>(pm_.PageHeaderSize() + at % dataSize)};
}

void TABSInternalDBDirectAccessFile::DirectReadBuffer(void* buffer, uint32_t count, uint32_t position) {
  RequireOpen("DirectReadBuffer");
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // Each turn handles the part up to the end of one page; the next position then falls on the
  // start of the next page's data area. A count of 0 reads nothing.
  while (count > 0) {
    Place place = PlaceOf(position);
    uint32_t n = std::min<uint32_t>(count, pm_.PageSize() - place.offset);
    pm_.ReadPageBuffer(out, place.pageNo, static_cast<uint16_t>(n), place.offset);
    out += n;
    position += n;
    count -= n;
  }
}

void TABSInternalDBDirectAccessFile::DirectWriteBuffer(const void* buffer, uint32_t count, uint32_t position) {
  RequireOpen("DirectWriteBuffer");
  uint32_t stored = GetSize();
  // The whole range is checked before the first piece is written, so a refused write changes
  // nothing. The sum is 64-bit to keep position plus count from wrapping.
  if (static_cast<uint64_t>(position) + count > stored)
    RaiseABSError(20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d", stored, position, count);
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    Place place = PlaceOf(position);
    uint32_t n = std::min<uint32_t>(count, pm_.PageSize() - place.offset);
    pm_.WritePageBuffer(in, place.pageNo, static_cast<uint16_t>(n), place.offset);
    in += n;
    position += n;
    count -= n;
  }
}

bool TABSInternalDBDirectAccessFile::LockFile() {
  RequireOpen("LockFile");
  // Offset 0 lies in the page header, and PlaceOf gives only offsets behind that header, so this
  // lock never falls on the same byte as a lock on a content position.
  return pm_.LockPageByte(first_page_no_, 0);
}

bool TABSInternalDBDirectAccessFile::UnlockFile() {
  RequireOpen("UnlockFile");
  return pm_.UnlockPageByte(first_page_no_, 0);
}

bool TABSInternalDBDirectAccessFile::LockByte(uint32_t position) {
  RequireOpen("LockByte");
  Place place = PlaceOf(position);
  return pm_.LockPageByte(place.pageNo, place.offset);
}

bool TABSInternalDBDirectAccessFile::UnlockByte(uint32_t position) {
  RequireOpen("UnlockByte");
  Place place = PlaceOf(position);
  return pm_.UnlockPageByte(place.pageNo, place.offset);
}

bool TABSInternalDBDirectAccessFile::LockRegion(uint32_t position, int64_t count) {
  RequireOpen("LockRegion");
  return ForEachPageOfRegion(position, count, [&](int32_t pageNo, uint16_t offset, uint16_t n) {
    return pm_.LockPageRegion(pageNo, offset, n);
  });
}

bool TABSInternalDBDirectAccessFile::UnlockRegion(uint32_t position, int64_t count) {
  RequireOpen("UnlockRegion");
  return ForEachPageOfRegion(position, count, [&](int32_t pageNo, uint16_t offset, uint16_t n) {
    return pm_.UnlockPageRegion(pageNo, offset, n);
  });
}

// Splits the region at page ends, since a page lock call covers bytes of one page only. A count of
// 0 or less calls nothing and answers true.
bool TABSInternalDBDirectAccessFile::ForEachPageOfRegion(
    uint32_t position, int64_t count, const std::function<bool(int32_t pageNo, uint16_t offset, uint16_t count)>& step) {
  bool ok = true;
  while (count > 0) {
    Place place = PlaceOf(position);
    int64_t n = std::min<int64_t>(count, pm_.PageSize() - place.offset);
    // The step runs first and its answer is merged with &=, so a failure does not end the walk;
    // UnlockRegion thus still releases the pieces after one that failed.
    ok &= step(place.pageNo, place.offset, static_cast<uint16_t>(n));
    position += static_cast<uint32_t>(n);
    count -= n;
  }
  return ok;
}

bool TABSInternalDBDirectAccessFile::IsByteLocked(uint32_t position) {
  RequireOpen("IsByteLocked");
  Place place = PlaceOf(position);
  return pm_.IsPageByteLocked(place.pageNo, place.offset);
}

// Stops at the first page with a locked part, unlike ForEachPageOfRegion, which visits them all.
// An empty region counts as not locked.
bool TABSInternalDBDirectAccessFile::IsRegionLocked(uint32_t position, int64_t count) {
  RequireOpen("IsRegionLocked");
  if (count <= 0) return false;
  // A range across pages is probed page by page.
  while (count > 0) {
    Place place = PlaceOf(position);
    int64_t n = std::min<int64_t>(count, pm_.PageSize() - place.offset);
    if (pm_.IsPageRegionLocked(place.pageNo, place.offset, static_cast<uint16_t>(n))) return true;
    position += static_cast<uint32_t>(n);
    count -= n;
  }
  return false;
}

// Follows the links in the file rather than pages_, because Open lists only as many pages as the
// size needs and the chain may go on. The set ends the walk if the links loop.
void TABSInternalDBDirectAccessFile::Delete() {
  RequireOpen("Delete");
  std::unordered_set<int32_t> seen;
  for (int32_t pageNo = first_page_no_; pageNo != kNoPage && seen.insert(pageNo).second;) {
    uint8_t pageHeader[kPageHeaderSize];
    // The header is copied out before the page is removed, as the link to the next page is taken
    // from that copy afterwards.
    pm_.ReadPageBuffer(pageHeader, pageNo, kPageHeaderSize, 0);
    pm_.RemovePage(kSystemSessionID, pageNo);
    pageNo = LoadLE<int32_t>(pageHeader + 10);
  }
  Close();
}
