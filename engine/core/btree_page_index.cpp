#include "engine/core/btree_page_index.h"

#include <algorithm>

#include "engine/foundation/errors.h"

namespace {

// A page-number key and a count datum in their stored form.
struct TPageKey {
  explicit TPageKey(int32_t pageNo) { StoreLE<int32_t>(bytes, pageNo); }
  TABSSearchKey Search() const { return TABSSearchKey{bytes, nullptr, nullptr}; }
  uint8_t bytes[TABSPageKeyRef::kKeySize];
};

void CheckPath(const TABSKeyPath& path, int32_t code) {
  if (path.Empty()) RaiseABSError(code, "Index error: invalid position");
}

}  // namespace

TABSBTreePageIndex::TABSBTreePageIndex(TABSPageManager& pageManager)
    : pm_(pageManager), tree_(pageManager, key_, kDatumSize, false) {}

void TABSBTreePageIndex::CheckRoot(int32_t code) const {
  if (!tree_.HasRoot()) RaiseABSError(code, "Index error: invalid page number");
}

int32_t TABSBTreePageIndex::CreateRoot(int32_t sessionID) { return tree_.CreateRoot(sessionID); }

void TABSBTreePageIndex::DropTree(int32_t sessionID) {
  CheckRoot(20118);
  tree_.FreePages(sessionID, false);
}

void TABSBTreePageIndex::EmptyTree(int32_t sessionID) {
  CheckRoot(20118);
  tree_.FreePages(sessionID, true);
}

void TABSBTreePageIndex::SalvageEmptyTree(int32_t sessionID) {
  CheckRoot(20118);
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

void TABSBTreePageIndex::SetCount(int32_t sessionID, const TABSKeyPath& path, uint16_t count) {
  CheckPath(path, 20103);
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

bool TABSBTreePageIndex::FindPageWithRoom(int32_t sessionID, uint32_t amount, int32_t& pageNo) {
  // The highest pages are the newest and the likeliest to have room.  (A
  // second pass from the lowest page up would look at the same entries
  // again, so one pass over all of them settles it.)  When every page is
  // full the pass reads every entry, so each leaf is read in one go.
  TABSKeyPath path;
  for (bool ok = Last(sessionID, path); ok; ok = tree_.PriorLeaf(sessionID, path, 20071)) {
    TABSBTreePage leaf = tree_.Fetch(sessionID, path.Leaf().PageNo);
    for (int32_t i = std::min(path.Leaf().EntryNo, leaf.EntryCount() - 1); i >= 0; --i) {
      if (HasRoom(LoadLE<uint16_t>(leaf.PointerAt(i)), amount)) {
        pageNo = LoadLE<int32_t>(leaf.KeyAt(i));
        return true;
      }
    }
  }
  return false;
}

void TABSBTreePageIndex::AddToPage(int32_t sessionID, int32_t pageNo, uint32_t amount) {
  TABSKeyPath path;
  if (!Seek(sessionID, pageNo, path)) {
    TPageKey key(pageNo);
    uint8_t datum[kDatumSize];
    StoreLE<uint16_t>(datum, static_cast<uint16_t>(amount));
    tree_.Insert(sessionID, key.Search(), datum);
    return;
  }
  uint16_t count = GetCount(sessionID, path);
  if (!HasRoom(count, amount)) RaiseABSError(20106, "Cannot add data item to page. Page is full");
  SetCount(sessionID, path, static_cast<uint16_t>(count + amount));
}

void TABSBTreePageIndex::RemoveFromPage(int32_t sessionID, int32_t pageNo, uint32_t amount) {
  TABSKeyPath path;
  if (!Seek(sessionID, pageNo, path)) RaiseABSError(20111, "Invalid page number");
  uint16_t count = GetCount(sessionID, path);
  if (count == 0) RaiseABSError(20112, "Index error: page is empty");
  if (amount >= count) {
    tree_.RemoveAt(sessionID, path);
    return;
  }
  SetCount(sessionID, path, static_cast<uint16_t>(count - amount));
}

// --- record pages ------------------------------------------------------------------------

void TABSBTreeRecordPageIndex::PageOfRecNo(int32_t sessionID, int64_t recNo, int32_t& pageNo, int32_t& offset) {
  CheckRoot(20115);
  int64_t before = 0;
  bool found = false;
  tree_.ForEachLeaf(sessionID, [&](const TABSBTreePage& leaf) {
    for (int32_t i = 0; i < leaf.EntryCount(); ++i) {
      int64_t count = LoadLE<uint16_t>(leaf.PointerAt(i));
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
  if (!Seek(sessionID, pageNo, path)) return -1;
  return GetCount(sessionID, path);
}
