/*
 * Keeps a B+ tree from page number to a 16-bit count and answers which page can take more. Changes
 * go to the tree first and are then passed through NoteCount to the session's room directory, if
 * it has one. A search picks its candidate from that directory, reads the candidate's entry in the
 * tree again, and corrects the directory until the two agree. Replacing, emptying or dropping the
 * tree discards the directories of all sessions, since they describe its old entries. The record
 * and BLOB variants supply HasRoom and add leaf walks that sum counts, or a plain look-up of one
 * page.
 */
#include "engine/core/btree_page_index.h"

#include <algorithm>

#include "engine/foundation/errors.h"

namespace {

// A page-number key and a count datum in their stored form.
struct TPageKey {
  explicit TPageKey(int32_t pageNo) { StoreLE<int32_t>(bytes, pageNo); }
  // The result points into this object's bytes, so the TPageKey must live until the search or
  // insert that uses it has returned.
  TABSSearchKey Search() const { return TABSSearchKey{bytes, nullptr, nullptr}; }
  uint8_t bytes[TABSPageKeyRef::kKeySize];
};

void CheckPath(const TABSKeyPath& path, int32_t code) {
  if (path.Empty()) RaiseABSError(code, "Index error: invalid position");
}

}  // namespace

// tree_ is handed a reference to key_, so key_ has to stay declared before tree_ in the class.
TABSBTreePageIndex::TABSBTreePageIndex(TABSPageManager& pageManager)
    : pm_(pageManager), tree_(pageManager, key_, kDatumSize, false) {}

void TABSBTreePageIndex::CheckRoot(int32_t code) const {
  if (!tree_.HasRoot()) RaiseABSError(code, "Index error: invalid page number");
}

int32_t TABSBTreePageIndex::CreateRoot(int32_t sessionID) {
  ForgetAllRoom();
  return tree_.CreateRoot(sessionID);
}

void TABSBTreePageIndex::DropTree(int32_t sessionID) {
  CheckRoot(20118);
  ForgetAllRoom();
  tree_.FreePages(sessionID, false);
}

void TABSBTreePageIndex::EmptyTree(int32_t sessionID) {
  CheckRoot(20118);
  ForgetAllRoom();
  tree_.FreePages(sessionID, true);
}

void TABSBTreePageIndex::SalvageEmptyTree(int32_t sessionID) {
  CheckRoot(20118);
  ForgetAllRoom();
  tree_.SalvageEmpty(sessionID);
}

bool TABSBTreePageIndex::First(int32_t sessionID, TABSKeyPath& path) {
  CheckRoot(20115);
  return tree_.First(sessionID, path);
}

bool TABSBTreePageIndex::Last(int32_t sessionID, TABSKeyPath& path) {
  CheckRoot(20116);
  return tree_.Last(sessionID, path);
}

bool TABSBTreePageIndex::Next(int32_t sessionID, TABSKeyPath& path) {
  CheckPath(path, 20068);
  return tree_.Next(sessionID, path, 20070);
}

bool TABSBTreePageIndex::Prior(int32_t sessionID, TABSKeyPath& path) {
  CheckPath(path, 20069);
  return tree_.Prior(sessionID, path, 20071);
}

bool TABSBTreePageIndex::Seek(int32_t sessionID, int32_t pageNo, TABSKeyPath& path) {
  CheckRoot(20117);
  TPageKey key(pageNo);
  return tree_.FindEntry(sessionID, key.Search(), path);
}

uint16_t TABSBTreePageIndex::GetCount(int32_t sessionID, const TABSKeyPath& path) {
  CheckPath(path, 20099);
  uint8_t datum[kDatumSize];
  tree_.ReadEntry(sessionID, path, nullptr, datum);
  return LoadLE<uint16_t>(datum);
}

// The path does not carry the page number, so it is read back from the entry: the directory is
// keyed by page.
void TABSBTreePageIndex::SetCount(int32_t sessionID, const TABSKeyPath& path, uint16_t count) {
  CheckPath(path, 20103);
  WriteCount(sessionID, path, count);
  NoteCount(sessionID, GetPageNo(sessionID, path), count);
}

void TABSBTreePageIndex::WriteCount(int32_t sessionID, const TABSKeyPath& path, uint16_t count) {
  uint8_t datum[kDatumSize];
  StoreLE<uint16_t>(datum, count);
  tree_.WriteDatum(sessionID, path, datum);
}

int32_t TABSBTreePageIndex::GetPageNo(int32_t sessionID, const TABSKeyPath& path) {
  CheckPath(path, 20107);
  uint8_t key[TABSPageKeyRef::kKeySize];
  tree_.ReadEntry(sessionID, path, key, nullptr);
  return LoadLE<int32_t>(key);
}

// --- pages with room ------------------------------------------------------------------------

TABSBTreePageIndex::TRoomDirectory* TABSBTreePageIndex::FindRoom(int32_t sessionID) {
  for (TRoomDirectory& room : rooms_)
    if (room.SessionID == sessionID) return &room;
  return nullptr;
}

// Keeps CountOf and ByCount in step: a page is in both or in neither, and the pair in ByCount
// carries the count stored in CountOf. A page without room is in neither.
void TABSBTreePageIndex::Put(TRoomDirectory& room, int32_t pageNo, uint32_t count, bool hasRoom) {
  auto known = room.CountOf.find(pageNo);
  if (known != room.CountOf.end()) {
    if (!hasRoom) {
      room.ByCount.erase({known->second, pageNo});
      room.CountOf.erase(known);
      return;
    }
    // Every insert changes a known page's count: its nodes are reused.
    if (known->second == count) return;
    // The pair is found by its old count, so known->second may change only after this. A page 7
    // going from 3 to 4 turns the pair {3, 7} into {4, 7}.
    auto node = room.ByCount.extract({known->second, pageNo});
    node.value().first = count;
    room.ByCount.insert(std::move(node));
    known->second = count;
    return;
  }
  if (!hasRoom) return;
  room.CountOf.emplace(pageNo, count);
  room.ByCount.emplace(count, pageNo);
}

// The reference points into rooms_, so it holds only until a directory is added or removed.
// FindPageWithRoom may keep it through its loop because nothing called there touches rooms_.
TABSBTreePageIndex::TRoomDirectory& TABSBTreePageIndex::RoomOf(int32_t sessionID) {
  if (TRoomDirectory* known = FindRoom(sessionID)) return *known;
  TRoomDirectory room;
  room.SessionID = sessionID;
  // One walk over the leaves, each read in one go.
  tree_.ForEachLeaf(sessionID, [&](const TABSBTreePage& leaf) {
    for (int32_t i = 0; i < leaf.EntryCount(); ++i) {
      const uint32_t count = LoadLE<uint16_t>(leaf.PointerAt(i));
      // Room for a single unit is enough to be listed; whether a larger amount fits is decided at
      // search time.
      if (HasRoom(count, 1)) Put(room, LoadLE<int32_t>(leaf.KeyAt(i)), count, true);
    }
    room_entries_read_ += static_cast<uint64_t>(leaf.EntryCount());
    return true;
  });
  rooms_.push_back(std::move(room));
  return rooms_.back();
}

// Without a directory there is nothing to update: the session's first search will read the current
// counts from the tree.
void TABSBTreePageIndex::NoteCount(int32_t sessionID, int32_t pageNo, uint32_t count) {
  if (TRoomDirectory* room = FindRoom(sessionID)) Put(*room, pageNo, count, count > 0 && HasRoom(count, 1));
}

void TABSBTreePageIndex::ForgetRoom(int32_t sessionID) {
  rooms_.erase(std::remove_if(rooms_.begin(), rooms_.end(),
                              [&](const TRoomDirectory& room) { return room.SessionID == sessionID; }),
               rooms_.end());
}

bool TABSBTreePageIndex::FindPageWithRoom(int32_t sessionID, uint32_t amount, int32_t& pageNo) {
  TFoundRoom found;
  if (!FindPageWithRoom(sessionID, amount, found)) return false;
  pageNo = found.PageNo;
  return true;
}

bool TABSBTreePageIndex::FindPageWithRoom(int32_t sessionID, uint32_t amount, TFoundRoom& found) {
  CheckRoot(20116);
  TRoomDirectory& room = RoomOf(sessionID);
  // Each round that does not return either drops the candidate or stores a count that cannot take
  // the amount, so no page is tried twice and the loop ends.
  for (;;) {
    // The page with the most room decides at once whether any page can
    // take the amount; the highest page that can is the answer.
    if (room.ByCount.empty() || !HasRoom(room.ByCount.begin()->first, amount)) return false;
    // The test above proved that some page fits, so this walk from the highest page down stops
    // before the end. With a BLOB limit of 998, page 5 at 100 and page 9 at 900, an amount of 200
    // passes over page 9 (1100) and settles on page 5 (300).
    auto candidate = room.CountOf.rbegin();
    while (!HasRoom(candidate->second, amount)) ++candidate;
    const int32_t candidatePage = candidate->first;
    // What the index says now settles it (it may have changed unseen).
    TABSKeyPath& path = found.Path;
    ++room_entries_read_;
    if (!Seek(sessionID, candidatePage, path)) {
      Put(room, candidatePage, 0, false);
      continue;
    }
    const uint32_t count = GetCount(sessionID, path);
    if (HasRoom(count, amount)) {
      Put(room, candidatePage, count, true);
      found.PageNo = candidatePage;
      found.Count = count;
      return true;
    }
    // Too full for this amount, but the page stays listed if it can still take a smaller one.
    Put(room, candidatePage, count, HasRoom(count, 1));
  }
}

void TABSBTreePageIndex::AddToPage(int32_t sessionID, int32_t pageNo, uint32_t amount) {
  TABSKeyPath path;
  if (!Seek(sessionID, pageNo, path)) {
    TPageKey key(pageNo);
    uint8_t datum[kDatumSize];
    StoreLE<uint16_t>(datum, static_cast<uint16_t>(amount));
    tree_.Insert(sessionID, key.Search(), datum);
    NoteCount(sessionID, pageNo, amount);
    return;
  }
  uint16_t count = GetCount(sessionID, path);
  if (!HasRoom(count, amount)) RaiseABSError(20106, "Cannot add data item to page. Page is full");
  WriteCount(sessionID, path, static_cast<uint16_t>(count + amount));
  NoteCount(sessionID, pageNo, count + amount);
}

void TABSBTreePageIndex::AddToFoundPage(int32_t sessionID, const TFoundRoom& found, uint32_t amount) {
  CheckPath(found.Path, 20103);
  if (!HasRoom(found.Count, amount)) RaiseABSError(20106, "Cannot add data item to page. Page is full");
  // The new count comes from found.Count, not from the tree. If the entry had gone from 4 to 5
  // since the search, adding 1 here would write 5 again and lose one.
  WriteCount(sessionID, found.Path, static_cast<uint16_t>(found.Count + amount));
  NoteCount(sessionID, found.PageNo, found.Count + amount);
}

void TABSBTreePageIndex::RemoveFromPage(int32_t sessionID, int32_t pageNo, uint32_t amount) {
  TABSKeyPath path;
  if (!Seek(sessionID, pageNo, path)) RaiseABSError(20111, "Invalid page number");
  uint16_t count = GetCount(sessionID, path);
  if (count == 0) RaiseABSError(20112, "Index error: page is empty");
  // An amount above the count is treated as the whole count, so the subtraction below leaves at
  // least 1: 5 less 3 leaves 2, while 3 less 5 removes the entry.
  if (amount >= count) {
    tree_.RemoveAt(sessionID, path);
    NoteCount(sessionID, pageNo, 0);
    return;
  }
  WriteCount(sessionID, path, static_cast<uint16_t>(count - amount));
  NoteCount(sessionID, pageNo, count - amount);
}

// --- record pages ------------------------------------------------------------------------

void TABSBTreeRecordPageIndex::PageOfRecNo(int32_t sessionID, int64_t recNo, int32_t& pageNo, int32_t& offset) {
  CheckRoot(20115);
  // Sum of the counts of all entries passed so far. With pages 4 and 9 holding 10 and 5 records,
  // recNo 12 is not below 10, then is below 15, which gives page 9 and offset 2.
  int64_t before = 0;
  bool found = false;
  tree_.ForEachLeaf(sessionID, [&](const TABSBTreePage& leaf) {
    for (int32_t i = 0; i < leaf.EntryCount(); ++i) {
      int64_t count = LoadLE<uint16_t>(leaf.PointerAt(i));
      // A negative number matches no page, so it ends in the same error as one past the last
      // record.
      if (recNo >= 0 && recNo < before + count) {
        pageNo = LoadLE<int32_t>(leaf.KeyAt(i));
        offset = static_cast<int32_t>(recNo - before);
        found = true;
        return false;
      }
      before += count;
    }
    return true;
  });
  if (!found) RaiseABSError(20113, "Cannot set RecNo greater than RecordCount");
}

int64_t TABSBTreeRecordPageIndex::RecNoOfSlot(int32_t sessionID, int32_t pageNo, int32_t slot) {
  CheckRoot(20115);
  int64_t before = 0;
  tree_.ForEachLeaf(sessionID, [&](const TABSBTreePage& leaf) {
    for (int32_t i = 0; i < leaf.EntryCount(); ++i) {
      // Keys ascend, so the first one not below pageNo ends the sum. With pages 4 and 9 holding 10
      // and 5 records, slot 2 of page 9 gives 10 + 2 = 12, the inverse of PageOfRecNo.
      if (LoadLE<int32_t>(leaf.KeyAt(i)) >= pageNo) return false;
      before += LoadLE<uint16_t>(leaf.PointerAt(i));
    }
    return true;
  });
  return before + slot;
}

int64_t TABSBTreeRecordPageIndex::CheckRecordCount(int32_t sessionID, int64_t expected) {
  CheckRoot(20115);
  int64_t total = 0;
  tree_.ForEachLeaf(sessionID, [&](const TABSBTreePage& leaf) {
    for (int32_t i = 0; i < leaf.EntryCount(); ++i) total += LoadLE<uint16_t>(leaf.PointerAt(i));
    return true;
  });
  if (total != expected)
    RaiseABSError(20292,
                  "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
                  "MostUpdated.RecordCount=%d",
                  total, expected);
  return total;
}

// --- BLOB pages ------------------------------------------------------------------------

int32_t TABSBTreeBlobPageIndex::GetUsedBytes(int32_t sessionID, int32_t pageNo) {
  TABSKeyPath path;
  // The count is unsigned and 16 bits wide, so -1 cannot be mistaken for one.
  if (!Seek(sessionID, pageNo, path)) return -1;
  return GetCount(sessionID, path);
}
