// The scan engine of the table data: key searches, locating by expression,
// filtered moves and filter bitmaps all turn their restrictions into one
// list of scan conditions, merge what concerns the same index, choose the
// cheapest access path and walk it, testing the rest on every record.
//
// A cursor's filtered or ranged moves are steps of one walk: the first step
// plans the scan, and the plan and the position of the walk stay with the
// cursor (TABSScanContinuation), so that the next step in the same
// direction goes on from the record the last one found, without planning
// again or searching the index again for where it stood.
#include <algorithm>
#include <cstring>

#include "engine/core/access_path.h"
#include "engine/core/bits_array.h"
#include "engine/core/condition_merge.h"
#include "engine/core/cursor.h"
#include "engine/core/field_manager.h"
#include "engine/core/index_manager.h"
#include "engine/core/record_layout.h"
#include "engine/core/table_data.h"
#include "engine/foundation/errors.h"
#include "engine/pages/page_manager.h"

// What a cursor's walk was planned for, the plan, and where the walk stands.
struct TABSScanContinuation {
  // The cursor's order, filters and range, the direction, and the table as
  // it was: a change of any of them asks for a new plan.
  int32_t IndexID = -1;
  TABSScanExpression* Filter = nullptr;
  TABSScanExpression* SecondFilter = nullptr;
  bool HasCallback = false;
  bool Forward = true;
  TABSRangeKey RangeStart;
  TABSRangeKey RangeEnd;
  // The bytes of a range key that its comparisons read: the null bitmap
  // and the index's fields (offset, size).
  std::vector<std::pair<uint32_t, uint32_t>> KeyBytes;
  int32_t ChangeCounter = 0;
  uint64_t Rollbacks = 0;
  // The record the last step found: the next step goes on from it.
  TABSRecordID RecordID;
  // The plan.
  TABSScanSearchConditionArray Conditions;
  TABSAccessPath Path;
  // Where the walk stands: in an index range, or in the cursor's index
  // order (a walk of the whole table).
  TABSIndexRangeState Range;
  TABSKeyPath Position;
  // Where a step reads a record before it knows the record passes.
  TABSBuffer Record;
};

namespace {

bool ComparisonHolds(TABSComparisonType comparison, int c) {
  switch (comparison) {
    case ctEqual: return c == 0;
    case ctLess: return c < 0;
    case ctGreater: return c > 0;
    case ctLessOrEqual: return c <= 0;
    case ctGreaterOrEqual: return c >= 0;
  }
  return false;
}

TABSIndexCondition AsIndexCondition(const TABSScanSearchCondition& condition) {
  TABSIndexCondition c;
  c.Comparison = condition.Comparison;
  c.KeyRecord = condition.KeyRecord();
  c.ColumnCount = condition.ColumnCount;
  c.PartialMatch = condition.PartialMatch;
  return c;
}

// Whether every entry that follows, in the walk direction, the first one
// satisfying a start condition satisfies it too (a lower bound walked
// forward, an upper bound walked backward): the walk then needs no test of
// it on the records.
bool StartHoldsOnward(TABSComparisonType comparison, bool forward) {
  return forward ? comparison == ctGreater || comparison == ctGreaterOrEqual
                 : comparison == ctLess || comparison == ctLessOrEqual;
}

TABSRangeKey CopyOf(const TABSRangeKey& key) {
  TABSRangeKey copy;
  if (key.Present()) {
    copy.Key = TABSBuffer(key.Key.size(), false);
    std::memcpy(copy.Key.data(), key.Key.data(), key.Key.size());
  }
  copy.ColumnCount = key.ColumnCount;
  copy.Exclusive = key.Exclusive;
  return copy;
}

bool SameRangeKey(const TABSRangeKey& a, const TABSRangeKey& b,
                  const std::vector<std::pair<uint32_t, uint32_t>>& keyBytes) {
  if (a.Present() != b.Present()) return false;
  if (!a.Present()) return true;
  if (a.ColumnCount != b.ColumnCount || a.Exclusive != b.Exclusive || a.Key.size() != b.Key.size()) return false;
  for (const auto& [offset, size] : keyBytes) {
    if (offset >= a.Key.size()) continue;
    const size_t n = std::min<size_t>(size, a.Key.size() - offset);
    if (std::memcmp(a.Key.data() + offset, b.Key.data() + offset, n) != 0) return false;
  }
  return true;
}

}  // namespace

// One search of the scan engine over one cursor.
class TABSTableScan {
 public:
  TABSTableScan(TABSTableData& table, TABSCursor& cursor, bool forward)
      : table_(table),
        cursor_(cursor),
        session_(cursor.SessionID()),
        forward_(forward),
        key_size_(table.FieldDefs().RecordBufferSize()),
        buffer_size_(static_cast<size_t>(std::max(cursor.RecordBufferSize(), key_size_))) {}

  // A step of the cursor's walk that its continuation can take: the plan
  // and position of the last step still hold.  Answers whether it found a
  // record (found is set and, with foundRecord, the record copied there);
  // a step that finds nothing ends the walk.
  bool CanContinue() const;
  bool Continue(TABSRecordID& found, uint8_t* foundRecord);

  // A search planned anew (ScanForRecord's work).  With `keepWalk`, a found
  // record's walk stays with the cursor when the path walks in the cursor's
  // order, for the next step.
  bool Search(TABSScanExpression* expression, bool fillBitmap, TABSBitsArray* bitmap, TABSRecordID& found,
              bool fromCurrent, const TABSScanSearchCondition* key, uint8_t* foundRecord, bool keepWalk);

  // The number of records that pass the cursor's filters and range: from
  // the index entries alone when the path covers every condition, else by
  // reading the records the path leads to.  False when neither the cursor's
  // conditions nor its callback allow a count without a bitmap.
  bool Count(int64_t& count);

 private:
  // The conditions of a request in their order, merged; false when no
  // record can satisfy them.
  bool BuildConditions(TABSScanExpression* expression, const TABSScanSearchCondition* key, bool continuing,
                       const uint8_t* current, TABSScanSearchConditionArray& conditions);
  TABSAccessPath ChoosePath(const TABSScanSearchConditionArray& conditions);
  // The current record of a continuing search (or the cursor's copy of it,
  // when it has gone); false when neither is at hand.
  bool ReadCurrent(uint8_t* current);
  // Whether a record passes the conditions the path leaves and the callback.
  bool Passes(const TABSScanSearchConditionArray& conditions, const TABSAccessPath& path, const uint8_t* record);
  bool Satisfies(const TABSScanSearchCondition& condition, const uint8_t* record) {
    return table_.SatisfiesCondition(condition, record);
  }
  // Whether the start condition of an index path must be tested on the
  // records the walk gives.
  bool StartNeedsTest(const TABSScanSearchConditionArray& conditions, const TABSAccessPath& path) const {
    return path.EndCondition >= 0 && !StartHoldsOnward(conditions[path.StartCondition].Comparison, forward_);
  }
  // The cursor reads in the index's order from now on (a cursor that
  // follows its scan's path).
  void AdoptPathOrder(int32_t indexID);
  void KeepWalk(TABSScanSearchConditionArray&& conditions, const TABSAccessPath& path, TABSIndexRangeState&& range,
                const TABSKeyPath& position, TABSRecordID found);

  TABSTableData& table_;
  TABSCursor& cursor_;
  const int32_t session_;
  const bool forward_;
  const int32_t key_size_;
  const size_t buffer_size_;
};

bool TABSTableData::SatisfiesCondition(const TABSScanSearchCondition& condition, const uint8_t* record) {
  if (condition.IsExpressionCondition()) return condition.Satisfied || condition.Expression->IsSatisfiedBy(record);
  int c = index_manager_->Index(condition.IndexID).CompareWithCondition(record, AsIndexCondition(condition));
  return ComparisonHolds(condition.Comparison, c);
}

// --- planning ------------------------------------------------------------------------

bool TABSTableScan::ReadCurrent(uint8_t* current) {
  if (table_.ReadRecord(session_, cursor_.RecordID, current)) return true;
  // A record deleted under the cursor: its values, as the cursor read them,
  // still tell where the walk stood.
  const uint8_t* buffer = cursor_.CurrentBuffer();
  if (!buffer || cursor_.BufferPosition(buffer) != cursor_.RecordID) return false;
  std::memcpy(current, buffer, static_cast<size_t>(table_.FieldDefs().RecordBufferSize()));
  return true;
}

bool TABSTableScan::BuildConditions(TABSScanExpression* expression, const TABSScanSearchCondition* key,
                                    bool continuing, const uint8_t* current,
                                    TABSScanSearchConditionArray& conditions) {
  if (key) conditions.Add(*key);
  if (expression) conditions.AddExpression(expression);
  if (cursor_.FilterExpression) conditions.AddExpression(cursor_.FilterExpression);
  if (cursor_.SecondFilterExpression) conditions.AddExpression(cursor_.SecondFilterExpression);
  if (cursor_.HasIndex()) {
    if (cursor_.RangeStart.Present())
      conditions.Add(TABSScanSearchCondition(cursor_.IndexID,
                                             cursor_.RangeStart.Exclusive ? ctGreater : ctGreaterOrEqual,
                                             cursor_.RangeStart.Key.data(), key_size_, cursor_.RangeStart.ColumnCount));
    if (cursor_.RangeEnd.Present())
      conditions.Add(TABSScanSearchCondition(cursor_.IndexID, cursor_.RangeEnd.Exclusive ? ctLess : ctLessOrEqual,
                                             cursor_.RangeEnd.Key.data(), key_size_, cursor_.RangeEnd.ColumnCount));
  }
  if (continuing && cursor_.HasIndex()) {
    // From the current record on, in the index's order; records whose key
    // ties with it come in RecordID order, so the bound includes the tie
    // and the walk starts after the current record's own entry.
    const int32_t columns = table_.index_manager_->Definition(cursor_.IndexID).ColumnCount();
    conditions.Add(TABSScanSearchCondition(cursor_.IndexID, forward_ ? ctGreaterOrEqual : ctLessOrEqual, current,
                                           key_size_, columns));
  }
  // The expression layer turns what it can of each expression into key
  // conditions; an expression they cover exactly is not evaluated again.
  for (int32_t i = 0, expressions = conditions.Count(); i < expressions; ++i) {
    if (!conditions[i].IsExpressionCondition()) continue;
    bool covered = conditions[i].Expression->AddScanConditions(conditions, table_.index_manager_->IndexDefs(), table_.FieldDefs());
    conditions[i].Satisfied = covered;
  }
  auto compare = [&](int32_t indexID, const uint8_t* p, const uint8_t* q, int32_t columns) {
    return table_.index_manager_->Index(indexID).CompareRecords(p, q, columns);
  };
  return MergeScanConditions(conditions, compare);
}

TABSAccessPath TABSTableScan::ChoosePath(const TABSScanSearchConditionArray& conditions) {
  TABSBaseIndexManager& indexes = *table_.index_manager_;
  const TABSFieldDefs& fields = table_.FieldDefs();
  TABSAccessPathRequest request;
  for (int i = 0; i < indexes.IndexDefs().Count(); ++i) {
    const TABSIndexDef& def = indexes.IndexDefs().GetItem(i);
    TABSScanIndexInfo info;
    info.IndexID = def.ObjectID;
    info.Unique = def.Unique;
    info.Primary = def.Primary;
    info.ColumnCount = def.ColumnCount();
    int32_t keyBytes = 0;
    for (int c = 0; c < def.ColumnCount(); ++c) {
      const TABSFieldDef* field = fields.FindField(def.Column(c).Name);
      if (!field) continue;
      if (c == 0) info.FirstColumnAutoinc = field->DataType == adtAutoinc;
      keyBytes += field->BufferSize + 1;
    }
    info.KeySize = keyBytes;
    request.Indexes.push_back(info);
  }
  request.ActiveIndexID = cursor_.IndexID;
  request.HasFilterCallback = static_cast<bool>(cursor_.FilterCallback);
  request.StoredRecordSize = fields.StoredRecordSize();
  request.PageDataSize = table_.PageManager() ? table_.PageManager()->PageDataSize() : 0;
  request.RecordCount = table_.GetRecordCount(session_);
  request.RecordsAfterPosition = request.RecordCount;
  request.Forward = forward_;
  request.EstimateRangeCount = [&](int32_t indexID, const TABSScanSearchCondition& a,
                                   const TABSScanSearchCondition* b) {
    TABSIndexCondition ca = AsIndexCondition(a), cb = b ? AsIndexCondition(*b) : TABSIndexCondition();
    return indexes.Index(indexID).EstimateRangeCount(session_, ca, b ? &cb : nullptr, request.RecordCount);
  };
  return ChooseAccessPath(conditions, request);
}

bool TABSTableScan::Passes(const TABSScanSearchConditionArray& conditions, const TABSAccessPath& path,
                           const uint8_t* record) {
  for (int32_t i : path.TestedConditions)
    if (!Satisfies(conditions[i], record)) return false;
  return !cursor_.FilterCallback || cursor_.FilterCallback(record);
}

// --- searching ------------------------------------------------------------------------

bool TABSTableScan::Search(TABSScanExpression* expression, bool fillBitmap, TABSBitsArray* bitmap,
                           TABSRecordID& found, bool fromCurrent, const TABSScanSearchCondition* key,
                           uint8_t* foundRecord, bool keepWalk) {
  const bool continuing = fromCurrent && !cursor_.BeforeFirst && !cursor_.AfterLast;
  // Where the walk stands in the cursor's index order: its current record.
  const bool continuingInOrder = continuing && cursor_.HasIndex();
  TABSBuffer current = continuingInOrder ? TABSBuffer(buffer_size_, true) : TABSBuffer();
  if (continuingInOrder && !ReadCurrent(current.data())) return false;
  TABSScanSearchConditionArray conditions;
  if (!BuildConditions(expression, key, continuing, current.data(), conditions)) return false;
  TABSAccessPath path = ChoosePath(conditions);
  if (keepWalk && !continuing && cursor_.FollowsScanPath && !cursor_.HasRange() && path.UsesIndex() &&
      path.IndexID != cursor_.IndexID)
    AdoptPathOrder(path.IndexID);

  TABSBaseIndexManager& indexes = *table_.index_manager_;
  TABSBaseRecordManager& records = *table_.record_manager_;
  bool any = false;
  // A record found through another index than the cursor's order competes
  // with the others for being first in the cursor's order.
  const bool foreignOrder = path.UsesIndex() && path.IndexID != cursor_.IndexID && !fillBitmap;
  // An index walk with nothing to test on its records answers with the
  // first one it reads: that one goes straight where the caller wants it
  // (a key search: no work buffer, no copy).
  const bool direct = path.UsesIndex() && foundRecord && !fillBitmap && !foreignOrder &&
                      path.TestedConditions.empty() && !cursor_.FilterCallback && !StartNeedsTest(conditions, path) &&
                      cursor_.RecordBufferSize() >= key_size_;
  TABSBuffer work = direct ? TABSBuffer() : TABSBuffer(buffer_size_, true);
  uint8_t* const record = direct ? foundRecord : work.data();
  auto earlierInCursorOrder = [&](TABSRecordID a, TABSRecordID b) {
    if (!cursor_.HasIndex()) return forward_ ? table_.RecordIDToNumber(a) < table_.RecordIDToNumber(b)
                                             : table_.RecordIDToNumber(a) > table_.RecordIDToNumber(b);
    TABSBuffer ra(buffer_size_, true), rb(buffer_size_, true);
    table_.ReadRecord(session_, a, ra.data());
    table_.ReadRecord(session_, b, rb.data());
    int c = indexes.Index(cursor_.IndexID).CompareRecords(ra.data(), rb.data(), 0);
    if (c == 0) c = records.CompareRecordIDs(a, b);
    return forward_ ? c < 0 : c > 0;
  };
  // Only a walk in another order than the cursor's can meet the current
  // record's ties again: those not beyond it are skipped.
  const int32_t activeColumns =
      continuing && cursor_.HasIndex() ? indexes.Definition(cursor_.IndexID).ColumnCount() : 0;
  auto beyondCurrent = [&](TABSRecordID id, const uint8_t* buffer) {
    if (!continuing || !foreignOrder) return true;
    if (!cursor_.HasIndex()) {
      // Physical order: the records up to the current one were met before.
      int64_t a = table_.RecordIDToNumber(id), b = table_.RecordIDToNumber(cursor_.RecordID);
      return forward_ ? a > b : a < b;
    }
    if (indexes.Index(cursor_.IndexID).CompareRecords(buffer, current.data(), activeColumns) != 0) return true;
    int c = records.CompareRecordIDs(id, cursor_.RecordID);
    return forward_ ? c > 0 : c < 0;
  };
  auto mark = [&](TABSRecordID id) {
    int64_t position = table_.RecordIDToNumber(id);
    if (position >= bitmap->Size()) bitmap->Resize(static_cast<int32_t>(position + 1));
    bitmap->SetBit(static_cast<int32_t>(position));
    any = true;
  };
  auto take = [&](TABSRecordID id, const uint8_t* buffer) -> bool {  // answers whether to go on
    if (fillBitmap) {
      mark(id);
      return true;
    }
    if (!any || earlierInCursorOrder(id, found)) {
      found = id;
      if (foundRecord && buffer != foundRecord) std::memcpy(foundRecord, buffer, static_cast<size_t>(key_size_));
    }
    any = true;
    return foreignOrder;
  };

  if (path.UsesIndex()) {
    TABSIndex& index = indexes.Index(path.IndexID);
    TABSIndexCondition start = AsIndexCondition(conditions[path.StartCondition]);
    TABSIndexCondition end = path.EndCondition >= 0 ? AsIndexCondition(conditions[path.EndCondition]) : start;
    const TABSIndexCondition* endOfWalk = path.EndCondition >= 0 ? &end : &start;
    // Going on in the cursor's own index from inside the range: right after
    // the current record's entry, so that the ties before it are not walked.
    TABSIndexCondition afterCurrent;
    const TABSIndexCondition* startOfWalk = &start;
    if (continuing && path.IndexID == cursor_.IndexID && Satisfies(conditions[path.StartCondition], current.data())) {
      afterCurrent.Comparison = forward_ ? ctGreater : ctLess;
      afterCurrent.KeyRecord = current.data();
      afterCurrent.RecordID = &cursor_.RecordID;
      startOfWalk = &afterCurrent;
    }
    const bool testStart = StartNeedsTest(conditions, path);
    // Records are read only when something is left to test on them, or
    // when the caller wants the record found.
    const bool readRecords = !fillBitmap || !path.TestedConditions.empty() || cursor_.FilterCallback || testStart;
    TABSIndexRangeState state;
    TABSRecordID id;
    for (bool first = true;
         index.FindInRange(session_, first, state, id, readRecords ? record : nullptr,
                           first ? startOfWalk : nullptr, endOfWalk, forward_);
         first = false) {
      if (!readRecords) {
        mark(id);
        continue;
      }
      if (testStart && !Satisfies(conditions[path.StartCondition], record)) continue;
      if (beyondCurrent(id, record) && Passes(conditions, path, record) && !take(id, record)) {
        if (keepWalk && path.IndexID == cursor_.IndexID)
          KeepWalk(std::move(conditions), path, std::move(state), TABSKeyPath(), found);
        break;
      }
    }
  } else {
    // The whole table in the cursor's order, from its position or an end.
    TABSRecordRequest step;
    step.IndexID = cursor_.IndexID;
    step.RecordBuffer = record;
    step.GetRecordMode = forward_ ? grmNext : grmPrior;
    if (continuing) {
      step.RecordID = cursor_.RecordID;
    } else {
      step.GoToFirst = forward_;
      step.GoToLast = !forward_;
    }
    TABSKeyPath position;
    bool kept = false;
    // Answers whether the walk goes on past the record just read.
    auto visit = [&](TABSRecordID id) {
      if (!Passes(conditions, path, record) || take(id, record)) return true;
      kept = keepWalk;
      return false;
    };
    if (cursor_.HasIndex()) {
      TABSIndex& order = indexes.Index(cursor_.IndexID);
      for (bool firstStep = true;; firstStep = false) {
        TABSRecordID before = step.RecordID;
        order.GetRecord(session_, step, &position, !firstStep);
        // The current record was deleted meanwhile: the walk goes on from
        // its neighbour by its key.
        if (step.Result == grNotAvailable && firstStep && continuing) {
          position.Clear();
          order.GetRecordNearKey(session_, step, current.data(), &position);
        }
        if (step.Result == grFound) {
          if (!visit(step.RecordID)) break;
        } else if (step.Result != grNotAvailable || step.RecordID == before) {
          break;
        }
        step.GoToFirst = step.GoToLast = false;
      }
    } else {
      records.WalkRecords(session_, step, visit);
    }
    if (kept) KeepWalk(std::move(conditions), path, TABSIndexRangeState(), position, found);
  }
  if (fillBitmap && any && cursor_.DistinctColumnCount > 0 && cursor_.HasIndex())
    indexes.Index(cursor_.IndexID).ReduceBitmapToDistinct(session_, *bitmap, cursor_.DistinctColumnCount);
  return any;
}

void TABSTableScan::AdoptPathOrder(int32_t indexID) {
  cursor_.IndexID = indexID;
  cursor_.IndexName = table_.index_manager_->Definition(indexID).Name;
  cursor_.PositionCache.Clear();
  cursor_.Bitmap.Reset();
}

// --- continuing ------------------------------------------------------------------------

void TABSTableScan::KeepWalk(TABSScanSearchConditionArray&& conditions, const TABSAccessPath& path,
                             TABSIndexRangeState&& range, const TABSKeyPath& position, TABSRecordID found) {
  auto walk = std::make_shared<TABSScanContinuation>();
  walk->IndexID = cursor_.IndexID;
  walk->Filter = cursor_.FilterExpression;
  walk->SecondFilter = cursor_.SecondFilterExpression;
  walk->HasCallback = static_cast<bool>(cursor_.FilterCallback);
  walk->Forward = forward_;
  walk->RangeStart = CopyOf(cursor_.RangeStart);
  walk->RangeEnd = CopyOf(cursor_.RangeEnd);
  const TABSFieldDefs& fields = table_.FieldDefs();
  walk->KeyBytes.emplace_back(0, static_cast<uint32_t>(NullBitmapSize(fields.Count())));
  if (cursor_.HasIndex()) {
    const TABSIndexDef& order = table_.index_manager_->Definition(cursor_.IndexID);
    for (int c = 0; c < order.ColumnCount(); ++c)
      if (const TABSFieldDef* field = fields.FindField(order.Column(c).Name))
        walk->KeyBytes.emplace_back(field->BufferOffset, field->BufferSize);
  }
  walk->ChangeCounter = table_.ChangeCounter();
  walk->Rollbacks = table_.Rollbacks();
  walk->RecordID = found;
  walk->Conditions = std::move(conditions);
  walk->Path = path;
  walk->Range = std::move(range);
  walk->Position = position;
  walk->Record = TABSBuffer(buffer_size_, true);
  cursor_.ScanContinuation = std::move(walk);
}

bool TABSTableScan::CanContinue() const {
  const TABSScanContinuation* walk = cursor_.ScanContinuation.get();
  return walk && !cursor_.BeforeFirst && !cursor_.AfterLast && walk->RecordID == cursor_.RecordID &&
         walk->Forward == forward_ && walk->IndexID == cursor_.IndexID && walk->Filter == cursor_.FilterExpression &&
         walk->SecondFilter == cursor_.SecondFilterExpression &&
         walk->HasCallback == static_cast<bool>(cursor_.FilterCallback) &&
         walk->ChangeCounter == table_.ChangeCounter() && walk->Rollbacks == table_.Rollbacks() &&
         SameRangeKey(walk->RangeStart, cursor_.RangeStart, walk->KeyBytes) &&
         SameRangeKey(walk->RangeEnd, cursor_.RangeEnd, walk->KeyBytes);
}

bool TABSTableScan::Continue(TABSRecordID& found, uint8_t* foundRecord) {
  TABSScanContinuation& walk = *cursor_.ScanContinuation;
  const TABSScanSearchConditionArray& conditions = walk.Conditions;
  const TABSAccessPath& path = walk.Path;
  TABSBaseIndexManager& indexes = *table_.index_manager_;
  // With nothing to test on it, the first record read is the answer and
  // goes straight where the caller wants it.
  const bool testStart = path.UsesIndex() && StartNeedsTest(conditions, path);
  const bool direct = foundRecord && !testStart && path.TestedConditions.empty() && !cursor_.FilterCallback;
  uint8_t* record = direct ? foundRecord : walk.Record.data();
  bool any = false;
  if (path.UsesIndex()) {
    TABSIndex& index = indexes.Index(path.IndexID);
    const TABSIndexCondition end = AsIndexCondition(conditions[path.EndCondition >= 0 ? path.EndCondition
                                                                                      : path.StartCondition]);
    TABSRecordID id;
    while (index.FindInRange(session_, false, walk.Range, id, record, nullptr, &end, forward_)) {
      if (testStart && !Satisfies(conditions[path.StartCondition], record)) continue;
      if (Passes(conditions, path, record)) {
        found = id;
        any = true;
        break;
      }
    }
  } else {
    TABSRecordRequest step;
    step.IndexID = cursor_.IndexID;
    step.RecordBuffer = record;
    step.GetRecordMode = forward_ ? grmNext : grmPrior;
    step.RecordID = walk.RecordID;
    auto visit = [&](TABSRecordID id) {
      if (!Passes(conditions, path, record)) return true;
      found = id;
      any = true;
      return false;
    };
    if (cursor_.HasIndex()) {
      for (;;) {
        TABSRecordID before = step.RecordID;
        indexes.Index(cursor_.IndexID).GetRecord(session_, step, &walk.Position, !walk.Position.Empty());
        if (step.Result == grFound) {
          if (!visit(step.RecordID)) break;
        } else if (step.Result != grNotAvailable || step.RecordID == before) {
          break;
        }
      }
    } else {
      table_.record_manager_->WalkRecords(session_, step, visit);
    }
  }
  if (!any) {
    cursor_.ScanContinuation.reset();
    return false;
  }
  walk.RecordID = found;
  if (foundRecord && !direct) std::memcpy(foundRecord, record, static_cast<size_t>(key_size_));
  return true;
}

// --- counting ------------------------------------------------------------------------

bool TABSTableScan::Count(int64_t& count) {
  TABSScanSearchConditionArray conditions;
  if (!BuildConditions(nullptr, nullptr, false, nullptr, conditions)) {
    count = 0;
    return true;
  }
  TABSAccessPath path = ChoosePath(conditions);
  if (!path.UsesIndex() || !path.TestedConditions.empty() || cursor_.FilterCallback ||
      StartNeedsTest(conditions, path))
    return false;
  TABSIndexCondition start = AsIndexCondition(conditions[path.StartCondition]);
  TABSIndexCondition end = path.EndCondition >= 0 ? AsIndexCondition(conditions[path.EndCondition]) : start;
  count = table_.index_manager_->Index(path.IndexID)
              .CountInRange(session_, &start, path.EndCondition >= 0 ? &end : &start, forward_);
  return true;
}

// --- the table data's entry points ------------------------------------------------------------------------

bool TABSTableData::ScanForRecord(TABSCursor& cursor, TABSScanExpression* expression, bool fillBitmap,
                                  TABSBitsArray* bitmap, TABSRecordID& found, bool forward, bool fromCurrent,
                                  const TABSScanSearchCondition* key, uint8_t* foundRecord) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TReadOperation read(*this, cursor.SessionID(), kSearchLockError);
  return ScanWithinRead(cursor, expression, fillBitmap, bitmap, found, forward, fromCurrent, key, foundRecord);
}

bool TABSTableData::ScanWithinRead(TABSCursor& cursor, TABSScanExpression* expression, bool fillBitmap,
                                   TABSBitsArray* bitmap, TABSRecordID& found, bool forward, bool fromCurrent,
                                   const TABSScanSearchCondition* key, uint8_t* foundRecord) {
  TABSTableScan scan(*this, cursor, forward);
  // The cursor's own walk (a filtered or ranged move) goes on where it stands.
  const bool cursorWalk = !expression && !key && !fillBitmap && fromCurrent;
  if (cursorWalk && scan.CanContinue()) return scan.Continue(found, foundRecord);
  return scan.Search(expression, fillBitmap, bitmap, found, fromCurrent, key, foundRecord, cursorWalk);
}

bool TABSTableData::FindKey(TABSCursor& cursor, TABSComparisonType comparison) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TReadOperation read(*this, cursor.SessionID(), kSearchLockError);
  if (!cursor.HasIndex())
    RaiseABSError(20258, "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
  int32_t columns = cursor.SearchKeyColumnCount > 0 ? cursor.SearchKeyColumnCount
                                                    : index_manager_->Definition(cursor.IndexID).ColumnCount();
  TABSScanSearchCondition key(cursor.IndexID, comparison, cursor.SearchKeyBuffer, FieldDefs().RecordBufferSize(),
                              columns, true);
  key.PartialMatch = cursor.PartialKeySearch;
  TABSRecordID found;
  // The record found is read straight into the cursor's buffer; on failure
  // the buffer is left as it was.
  TABSBuffer record(static_cast<size_t>(cursor.RecordBufferSize()), true);
  if (!ScanWithinRead(cursor, nullptr, false, nullptr, found, true, false, &key, record.data())) return false;
  cursor.RecordID = found;
  cursor.BeforeFirst = cursor.AfterLast = false;
  if (cursor.CurrentBuffer()) {
    std::memcpy(cursor.CurrentBuffer(), record.data(), record.size());
    cursor.SetBufferPosition(cursor.CurrentBuffer(), found);
  }
  return true;
}

bool TABSTableData::LocateByExpression(TABSCursor& cursor, TABSScanExpression& expression) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TReadOperation read(*this, cursor.SessionID(), kSearchLockError);
  TABSRecordID found;
  if (!ScanWithinRead(cursor, &expression, false, nullptr, found, true, false, nullptr)) return false;
  cursor.RecordID = found;
  cursor.BeforeFirst = cursor.AfterLast = false;
  if (cursor.CurrentBuffer() && ReadRecord(cursor.SessionID(), found, cursor.CurrentBuffer()))
    cursor.SetBufferPosition(cursor.CurrentBuffer(), found);
  return true;
}

void TABSTableData::RefreshBitmap(TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TReadOperation read(*this, cursor.SessionID(), kFilterLockError);
  TABSRecordBitmap& bitmap = cursor.Bitmap;
  if (!bitmap.NeedsRefresh(ChangeCounter())) return;
  bitmap.Bits = TABSBitsArray();
  bitmap.ChangeCounter = ChangeCounter();
  TABSRecordID ignored;
  ScanWithinRead(cursor, nullptr, true, &bitmap.Bits, ignored, true, false, nullptr);
  bitmap.Active = true;
  bitmap.Invalid = false;
}

int64_t TABSTableData::GetFilteredRecordCount(TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TReadOperation read(*this, cursor.SessionID(), kFilterLockError);
  if (!cursor.IsRestricted()) return GetCursorRecordCount(cursor);
  // A bitmap kept up to date answers at once; a range or an index condition
  // is counted from the index entries, reading no record.
  if (cursor.Bitmap.Active && !cursor.Bitmap.NeedsRefresh(ChangeCounter())) return cursor.Bitmap.Bits.Count();
  int64_t count = 0;
  if (GetRecordCount(cursor.SessionID()) > 0 && TABSTableScan(*this, cursor, true).Count(count)) return count;
  RefreshBitmap(cursor);
  return cursor.Bitmap.Bits.Count();
}
