// How BLOB values lie in the pages of a disk table ("TableBlob Page").
//
// A value is kept as its stored (compressed) stream with a descriptor:
// block count, stored size s and uncompressed size.  A value with
// s + 24 < PageDataSize is small and shares a page with other small values:
//
//   small-BLOB page: 0  entry count n (16-bit), then n entries, each
//                       0  id (signed 16-bit, unique in the page, never -1)
//                       2  block count (32-bit)
//                       6  stored size s (64-bit)
//                      14  uncompressed size (64-bit)
//                      22  the s stored bytes
//
// A larger value has pages of its own: its first page holds the same 22-byte
// header, then at 22 the location of its page list (page, offset in that
// page's data area, entry count: 10 bytes), then from 32 the first bytes of
// the stream, which goes on from offset 0 of further pages.  The page list
// names every page of the stream in order (the first included); it follows
// the stream's last byte (on a new page when fewer than 4 bytes are left)
// and continues on pages linked through ChainNextPageNo.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/pages/blob_descriptor.h"
#include "engine/pages/page_manager.h"
#include "engine/pages/stream.h"

constexpr uint32_t kBlobEntryHeaderSize = 22;
constexpr uint32_t kLargeBlobStreamOffset = 32;
constexpr int16_t kLargeBlobID = -1;

// Whether a stored stream of `storedSize` bytes is kept as a small value.
inline bool IsSmallBlob(int64_t storedSize, uint32_t pageDataSize) {
  return storedSize + 24 < static_cast<int64_t>(pageDataSize);
}

// The view of one pinned small-BLOB page.
class TABSSmallBlobPage {
 public:
  struct Entry {
    uint32_t Offset;  // of its header in the data area
    int16_t ID;
    TABSBlobDescriptor Descriptor;
    const uint8_t* Bytes() const { return data + Offset + kBlobEntryHeaderSize; }
    const uint8_t* data;
  };

  TABSSmallBlobPage(TABSPage& page, uint32_t pageHeaderSize, uint32_t pageDataSize);

  uint16_t EntryCount() const;
  // The entries in page order; 20162 when they run past the data area.
  std::vector<Entry> Entries() const;
  // The entry with that id; 20171 "Cannot find blob field" when there is none.
  Entry Find(int16_t id) const;
  bool Contains(int16_t id) const;
  // The id for a new entry: from the entry count upwards, never -1.
  int16_t FreeID() const;
  // Bytes the entries take (the page's count in the BLOB page index).
  uint32_t UsedBytes() const;
  // Appends an entry; 20290 when it does not fit after the last one.
  void Add(int16_t id, const TABSBlobDescriptor& descriptor, const uint8_t* bytes, uint32_t sizeInIndex);
  // Removes the entry, moving the following ones down; answers its 22 + s.
  uint32_t Remove(int16_t id);

 private:
  // Visits the entries in page order until `visit(const Entry&)` answers
  // false; 20162 at an entry that runs past the data area.
  template <typename Visit>
  void ForEachEntry(Visit&& visit) const;

  TABSPage& page_;
  uint8_t* data_;
  uint32_t data_size_;
};

// Large values over a page manager, on behalf of one session.
class TABSLargeBlobs {
 public:
  TABSLargeBlobs(TABSPageManager& pageManager, int32_t sessionID) : pm_(pageManager), session_(sessionID) {}

  // Writes the value into new pages; answers its first page.
  int32_t Store(const TABSBlobDescriptor& descriptor, const uint8_t* bytes);
  // Reads the descriptor and the stored bytes, written to `out` from its
  // position; 20162 on anything that does not hold together (the bytes
  // written before the fault stay in `out`).
  void Load(int32_t firstPageNo, TABSBlobDescriptor& descriptor, TABSStream& out);
  void Load(int32_t firstPageNo, TABSBlobDescriptor& descriptor, std::vector<uint8_t>& bytes);
  // Whether the first page's header and page list look like a large value.
  bool LooksLarge(int32_t firstPageNo);
  // Gives every page of the value back (at the session's ApplyChanges).
  void Delete(int32_t firstPageNo);

 private:
  struct ListPlace {
    int32_t pageNo;
    uint16_t offset;
    uint32_t count;
  };
  ListPlace Location(const TABSPage& first) const;
  // The page list and the pages that hold it.
  std::vector<int32_t> ReadPageList(const ListPlace& place, std::vector<int32_t>* listPages);

  TABSPageManager& pm_;
  int32_t session_;
};
