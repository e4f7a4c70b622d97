// TABSBTreePage: one page of a B+ tree (pages of type 12, "TableIndex Page").
//
// The data area of a tree page (after the page header, whose size the page
// manager gives) is laid out as, little-endian and packed:
//
//   offset  size  field
//        0     1  IsRoot            1 on the root page
//        1     1  IsLeaf            1 on leaf pages, 0 on node pages
//        2     4  PrevPageNo        previous page of the same level, -1 for none
//        6     4  NextPageNo        next page of the same level, -1 for none
//       10     1  CreatedAsRoot     1 when the page was initialised as a root
//       11     1  HasEntryRecordID  non-zero: each entry carries 6 more bytes
//       12     2  KeySize           bytes of the key part of each entry
//       14     2  EntryCount
//       16     2  ExtraSize         bytes between this header and entry 0
//       18 + ExtraSize              the entries, sorted by the tree's key order
//
// An entry is its key, then its pointer: a 4-byte child page number in node
// pages, the tree's leaf datum in leaf pages (a 6-byte RecordID for record
// indexes, a 2-byte count for page indexes), then the 6 optional bytes.
// Pages of other writers may carry ExtraSize and HasEntryRecordID; they are
// read as they are, and a page is rewritten in this engine's own layout
// (both 0) before it is changed.
//
// The object holds the page pinned (TABSPagePin) for as long as it lives and
// never caches the buffer address, because inserting into a full page
// enlarges the buffer by one entry until the page is split.
//
// Operations that only make sense on one kind of page go through the page's
// controller (TABSBTreeLeafController or TABSBTreeNodeController, chosen by
// IsLeaf), which raises "Internal index error" for the wrong kind.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/foundation/byte_order.h"
#include "engine/pages/page_manager.h"

namespace btree_layout {
inline constexpr uint32_t kIsRoot = 0;
inline constexpr uint32_t kIsLeaf = 1;
inline constexpr uint32_t kPrevPageNo = 2;
inline constexpr uint32_t kNextPageNo = 6;
inline constexpr uint32_t kCreatedAsRoot = 10;
inline constexpr uint32_t kHasEntryRecordID = 11;
inline constexpr uint32_t kKeySize = 12;
inline constexpr uint32_t kEntryCount = 14;
inline constexpr uint32_t kExtraSize = 16;
inline constexpr uint32_t kHeaderSize = 18;
inline constexpr uint16_t kNodePointerSize = 4;
inline constexpr uint16_t kEntryRecordIDSize = 6;
}  // namespace btree_layout

class TABSBTreePage;

class TABSBTreePageController {
 public:
  virtual ~TABSBTreePageController() = default;
  virtual bool IsLeaf() const = 0;
  // Bytes of an entry's pointer part.
  virtual uint16_t PointerSize() const = 0;
  // The first entry a search compares: the key of a node's entry 0 is never
  // compared.
  virtual int32_t FirstSearchedEntry() const = 0;
  // Leaf operations: 20020 and 20024 on a node page.
  virtual void InsertLeafEntry(TABSBTreePage& page, int32_t index, const uint8_t* key, const uint8_t* datum) const;
  virtual void SetLeafDatum(TABSBTreePage& page, int32_t index, const uint8_t* datum) const;
  // Node operation: 20023 on a leaf page.
  virtual void InsertNodeEntry(TABSBTreePage& page, int32_t index, const uint8_t* key, int32_t childPageNo) const;
};

class TABSBTreeLeafController final : public TABSBTreePageController {
 public:
  explicit TABSBTreeLeafController(uint16_t datumSize) : datum_size_(datumSize) {}
  bool IsLeaf() const override { return true; }
  uint16_t PointerSize() const override { return datum_size_; }
  int32_t FirstSearchedEntry() const override { return 0; }
  void InsertLeafEntry(TABSBTreePage& page, int32_t index, const uint8_t* key, const uint8_t* datum) const override;
  void SetLeafDatum(TABSBTreePage& page, int32_t index, const uint8_t* datum) const override;

 private:
  uint16_t datum_size_;
};

class TABSBTreeNodeController final : public TABSBTreePageController {
 public:
  bool IsLeaf() const override { return false; }
  uint16_t PointerSize() const override { return btree_layout::kNodePointerSize; }
  int32_t FirstSearchedEntry() const override { return 1; }
  void InsertNodeEntry(TABSBTreePage& page, int32_t index, const uint8_t* key, int32_t childPageNo) const override;
};

class TABSBTreePage {
 public:
  // Wraps a pinned page of a tree whose leaves carry `leafDatumSize` bytes.
  TABSBTreePage(TABSPagePin pin, uint16_t leafDatumSize);
  TABSBTreePage(TABSBTreePage&&) noexcept = default;
  TABSBTreePage& operator=(TABSBTreePage&&) noexcept = default;

  int32_t PageNo() const { return pin_->PageNo; }
  TABSPage* Page() const { return pin_.get(); }
  // The data area: PageDataSize bytes (more while the buffer is enlarged).
  uint8_t* Data() const { return pin_->Buffer() + header_size_; }
  uint16_t DataSize() const { return data_size_; }

  // Header fields.
  bool IsRoot() const { return Data()[btree_layout::kIsRoot] != 0; }
  void SetIsRoot(bool v) { Data()[btree_layout::kIsRoot] = v ? 1 : 0; }
  bool IsLeaf() const { return Data()[btree_layout::kIsLeaf] != 0; }
  void SetIsLeaf(bool v) { Data()[btree_layout::kIsLeaf] = v ? 1 : 0; }
  int32_t PrevPageNo() const { return LoadLE<int32_t>(Data() + btree_layout::kPrevPageNo); }
  void SetPrevPageNo(int32_t v) { StoreLE<int32_t>(Data() + btree_layout::kPrevPageNo, v); }
  int32_t NextPageNo() const { return LoadLE<int32_t>(Data() + btree_layout::kNextPageNo); }
  void SetNextPageNo(int32_t v) { StoreLE<int32_t>(Data() + btree_layout::kNextPageNo, v); }
  bool CreatedAsRoot() const { return Data()[btree_layout::kCreatedAsRoot] != 0; }
  void SetCreatedAsRoot(bool v) { Data()[btree_layout::kCreatedAsRoot] = v ? 1 : 0; }
  bool HasEntryRecordID() const { return Data()[btree_layout::kHasEntryRecordID] != 0; }
  uint16_t KeySize() const { return LoadLE<uint16_t>(Data() + btree_layout::kKeySize); }
  void SetKeySize(uint16_t v) { StoreLE<uint16_t>(Data() + btree_layout::kKeySize, v); }
  int32_t EntryCount() const { return LoadLE<uint16_t>(Data() + btree_layout::kEntryCount); }
  void SetEntryCount(int32_t v) { StoreLE<uint16_t>(Data() + btree_layout::kEntryCount, static_cast<uint16_t>(v)); }
  uint16_t ExtraSize() const { return LoadLE<uint16_t>(Data() + btree_layout::kExtraSize); }

  const TABSBTreePageController& Controller() const {
    return IsLeaf() ? static_cast<const TABSBTreePageController&>(leaf_) : node_;
  }
  // As the page's controller says, without the call (entry offsets are
  // computed on every comparison).
  uint16_t PointerSize() const { return IsLeaf() ? leaf_datum_size_ : btree_layout::kNodePointerSize; }
  uint32_t EntrySize() const {
    return KeySize() + PointerSize() + (HasEntryRecordID() ? btree_layout::kEntryRecordIDSize : 0u);
  }
  uint32_t EntriesOffset() const { return btree_layout::kHeaderSize + ExtraSize(); }

  uint8_t* EntryAt(int32_t index) const { return Data() + EntriesOffset() + static_cast<uint32_t>(index) * EntrySize(); }
  uint8_t* KeyAt(int32_t index) const { return EntryAt(index); }
  uint8_t* PointerAt(int32_t index) const { return EntryAt(index) + KeySize(); }
  void SetKeyAt(int32_t index, const uint8_t* key) { std::memcpy(KeyAt(index), key, KeySize()); }
  int32_t ChildPageNo(int32_t index) const { return LoadLE<int32_t>(PointerAt(index)); }

  // The entries no longer fit the data area: the page must be split.
  bool Overflows() const { return EntryCount() * EntrySize() + EntriesOffset() > DataSize(); }
  // The entries use less than half of the entry area.
  bool IsUnderfull() const { return EntryCount() * EntrySize() < (DataSize() - EntriesOffset()) / 2u; }
  // Whether `count` more entries would fit for a merge into this page.
  bool CanMergeEntries(int32_t count) const {
    return (EntryCount() + count) * EntrySize() + EntriesOffset() < DataSize();
  }
  // Whether the header describes entries that lie inside the data area.
  bool EntriesFitDataArea() const {
    return EntriesOffset() <= DataSize() && EntryCount() * EntrySize() <= DataSize() - EntriesOffset();
  }

  // A fresh empty page: every field 0 except the links (-1), then its kind
  // and key size.
  void InitEmpty(bool leaf, uint16_t keySize);
  // A fresh root: an empty leaf with IsRoot and CreatedAsRoot set.
  void InitRoot(uint16_t keySize);
  // Rewrites a page of another writer in this engine's layout (no extra
  // bytes, no entry RecordIDs).  Marks the page changed when it rewrites.
  void ToEngineLayout();

  // Raw entry operations (both kinds); the pointer is PointerSize bytes.
  // Inserting into a full page first enlarges its buffer by one entry.
  void InsertEntry(int32_t index, const uint8_t* key, const uint8_t* pointer);
  // 20025 on an empty page.
  void RemoveEntry(int32_t index);
  // Copies `count` entries of `source` starting at `from` to the end (or the
  // front) of this page.  Both pages are in this engine's layout.
  void AppendEntries(const TABSBTreePage& source, int32_t from, int32_t count);
  void PrependEntries(const TABSBTreePage& source, int32_t from, int32_t count);
  // Replaces this page's content by another page's (root collapse).
  void CopyContentFrom(const TABSBTreePage& source);

  // First entry (from `from`) for which `compare(i)` <= 0 (LowerBound) or
  // < 0 (UpperBound), where `compare(i)` orders the search key against
  // entry i; EntryCount when there is none.
  template <typename Compare>
  int32_t LowerBound(int32_t from, Compare&& compare) const {
    int32_t lo = from, hi = EntryCount();
    while (lo < hi) {
      int32_t mid = lo + (hi - lo) / 2;
      if (compare(mid) > 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
  template <typename Compare>
  int32_t UpperBound(int32_t from, Compare&& compare) const {
    int32_t lo = from, hi = EntryCount();
    while (lo < hi) {
      int32_t mid = lo + (hi - lo) / 2;
      if (compare(mid) >= 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  void MarkChanged() { pin_.SetDirty(); }
  void Release() { pin_.Release(); }

 private:
  void MakeRoomForOneMore();

  TABSPagePin pin_;
  TABSBTreeLeafController leaf_;
  TABSBTreeNodeController node_;
  uint16_t leaf_datum_size_;
  uint16_t header_size_;
  uint16_t data_size_;
  uint16_t page_size_;
};
