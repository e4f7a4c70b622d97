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
//
// Finding a page with room must not cost a walk of the index per insert:
// each session keeps a directory of the indexed pages that have room, made
// by one walk of the index on the session's first search and kept up to date
// by the session's own changes.  A page the directory offers is checked
// against the index before it is answered, so changes the directory does
// not know of (other sessions', other processes', a rollback's) can make a
// search miss room, never answer a page without it; the owner drops a
// session's directory when the session's changes are discarded.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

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
  void SetRoot(int32_t pageNo) {
    ForgetAllRoom();
    tree_.SetRootPageNo(pageNo);
  }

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
  // A page a search found with room: its count and its entry as the index
  // held them.
  struct TFoundRoom {
    int32_t PageNo = kNoPage;
    uint32_t Count = 0;
    TABSKeyPath Path;
  };
  // The highest-numbered page whose count can take `amount` more; false
  // when none can.
  bool FindPageWithRoom(int32_t sessionID, uint32_t amount, int32_t& pageNo);
  bool FindPageWithRoom(int32_t sessionID, uint32_t amount, TFoundRoom& found);
  // Indexes the page with count `amount`, or adds `amount` to its count
  // (20106 when HasRoom refuses).
  void AddToPage(int32_t sessionID, int32_t pageNo, uint32_t amount);
  // AddToPage for the page a search just found, without looking for its
  // entry again: nothing may have changed the index since the search (an
  // insert fills the page it found, then counts it here).
  void AddToFoundPage(int32_t sessionID, const TFoundRoom& found, uint32_t amount);
  // Lowers the page's count by `amount` (20111 for a page not indexed, 20112
  // when its count is already 0); the entry goes when the count reaches 0.
  void RemoveFromPage(int32_t sessionID, int32_t pageNo, uint32_t amount);
  // Forgets what the session knows of pages with room (its changes were
  // discarded); the next search walks the index again.
  void ForgetRoom(int32_t sessionID);
  // Index entries read by searches for room since the index was made: a
  // walk of the index counts every entry, a check of one page one.
  uint64_t RoomSearchEntriesRead() const { return room_entries_read_; }

  // The tree, for checks and statistics.  A change made through it directly
  // is not seen by the directories of pages with room: call ForgetRoom for
  // every session, or change entries through SetCount.
  TABSBTree& Tree() { return tree_; }

 protected:
  void CheckRoot(int32_t code) const;

  TABSPageManager& pm_;
  TABSPageKeyRef key_;
  TABSBTree tree_;

 private:
  // One session's pages with room: their counts by page number, and the
  // same ordered by count (the least count has the most room).
  struct TRoomDirectory {
    int32_t SessionID = 0;
    std::map<int32_t, uint32_t> CountOf;
    std::set<std::pair<uint32_t, int32_t>> ByCount;
  };
  TRoomDirectory* FindRoom(int32_t sessionID);
  // The session's directory, made by a walk of the index when it has none.
  TRoomDirectory& RoomOf(int32_t sessionID);
  // A page's count as the session's change left it (0: no longer indexed).
  void NoteCount(int32_t sessionID, int32_t pageNo, uint32_t count);
  static void Put(TRoomDirectory& room, int32_t pageNo, uint32_t count, bool hasRoom);
  void ForgetAllRoom() { rooms_.clear(); }
  void WriteCount(int32_t sessionID, const TABSKeyPath& path, uint16_t count);

  std::vector<TRoomDirectory> rooms_;
  uint64_t room_entries_read_ = 0;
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
  bool FindPageWithRoom(int32_t sessionID, TFoundRoom& found) {
    return TABSBTreePageIndex::FindPageWithRoom(sessionID, 1, found);
  }
  // One record more or less in the page.
  void AddToPage(int32_t sessionID, int32_t pageNo) { TABSBTreePageIndex::AddToPage(sessionID, pageNo, 1); }
  void AddToFoundPage(int32_t sessionID, const TFoundRoom& found) {
    TABSBTreePageIndex::AddToFoundPage(sessionID, found, 1);
  }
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
