// The scan engine of the table data: key searches, locating by expression,
// filtered moves and filter bitmaps all turn their restrictions into one
// list of scan conditions, merge what concerns the same index, choose the
// cheapest access path and walk it, testing the rest on every record.
#include <algorithm>
#include <cstring>

#include "engine/core/bits_array.h"
#include "engine/core/condition_merge.h"
#include "engine/core/access_path.h"
#include "engine/core/cursor.h"
#include "engine/core/field_manager.h"
#include "engine/core/index_manager.h"
#include "engine/core/table_data.h"
#include "engine/foundation/errors.h"
#include "engine/pages/page_manager.h"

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

}  // namespace

bool TABSTableData::SatisfiesCondition(const TABSScanSearchCondition& condition, const uint8_t* record) {
  if (condition.IsExpressionCondition()) return condition.Satisfied || condition.Expression->IsSatisfiedBy(record);
  int c = index_manager_->Index(condition.IndexID).CompareRecords(record, condition.KeyRecord(), condition.ColumnCount);
  return ComparisonHolds(condition.Comparison, c);
}

bool TABSTableData::ScanForRecord(TABSCursor& cursor, TABSScanExpression* expression, bool fillBitmap,
                                  TABSBitsArray* bitmap, TABSRecordID& found, bool forward, bool fromCurrent,
                                  const TABSScanSearchCondition* key, uint8_t* foundRecord) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TReadOperation read(*this, cursor.SessionID(), kSearchLockError);
  const int32_t session = cursor.SessionID();
  const int32_t keySize = FieldDefs().RecordBufferSize();
  // The conditions, in their order.
  TABSScanSearchConditionArray conditions;
  if (key) conditions.Add(*key);
  if (expression) conditions.AddExpression(expression);
  if (cursor.FilterExpression) conditions.AddExpression(cursor.FilterExpression);
  if (cursor.SecondFilterExpression) conditions.AddExpression(cursor.SecondFilterExpression);
  if (cursor.HasIndex()) {
    if (cursor.RangeStart.Present())
      conditions.Add(TABSScanSearchCondition(cursor.IndexID,
                                             cursor.RangeStart.Exclusive ? ctGreater : ctGreaterOrEqual,
                                             cursor.RangeStart.Key.data(), keySize,
                                             cursor.RangeStart.ColumnCount));
    if (cursor.RangeEnd.Present())
      conditions.Add(TABSScanSearchCondition(cursor.IndexID, cursor.RangeEnd.Exclusive ? ctLess : ctLessOrEqual,
                                             cursor.RangeEnd.Key.data(), keySize, cursor.RangeEnd.ColumnCount));
  }
  const bool continuing = fromCurrent && !cursor.BeforeFirst && !cursor.AfterLast;
  TABSBuffer current(static_cast<size_t>(std::max(cursor.RecordBufferSize(), keySize)), true);
  if (continuing && cursor.HasIndex()) {
    // From the current record on, in the index's order: records whose key
    // ties with it come in RecordID order, so the bound includes the tie and
    // the walk skips the ties not beyond the current record.
    if (!ReadRecord(session, cursor.RecordID, current.data())) return false;
    int32_t columns = index_manager_->Definition(cursor.IndexID).ColumnCount();
    conditions.Add(TABSScanSearchCondition(cursor.IndexID, forward ? ctGreaterOrEqual : ctLessOrEqual, current.data(),
                                           keySize, columns));
  }
  // The expression layer turns what it can of each expression into key
  // conditions; an expression they cover exactly is not evaluated again.
  for (int32_t i = 0, expressions = conditions.Count(); i < expressions; ++i) {
    if (!conditions[i].IsExpressionCondition()) continue;
    bool covered = conditions[i].Expression->AddScanConditions(conditions, index_manager_->IndexDefs(), FieldDefs());
    conditions[i].Satisfied = covered;
  }
  auto compare = [&](int32_t indexID, const uint8_t* p, const uint8_t* q, int32_t columns) {
    return index_manager_->Index(indexID).CompareRecords(p, q, columns);
  };
  if (!MergeScanConditions(conditions, compare)) return false;

  // The access path.
  TABSAccessPathRequest request;
  for (int i = 0; i < index_manager_->IndexDefs().Count(); ++i) {
    const TABSIndexDef& def = index_manager_->IndexDefs().GetItem(i);
    TABSScanIndexInfo info;
    info.IndexID = def.ObjectID;
    info.Unique = def.Unique;
    info.Primary = def.Primary;
    info.ColumnCount = def.ColumnCount();
    int32_t keyBytes = 0;
    for (int c = 0; c < def.ColumnCount(); ++c) {
      const TABSFieldDef* field = FieldDefs().FindField(def.Column(c).Name);
      if (!field) continue;
      if (c == 0) info.FirstColumnAutoinc = field->DataType == adtAutoinc;
      keyBytes += field->BufferSize + 1;
    }
    info.KeySize = keyBytes;
    request.Indexes.push_back(info);
  }
  request.ActiveIndexID = cursor.IndexID;
  request.HasFilterCallback = static_cast<bool>(cursor.FilterCallback);
  request.StoredRecordSize = FieldDefs().StoredRecordSize();
  request.PageDataSize = PageManager() ? PageManager()->PageDataSize() : 0;
  request.RecordCount = GetRecordCount(session);
  request.RecordsAfterPosition = request.RecordCount;
  request.Forward = forward;
  request.EstimateRangeCount = [&](int32_t indexID, const TABSScanSearchCondition& a,
                                   const TABSScanSearchCondition* b) {
    TABSIndexCondition ca = AsIndexCondition(a), cb = b ? AsIndexCondition(*b) : TABSIndexCondition();
    return index_manager_->Index(indexID).EstimateRangeCount(session, ca, b ? &cb : nullptr, request.RecordCount);
  };
  TABSAccessPath path = ChooseAccessPath(conditions, request);

  TABSBuffer record(static_cast<size_t>(std::max(cursor.RecordBufferSize(), keySize)), true);
  auto passes = [&](const uint8_t* buffer) {
    for (int32_t i : path.TestedConditions)
      if (!SatisfiesCondition(conditions[i], buffer)) return false;
    return !cursor.FilterCallback || cursor.FilterCallback(buffer);
  };
  bool any = false;
  // A record found through another index than the cursor's order competes
  // with the others for being first in the cursor's order.
  const bool foreignOrder = path.UsesIndex() && path.IndexID != cursor.IndexID && !fillBitmap;
  auto earlierInCursorOrder = [&](TABSRecordID a, TABSRecordID b) {
    if (!cursor.HasIndex()) return forward ? RecordIDToNumber(a) < RecordIDToNumber(b)
                                           : RecordIDToNumber(a) > RecordIDToNumber(b);
    TABSBuffer ra(record.size(), true), rb(record.size(), true);
    ReadRecord(session, a, ra.data());
    ReadRecord(session, b, rb.data());
    int c = index_manager_->Index(cursor.IndexID).CompareRecords(ra.data(), rb.data(), 0);
    if (c == 0) c = record_manager_->CompareRecordIDs(a, b);
    return forward ? c < 0 : c > 0;
  };
  const int32_t activeColumns =
      continuing && cursor.HasIndex() ? index_manager_->Definition(cursor.IndexID).ColumnCount() : 0;
  auto beyondCurrent = [&](TABSRecordID id, const uint8_t* buffer) {
    if (!continuing || !cursor.HasIndex()) return true;
    if (index_manager_->Index(cursor.IndexID).CompareRecords(buffer, current.data(), activeColumns) != 0) return true;
    int c = record_manager_->CompareRecordIDs(id, cursor.RecordID);
    return forward ? c > 0 : c < 0;
  };
  auto take = [&](TABSRecordID id, const uint8_t* buffer) -> bool {  // answers whether to go on
    if (fillBitmap) {
      int64_t position = RecordIDToNumber(id);
      if (position >= bitmap->Size()) bitmap->Resize(static_cast<int32_t>(position + 1));
      bitmap->SetBit(static_cast<int32_t>(position));
      any = true;
      return true;
    }
    if (!any || earlierInCursorOrder(id, found)) {
      found = id;
      if (foundRecord) std::memcpy(foundRecord, buffer, static_cast<size_t>(cursor.RecordBufferSize()));
    }
    any = true;
    return foreignOrder;
  };

  if (path.UsesIndex()) {
    TABSIndex& index = index_manager_->Index(path.IndexID);
    TABSIndexCondition start = AsIndexCondition(conditions[path.StartCondition]);
    TABSIndexCondition end = path.EndCondition >= 0 ? AsIndexCondition(conditions[path.EndCondition]) : start;
    TABSIndexRangeState state;
    TABSRecordID id;
    for (bool first = true; index.FindInRange(session, first, state, id, record.data(), &start, &end, forward);
         first = false) {
      // Both bounds hold on every record taken, whatever the walk covered.
      if (!SatisfiesCondition(conditions[path.StartCondition], record.data())) continue;
      if (path.EndCondition >= 0 && !SatisfiesCondition(conditions[path.EndCondition], record.data())) continue;
      if (beyondCurrent(id, record.data()) && passes(record.data()) && !take(id, record.data())) break;
    }
  } else {
    // The whole table in the cursor's order, from its position or an end.
    TABSRecordRequest step;
    step.IndexID = cursor.IndexID;
    step.RecordBuffer = record.data();
    step.GetRecordMode = forward ? grmNext : grmPrior;
    if (continuing) {
      step.RecordID = cursor.RecordID;
    } else {
      step.GoToFirst = forward;
      step.GoToLast = !forward;
    }
    TABSKeyPath position;
    for (;;) {
      TABSRecordID before = step.RecordID;
      if (cursor.HasIndex())
        index_manager_->Index(cursor.IndexID).GetRecord(session, step, &position, !position.Empty());
      else
        record_manager_->GetRecord(session, step);
      if (step.Result == grFound) {
        if (beyondCurrent(step.RecordID, record.data()) && passes(record.data()) && !take(step.RecordID, record.data()))
          break;
      } else if (step.Result != grNotAvailable || step.RecordID == before) {
        break;
      }
      step.GoToFirst = step.GoToLast = false;
    }
  }
  if (fillBitmap && any && cursor.DistinctColumnCount > 0 && cursor.HasIndex())
    index_manager_->Index(cursor.IndexID).ReduceBitmapToDistinct(session, *bitmap, cursor.DistinctColumnCount);
  return any;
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
  TABSBuffer record(static_cast<size_t>(cursor.RecordBufferSize()), false);
  if (!ScanForRecord(cursor, nullptr, false, nullptr, found, true, false, &key, record.data())) return false;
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
  if (!ScanForRecord(cursor, &expression, false, nullptr, found, true, false, nullptr)) return false;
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
  ScanForRecord(cursor, nullptr, true, &bitmap.Bits, ignored, true, false, nullptr);
  bitmap.Active = true;
  bitmap.Invalid = false;
}

int64_t TABSTableData::GetFilteredRecordCount(TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TReadOperation read(*this, cursor.SessionID(), kFilterLockError);
  if (!cursor.IsRestricted()) return GetCursorRecordCount(cursor);
  RefreshBitmap(cursor);
  return cursor.Bitmap.Bits.Count();
}
