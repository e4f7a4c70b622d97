#include "engine/core/btree.h"

#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/foundation/errors.h"

namespace {

// Entries with equal keys go in RecordID order.
int CompareRecordIDs(const TABSRecordID& a, const TABSRecordID& b) { return a < b ? -1 : a == b ? 0 : 1; }

[[noreturn]] void RaiseIntegrity(int32_t code, int32_t pageNo, int32_t entryNo) {
  RaiseABSError(code, "Index integrity error. PageNo=%d EntryNo=%d", pageNo, entryNo);
}

}  // namespace

TABSBTree::TABSBTree(TABSPageManager& pageManager, TABSBTreeKeyRef& keyRef, uint16_t leafDatumSize,
                     bool orderedByRecordID)
    : pm_(pageManager), key_(keyRef), datum_size_(leafDatumSize), by_record_id_(orderedByRecordID) {}

// --- pages ------------------------------------------------------------------------

TABSBTreePage TABSBTree::Fetch(int32_t sessionID, int32_t pageNo) {
  if (pageNo < 0) RaiseABSError(20104, "Invalid page number");
  TABSBTreePage page(pm_.PinPage(sessionID, pageNo, true, ptTableIndex), datum_size_);
  // Entries are read by offsets computed from the header: a header that does
  // not fit this tree must not lead reads outside the page.
  if (page.KeySize() != KeySize() || !page.EntriesFitDataArea()) RaiseIntegrity(20194, pageNo, page.EntryCount());
  return page;
}

TABSBTreePage TABSBTree::NewPage(int32_t sessionID, bool leaf) {
  TABSBTreePage page(pm_.PinNewPage(sessionID, ptTableIndex), datum_size_);
  page.InitEmpty(leaf, KeySize());
  return page;
}

void TABSBTree::FreePage(int32_t sessionID, TABSBTreePage& page) {
  int32_t pageNo = page.PageNo();
  page.Release();
  pm_.RemovePage(sessionID, pageNo);
}

TABSBuffer TABSBTree::CopyKey(const uint8_t* key) const {
  TABSBuffer copy(KeySize(), false);
  std::memcpy(copy.data(), key, KeySize());
  return copy;
}

// --- lifecycle ------------------------------------------------------------------------

int32_t TABSBTree::CreateRoot(int32_t sessionID) {
  TABSBTreePage root(pm_.PinNewPage(sessionID, ptTableIndex), datum_size_);
  root.InitRoot(KeySize());
  root_ = root.PageNo();
  return root_;
}

void TABSBTree::FreeSubtree(int32_t sessionID, int32_t pageNo, int32_t depth) {
  if (depth >= TABSKeyPath::kMaxDepth)
    RaiseABSError(20026, "Index error: tree is deeper than %d levels", TABSKeyPath::kMaxDepth);
  std::vector<int32_t> children;
  {
    TABSBTreePage page = Fetch(sessionID, pageNo);
    if (!page.IsLeaf())
      for (int32_t i = 0; i < page.EntryCount(); ++i) children.push_back(page.ChildPageNo(i));
  }
  for (int32_t child : children) FreeSubtree(sessionID, child, depth + 1);
  pm_.RemovePage(sessionID, pageNo);
}

void TABSBTree::FreePages(int32_t sessionID, bool keepRoot) {
  if (!keepRoot) {
    FreeSubtree(sessionID, root_, 0);
    root_ = kNoPage;
    return;
  }
  TABSBTreePage root = Fetch(sessionID, root_);
  if (!root.IsLeaf()) {
    std::vector<int32_t> children;
    for (int32_t i = 0; i < root.EntryCount(); ++i) children.push_back(root.ChildPageNo(i));
    for (int32_t child : children) FreeSubtree(sessionID, child, 1);
  }
  root.InitRoot(KeySize());
}

void TABSBTree::SalvageEmpty(int32_t sessionID) {
  std::unordered_set<int32_t> seen{root_};
  std::vector<int32_t> pending, freed;
  const int64_t known = pm_.KnownPageCount();
  auto readChildren = [&](int32_t pageNo) {
    try {
      TABSBTreePage page = Fetch(sessionID, pageNo);
      if (!page.IsLeaf())
        for (int32_t i = 0; i < page.EntryCount(); ++i) {
          int32_t child = page.ChildPageNo(i);
          if (child >= 0 && (known <= 0 || child < known) && seen.insert(child).second) pending.push_back(child);
        }
      return true;
    } catch (const EABSException&) {
      return false;
    }
  };
  readChildren(root_);
  while (!pending.empty()) {
    int32_t pageNo = pending.back();
    pending.pop_back();
    if (readChildren(pageNo)) freed.push_back(pageNo);
  }
  for (int32_t pageNo : freed) pm_.RemovePage(sessionID, pageNo);
  TABSPagePin pin = pm_.PinPage(sessionID, root_, true, kAnyPageType);
  pin->SetPageType(ptTableIndex);
  TABSBTreePage root(std::move(pin), datum_size_);
  root.InitRoot(KeySize());
}

// --- comparing ------------------------------------------------------------------------

int TABSBTree::CompareLeafEntry(int32_t sessionID, const TABSSearchKey& search, const uint8_t* entry) {
  if (!by_record_id_) return key_.CompareKeys(search, entry, nullptr, sessionID, true);
  TABSRecordID entryID = ReadRecordIDBytes(entry + KeySize());
  int c = key_.CompareKeys(search, entry, &entryID, sessionID, true);
  if (c == 0 && search.RecordID) c = CompareRecordIDs(*search.RecordID, entryID);
  return c;
}

int TABSBTree::CompareLeafEntry(int32_t sessionID, const TABSSearchKey& search, const TABSBTreePage& leaf,
                                int32_t index) {
  return CompareLeafEntry(sessionID, search, leaf.EntryAt(index));
}

int TABSBTree::CompareWithFirstEntry(int32_t sessionID, const TABSSearchKey& search, int32_t pageNo) {
  TABSKeyPath path;
  DescendEdge(sessionID, path, pageNo, true);
  TABSBTreePage leaf = Fetch(sessionID, path.Leaf().PageNo);
  // An empty subtree holds nothing the search key could precede.
  if (leaf.EntryCount() == 0) return 1;
  return CompareLeafEntry(sessionID, search, leaf, 0);
}

int TABSBTree::CompareWithEntry(int32_t sessionID, const TABSSearchKey& search, const TABSKeyPath& path) {
  TABSBTreePage leaf = Fetch(sessionID, path.Leaf().PageNo);
  if (path.Leaf().EntryNo < 0 || path.Leaf().EntryNo >= leaf.EntryCount())
    RaiseABSError(20101, "Index error: invalid position");
  return CompareLeafEntry(sessionID, search, leaf, path.Leaf().EntryNo);
}

// --- descending ------------------------------------------------------------------------

int32_t TABSBTree::ChooseAmongEqualSeparators(int32_t sessionID, const TABSSearchKey& search, TBound bound,
                                              const TABSBTreePage& node, int32_t lo, int32_t hi) {
  // Children lo + 1 .. hi start with keys that tie with the search key in
  // this node.  Without RecordIDs and truncated parts the tie is exact: the
  // lower bound lies in child lo or just after it, the upper bound in child
  // hi or just after it.
  const bool byRecordID = by_record_id_ && search.RecordID;
  if (key_.NodeOrderIsExact() && !byRecordID) return bound == TBound::Lower ? lo : hi;
  // Otherwise the bound lies in the last of these children whose first entry
  // comes before it (the first entries are in order, so a binary search over
  // them finds it).
  int32_t chosen = lo;
  int32_t a = lo + 1, b = hi;
  while (a <= b) {
    int32_t mid = a + (b - a) / 2;
    int c = CompareWithFirstEntry(sessionID, search, node.ChildPageNo(mid));
    bool before = bound == TBound::Lower ? c > 0 : c >= 0;
    if (before) {
      chosen = mid;
      a = mid + 1;
    } else {
      b = mid - 1;
    }
  }
  return chosen;
}

void TABSBTree::Descend(int32_t sessionID, const TABSSearchKey& search, TBound bound, TABSKeyPath& path,
                        std::optional<TABSBTreePage>* leaf) {
  path.Clear();
  int32_t pageNo = root_;
  for (;;) {
    TABSBTreePage page = Fetch(sessionID, pageNo);
    const int32_t count = page.EntryCount();
    // Entries lie at fixed steps from the first one.
    const uint8_t* entries = page.EntryAt(0);
    const uint32_t step = page.EntrySize();
    if (page.IsLeaf()) {
      auto compare = [&](int32_t i) { return CompareLeafEntry(sessionID, search, entries + i * step); };
      int32_t at = bound == TBound::Lower ? page.LowerBound(0, compare) : page.UpperBound(0, compare);
      path.Push(pageNo, at, count);
      if (leaf) *leaf = std::move(page);
      return;
    }
    if (count == 0) RaiseIntegrity(20194, pageNo, 0);
    auto compare = [&](int32_t i) { return key_.CompareKeys(search, entries + i * step, nullptr, sessionID, false); };
    // lo: the last child whose separator is below the key; hi: the last
    // child whose separator is not above it.
    int32_t lo = page.LowerBound(1, compare) - 1;
    int32_t hi = page.UpperBound(lo + 1, compare) - 1;
    int32_t child = lo == hi ? lo : ChooseAmongEqualSeparators(sessionID, search, bound, page, lo, hi);
    path.Push(pageNo, child, count);
    pageNo = page.ChildPageNo(child);
  }
}

void TABSBTree::DescendEdge(int32_t sessionID, TABSKeyPath& path, int32_t pageNo, bool first,
                            std::optional<TABSBTreePage>* leaf) {
  for (;;) {
    TABSBTreePage page = Fetch(sessionID, pageNo);
    const int32_t count = page.EntryCount();
    if (page.IsLeaf()) {
      path.Push(pageNo, first ? 0 : count - 1, count);
      if (leaf) *leaf = std::move(page);
      return;
    }
    if (count == 0) RaiseIntegrity(20194, pageNo, 0);
    int32_t entry = first ? 0 : count - 1;
    path.Push(pageNo, entry, count);
    pageNo = page.ChildPageNo(entry);
  }
}

void TABSBTree::DescendToEdge(int32_t sessionID, bool first, TABSKeyPath& path, std::optional<TABSBTreePage>& leaf) {
  path.Clear();
  DescendEdge(sessionID, path, root_, first, &leaf);
}

// --- navigation ------------------------------------------------------------------------

bool TABSBTree::StepAtLevel(int32_t sessionID, TABSKeyPath& path, int32_t level, bool forward) {
  for (int32_t l = level; l >= 0; --l) {
    TABSBTreePage page = Fetch(sessionID, path[l].PageNo);
    const int32_t count = page.EntryCount();
    const int32_t entry = path[l].EntryNo + (forward ? 1 : -1);
    if (entry < 0 || entry >= count) continue;
    path[l].EntryNo = entry;
    path[l].EntryCount = count;
    path.Truncate(l + 1);
    if (l == level) return true;
    // Down to `level` along the near edge of the neighbouring subtree.
    int32_t pageNo = page.ChildPageNo(entry);
    page.Release();
    for (int32_t down = l + 1; down <= level; ++down) {
      TABSBTreePage child = Fetch(sessionID, pageNo);
      const int32_t n = child.EntryCount();
      path.Push(pageNo, forward ? 0 : n - 1, n);
      if (down == level) break;
      if (child.IsLeaf() || n == 0) RaiseIntegrity(20194, pageNo, 0);
      pageNo = child.ChildPageNo(forward ? 0 : n - 1);
    }
    return true;
  }
  return false;
}

bool TABSBTree::AdvanceLeaf(int32_t sessionID, TABSKeyPath& path, int32_t linkError) {
  const int32_t leafLevel = path.Depth() - 1;
  int32_t linked;
  {
    TABSBTreePage leaf = Fetch(sessionID, path.Leaf().PageNo);
    linked = leaf.NextPageNo();
    path.Leaf().EntryCount = leaf.EntryCount();
  }
  TABSKeyPath moved = path;
  for (;;) {
    if (!StepAtLevel(sessionID, moved, leafLevel, true)) {
      // The tree ends here: so must the chain of leaves.
      if (linked != kNoPage) RaiseABSError(linkError, "Index error: invalid page number");
      path.Leaf().EntryNo = path.Leaf().EntryCount;
      return false;
    }
    if (moved.Leaf().PageNo != linked) RaiseABSError(linkError, "Index error: invalid page number");
    if (moved.Leaf().EntryCount > 0) break;
    // An empty leaf (left by another writer) holds nothing: step over it.
    TABSBTreePage empty = Fetch(sessionID, linked);
    linked = empty.NextPageNo();
  }
  path = moved;
  return true;
}

bool TABSBTree::RetreatLeaf(int32_t sessionID, TABSKeyPath& path, int32_t linkError) {
  const int32_t leafLevel = path.Depth() - 1;
  int32_t linked;
  {
    TABSBTreePage leaf = Fetch(sessionID, path.Leaf().PageNo);
    linked = leaf.PrevPageNo();
  }
  TABSKeyPath moved = path;
  for (;;) {
    if (!StepAtLevel(sessionID, moved, leafLevel, false)) {
      if (linked != kNoPage) RaiseABSError(linkError, "Index error: invalid page number");
      path.Leaf().EntryNo = -1;
      return false;
    }
    if (moved.Leaf().PageNo != linked) RaiseABSError(linkError, "Index error: invalid page number");
    if (moved.Leaf().EntryCount > 0) break;
    TABSBTreePage empty = Fetch(sessionID, linked);
    linked = empty.PrevPageNo();
  }
  path = moved;
  return true;
}

bool TABSBTree::First(int32_t sessionID, TABSKeyPath& path) {
  path.Clear();
  DescendEdge(sessionID, path, root_, true);
  if (path.Leaf().EntryCount > 0) return true;
  return AdvanceLeaf(sessionID, path, 20070);
}

bool TABSBTree::Last(int32_t sessionID, TABSKeyPath& path) {
  path.Clear();
  DescendEdge(sessionID, path, root_, false);
  if (path.Leaf().EntryCount > 0) return true;
  path.Leaf().EntryNo = 0;
  return RetreatLeaf(sessionID, path, 20071);
}

bool TABSBTree::Next(int32_t sessionID, TABSKeyPath& path, int32_t linkError, uint8_t* datum) {
  {
    TABSBTreePage leaf = Fetch(sessionID, path.Leaf().PageNo);
    path.Leaf().EntryCount = leaf.EntryCount();
    if (path.Leaf().EntryNo + 1 < path.Leaf().EntryCount) {
      path.Leaf().EntryNo++;
      if (datum) std::memcpy(datum, leaf.PointerAt(path.Leaf().EntryNo), datum_size_);
      return true;
    }
  }
  if (!AdvanceLeaf(sessionID, path, linkError)) return false;
  if (datum) ReadEntry(sessionID, path, nullptr, datum);
  return true;
}

bool TABSBTree::Prior(int32_t sessionID, TABSKeyPath& path, int32_t linkError, uint8_t* datum) {
  if (path.Leaf().EntryNo > 0) {
    path.Leaf().EntryNo--;
  } else if (!RetreatLeaf(sessionID, path, linkError)) {
    return false;
  }
  if (datum) ReadEntry(sessionID, path, nullptr, datum);
  return true;
}

bool TABSBTree::ForwardFrom(int32_t sessionID, TABSKeyPath& path) {
  if (path.Leaf().EntryNo < path.Leaf().EntryCount) return true;
  return AdvanceLeaf(sessionID, path, 20070);
}

bool TABSBTree::BackFrom(int32_t sessionID, TABSKeyPath& path) {
  if (path.Leaf().EntryNo > 0) {
    path.Leaf().EntryNo--;
    return true;
  }
  return RetreatLeaf(sessionID, path, 20071);
}

// --- searches ------------------------------------------------------------------------

bool TABSBTree::Seek(int32_t sessionID, const TABSSearchKey& search, TBound bound, TABSKeyPath& path) {
  Descend(sessionID, search, bound, path);
  return ForwardFrom(sessionID, path);
}

bool TABSBTree::FindEntry(int32_t sessionID, const TABSSearchKey& search, TABSKeyPath& path) {
  if (!Seek(sessionID, search, TBound::Lower, path)) return false;
  return CompareWithEntry(sessionID, search, path) == 0;
}

bool TABSBTree::FindCondition(int32_t sessionID, const TABSSearchKey& search, TABSComparisonType comparison,
                              bool forward, TABSKeyPath& path) {
  // c orders the search key against an entry: the entry satisfies
  // "entry < key" when c > 0, "entry > key" when c < 0.
  auto entrySatisfies = [&](auto test) { return test(CompareWithEntry(sessionID, search, path)); };
  if (forward) {
    switch (comparison) {
      case ctEqual:
        return Seek(sessionID, search, TBound::Lower, path) && entrySatisfies([](int c) { return c == 0; });
      case ctGreaterOrEqual:
        return Seek(sessionID, search, TBound::Lower, path);
      case ctGreater:
        return Seek(sessionID, search, TBound::Upper, path);
      case ctLess:
        return First(sessionID, path) && entrySatisfies([](int c) { return c > 0; });
      case ctLessOrEqual:
        return First(sessionID, path) && entrySatisfies([](int c) { return c >= 0; });
    }
  } else {
    switch (comparison) {
      case ctEqual:
        Descend(sessionID, search, TBound::Upper, path);
        return BackFrom(sessionID, path) && entrySatisfies([](int c) { return c == 0; });
      case ctLess:
        Descend(sessionID, search, TBound::Lower, path);
        return BackFrom(sessionID, path);
      case ctLessOrEqual:
        Descend(sessionID, search, TBound::Upper, path);
        return BackFrom(sessionID, path);
      case ctGreater:
        return Last(sessionID, path) && entrySatisfies([](int c) { return c < 0; });
      case ctGreaterOrEqual:
        return Last(sessionID, path) && entrySatisfies([](int c) { return c <= 0; });
    }
  }
  RaiseABSError(20078, "Index error: invalid params");
}

// --- entries ------------------------------------------------------------------------

void TABSBTree::ReadEntry(int32_t sessionID, const TABSKeyPath& path, uint8_t* key, uint8_t* datum) {
  TABSBTreePage leaf = Fetch(sessionID, path.Leaf().PageNo);
  const int32_t entry = path.Leaf().EntryNo;
  if (!leaf.IsLeaf() || entry < 0 || entry >= leaf.EntryCount()) RaiseABSError(20101, "Index error: invalid position");
  if (key) std::memcpy(key, leaf.KeyAt(entry), KeySize());
  if (datum) std::memcpy(datum, leaf.PointerAt(entry), datum_size_);
}

void TABSBTree::WriteDatum(int32_t sessionID, const TABSKeyPath& path, const uint8_t* datum) {
  TABSBTreePage leaf = Fetch(sessionID, path.Leaf().PageNo);
  const int32_t entry = path.Leaf().EntryNo;
  if (entry < 0 || entry >= leaf.EntryCount()) RaiseABSError(20101, "Index error: invalid position");
  leaf.Controller().SetLeafDatum(leaf, entry, datum);
}

// --- insertion ------------------------------------------------------------------------

void TABSBTree::Insert(int32_t sessionID, const TABSSearchKey& search, const uint8_t* datum) {
  TABSKeyPath path;
  std::optional<TABSBTreePage> found;
  Descend(sessionID, search, TBound::Lower, path, &found);
  const int32_t level = path.Depth() - 1;
  TABSBTreePage& leaf = *found;
  leaf.ToEngineLayout();
  leaf.Controller().InsertLeafEntry(leaf, path.Leaf().EntryNo, search.Key, datum);
  if (leaf.Overflows()) Split(sessionID, path, level, leaf);
}

void TABSBTree::Split(int32_t sessionID, const TABSKeyPath& path, int32_t level, TABSBTreePage& page) {
  if (page.IsRoot()) {
    SplitRoot(sessionID, page);
    return;
  }
  const int32_t count = page.EntryCount();
  const int32_t keep = count / 2;
  TABSBTreePage right = NewPage(sessionID, page.IsLeaf());
  right.AppendEntries(page, keep, count - keep);
  page.SetEntryCount(keep);
  // The new page goes after the old one in its level.
  right.SetPrevPageNo(page.PageNo());
  right.SetNextPageNo(page.NextPageNo());
  if (page.NextPageNo() != kNoPage) {
    TABSBTreePage after = Fetch(sessionID, page.NextPageNo());
    after.SetPrevPageNo(right.PageNo());
    after.MarkChanged();
  }
  page.SetNextPageNo(right.PageNo());
  page.MarkChanged();
  TABSBuffer separator = CopyKey(right.KeyAt(0));
  const int32_t rightNo = right.PageNo();
  right.Release();
  page.Release();

  TABSBTreePage parent = Fetch(sessionID, path[level - 1].PageNo);
  parent.ToEngineLayout();
  parent.Controller().InsertNodeEntry(parent, path[level - 1].EntryNo + 1, separator.data(), rightNo);
  if (parent.Overflows()) Split(sessionID, path, level - 1, parent);
}

void TABSBTree::SplitRoot(int32_t sessionID, TABSBTreePage& root) {
  const int32_t count = root.EntryCount();
  const int32_t half = count / 2;
  const bool leaf = root.IsLeaf();
  TABSBTreePage left = NewPage(sessionID, leaf);
  TABSBTreePage right = NewPage(sessionID, leaf);
  left.AppendEntries(root, 0, half);
  right.AppendEntries(root, half, count - half);
  left.SetNextPageNo(right.PageNo());
  right.SetPrevPageNo(left.PageNo());
  TABSBuffer separator = CopyKey(right.KeyAt(0));

  // The root stays where it is and becomes the parent of both halves.
  root.SetIsLeaf(false);
  root.SetEntryCount(0);
  root.SetPrevPageNo(kNoPage);
  root.SetNextPageNo(kNoPage);
  TABSBuffer zeroKey(KeySize(), true);
  root.Controller().InsertNodeEntry(root, 0, zeroKey.data(), left.PageNo());
  root.Controller().InsertNodeEntry(root, 1, separator.data(), right.PageNo());
}

// --- removal ------------------------------------------------------------------------

bool TABSBTree::Remove(int32_t sessionID, const TABSSearchKey& search) {
  TABSKeyPath path;
  if (!FindEntry(sessionID, search, path)) return false;
  RemoveAt(sessionID, path);
  return true;
}

void TABSBTree::RemoveAt(int32_t sessionID, const TABSKeyPath& path) {
  if (path.Empty()) RaiseABSError(20101, "Index error: invalid position");
  RemoveEntryAt(sessionID, path, path.Depth() - 1);
}

void TABSBTree::RemoveEntryAt(int32_t sessionID, const TABSKeyPath& path, int32_t level) {
  TABSBTreePage page = Fetch(sessionID, path[level].PageNo);
  const int32_t entry = path[level].EntryNo;
  if (page.EntryCount() > 0 && (entry < 0 || entry >= page.EntryCount()))
    RaiseABSError(20101, "Index error: invalid position");
  page.ToEngineLayout();
  page.RemoveEntry(entry);
  if (page.IsRoot()) {
    CollapseRoot(sessionID, page);
    return;
  }
  if (page.EntryCount() == 0) {
    // An empty page has no first key to keep its place in the tree: it goes,
    // whatever room its neighbours have.
    Unlink(sessionID, page);
    FreePage(sessionID, page);
    RemoveEntryAt(sessionID, path, level - 1);
    return;
  }
  if (entry == 0 && !page.IsLeaf()) {
    // The subtree now starts with a later child; its bound in the ancestors
    // rises to that child's bound (keys of the previous subtree may since
    // have grown past the old one, when a first child merged leftwards).
    TABSBuffer bound = CopyKey(page.KeyAt(0));
    SetSubtreeBound(sessionID, path, level, bound.data());
  }
  if (page.IsUnderfull()) MergeWithNeighbour(sessionID, path, level, page);
}

void TABSBTree::SetSubtreeBound(int32_t sessionID, const TABSKeyPath& path, int32_t level, const uint8_t* key) {
  for (int32_t l = level - 1; l >= 0; --l) {
    const int32_t entry = path[l].EntryNo;
    // The key of the root's entry 0 is never compared.
    if (l == 0 && entry == 0) return;
    TABSBTreePage parent = Fetch(sessionID, path[l].PageNo);
    parent.ToEngineLayout();
    parent.SetKeyAt(entry, key);
    parent.MarkChanged();
    if (entry > 0) return;
  }
}

void TABSBTree::CollapseRoot(int32_t sessionID, TABSBTreePage& root) {
  while (!root.IsLeaf() && root.EntryCount() <= 1) {
    if (root.EntryCount() == 0) {
      root.InitRoot(KeySize());
      return;
    }
    TABSBTreePage child = Fetch(sessionID, root.ChildPageNo(0));
    child.ToEngineLayout();
    const bool createdAsRoot = root.CreatedAsRoot();
    root.CopyContentFrom(child);
    root.SetIsRoot(true);
    root.SetCreatedAsRoot(createdAsRoot);
    root.SetPrevPageNo(kNoPage);
    root.SetNextPageNo(kNoPage);
    FreePage(sessionID, child);
  }
}

void TABSBTree::Unlink(int32_t sessionID, const TABSBTreePage& page) {
  if (page.PrevPageNo() != kNoPage) {
    TABSBTreePage prev = Fetch(sessionID, page.PrevPageNo());
    prev.SetNextPageNo(page.NextPageNo());
    prev.MarkChanged();
  }
  if (page.NextPageNo() != kNoPage) {
    TABSBTreePage next = Fetch(sessionID, page.NextPageNo());
    next.SetPrevPageNo(page.PrevPageNo());
    next.MarkChanged();
  }
}

void TABSBTree::MergeWithNeighbour(int32_t sessionID, const TABSKeyPath& path, int32_t level, TABSBTreePage& page) {
  // The test counts entries in this engine's layout, which every page has
  // once it is changed.
  const uint32_t entrySize = KeySize() + page.PointerSize();
  auto fits = [&](const TABSBTreePage& other) {
    if (other.IsLeaf() != page.IsLeaf()) RaiseABSError(20033, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d", other.PageNo(), 0);
    return (other.EntryCount() + page.EntryCount()) * entrySize + btree_layout::kHeaderSize < page.DataSize();
  };
  if (page.PrevPageNo() != kNoPage) {
    TABSBTreePage prev = Fetch(sessionID, page.PrevPageNo());
    if (fits(prev)) {
      MergeIntoPrevious(sessionID, path, level, page, prev);
      return;
    }
  }
  if (page.NextPageNo() != kNoPage) {
    TABSBTreePage next = Fetch(sessionID, page.NextPageNo());
    if (fits(next)) MergeIntoNext(sessionID, path, level, page, next);
  }
}

void TABSBTree::MergeIntoPrevious(int32_t sessionID, const TABSKeyPath& path, int32_t level, TABSBTreePage& page,
                                  TABSBTreePage& prev) {
  prev.ToEngineLayout();
  prev.AppendEntries(page, 0, page.EntryCount());
  prev.SetNextPageNo(page.NextPageNo());
  prev.MarkChanged();
  if (page.NextPageNo() != kNoPage) {
    TABSBTreePage next = Fetch(sessionID, page.NextPageNo());
    next.SetPrevPageNo(prev.PageNo());
    next.MarkChanged();
  }
  prev.Release();
  FreePage(sessionID, page);
  // When the page was its parent's first child, the parent's removal of
  // entry 0 raises the parent's bound over the keys that moved left.
  RemoveEntryAt(sessionID, path, level - 1);
}

void TABSBTree::MergeIntoNext(int32_t sessionID, const TABSKeyPath& path, int32_t level, TABSBTreePage& page,
                              TABSBTreePage& next) {
  const TABSKeyPathLevel& up = path[level - 1];
  TABSBTreePage parent = Fetch(sessionID, up.PageNo);
  // The keys of the page keep their lower bound: the parent's key for it.
  TABSBuffer bound = CopyKey(parent.KeyAt(up.EntryNo));
  const bool sameParent = up.EntryNo + 1 < parent.EntryCount();
  if (sameParent && parent.ChildPageNo(up.EntryNo + 1) != next.PageNo())
    RaiseABSError(20034, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d", page.PageNo(), up.EntryNo);

  next.ToEngineLayout();
  next.PrependEntries(page, 0, page.EntryCount());
  next.SetPrevPageNo(page.PrevPageNo());
  next.MarkChanged();
  if (page.PrevPageNo() != kNoPage) {
    TABSBTreePage prev = Fetch(sessionID, page.PrevPageNo());
    prev.SetNextPageNo(next.PageNo());
    prev.MarkChanged();
  }
  const int32_t nextNo = next.PageNo();
  const int32_t movedCount = page.EntryCount();
  next.Release();
  FreePage(sessionID, page);

  if (sameParent) {
    parent.ToEngineLayout();
    parent.SetKeyAt(up.EntryNo + 1, bound.data());
    parent.MarkChanged();
    parent.Release();
  } else {
    // The next page is the first child of another parent: that parent's
    // subtree now starts with these keys, so its bound comes down to theirs.
    parent.Release();
    TABSKeyPath nextPath = path;
    nextPath[level].EntryNo = movedCount - 1;
    if (!StepAtLevel(sessionID, nextPath, level, true) || nextPath[level].PageNo != nextNo)
      RaiseABSError(20034, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d", nextNo, 0);
    SetSubtreeBound(sessionID, nextPath, level, bound.data());
  }
  RemoveEntryAt(sessionID, path, level - 1);
}

// --- counting ------------------------------------------------------------------------

int64_t TABSBTree::EntryCount(int32_t sessionID) {
  int64_t total = 0;
  ForEachLeaf(sessionID, [&](const TABSBTreePage& leaf) {
    total += leaf.EntryCount();
    return true;
  });
  return total;
}

int64_t TABSBTree::OrdinalOfPath(int32_t sessionID, const TABSKeyPath& path) {
  int64_t ordinal = path.Leaf().EntryNo + 1;
  int32_t pageNo;
  {
    TABSBTreePage leaf = Fetch(sessionID, path.Leaf().PageNo);
    pageNo = leaf.PrevPageNo();
  }
  int64_t budget = pm_.KnownPageCount() > 0 ? pm_.KnownPageCount() : INT64_MAX;
  while (pageNo != kNoPage) {
    if (--budget < 0) RaiseIntegrity(20032, pageNo, 0);
    TABSBTreePage leaf = Fetch(sessionID, pageNo);
    ordinal += leaf.EntryCount();
    pageNo = leaf.PrevPageNo();
  }
  return ordinal;
}

double TABSBTree::FractionOfPath(const TABSKeyPath& path) {
  double fraction = 0, scale = 1;
  for (int32_t level = 0; level < path.Depth(); ++level) {
    if (path[level].EntryCount <= 0) break;
    scale /= path[level].EntryCount;
    fraction += path[level].EntryNo * scale;
  }
  return fraction;
}

// --- integrity ------------------------------------------------------------------------

struct TABSBTree::TIntegrityWalk {
  std::unordered_set<int32_t> visited;
  // Per level: the last page seen and the next page it names.
  std::vector<int32_t> lastPage;
  std::vector<int32_t> lastNext;
  int32_t leafLevel = -1;
};

void TABSBTree::CheckIntegrity(int32_t sessionID) {
  TIntegrityWalk walk;
  TABSBuffer first(KeySize() + datum_size_, true), last(KeySize() + datum_size_, true);
  CheckSubtree(sessionID, walk, root_, 0, 0, first, last);
  // The last page of every level ends its level.
  for (size_t level = 0; level < walk.lastPage.size(); ++level)
    if (walk.lastNext[level] != kNoPage)
      RaiseABSError(20034, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d", walk.lastPage[level], -1);
}

bool TABSBTree::CheckSubtree(int32_t sessionID, TIntegrityWalk& walk, int32_t pageNo, int32_t level,
                             int32_t entryInParent, TABSBuffer& first, TABSBuffer& last) {
  if (!walk.visited.insert(pageNo).second)
    RaiseABSError(20032, "Index integrity error. Circular links. PageNo=%d EntryNo=%d", pageNo, entryInParent);
  if (level >= TABSKeyPath::kMaxDepth)
    RaiseABSError(20026, "Index error: tree is deeper than %d levels", TABSKeyPath::kMaxDepth);
  TABSBTreePage page = Fetch(sessionID, pageNo);
  const int32_t count = page.EntryCount();
  if ((level == 0) != page.IsRoot()) RaiseIntegrity(20194, pageNo, entryInParent);

  // Level links: each page follows the last one seen at its level.
  if (walk.lastPage.size() <= static_cast<size_t>(level)) {
    walk.lastPage.push_back(kNoPage);
    walk.lastNext.push_back(kNoPage);
  }
  if (page.PrevPageNo() != walk.lastPage[level])
    RaiseABSError(20033, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d", pageNo, entryInParent);
  if (walk.lastPage[level] != kNoPage && walk.lastNext[level] != pageNo)
    RaiseABSError(20034, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d", walk.lastPage[level],
                  entryInParent);
  walk.lastPage[level] = pageNo;
  walk.lastNext[level] = page.NextPageNo();

  const uint32_t itemSize = KeySize() + datum_size_;
  if (page.IsLeaf()) {
    if (walk.leafLevel == -1) walk.leafLevel = level;
    if (walk.leafLevel != level) RaiseIntegrity(20194, pageNo, entryInParent);
    for (int32_t i = 0; i + 1 < count; ++i) {
      TABSRecordID id = by_record_id_ ? ReadRecordIDBytes(page.PointerAt(i)) : TABSRecordID{};
      TABSSearchKey search{page.KeyAt(i), by_record_id_ ? &id : nullptr, nullptr};
      if (CompareLeafEntry(sessionID, search, page, i + 1) > 0) RaiseIntegrity(20028, pageNo, i + 1);
    }
    if (count == 0) return false;
    std::memcpy(first.data(), page.KeyAt(0), KeySize());
    std::memcpy(first.data() + KeySize(), page.PointerAt(0), datum_size_);
    std::memcpy(last.data(), page.KeyAt(count - 1), KeySize());
    std::memcpy(last.data() + KeySize(), page.PointerAt(count - 1), datum_size_);
    return true;
  }
  if (walk.leafLevel != -1 && level >= walk.leafLevel) RaiseIntegrity(20194, pageNo, entryInParent);
  if (count == 0) RaiseIntegrity(20194, pageNo, 0);

  auto comparePrefix = [&](const uint8_t* a, const uint8_t* b) {
    return key_.CompareKeys(TABSSearchKey{a, nullptr, nullptr}, b, nullptr, sessionID, false);
  };
  for (int32_t i = 1; i + 1 < count; ++i)
    if (comparePrefix(page.KeyAt(i), page.KeyAt(i + 1)) > 0) RaiseIntegrity(20029, pageNo, i + 1);

  std::vector<int32_t> children(count);
  TABSBuffer separators(static_cast<size_t>(count) * KeySize(), false);
  for (int32_t i = 0; i < count; ++i) {
    children[i] = page.ChildPageNo(i);
    std::memcpy(separators.data() + static_cast<size_t>(i) * KeySize(), page.KeyAt(i), KeySize());
  }
  page.Release();
  TABSBuffer childFirst(itemSize, true), childLast(itemSize, true);
  bool any = false;
  for (int32_t i = 0; i < count; ++i) {
    if (!CheckSubtree(sessionID, walk, children[i], level + 1, i, childFirst, childLast)) continue;
    const uint8_t* separator = separators.data() + static_cast<size_t>(i) * KeySize();
    if (i >= 1 && comparePrefix(separator, childFirst.data()) > 0) RaiseIntegrity(20030, pageNo, i);
    if (i + 1 < count && comparePrefix(childLast.data(), separator + KeySize()) > 0) RaiseIntegrity(20031, pageNo, i);
    if (!any) std::memcpy(first.data(), childFirst.data(), itemSize);
    std::memcpy(last.data(), childLast.data(), itemSize);
    any = true;
  }
  return any;
}
