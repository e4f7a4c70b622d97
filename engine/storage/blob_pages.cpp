#include "engine/storage/blob_pages.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"

namespace {

[[noreturn]] void Unreadable() { RaiseABSError(20162, "Cannot read BLOB field value"); }

void StoreHeader(uint8_t* at, int16_t id, const TABSBlobDescriptor& d) {
  StoreLE<int16_t>(at, id);
  StoreLE<uint32_t>(at + 2, d.BlockCount);
  StoreLE<int64_t>(at + 6, d.StoredSize);
  StoreLE<int64_t>(at + 14, d.UncompressedSize);
}

TABSBlobDescriptor LoadDescriptor(const uint8_t* at) {
  return {LoadLE<uint32_t>(at + 2), LoadLE<int64_t>(at + 6), LoadLE<int64_t>(at + 14)};
}

}  // namespace

// --- small values ---------------------------------------------------------------

TABSSmallBlobPage::TABSSmallBlobPage(TABSPage& page, uint32_t pageHeaderSize, uint32_t pageDataSize)
    : page_(page), data_(page.Buffer() + pageHeaderSize), data_size_(pageDataSize) {}

uint16_t TABSSmallBlobPage::EntryCount() const { return LoadLE<uint16_t>(data_); }

template <typename Visit>
void TABSSmallBlobPage::ForEachEntry(Visit&& visit) const {
  uint32_t offset = 2;
  for (uint16_t i = 0; i < EntryCount(); ++i) {
    if (offset + kBlobEntryHeaderSize > data_size_) Unreadable();
    Entry e{offset, LoadLE<int16_t>(data_ + offset), LoadDescriptor(data_ + offset), data_};
    int64_t s = e.Descriptor.StoredSize;
    if (s < 0 || offset + kBlobEntryHeaderSize + s > data_size_) Unreadable();
    if (!visit(static_cast<const Entry&>(e))) return;
    offset += kBlobEntryHeaderSize + static_cast<uint32_t>(s);
  }
}

std::vector<TABSSmallBlobPage::Entry> TABSSmallBlobPage::Entries() const {
  std::vector<Entry> entries;
  entries.reserve(EntryCount());
  ForEachEntry([&](const Entry& e) {
    entries.push_back(e);
    return true;
  });
  return entries;
}

bool TABSSmallBlobPage::Contains(int16_t id) const {
  bool found = false;
  ForEachEntry([&](const Entry& e) { return !(found = e.ID == id); });
  return found;
}

TABSSmallBlobPage::Entry TABSSmallBlobPage::Find(int16_t id) const {
  std::optional<Entry> found;
  ForEachEntry([&](const Entry& e) {
    if (e.ID == id) found = e;
    return !found;
  });
  if (!found) RaiseABSError(20171, "Cannot find blob field");
  return *found;
}

int16_t TABSSmallBlobPage::FreeID() const {
  std::vector<Entry> entries = Entries();
  auto taken = [&](int16_t id) {
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.ID == id; });
  };
  int16_t id = static_cast<int16_t>(entries.size());
  while (id == kLargeBlobID || taken(id)) id = id == -2 ? 0 : static_cast<int16_t>(static_cast<uint16_t>(id) + 1);
  return id;
}

uint32_t TABSSmallBlobPage::UsedBytes() const {
  uint32_t used = 0;
  ForEachEntry([&](const Entry& e) {
    used += kBlobEntryHeaderSize + static_cast<uint32_t>(e.Descriptor.StoredSize);
    return true;
  });
  return used;
}

void TABSSmallBlobPage::Add(int16_t id, const TABSBlobDescriptor& descriptor, const uint8_t* bytes,
                            uint32_t sizeInIndex) {
  uint32_t end = 2 + UsedBytes();
  uint64_t needed = kBlobEntryHeaderSize + static_cast<uint64_t>(std::max<int64_t>(descriptor.StoredSize, 0));
  if (end + needed > data_size_)
    RaiseABSError(20290,
                  "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
                  "SizeInBlobPageIndex=%d",
                  EntryCount(), end, descriptor.StoredSize, data_size_, sizeInIndex);
  StoreHeader(data_ + end, id, descriptor);
  std::memcpy(data_ + end + kBlobEntryHeaderSize, bytes, static_cast<size_t>(descriptor.StoredSize));
  StoreLE<uint16_t>(data_, static_cast<uint16_t>(EntryCount() + 1));
  page_.Dirty = true;
}

uint32_t TABSSmallBlobPage::Remove(int16_t id) {
  Entry e = Find(id);
  uint32_t size = kBlobEntryHeaderSize + static_cast<uint32_t>(e.Descriptor.StoredSize);
  uint32_t end = 2 + UsedBytes();
  std::memmove(data_ + e.Offset, data_ + e.Offset + size, end - e.Offset - size);
  StoreLE<uint16_t>(data_, static_cast<uint16_t>(EntryCount() - 1));
  page_.Dirty = true;
  return size;
}

// --- large values -----------------------------------------------------------------

int32_t TABSLargeBlobs::Store(const TABSBlobDescriptor& descriptor, const uint8_t* bytes) {
  const uint32_t D = pm_.PageDataSize(), H = pm_.PageHeaderSize();
  TABSPagePin first = pm_.PinNewPage(session_, ptTableBlob);
  StoreHeader(first->Buffer() + H, 0, descriptor);  // the id of a first page is not used
  std::vector<int32_t> pages{first->PageNo};
  TABSPagePin current;  // the page being written, when not the first
  auto page = [&]() -> TABSPage* { return current ? current.get() : first.get(); };
  uint32_t offset = kLargeBlobStreamOffset;
  for (int64_t remaining = descriptor.StoredSize; remaining > 0;) {
    if (offset == D) {
      current = pm_.PinNewPage(session_, ptTableBlob);
      pages.push_back(current->PageNo);
      offset = 0;
    }
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(remaining, D - offset));
    std::memcpy(page()->Buffer() + H + offset, bytes, n);
    page()->Dirty = true;
    bytes += n;
    offset += n;
    remaining -= n;
  }
  // The page list follows the stream; a page with no room for an entry is
  // left unlinked and the list starts on a fresh page.
  if (D - offset < 4) {
    current = pm_.PinNewPage(session_, ptTableBlob);
    offset = 0;
  }
  uint8_t* location = first->Buffer() + H + kBlobEntryHeaderSize;
  StoreLE<int32_t>(location, page()->PageNo);
  StoreLE<uint16_t>(location + 4, static_cast<uint16_t>(offset));
  StoreLE<uint32_t>(location + 6, static_cast<uint32_t>(pages.size()));
  for (int32_t listed : pages) {
    if (D - offset < 4) {
      TABSPagePin next = pm_.PinNewPage(session_, ptTableBlob);
      page()->SetChainNextPageNo(next->PageNo);
      page()->Dirty = true;
      current = std::move(next);
      offset = 0;
    }
    StoreLE<int32_t>(page()->Buffer() + H + offset, listed);
    page()->Dirty = true;
    offset += 4;
  }
  first.SetDirty();
  return pages.front();
}

TABSLargeBlobs::ListPlace TABSLargeBlobs::Location(const TABSPage& first) const {
  const uint8_t* at = first.Buffer() + pm_.PageHeaderSize() + kBlobEntryHeaderSize;
  return {LoadLE<int32_t>(at), LoadLE<uint16_t>(at + 4), LoadLE<uint32_t>(at + 6)};
}

std::vector<int32_t> TABSLargeBlobs::ReadPageList(const ListPlace& place, std::vector<int32_t>* listPages) {
  const uint32_t D = pm_.PageDataSize(), H = pm_.PageHeaderSize();
  // A list of more entries than the file has pages cannot be sound.
  if (place.count == 0 || place.count > static_cast<uint32_t>(std::max(pm_.KnownPageCount(), 1)) ||
      place.offset > D)
    Unreadable();
  std::vector<int32_t> list;
  std::unordered_set<int32_t> seen;
  int32_t pageNo = place.pageNo;
  uint32_t offset = place.offset;
  while (list.size() < place.count) {
    if (pageNo < 0 || !seen.insert(pageNo).second) Unreadable();
    TABSPagePin page = pm_.PinPage(session_, pageNo, true, ptTableBlob);
    if (listPages) listPages->push_back(pageNo);
    for (; offset + 4 <= D && list.size() < place.count; offset += 4) list.push_back(LoadLE<int32_t>(page->Buffer() + H + offset));
    pageNo = page->ChainNextPageNo();
    offset = 0;
  }
  return list;
}

void TABSLargeBlobs::Load(int32_t firstPageNo, TABSBlobDescriptor& descriptor, TABSStream& out) {
  const uint32_t D = pm_.PageDataSize(), H = pm_.PageHeaderSize();
  ListPlace place;
  {
    TABSPagePin first = pm_.PinPage(session_, firstPageNo, true, ptTableBlob);
    descriptor = LoadDescriptor(first->Buffer() + H);
    place = Location(*first);
  }
  int64_t s = descriptor.StoredSize;
  uint64_t pagesNeeded = s <= 0 ? 1 : (static_cast<uint64_t>(s) + kLargeBlobStreamOffset + D - 1) / D;
  if (s < 0 || place.count != pagesNeeded) Unreadable();
  std::vector<int32_t> list = ReadPageList(place, nullptr);
  if (list.front() != firstPageNo) Unreadable();
  // A value cannot be larger than the file that holds it.
  const int64_t filePages = pm_.KnownPageCount();
  if (filePages > 0 && s > filePages * int64_t{D}) Unreadable();
  // Straight from each page to the stream: no copy of the whole value in between.
  out.ExpectSize(out.GetPosition() + s);
  uint32_t offset = kLargeBlobStreamOffset;
  int64_t remaining = s;
  for (int32_t pageNo : list) {
    if (remaining == 0) break;
    TABSPagePin page = pm_.PinPage(session_, pageNo, true, ptTableBlob);
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(remaining, D - offset));
    if (out.Write(page->Buffer() + H + offset, n) != n) Unreadable();
    remaining -= n;
    offset = 0;
  }
  if (remaining != 0) Unreadable();
}

void TABSLargeBlobs::Load(int32_t firstPageNo, TABSBlobDescriptor& descriptor, std::vector<uint8_t>& bytes) {
  TABSMemoryStream stream;
  Load(firstPageNo, descriptor, stream);
  bytes.assign(stream.Memory(), stream.Memory() + stream.GetSize());
}

bool TABSLargeBlobs::LooksLarge(int32_t firstPageNo) {
  TABSPagePin first = pm_.PinPage(session_, firstPageNo, true, ptTableBlob);
  int64_t s = LoadDescriptor(first->Buffer() + pm_.PageHeaderSize()).StoredSize;
  int64_t n = Location(*first).count;
  int64_t D = pm_.PageDataSize();
  return (n - 2) * D < s && s <= n * D;
}

void TABSLargeBlobs::Delete(int32_t firstPageNo) {
  ListPlace place;
  {
    TABSPagePin first = pm_.PinPage(session_, firstPageNo, true, ptTableBlob);
    place = Location(*first);
  }
  std::vector<int32_t> listPages;
  std::vector<int32_t> list = ReadPageList(place, &listPages);
  std::unordered_set<int32_t> removed;
  for (int32_t pageNo : list)
    if (removed.insert(pageNo).second) pm_.RemovePage(session_, pageNo);
  // A list page that is also the stream's last page has gone already.
  for (int32_t pageNo : listPages)
    if (removed.insert(pageNo).second) pm_.RemovePage(session_, pageNo);
}
