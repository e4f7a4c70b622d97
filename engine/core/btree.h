// TABSBTree: the B+ tree algorithms shared by every index of the engine.
//
// A tree lives in pages of type 12 of one page manager (disk, temporary or
// in-memory alike) and is known by its root page number, which never
// changes while the tree exists: the root splits into two new pages and
// becomes their parent, and when the root is left with one child that
// child's content moves up into it.  Keys are fixed-size byte strings
// ordered by a key reference (btree_key.h); leaf entries carry a fixed-size
// datum, which for record indexes is the RecordID that orders equal keys.
//
// Invariants kept by every change:
//   - all leaves are at the same depth; the pages of each level are linked
//     in key order through PrevPageNo and NextPageNo;
//   - leaf entries are in key order, equal keys in RecordID order (record
//     indexes), across pages as well as within them;
//   - node entry i (i >= 1) holds a key that no key of child i - 1 exceeds
//     and that exceeds no key of child i; entry 0's key is never compared;
//   - no page but the root is empty.
// Because node entries hold no RecordIDs, and truncated key parts tie in
// node pages, several children may hold keys equal to a search key; the
// descent then settles the tie by the first entries of those children.
//
// Every operation pins the pages it needs through TABSBTreePage objects, so
// that every page is released on every path, errors included.  Changed
// pages are marked dirty; freed pages go to the page manager's RemovePage,
// so that the session's ApplyChanges or DiscardChanges settles them.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/core/btree_key.h"
#include "engine/core/btree_page.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/memory_manager.h"

// The comparison of a scan condition.
enum TABSComparisonType : uint8_t {
  ctEqual = 1,
  ctLess = 2,
  ctGreater = 3,
  ctLessOrEqual = 4,
  ctGreaterOrEqual = 5,
};

class TABSBTree {
 public:
  enum class TBound { Lower, Upper };

  // `orderedByRecordID`: the leaf datum is a RecordID that orders equal keys.
  TABSBTree(TABSPageManager& pageManager, TABSBTreeKeyRef& keyRef, uint16_t leafDatumSize, bool orderedByRecordID);
  TABSBTree(const TABSBTree&) = delete;
  TABSBTree& operator=(const TABSBTree&) = delete;

  TABSPageManager& PageManager() const { return pm_; }
  TABSBTreeKeyRef& KeyRef() const { return key_; }
  uint16_t KeySize() const { return key_.KeySize(); }
  uint16_t LeafDatumSize() const { return datum_size_; }
  int32_t RootPageNo() const { return root_; }
  void SetRootPageNo(int32_t pageNo) { root_ = pageNo; }
  bool HasRoot() const { return root_ != kNoPage; }

  // --- lifecycle ---
  // Allocates and initialises a new empty root and attaches to it.
  int32_t CreateRoot(int32_t sessionID);
  // Frees every page of the tree (depth first); with `keepRoot` the root
  // stays and becomes an empty leaf root again.
  void FreePages(int32_t sessionID, bool keepRoot);
  // For repair: empties a tree that may be damaged.  Every page of it that
  // still reads as a page of this tree is freed, pages that do not are left
  // alone, and the root becomes an empty leaf root (rewritten whatever it
  // held).
  void SalvageEmpty(int32_t sessionID);

  // --- navigation: false when there is no such entry ---
  bool First(int32_t sessionID, TABSKeyPath& path);
  bool Last(int32_t sessionID, TABSKeyPath& path);
  // `linkError` is raised when the neighbouring leaf the tree leads to is not
  // the one the leaf's link names.  With `datum`, the datum of the entry
  // reached is copied there.
  bool Next(int32_t sessionID, TABSKeyPath& path, int32_t linkError, uint8_t* datum = nullptr);
  bool Prior(int32_t sessionID, TABSKeyPath& path, int32_t linkError, uint8_t* datum = nullptr);
  // To the last entry of the previous non-empty leaf (checked against the
  // leaf's link, as Prior does).
  bool PriorLeaf(int32_t sessionID, TABSKeyPath& path, int32_t linkError) {
    path.Leaf().EntryNo = 0;
    return RetreatLeaf(sessionID, path, linkError);
  }

  // --- searches ---
  // The first entry not less (Lower) or greater (Upper) than the key.
  bool Seek(int32_t sessionID, const TABSSearchKey& search, TBound bound, TABSKeyPath& path);
  // The first entry equal to the key (and to its RecordID when it has one).
  bool FindEntry(int32_t sessionID, const TABSSearchKey& search, TABSKeyPath& path);
  // The first entry in the scan direction that satisfies "entry <op> key".
  bool FindCondition(int32_t sessionID, const TABSSearchKey& search, TABSComparisonType comparison, bool forward,
                     TABSKeyPath& path);
  // Orders the search key against the entry at `path` (full comparison,
  // RecordIDs included when the search has one): -1, 0 or 1.
  int CompareWithEntry(int32_t sessionID, const TABSSearchKey& search, const TABSKeyPath& path);

  // --- walking the leaves ---
  // Where a walk of the leaves starts: the leaf holding the lower or upper
  // bound of the key (the leaf's entry index in `path` may then lie past its
  // entries), or the first or last leaf (`path` stands on its first or last
  // entry).  The leaf stays pinned in `leaf`.
  void DescendToBound(int32_t sessionID, const TABSSearchKey& search, TBound bound, TABSKeyPath& path,
                      std::optional<TABSBTreePage>& leaf) {
    Descend(sessionID, search, bound, path, &leaf);
  }
  void DescendToEdge(int32_t sessionID, bool first, TABSKeyPath& path, std::optional<TABSBTreePage>& leaf);
  // Orders the search key against entry `index` of a pinned leaf, as the
  // searches do: -1, 0 or 1.
  int CompareWithLeafEntry(int32_t sessionID, const TABSSearchKey& search, const TABSBTreePage& leaf, int32_t index) {
    return CompareLeafEntry(sessionID, search, leaf, index);
  }

  // --- entries ---
  // Copies the key (KeySize bytes) and the datum of the entry at `path`;
  // either destination may be null.  20101 when the path lies past the
  // entries of its leaf.
  void ReadEntry(int32_t sessionID, const TABSKeyPath& path, uint8_t* key, uint8_t* datum);
  void WriteDatum(int32_t sessionID, const TABSKeyPath& path, const uint8_t* datum);

  // --- changes ---
  // Inserts an entry; with a RecordID in the search it goes among the equal
  // keys by RecordID order.
  void Insert(int32_t sessionID, const TABSSearchKey& search, const uint8_t* datum);
  // Removes the entry equal to the search key (and RecordID); false when
  // there is none.
  bool Remove(int32_t sessionID, const TABSSearchKey& search);
  // Removes the entry at a path found by a search of this tree.
  void RemoveAt(int32_t sessionID, const TABSKeyPath& path);

  // --- counting ---
  // Visits the leaves from the first: `visit(const TABSBTreePage&)` returns
  // false to stop.
  template <typename Visit>
  void ForEachLeaf(int32_t sessionID, Visit&& visit);
  int64_t EntryCount(int32_t sessionID);
  // The 1-based number of the entry at `path` in key order.
  int64_t OrdinalOfPath(int32_t sessionID, const TABSKeyPath& path);
  // The share of the tree's entries that lie before the entry at `path`,
  // computed from the path alone: sum over levels of the entry index divided
  // by the product of the entry counts down to that level.
  static double FractionOfPath(const TABSKeyPath& path);

  // --- checking ---
  // Walks the whole tree and raises the first damage found: 20028 (leaf
  // order), 20029 (separator order), 20030 and 20031 (separators that do not
  // bound their children), 20032 (a page reached twice), 20033 and 20034
  // (level links), 20194 (pages that do not fit the tree: key size, entry
  // area, leaves at different depths).
  void CheckIntegrity(int32_t sessionID);

  // Pins a page of the tree; 20104 for a negative page number, 20194 when
  // its header does not describe a page of this tree.
  TABSBTreePage Fetch(int32_t sessionID, int32_t pageNo);

 private:
  struct TIntegrityWalk;

  TABSBTreePage NewPage(int32_t sessionID, bool leaf);
  void FreePage(int32_t sessionID, TABSBTreePage& page);
  TABSBuffer CopyKey(const uint8_t* key) const;

  // `entry` is a leaf entry: its key, then its datum.
  int CompareLeafEntry(int32_t sessionID, const TABSSearchKey& search, const uint8_t* entry);
  int CompareLeafEntry(int32_t sessionID, const TABSSearchKey& search, const TABSBTreePage& leaf, int32_t index);
  int CompareWithFirstEntry(int32_t sessionID, const TABSSearchKey& search, int32_t pageNo);
  int32_t ChooseAmongEqualSeparators(int32_t sessionID, const TABSSearchKey& search, TBound bound,
                                     const TABSBTreePage& node, int32_t lo, int32_t hi);
  // Leaf position of the bound; the leaf entry index may equal the count.
  // With `leaf`, the leaf stays pinned there.
  void Descend(int32_t sessionID, const TABSSearchKey& search, TBound bound, TABSKeyPath& path,
               std::optional<TABSBTreePage>* leaf = nullptr);
  // Completes `path` below `level` along the first (or last) entries; with
  // `leaf`, the leaf stays pinned there.
  void DescendEdge(int32_t sessionID, TABSKeyPath& path, int32_t pageNo, bool first,
                   std::optional<TABSBTreePage>* leaf = nullptr);
  // Moves the position at `level` to the neighbouring entry of that level,
  // across parents; the path is cut below `level`.  False at the end.
  bool StepAtLevel(int32_t sessionID, TABSKeyPath& path, int32_t level, bool forward);
  bool AdvanceLeaf(int32_t sessionID, TABSKeyPath& path, int32_t linkError);
  bool RetreatLeaf(int32_t sessionID, TABSKeyPath& path, int32_t linkError);
  // A leaf position that may lie past its leaf's entries, made an entry.
  bool ForwardFrom(int32_t sessionID, TABSKeyPath& path);
  bool BackFrom(int32_t sessionID, TABSKeyPath& path);

  void Split(int32_t sessionID, const TABSKeyPath& path, int32_t level, TABSBTreePage& page);
  void SplitRoot(int32_t sessionID, TABSBTreePage& root);

  void RemoveEntryAt(int32_t sessionID, const TABSKeyPath& path, int32_t level);
  void CollapseRoot(int32_t sessionID, TABSBTreePage& root);
  void Unlink(int32_t sessionID, const TABSBTreePage& page);
  void MergeWithNeighbour(int32_t sessionID, const TABSKeyPath& path, int32_t level, TABSBTreePage& page);
  void MergeIntoPrevious(int32_t sessionID, const TABSKeyPath& path, int32_t level, TABSBTreePage& page,
                         TABSBTreePage& prev);
  void MergeIntoNext(int32_t sessionID, const TABSKeyPath& path, int32_t level, TABSBTreePage& page,
                     TABSBTreePage& next);
  // Writes `key` into the ancestors' entries for the subtree at `level` of
  // `path`, up to the first ancestor where that subtree is not entry 0.
  void SetSubtreeBound(int32_t sessionID, const TABSKeyPath& path, int32_t level, const uint8_t* key);

  void FreeSubtree(int32_t sessionID, int32_t pageNo, int32_t depth);
  // False when the subtree holds no entry; else its first and last entries.
  bool CheckSubtree(int32_t sessionID, TIntegrityWalk& walk, int32_t pageNo, int32_t level, int32_t entryInParent,
                    TABSBuffer& first, TABSBuffer& last);

  TABSPageManager& pm_;
  TABSBTreeKeyRef& key_;
  uint16_t datum_size_;
  bool by_record_id_;
  int32_t root_ = kNoPage;
};

template <typename Visit>
void TABSBTree::ForEachLeaf(int32_t sessionID, Visit&& visit) {
  TABSKeyPath path;
  DescendEdge(sessionID, path, root_, true);
  int32_t pageNo = path.Leaf().PageNo;
  // A damaged chain of links must not loop for ever.
  int64_t budget = pm_.KnownPageCount() > 0 ? pm_.KnownPageCount() : INT64_MAX;
  while (pageNo != kNoPage) {
    if (--budget < 0) RaiseABSError(20032, "Index integrity error. Circular links. PageNo=%d EntryNo=%d", pageNo, 0);
    TABSBTreePage leaf = Fetch(sessionID, pageNo);
    if (!visit(static_cast<const TABSBTreePage&>(leaf))) return;
    pageNo = leaf.NextPageNo();
  }
}
