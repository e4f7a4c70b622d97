// The page indexes of a table's own storage.
//
// A disk table keeps two B+ trees over its pages, keyed by page number with
// an unsigned 16-bit count as the leaf datum:
//   - TABSBTreeRecordPageIndex lists the record pages with the number of
//     records in each; it finds a page with a free slot for an insert and
//     maps the table's physical record numbers (pages by ascending page
//     number, then slots) to pages and back;
//   - TABSBTreeBlobPageIndex lists the BLOB pages with the bytes used in
//     each, so that small values can share a page.
// A page is indexed while its count is above 0: the entry goes when the
// count reaches 0.  The owner of the index stores its root page number.
#pragma once

#include <cstdint>

#include "engine/core/btree.h"

class TABSBTreePageIndex {
 public:
  static constexpr uint16_t kDatumSize = 2;

  explicit TABSBTreePageIndex(TABSPageManager& pageManager);
  virtual ~TABSBTreePageIndex() = default;
  TABSBTreePageIndex(const TABSBTreePageIndex&) = delete;
  TABSBTreePageIndex& operator=(const TABSBTreePageIndex&) = delete;

  // Whether a page whose count is `count` can take `amount` more.
  virtual bool HasRoom(uint32_t count, uint32_t amount) const = 0;

  // --- the tree ---
  int32_t RootPageNo() const { return tree_.RootPageNo(); }
  // Allocates a new empty root and returns its page number.
  int32_t CreateRoot(int32_t sessionID);
  // Frees every page, the root included (20118 without a tree).
  void DropTree(int32_t sessionID);
  // Frees every page but the root, which becomes empty (20118 without a tree).
  void EmptyTree(int32_t sessionID);
  // EmptyTree for repair, when the tree may be damaged (TABSBTree::SalvageEmpty).
  void SalvageEmptyTree(int32_t sessionID);
  // Attaches to an existing tree.
  void SetRoot(int32_t pageNo) { tree_.SetRootPageNo(pageNo); }

  // --- entries in page-number order; false when there is none ---
  bool First(int32_t sessionID, TABSKeyPath& path);  // 20115 without a tree
  bool Last(int32_t sessionID, TABSKeyPath& path);   // 20116 without a tree
  bool Next(int32_t sessionID, TABSKeyPath& path);   // 20068 for an empty path
  bool Prior(int32_t sessionID, TABSKeyPath& path);  // 20069 for an empty path
  // The entry of exactly that page (20117 without a tree).
  bool Seek(int32_t sessionID, int32_t pageNo, TABSKeyPath& path);
  uint16_t GetCount(int32_t sessionID, const TABSKeyPath& path);  // 20099 for an empty path
  void SetCount(int32_t sessionID, const TABSKeyPath& path, uint16_t count);  // 20103
  int32_t GetPageNo(int32_t sessionID, const TABSKeyPath& path);  // 20107

  // --- counting ---
  // A page whose count can take `amount` more, looking from the highest
  // page number down; false when none can.
  bool FindPageWithRoom(int32_t sessionID, uint32_t amount, int32_t& pageNo);
  // Indexes the page with count `amount`, or adds `amount` to its count
  // (20106 when HasRoom refuses).
  void AddToPage(int32_t sessionID, int32_t pageNo, uint32_t amount);
  // Lowers the page's count by `amount` (20111 for a page not indexed, 20112
  // when its count is already 0); the entry goes when the count reaches 0.
  void RemoveFromPage(int32_t sessionID, int32_t pageNo, uint32_t amount);

  // The tree, for checks and statistics.
  TABSBTree& Tree() { return tree_; }

 protected:
  void CheckRoot(int32_t code) const;

  TABSPageManager& pm_;
  TABSPageKeyRef key_;
  TABSBTree tree_;
};

class TABSBTreeRecordPageIndex : public TABSBTreePageIndex {
 public:
  // `recordsPerPage`: how many records a record page of the table holds.
  TABSBTreeRecordPageIndex(TABSPageManager& pageManager, uint32_t recordsPerPage)
      : TABSBTreePageIndex(pageManager), records_per_page_(recordsPerPage) {}

  bool HasRoom(uint32_t count, uint32_t) const override { return count < records_per_page_; }

  // A page with a free slot.
  bool FindPageWithRoom(int32_t sessionID, int32_t& pageNo) {
    return TABSBTreePageIndex::FindPageWithRoom(sessionID, 1, pageNo);
  }
  // One record more or less in the page.
  void AddToPage(int32_t sessionID, int32_t pageNo) { TABSBTreePageIndex::AddToPage(sessionID, pageNo, 1); }
  void RemoveFromPage(int32_t sessionID, int32_t pageNo) { TABSBTreePageIndex::RemoveFromPage(sessionID, pageNo, 1); }

  // The page holding the record of 0-based physical number `recNo` and the
  // record's position among that page's records (20113 when the table has
  // fewer records).
  void PageOfRecNo(int32_t sessionID, int64_t recNo, int32_t& pageNo, int32_t& offset);
  // The 0-based physical number of the record at position `slot` of page
  // `pageNo`: the records of every lower page, plus `slot`.
  int64_t RecNoOfSlot(int32_t sessionID, int32_t pageNo, int32_t slot);
  // The records of all pages together; 20292 when they differ from `expected`.
  int64_t CheckRecordCount(int32_t sessionID, int64_t expected);

 private:
  uint32_t records_per_page_;
};

class TABSBTreeBlobPageIndex : public TABSBTreePageIndex {
 public:
  explicit TABSBTreeBlobPageIndex(TABSPageManager& pageManager) : TABSBTreePageIndex(pageManager) {}

  // A BLOB page counts as full 2 bytes short of its data area (its entry
  // count).
  bool HasRoom(uint32_t used, uint32_t amount) const override { return used + amount < pm_.PageDataSize() - 2u; }

  // The bytes used in a page; -1 for a page not indexed.
  int32_t GetUsedBytes(int32_t sessionID, int32_t pageNo);
};
