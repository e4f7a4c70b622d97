// The cursor's position: navigation, record numbers, key searches, locating
// by field values, ranges on the current index and filters.
#include <cstring>

#include "engine/components/local_cursor.h"
#include "engine/core/index_manager.h"
#include "engine/core/table_data.h"
#include "engine/foundation/errors.h"
#include "engine/sql/expression.h"

// A position is these three values together. The record buffer is not part of it, so restoring a
// position does not bring back the record's contents.
TABSCursorPosition TABSLocalCursor::SavePosition() const { return {RecordID, BeforeFirst, AfterLast}; }

void TABSLocalCursor::RestorePosition(const TABSCursorPosition& position) {
  RecordID = position.RecordID;
  BeforeFirst = position.BeforeFirst;
  AfterLast = position.AfterLast;
}

void TABSLocalCursor::SetToRecord(TABSRecordID id) {
  RecordID = id;
  BeforeFirst = false;
  AfterLast = false;
}

// Only the flags change and no record is read; RecordID keeps its old value, so the flags must be
// looked at before it.
void TABSLocalCursor::MoveToFirst() {
  BeforeFirst = true;
  AfterLast = false;
}

void TABSLocalCursor::MoveToLast() {
  AfterLast = true;
  BeforeFirst = false;
}

int64_t TABSLocalCursor::GetRecordCount() {
  RequireOpen(10016);
  return table_->GetFilteredRecordCount(*this);
}

TABSGetRecordResult TABSLocalCursor::GetRecord(TABSGetRecordMode mode) {
  RequireOpen(10380);
  for (;;) {
    // The position is taken anew for each try. If B and C are rejected after A, the moves A to B
    // and B to C each count as progress and the loop goes on to D.
    TABSCursorPosition before = SavePosition();
    TABSGetRecordResult result = table_->GetRecord(*this, mode);
    // A move that met a record removed or rejected meanwhile goes on from it.
    if (result != grNotAvailable || mode == grmCurrent) return result;
    // A move that cannot leave its position has nowhere to go.
    TABSCursorPosition after = SavePosition();
    // The flags are compared as well as the id, because a move may change nothing but a flag.
    // Modes other than grmNext that get stuck here report the beginning.
    if (after.RecordID == before.RecordID && after.BeforeFirst == before.BeforeFirst &&
        after.AfterLast == before.AfterLast)
      return mode == grmNext ? grEnd : grBeginning;
  }
}

void TABSLocalCursor::SetRecNo(int64_t number) {
  RequireOpen(10016);
  table_->SetRecNo(*this, number);
}

int64_t TABSLocalCursor::GetRecNo() {
  RequireOpen(10016);
  return table_->GetRecNo(*this);
}

// --- search ---------------------------------------------------------------------

bool TABSLocalCursor::FindKey(bool exact) {
  RequireOpen(10016);
  // The key is normalised in place, so the search buffer itself changes and leftover bytes behind
  // a string cannot spoil the comparison.
  if (SearchKeyBuffer) NormalizeKey(SearchKeyBuffer);
  TABSCursorPosition saved = SavePosition();
  bool found = table_->FindKey(*this, exact ? ctEqual : ctGreaterOrEqual);
  // A failed search leaves the cursor where it was, even if the table moved it while looking.
  if (!found) RestorePosition(saved);
  return found;
}

bool TABSLocalCursor::LocateRecord(const std::vector<std::string>& fieldNames, const std::vector<TABSVariant>& values,
                                   const TABSLocateOptions& options) {
  RequireOpen(10272);
  if (fieldNames.size() != values.size())
    RaiseABSError(10330, "Error - different list lengths. L1 = %d, L2 = %d", static_cast<int32_t>(fieldNames.size()),
                  static_cast<int32_t>(values.size()));
  // Visible names stand for the physical fields they show.
  std::string physical;
  // The names are joined in the order given, which must match the order of the values. If the
  // visible names Total and ID show the physical fields Amount and ID, the result is "Amount;ID".
  for (const std::string& name : fieldNames) {
    int visible = VisibleFieldDefs.IndexOfName(name);
    if (visible < 0) RaiseABSError(10305, "Cannot find field %s", name);
    if (!physical.empty()) physical += ";";
    physical += FieldDefs.Item(VisibleFieldDefs.Item(visible).FieldNo).Name;
  }
  TABSExpression condition;
  condition.BuildKeyCondition(*this, table_, physical, values, options.CaseInsensitive, options.PartialKey);
  TABSCursorPosition saved = SavePosition();
  // The condition is a local object, so it serves this one search and leaves the cursor's own
  // filters as they are.
  bool found = table_->LocateByExpression(*this, condition);
  if (!found) RestorePosition(saved);
  return found;
}

bool TABSLocalCursor::LocateValue(const std::string& fieldName, const TABSLocateOptions& options,
                                  const TABSVariant& value) {
  return LocateRecord({fieldName}, {value}, options);
}

// --- ranges and filters ------------------------------------------------------------

void TABSLocalCursor::SetRange(const uint8_t* lowKey, const uint8_t* highKey, bool lowInclusive, bool highInclusive,
                               int32_t lowFieldCount, int32_t highFieldCount) {
  RequireOpen(10016);
  int32_t indexColumns = HasIndex() ? table_->IndexManager().Definition(IndexID).ColumnCount() : 0;
  auto set = [&](TABSRangeKey& end, const uint8_t* key, bool inclusive, int32_t count) {
    // Resetting the end first means that a null key removes an earlier bound and leaves that side
    // open.
    end = TABSRangeKey();
    if (!key) return;
    // The range keeps its own copy of the key, so the caller may release its buffer afterwards,
    // and normalising does not alter the caller's bytes.
    end.Key = TABSBuffer(static_cast<size_t>(DataSize()), false);
    std::memcpy(end.Key.data(), key, static_cast<size_t>(DataSize()));
    NormalizeKey(end.Key.data());
    // A count of zero or less means all columns of the current index: 0 on a three-column index
    // gives 3. Without an index it stays 0.
    end.ColumnCount = count > 0 ? count : indexColumns;
    end.Exclusive = !inclusive;
  };
  set(RangeStart, lowKey, lowInclusive, lowFieldCount);
  set(RangeEnd, highKey, highInclusive, highFieldCount);
  // Cached positions and the bitmap belong to the former range and must go when either end
  // changes.
  PositionCache.Clear();
  ResetBitmap();
}

void TABSLocalCursor::ClearRange() {
  RangeStart = TABSRangeKey();
  RangeEnd = TABSRangeKey();
  PositionCache.Clear();
  ResetBitmap();
}

void TABSLocalCursor::SetFilter(const std::string& text, bool caseInsensitive, bool partialKey) {
  RequireOpen(10016);
  // The text is parsed into a separate object, so a filter that fails to parse leaves the previous
  // one in force.
  auto parsed = std::make_unique<TABSExpression>();
  parsed->ParseFilter(*this, table_, text, caseInsensitive, partialKey);
  filter_ = std::move(parsed);
  // filter_ owns the expression and FilterExpression only points at it, so the two must change
  // together.
  FilterExpression = filter_.get();
  ResetBitmap();
}

// The filter callback and the second filter are independent of this one and stay set.
void TABSLocalCursor::ClearFilter() {
  filter_.reset();
  FilterExpression = nullptr;
  ResetBitmap();
}

void TABSLocalCursor::SetFilterCallback(std::function<bool(const uint8_t* record)> callback) {
  FilterCallback = std::move(callback);
  ResetBitmap();
}

// Only the pointer is kept, so the expression must outlive its use here, until another pointer or
// null replaces it.
void TABSLocalCursor::SetSecondFilter(TABSScanExpression* expression) {
  SecondFilterExpression = expression;
  ResetBitmap();
}
