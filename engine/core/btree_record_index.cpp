/*
 * Maintains one index of a table as a B+ tree whose leaf entries pair a key built from a record
 * with that record's ID. Attach binds the object to a definition and builds the key and the tree,
 * and must come before other work, either through AssignDef or CreateIndex. Look-ups build a TKey
 * from a record and pass it to the tree, while conditions first narrow the shared key_ through a
 * TConditionScope. Range reads go from StartRange to AdmitEntries leaf by leaf, carrying their
 * progress in a TABSIndexRangeState. Positions pack a whole tree path into one number that can be
 * turned back into the path.
 */
#include "engine/core/btree_record_index.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/bits_array.h"
#include "engine/core/field_defs.h"
#include "engine/core/index_defs.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/errors.h"

// --- helpers ------------------------------------------------------------------------

struct TABSBTreeRecordIndex::TKey {
  // Callers give a record ID to name one exact entry and null to ask about the key alone. The
  // search key carries pointers to bytes, recordID and record, so the caller's record and ID must
  // outlive this object.
  TKey(const TABSRecordKeyRef& key, const uint8_t* record, const TABSRecordID* recordID)
      : bytes(std::max<size_t>(key.KeySize(), 1), false) {
    key.BuildKey(record, bytes.data());
    search = TABSSearchKey{bytes.data(), recordID, record};
  }
  TABSBuffer bytes;
  TABSSearchKey search;
};

// A condition compares its leading columns only, and partial-match string
// columns over the search value's length; the key goes back to whole keys
// when the scope ends, errors included.
class TABSBTreeRecordIndex::TConditionScope {
 public:
  TConditionScope(TABSRecordKeyRef& key, const TABSIndexCondition& condition) : key_(key) {
    // The column count has to be set first, because it decides how many columns the loop below
    // visits.
    key_.SetColumnCount(condition.ColumnCount);
    if (!condition.PartialMatch) return;
    for (int32_t i = 0; i < key_.ActiveColumnCount(); ++i) {
      const TABSRecordKeyColumn& column = key_.Column(i);
      // A null or non-string column has no text length to match on, so it keeps its normal
      // comparison.
      if (!IsStringStorage(column.StorageType) || IsNullBit(condition.KeyRecord, column.FieldNo)) continue;
      // A search value "Sm" in a 20-byte column gives length 2, so only the first two characters
      // take part and "Smith" can match.
      key_.SetCompareLength(i, ValueLength(column, condition.KeyRecord + column.BufferOffset));
    }
  }
  // The comparison settings live in the shared key_, and this resets them all. Scopes must
  // therefore not overlap: an inner one would end the outer one's settings as well.
  ~TConditionScope() { key_.ResetComparison(); }
  TConditionScope(const TConditionScope&) = delete;
  TConditionScope& operator=(const TConditionScope&) = delete;

 private:
  // Characters of a string value before its terminator.
  static int32_t ValueLength(const TABSRecordKeyColumn& column, const uint8_t* value) {
    if (IsWideStringStorage(column.StorageType)) {
      // Counts two-byte units up to a zero unit or the last whole unit in the buffer. Both bytes
      // are tested together because one of them is zero in ordinary text, as in 41 00 for "A".
      int32_t units = 0;
      while ((units + 1) * 2 <= column.BufferSize && (value[units * 2] | value[units * 2 + 1]) != 0) ++units;
      return units;
    }
    // The search stops at the column's size, so a value that fills its column without a terminator
    // counts in full.
    const void* end = std::memchr(value, 0, static_cast<size_t>(column.BufferSize));
    return end ? static_cast<int32_t>(static_cast<const uint8_t*>(end) - value) : column.BufferSize;
  }

  TABSRecordKeyRef& key_;
};

namespace {

// Whether the entry that the search key was compared with satisfies
// "entry <comparison> key"; `c` orders the search key against the entry.
bool EntrySatisfies(int c, TABSComparisonType comparison) {
  // The signs look reversed because c orders the key against the entry. For key 10 and entry 7, c
  // is above 0, and 7 is indeed less than 10.
  switch (comparison) {
    case ctEqual: return c == 0;
    case ctLess: return c > 0;
    case ctGreater: return c < 0;
    case ctLessOrEqual: return c >= 0;
    case ctGreaterOrEqual: return c <= 0;
  }
  return false;
}

// The share of the tree that one leaf entry at `path` stands for.
double EntryShare(const TABSKeyPath& path) {
  // Divides by the entry count of each level: a root with 4 entries over a leaf with 50 gives 1 /
  // 200 = 0.005. Empty levels are skipped to avoid dividing by zero.
  double share = 1;
  for (int32_t level = 0; level < path.Depth(); ++level)
    if (path[level].EntryCount > 0) share /= path[level].EntryCount;
  return share;
}

}  // namespace

// --- lifecycle ------------------------------------------------------------------------

TABSBTreeRecordIndex::TABSBTreeRecordIndex(TABSPageManager& pageManager, const TABSFieldDefs& fields,
                                           TABSIndexRecordSource& records)
    : pm_(pageManager), fields_(fields), records_(records) {}

void TABSBTreeRecordIndex::Attach(TABSIndexDef& definition) {
  // Built in a local first, so that the size error below leaves the index attached as it was
  // before.
  auto key = std::make_unique<TABSRecordKeyRef>(definition, &fields_, &records_);
  // A leaf must hold two entries, or splitting a full one could not work.
  const uint32_t leafEntry = key->KeySize() + kRecordIDSize;
  if (2 * leafEntry + btree_layout::kHeaderSize > pm_.PageDataSize())
    RaiseABSError(20035, "Index key of %d bytes does not fit index pages", key->KeySize());
  // The tree refers to the key object itself, and moving the unique_ptr into key_ later keeps its
  // address. The old tree is destroyed here while the old key it refers to still exists.
  tree_ = std::make_unique<TABSBTree>(pm_, *key, kRecordIDSize, true);
  tree_->SetRootPageNo(definition.RootPageNo);
  // Scratch space for CompareWithCondition, sized once here so that a comparison need not
  // allocate.
  full_a_ = TABSBuffer(std::max<size_t>(key->FullKeySize(), 1), false);
  full_b_ = TABSBuffer(std::max<size_t>(key->FullKeySize(), 1), false);
  key_ = std::move(key);
  // Only the pointer is kept, so the definition must outlive this attachment; DropIndex and
  // RebuildIndex use it later. It is set last, so a non-null def_ means that tree_ and key_ are
  // there too.
  def_ = &definition;
}

// Also covers an index that was never attached and so has no tree at all.
void TABSBTreeRecordIndex::CheckRoot(int32_t code) const {
  if (!tree_ || !tree_->HasRoot()) RaiseABSError(code, "Invalid page number");
}

void TABSBTreeRecordIndex::CreateIndex(int32_t sessionID, TABSIndexDef& definition, bool fillFromTable) {
  Attach(definition);
  // Attach has just given the tree whatever root number the definition held. The new root replaces
  // it, and its number is written back so that a later Attach finds this tree.
  definition.RootPageNo = tree_->CreateRoot(sessionID);
  if (!fillFromTable) return;
  uint8_t datum[kRecordIDSize];
  records_.ForEachRecord(sessionID, [&](TABSRecordID recordID, const uint8_t* record) {
    TKey key(*key_, record, &recordID);
    // The ID goes in twice: in the search key it sets the entry's place among others, and as the
    // datum it is what look-ups read back.
    WriteRecordIDBytes(datum, recordID);
    tree_->Insert(sessionID, key.search, datum);
  });
}

void TABSBTreeRecordIndex::DropIndex(int32_t sessionID) {
  CheckRoot(20120);
  tree_->FreePages(sessionID, false);
  // The definition must not go on naming a freed page, or a later Attach would take it for a live
  // tree.
  def_->RootPageNo = kNoPage;
}

void TABSBTreeRecordIndex::EmptyIndex(int32_t sessionID) {
  CheckRoot(20119);
  tree_->FreePages(sessionID, true);
}

void TABSBTreeRecordIndex::AssignDef(TABSIndexDef& definition) { Attach(definition); }

void TABSBTreeRecordIndex::RebuildIndex(int32_t sessionID) {
  if (!def_) RaiseABSError(20076, "Pointer is nil");
  if (tree_->HasRoot()) DropIndex(sessionID);
  // CreateIndex attaches again, so key_ and tree_ are new objects afterwards, and the definition
  // gets a new root number.
  CreateIndex(sessionID, *def_, true);
}

// --- navigation ------------------------------------------------------------------------

namespace {

// Sets a result only for a move that found nothing; on success the callers set grFound themselves,
// once the record has been read.
void FinishMove(TABSRecordRequest& request, bool found, bool forward) {
  if (!found) request.Result = forward ? grEnd : grBeginning;
}

}  // namespace

void TABSBTreeRecordIndex::GetRecord(int32_t sessionID, TABSRecordRequest& request, TABSKeyPath* position,
                                     bool positionKnown) {
  CheckRoot(20121);
  if (request.GetRecordMode == grmCurrent) RaiseABSError(20053, "Invalid 'get record' mode for index: grmCurrent");
  const bool forward = request.GetRecordMode == grmNext;
  TABSKeyPath local;
  TABSKeyPath& path = position ? *position : local;
  bool found;
  if (request.GoToFirst || request.GoToLast) {
    // From an end of the index only the move away from it finds a record.
    if (forward != request.GoToFirst) {
      // Asking for the last entry with grmNext means moving past it, so the answer is grEnd
      // without touching the tree.
      request.Result = forward ? grEnd : grBeginning;
      return;
    }
    found = forward ? tree_->First(sessionID, path) : tree_->Last(sessionID, path);
  } else {
    // A caller that kept the path of its current entry skips both reading the record and searching
    // for it. Without one, the key is rebuilt from the record, and a missing record or entry gives
    // grNotAvailable.
    if (!positionKnown || path.Empty()) {
      TABSBuffer record(std::max<uint32_t>(key_->RecordSize(), 1), true);
      if (!records_.ReadRecord(sessionID, request.RecordID, record.data())) {
        request.Result = grNotAvailable;
        return;
      }
      TKey key(*key_, record.data(), &request.RecordID);
      if (!tree_->FindEntry(sessionID, key.search, path)) {
        request.Result = grNotAvailable;
        return;
      }
    }
    found = forward ? tree_->Next(sessionID, path, 20070) : tree_->Prior(sessionID, path, 20071);
  }
  FinishMove(request, found, forward);
  if (!found) return;
  const TABSRecordID recordID = GetRecordIDAtPath(sessionID, path);
  if (request.RecordBuffer && !records_.ReadRecord(sessionID, recordID, request.RecordBuffer))
    RaiseABSError(20170, "Cannot retrieve record for index");
  // The request changes only after the record has been read, so when that read raises an error
  // RecordID still names the record the move started from.
  request.RecordID = recordID;
  request.GoToFirst = request.GoToLast = false;
  request.Result = grFound;
}

void TABSBTreeRecordIndex::GetRecordNearKey(int32_t sessionID, TABSRecordRequest& request, const uint8_t* keyRecord,
                                            TABSKeyPath* position) {
  CheckRoot(20122);
  // Any mode but grmPrior moves forward here, whereas GetRecord takes any mode but grmNext as
  // backward.
  const bool forward = request.GetRecordMode != grmPrior;
  TABSKeyPath local;
  TABSKeyPath& path = position ? *position : local;
  // The vanished entry stood at (key, RecordID): the neighbours on either
  // side are the nearest entries strictly after or before it.
  TKey key(*key_, keyRecord, &request.RecordID);
  const bool found =
      tree_->FindCondition(sessionID, key.search, forward ? ctGreater : ctLess, forward, path);
  FinishMove(request, found, forward);
  if (!found) return;
  // For entries (A,1), (A,3) and (B,2) with (A,2) gone, moving forward arrives at (A,3) and moving
  // back at (A,1).
  TABSRecordID recordID = GetRecordIDAtPath(sessionID, path);
  if (request.RecordBuffer && !records_.ReadRecord(sessionID, recordID, request.RecordBuffer))
    RaiseABSError(20170, "Cannot retrieve record for index");
  request.RecordID = recordID;
  request.GoToFirst = request.GoToLast = false;
  request.Result = grFound;
}

bool TABSBTreeRecordIndex::FindRecordEntry(int32_t sessionID, TABSRecordID recordID, TABSKeyPath& path,
                                           const uint8_t* record) {
  CheckRoot(20124);
  TKey key(*key_, record, &recordID);
  return tree_->FindEntry(sessionID, key.search, path);
}

int64_t TABSBTreeRecordIndex::GetRecNoOfRecord(int32_t sessionID, TABSRecordID recordID, const uint8_t* record) {
  CheckRoot(20125);
  TABSKeyPath path;
  if (!FindRecordEntry(sessionID, recordID, path, record)) return -1;
  return tree_->OrdinalOfPath(sessionID, path);
}

TABSRecordID TABSBTreeRecordIndex::GetRecordIDOfRecNo(int32_t sessionID, int64_t recNo) {
  CheckRoot(20126);
  // Number of entries in the leaves passed so far. With leaves of 30 and 20 entries, number 35
  // skips the first leaf and takes index 35 - 30 - 1 = 4 of the second.
  int64_t before = 0;
  bool found = false;
  TABSRecordID recordID;
  // Numbers below 1 stand for the first record.
  const int64_t wanted = std::max<int64_t>(recNo, 1);
  tree_->ForEachLeaf(sessionID, [&](const TABSBTreePage& leaf) {
    if (wanted <= before + leaf.EntryCount()) {
      recordID = ReadRecordIDBytes(leaf.PointerAt(static_cast<int32_t>(wanted - before - 1)));
      found = true;
      return false;
    }
    before += leaf.EntryCount();
    return true;
  });
  if (found) return recordID;
  // The walk has passed every leaf by now, so a sum of 0 means that the index holds no entries.
  if (before == 0) RaiseABSError(20074, "Cannot retrieve record from empty index");
  RaiseABSError(20075, "Cannot set RecNo greater than RecordCount");
}

// Keeps the first marked entry of each group that agrees in the leading columns and clears the
// others. Groups are adjacent in index order, so comparing with the last kept entry is enough:
// marked keys A, A, B keep the first A and the B.
void TABSBTreeRecordIndex::ReduceBitmapToDistinct(int32_t sessionID, TABSBitsArray& bitmap, int32_t columnCount) {
  CheckRoot(20126);
  TABSIndexCondition columns;
  columns.ColumnCount = columnCount;
  TConditionScope scope(*key_, columns);
  TABSBuffer kept(std::max<size_t>(key_->KeySize(), 1), false);
  TABSRecordID keptID;
  bool haveKept = false;
  TABSKeyPath path;
  std::vector<uint8_t> entry(std::max<size_t>(key_->KeySize(), 1));
  uint8_t datum[kRecordIDSize];
  for (bool ok = tree_->First(sessionID, path); ok; ok = tree_->Next(sessionID, path, 20070)) {
    const int64_t position = PositionOfPath(path);
    // Bits are numbered by PositionOfPath, not by ordinal, so the numbers have gaps. One too large
    // for a bit index, the overflow value INT64_MAX included, cannot be marked and is passed over.
    if (position > INT32_MAX || !bitmap.IsSet(static_cast<int32_t>(position))) continue;
    tree_->ReadEntry(sessionID, path, entry.data(), datum);
    const TABSRecordID entryID = ReadRecordIDBytes(datum);
    if (haveKept &&
        key_->CompareKeys(TABSSearchKey{kept.data(), &keptID, nullptr}, entry.data(), &entryID, sessionID, true) ==
            0) {
      bitmap.ClearBit(static_cast<int32_t>(position));
      continue;
    }
    std::memcpy(kept.data(), entry.data(), key_->KeySize());
    keptID = entryID;
    haveKept = true;
  }
}

// --- ranges ------------------------------------------------------------------------

namespace {

// Whether, in the walk direction, the entries after one that satisfies
// "entry <comparison> key" satisfy it up to a point and no further (so that
// the point is found by halving); otherwise every later entry satisfies it.
bool SatisfiedAsAPrefix(TABSComparisonType comparison, bool forward) {
  // Walking forward over 1, 3, 5, 7 with "<= 5" gives yes, yes, yes, no, which halving can search.
  // With ">= 3" an entry that passes is followed only by others that pass.
  if (comparison == ctEqual) return true;
  return forward ? comparison == ctLess || comparison == ctLessOrEqual
                 : comparison == ctGreater || comparison == ctGreaterOrEqual;
}

// Whether the first entry a start search stops on may still fail it: an
// "=" that found only where the key would be, or a bound that points the
// other way than the walk and so starts at an end of the index.
bool StartNeedsTest(TABSComparisonType comparison, bool forward) {
  // Forward over 1, 3, 5, a start of "= 4" stops on 5, and a start of "< 1" stops on 1; both fail
  // the test, so the range is empty.
  if (comparison == ctEqual) return true;
  return forward ? comparison == ctLess || comparison == ctLessOrEqual
                 : comparison == ctGreater || comparison == ctGreaterOrEqual;
}

}  // namespace

TABSBTreePage TABSBTreeRecordIndex::NextLeafOfRange(int32_t sessionID, TABSIndexRangeState& state) {
  // A chain of leaves cannot be longer than the file has pages, so reading more means that the
  // links form a circle. With no page count known there is no limit.
  const int64_t budget = pm_.KnownPageCount() > 0 ? pm_.KnownPageCount() : INT64_MAX;
  // The count lives in the state, so it covers the whole range even when the walk is spread over
  // many FindInRange calls.
  if (++state.LeavesRead > budget)
    RaiseABSError(20032, "Index integrity error. Circular links. PageNo=%d EntryNo=%d", state.NextLeaf, 0);
  TABSBTreePage leaf = tree_->Fetch(sessionID, state.NextLeaf);
  if (!leaf.IsLeaf()) RaiseABSError(20070, "Index error: invalid page number");
  return leaf;
}

bool TABSBTreeRecordIndex::StartRange(int32_t sessionID, TABSIndexRangeState& state, const TABSIndexCondition* start,
                                      bool forward, std::optional<TABSBTreePage>& leaf, int32_t& from) {
  TABSKeyPath& path = state.Path;
  if (!start) {
    tree_->DescendToEdge(sessionID, forward, path, leaf);
    from = path.Leaf().EntryNo;
  } else {
    TConditionScope scope(*key_, *start);
    TKey key(*key_, start->KeyRecord, start->RecordID);
    const TABSComparisonType c = start->Comparison;
    // These bounds limit the far end of the walk, not its beginning, so the walk starts at the
    // edge of the index.
    const bool fromEdge = forward ? c == ctLess || c == ctLessOrEqual : c == ctGreater || c == ctGreaterOrEqual;
    if (fromEdge) {
      tree_->DescendToEdge(sessionID, forward, path, leaf);
      from = path.Leaf().EntryNo;
    } else {
      // Forward: "=" and ">=" start at the key's lower bound, ">" at its
      // upper bound.  Backward: just before the upper bound for "=" and
      // "<=", before the lower bound for "<".
      const bool upper = forward ? c == ctGreater : c != ctLess;
      // For entries 3, 5, 5, 8 and key 5 the lower bound is index 1 and the upper is 3. Forward,
      // "=" starts at 1 and ">" at 3; backward, "=" starts at 3 - 1 = 2 and "<" at 1 - 1 = 0.
      tree_->DescendToBound(sessionID, key.search, upper ? TABSBTree::TBound::Upper : TABSBTree::TBound::Lower, path,
                            leaf);
      from = forward ? path.Leaf().EntryNo : path.Leaf().EntryNo - 1;
    }
    // The first entry may lie in a following leaf (or, after an empty leaf
    // left by another writer, further on).
    while (forward ? from >= leaf->EntryCount() : from < 0) {
      state.NextLeaf = forward ? leaf->NextPageNo() : leaf->PrevPageNo();
      if (state.NextLeaf == kNoPage) return false;
      leaf = NextLeafOfRange(sessionID, state);
      from = forward ? 0 : leaf->EntryCount() - 1;
    }
    // Tested only after the loop above, when from is known to name an entry that exists in the
    // leaf.
    if (StartNeedsTest(c, forward) &&
        !EntrySatisfies(tree_->CompareWithLeafEntry(sessionID, key.search, *leaf, from), c))
      return false;
  }
  return true;
}

int32_t TABSBTreeRecordIndex::AdmitEntries(int32_t sessionID, const TABSBTreePage& leaf, int32_t from,
                                           const TABSIndexCondition* end, bool forward, bool testFirst,
                                           TABSIndexRangeState& state, bool keepIDs) {
  const int32_t count = leaf.EntryCount();
  // In a leaf of 10 entries with from at 7, forward leaves 3 (7 to 9) and backward leaves 8 (7
  // down to 0).
  const int32_t left = forward ? count - from : from + 1;  // entries from `from` in the walk direction
  auto at = [&](int32_t k) { return forward ? from + k : from - k; };
  int32_t admitted = std::max(left, 0);
  if (end && admitted > 0) {
    TConditionScope scope(*key_, *end);
    // No record ID is given, so the end is judged by its columns alone and ties are not split by
    // ID.
    TKey key(*key_, end->KeyRecord, nullptr);
    auto holds = [&](int32_t k) {
      return EntrySatisfies(tree_->CompareWithLeafEntry(sessionID, key.search, leaf, at(k)), end->Comparison);
    };
    if (testFirst && !holds(0)) {
      admitted = 0;
    } else if (SatisfiedAsAPrefix(end->Comparison, forward)) {
      // The first entry that fails, by halving over the rest.  Most often
      // it is the next one (a point look-up, a short run of ties): one
      // comparison settles that before any halving.
      int32_t lo = 1, hi = admitted;
      // From here on, entries below lo hold, and hi is either the first known failure or the
      // number left. With 8 left of which 5 hold, entry 1 passes, then 4 passes, 6 fails and 5
      // fails, which leaves lo at 5.
      if (lo < hi && !holds(lo)) hi = lo;
      while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (holds(mid))
          lo = mid + 1;
        else
          hi = mid;
      }
      admitted = lo;
    }
  }
  if (keepIDs)
    for (int32_t k = 0; k < admitted; ++k) state.Ahead.push_back(ReadRecordIDBytes(leaf.PointerAt(at(k))));
  // The walk goes on only if everything left in this leaf was admitted; a single refusal ends the
  // range. A leaf with nothing left to offer also passes on to its neighbour.
  state.NextLeaf = admitted == std::max(left, 0) ? (forward ? leaf.NextPageNo() : leaf.PrevPageNo()) : kNoPage;
  return admitted;
}

// Hands out one record ID per call from those read ahead for a whole leaf, and goes back to the
// tree only when they run out. The start condition matters on the first call only, but end and
// forward are used again for each new leaf, so the caller must keep them the same.
bool TABSBTreeRecordIndex::FindInRange(int32_t sessionID, bool firstCall, TABSIndexRangeState& state,
                                       TABSRecordID& recordID, uint8_t* record, const TABSIndexCondition* start,
                                       const TABSIndexCondition* end, bool forward) {
  CheckRoot(20121);
  if (firstCall) {
    state = TABSIndexRangeState();
    std::optional<TABSBTreePage> leaf;
    int32_t from = 0;
    if (!StartRange(sessionID, state, start, forward, leaf, from)) {
      state.Finished = true;
      return false;
    }
    // The entry a search stops on satisfies its own condition.
    AdmitEntries(sessionID, *leaf, from, end, forward, end != start, state, true);
  } else if (state.Finished) {
    return false;
  }
  // A loop rather than a single test, because a leaf may admit nothing and still lead on to the
  // next one.
  while (state.NextAhead >= state.Ahead.size()) {
    if (state.NextLeaf == kNoPage) {
      state.Finished = true;
      return false;
    }
    TABSBTreePage leaf = NextLeafOfRange(sessionID, state);
    state.Ahead.clear();
    state.NextAhead = 0;
    AdmitEntries(sessionID, leaf, forward ? 0 : leaf.EntryCount() - 1, end, forward, true, state, true);
  }
  recordID = state.Ahead[state.NextAhead++];
  if (record && !records_.ReadRecord(sessionID, recordID, record))
    RaiseABSError(20170, "Cannot retrieve record for index");
  return true;
}

// Follows the same path as FindInRange but keeps no IDs and reads no records; only leaf pages and
// key comparisons are needed.
int64_t TABSBTreeRecordIndex::CountInRange(int32_t sessionID, const TABSIndexCondition* start,
                                           const TABSIndexCondition* end, bool forward) {
  CheckRoot(20121);
  TABSIndexRangeState state;
  std::optional<TABSBTreePage> leaf;
  int32_t from = 0;
  if (!StartRange(sessionID, state, start, forward, leaf, from)) return 0;
  int64_t count = AdmitEntries(sessionID, *leaf, from, end, forward, end != start, state, false);
  // The first leaf is let go here, so that it is not held during the rest of the walk.
  leaf.reset();
  while (state.NextLeaf != kNoPage) {
    TABSBTreePage next = NextLeafOfRange(sessionID, state);
    count += AdmitEntries(sessionID, next, forward ? 0 : next.EntryCount() - 1, end, forward, true, state, false);
  }
  return count;
}

int TABSBTreeRecordIndex::CompareRecords(const uint8_t* a, const uint8_t* b, int32_t columnCount) {
  TABSIndexCondition columns;
  columns.KeyRecord = b;
  columns.ColumnCount = columnCount;
  return CompareWithCondition(a, columns);
}

int TABSBTreeRecordIndex::CompareWithCondition(const uint8_t* record, const TABSIndexCondition& condition) {
  if (!key_) RaiseABSError(20077, "Pointer is nil");
  // Both calls fill buffers shared by the whole object, so each comparison overwrites the keys of
  // the one before.
  key_->BuildFullKey(record, full_a_.data());
  key_->BuildFullKey(condition.KeyRecord, full_b_.data());
  TConditionScope scope(*key_, condition);
  return key_->CompareFullKeys(full_a_.data(), full_b_.data());
}

// -1 marks a lower bound, 1 an upper bound and 0 an equality, which EstimateRangeCount uses as
// both.
int TABSBTreeRecordIndex::ConditionDirection(const TABSIndexCondition& condition) {
  switch (condition.Comparison) {
    case ctGreater:
    case ctGreaterOrEqual: return -1;
    case ctLess:
    case ctLessOrEqual: return 1;
    default: return 0;
  }
}

int64_t TABSBTreeRecordIndex::EstimateRangeCount(int32_t sessionID, const TABSIndexCondition& a,
                                                 const TABSIndexCondition* b, int64_t recordCount) {
  CheckRoot(20122);
  if (recordCount <= 0) return 0;
  // The matching entries lie between the first one a lower bound (or "=")
  // admits and the last one an upper bound (or "=") admits.
  double low = 0, high = 1;
  for (const TABSIndexCondition* condition : {&a, b}) {
    if (!condition) continue;
    TConditionScope scope(*key_, *condition);
    TKey key(*key_, condition->KeyRecord, nullptr);
    const int direction = ConditionDirection(*condition);
    TABSKeyPath path;
    if (direction <= 0) {
      // If no entry meets a condition on its own, the combined range is empty too.
      if (!tree_->FindCondition(sessionID, key.search, condition->Comparison, true, path)) return 0;
      low = std::max(low, TABSBTree::FractionOfPath(path));
    }
    if (direction >= 0) {
      if (!tree_->FindCondition(sessionID, key.search, condition->Comparison, false, path)) return 0;
      // The share of the last entry is added so that it counts itself. If the first match lies at
      // 0.3 and the last at 0.5 in a single leaf of 10, the range is 0.6 - 0.3 = 0.3, or 300 of
      // 1000 records.
      high = std::min(high, TABSBTree::FractionOfPath(path) + EntryShare(path));
    }
  }
  // Bounds that exclude each other, such as "> 8" with "< 3", put low above high; the maximum
  // turns that into 0.
  const double estimate = std::llround(std::max(0.0, high - low) * static_cast<double>(recordCount));
  return std::clamp<int64_t>(static_cast<int64_t>(estimate), 0, recordCount);
}

// --- keys of records ------------------------------------------------------------------------

bool TABSBTreeRecordIndex::IsKeyFree(int32_t sessionID, const uint8_t* record) {
  CheckRoot(20124);
  if (!def_->Unique && !def_->Primary) return true;
  // No record ID is given, so an entry with this key counts as taken whichever record it belongs
  // to.
  TKey key(*key_, record, nullptr);
  TABSKeyPath path;
  return !tree_->FindEntry(sessionID, key.search, path);
}

bool TABSBTreeRecordIndex::IsKeyFreeForUpdate(int32_t sessionID, const uint8_t* oldRecord,
                                              const uint8_t* newRecord) {
  // A key that compares equal keeps the record's own entry where it is.
  if (CompareRecords(oldRecord, newRecord, 0) == 0) return true;
  // Reached only when the key really changes, so an entry found here is not the record's own old
  // one.
  return IsKeyFree(sessionID, newRecord);
}

// Does not ask whether the key is free; for a unique or primary index that is the separate
// question IsKeyFree answers.
void TABSBTreeRecordIndex::InsertKey(const TABSIndexCursor& cursor) {
  CheckRoot(20127);
  const TABSRecordID recordID = cursor.RecordID();
  TKey key(*key_, cursor.RecordBuffer(), &recordID);
  uint8_t datum[kRecordIDSize];
  WriteRecordIDBytes(datum, recordID);
  tree_->Insert(cursor.SessionID(), key.search, datum);
}

void TABSBTreeRecordIndex::DeleteKey(const TABSIndexCursor& cursor) {
  CheckRoot(20293);
  const TABSRecordID recordID = cursor.RecordID();
  // The key is rebuilt from the cursor's buffer, which must therefore still hold the values the
  // record was indexed with, or the entry is not found.
  TKey key(*key_, cursor.RecordBuffer(), &recordID);
  if (!tree_->Remove(cursor.SessionID(), key.search))
    RaiseABSError(20027, "Index error: cannot delete entry. Entry not found");
}

// Runs in two calls around the change of a record: with oldPhase set it removes the entry of the
// old key, without it it inserts the new one. Both calls need the same two buffers, so that they
// agree on whether there is anything to do.
void TABSBTreeRecordIndex::UpdateKey(const TABSIndexCursor& cursor, bool oldPhase) {
  const uint8_t* oldRecord = cursor.OldRecordBuffer();
  const uint8_t* newRecord = cursor.RecordBuffer();
  if (!oldRecord) RaiseABSError(20254, "Pointer is nil");
  // The entry is rewritten whenever the key's bytes change, so that its
  // stored key always is the record's (a change of case in a column that
  // ignores case moves nothing, but the entry shows the new text).
  TABSBuffer fullOld(std::max<size_t>(key_->FullKeySize(), 1), true), fullNew(std::max<size_t>(key_->FullKeySize(), 1), true);
  key_->BuildFullKey(oldRecord, fullOld.data());
  key_->BuildFullKey(newRecord, fullNew.data());
  // Bytes are compared here, unlike in IsKeyFreeForUpdate: "Smith" to "SMITH" in a column that
  // ignores case counts as the same key there, yet the entry is rewritten here.
  if (std::memcmp(fullOld.data(), fullNew.data(), key_->FullKeySize()) == 0) return;
  const TABSRecordID recordID = cursor.RecordID();
  if (oldPhase) {
    CheckRoot(20293);
    TKey key(*key_, oldRecord, &recordID);
    if (!tree_->Remove(cursor.SessionID(), key.search))
      RaiseABSError(20250, "Index error: cannot delete entry. Entry not found");
    return;
  }
  CheckRoot(20127);
  TKey key(*key_, newRecord, &recordID);
  uint8_t datum[kRecordIDSize];
  WriteRecordIDBytes(datum, recordID);
  tree_->Insert(cursor.SessionID(), key.search, datum);
}

// --- positions ------------------------------------------------------------------------

int32_t TABSBTreeRecordIndex::GetNodeCapacity() const {
  if (!key_) RaiseABSError(20077, "Pointer is nil");
  // Rounded down to whole entries of key plus child pointer; the page header is not deducted.
  return pm_.PageDataSize() / (key_->KeySize() + btree_layout::kNodePointerSize);
}

TABSRecordID TABSBTreeRecordIndex::GetRecordIDAtPath(int32_t sessionID, const TABSKeyPath& path) {
  if (path.Empty()) RaiseABSError(20108, "Index error: invalid position");
  uint8_t datum[kRecordIDSize];
  tree_->ReadEntry(sessionID, path, nullptr, datum);
  return ReadRecordIDBytes(datum);
}

// Writes the path as a number with one digit per level, each digit being the entry number plus 1.
// With base 101, entries 2 and 5 give 3 * 101 + 6 = 309. Adding 1 keeps 0 out of the digits, so a
// first entry is not lost as a leading zero.
int64_t TABSBTreeRecordIndex::PositionOfPath(const TABSKeyPath& path) const {
  const int64_t base = GetNodeCapacity() + 1;
  int64_t position = 0;
  for (int32_t level = 0; level < path.Depth(); ++level) {
    // A path too deep for 64 bits gives INT64_MAX instead of a wrapped number that could belong to
    // another entry.
    if (__builtin_mul_overflow(position, base, &position) ||
        __builtin_add_overflow(position, int64_t{path[level].EntryNo} + 1, &position))
      return INT64_MAX;
  }
  return position;
}

bool TABSBTreeRecordIndex::PathOfPosition(int32_t sessionID, int64_t position, TABSKeyPath& path) {
  CheckRoot(20126);
  TABSKeyPath first;
  if (!tree_->First(sessionID, first)) return false;
  // The number does not say how many levels it covers, so the depth is taken from the path to the
  // first entry.
  const int32_t depth = first.Depth();
  const int64_t base = GetNodeCapacity() + 1;
  int64_t digits[TABSKeyPath::kMaxDepth];
  for (int32_t level = depth - 1; level >= 0; --level) {
    // Digits come out from the leaf upwards: 309 with base 101 gives 6, then 3, which stand for
    // entries 5 and 2.
    digits[level] = position % base;
    position /= base;
  }
  // Something left over means that the number has more levels than the tree now has.
  if (position != 0) return false;
  path.Clear();
  int32_t pageNo = tree_->RootPageNo();
  for (int32_t level = 0; level < depth; ++level) {
    TABSBTreePage page = tree_->Fetch(sessionID, pageNo);
    const int64_t entry = digits[level] - 1;
    // Rejects a digit of 0, which no path produces, and an entry beyond what the page holds now.
    // The path may already hold some upper levels at this point, so it must not be used after a
    // false result.
    if (entry < 0 || entry >= page.EntryCount()) return false;
    path.Push(pageNo, static_cast<int32_t>(entry), page.EntryCount());
    if (level + 1 < depth) {
      if (page.IsLeaf()) return false;
      pageNo = page.ChildPageNo(static_cast<int32_t>(entry));
    }
  }
  return true;
}

void TABSBTreeRecordIndex::CheckIntegrity(int32_t sessionID) {
  CheckRoot(20125);
  tree_->CheckIntegrity(sessionID);
}
