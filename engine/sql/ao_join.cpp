// TABSAOJoin: joins of two inputs.
//
// With key fields (from USING, NATURAL, or the equalities of ON and of a
// comma join's WHERE), each input is read once in its own order, its key
// values and row positions kept in memory and sorted by key, and the two
// sorted lists are merged: every left row of a key meets every right row
// of that key, each side read again at its position for the pair.  Sorting
// the keys of the rows an input gives is far cheaper than ordering the
// input through an index: a table leaf would build one over all of its
// table's records, the rows its condition refuses included.  Without keys
// every left row meets every right row (the right input read again for
// each).  A pair is kept when
// the rest of an outer join's ON condition holds for it; LEFT keeps left
// rows without partner (the right side NULL), RIGHT right rows, FULL both.
// Rows with a NULL key have no partner.
#include <algorithm>

#include "engine/core/code_page.h"
#include "engine/core/variant_ops.h"
#include "engine/foundation/errors.h"
#include "engine/sql/ao.h"

namespace {

// "t.a" as a table name and a field name.
void SplitQualified(const std::string& name, std::string& table, std::string& field) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    table.clear();
    field = name;
  } else {
    table = name.substr(0, dot);
    field = name.substr(dot + 1);
  }
}

bool HasNull(const std::vector<TABSVariant>& values) {
  return std::any_of(values.begin(), values.end(), [](const TABSVariant& v) { return v.IsNull(); });
}

}  // namespace

TABSAOJoin::TABSAOJoin(TABSSQLProcessor& query, std::unique_ptr<TABSAO> left, std::unique_ptr<TABSAO> right,
                       uint8_t joinType, bool natural)
    : TABSAO(query), join_type_(joinType), natural_(natural) {
  Left = std::move(left);
  Right = std::move(right);
  for (int32_t i = 0; i < static_cast<int32_t>(Left->Columns.size()); ++i) AddLink(*Left, i);
  left_count_ = static_cast<int32_t>(Columns.size());
  for (int32_t i = 0; i < static_cast<int32_t>(Right->Columns.size()); ++i) AddLink(*Right, i);
  if (natural_) {
    // The names both sides have are the keys.
    for (int32_t i = 0; i < left_count_; ++i) {
      const TABSFieldLink& l = Columns[i];
      if (Left->Columns[i].IsExpression) continue;
      for (size_t j = left_count_; j < Columns.size(); ++j)
        if (AnsiSameText(l.LookupName, Columns[j].LookupName)) {
          left_names_.push_back(l.Qualifier + "." + l.LookupName);
          right_names_.push_back(Columns[j].Qualifier + "." + Columns[j].LookupName);
          break;
        }
    }
  }
}

void TABSAOJoin::SetKeys(const std::vector<std::string>& leftFields, const std::vector<std::string>& rightFields) {
  if (leftFields.size() != rightFields.size())
    RaiseABSError(10319, "Error - different list lengths. L1 = %d, L2 = %d", static_cast<int32_t>(leftFields.size()),
                  static_cast<int32_t>(rightFields.size()));
  left_names_.insert(left_names_.end(), leftFields.begin(), leftFields.end());
  right_names_.insert(right_names_.end(), rightFields.begin(), rightFields.end());
}

void TABSAOJoin::SetOnCondition(std::unique_ptr<TABSExpression> condition) { on_condition_ = std::move(condition); }

bool TABSAOJoin::AcceptsConditions(int32_t input) const {
  switch (join_type_) {
    case jtLeft: return input == 0;
    case jtRight: return input == 1;
    case jtFull: return false;
    default: return true;
  }
}

int64_t TABSAOJoin::RecordCountComputed() { return Left->RecordCount() * Right->RecordCount(); }

void TABSAOJoin::ResolveKeys() {
  left_keys_.clear();
  right_keys_.clear();
  for (size_t i = 0; i < left_names_.size(); ++i) {
    std::string table, field;
    std::vector<int32_t> found;
    SplitQualified(left_names_[i], table, field);
    if (Left->FindColumns(table, field, found) == 0)
      RaiseABSError(10320, "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
                    table, field, static_cast<int32_t>(i), 0);
    left_keys_.push_back(found.front());
    found.clear();
    SplitQualified(right_names_[i], table, field);
    if (Right->FindColumns(table, field, found) == 0)
      RaiseABSError(10321, "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
                    table, field, static_cast<int32_t>(i), 0);
    right_keys_.push_back(found.front());
  }
}

void TABSAOJoin::PrepareInputs() { ResolveKeys(); }

void TABSAOJoin::BindExpressions() {
  TABSAO::BindExpressions();
  if (on_condition_ && !on_condition_->IsEmpty()) on_condition_->BindToAO(this);
}

void TABSAOJoin::ReadColumnValue(int32_t column, TABSVariant& value) {
  if (Materialized || column < 0 || column >= static_cast<int32_t>(Columns.size()) || Columns[column].IsExpression)
    return TABSAO::ReadColumnValue(column, value);
  if (column < left_count_) {
    if (left_null_) return value.Clear(StorageTypeOf(Columns[column].DataType));
    return Left->ReadColumnValue(column, value);
  }
  int32_t source = Columns[column].SourceColumn;
  if (right_null_) return value.Clear(StorageTypeOf(Columns[column].DataType));
  Right->ReadColumnValue(source, value);
}

bool TABSAOJoin::PairMatches() { return !on_condition_ || on_condition_->IsEmpty() || on_condition_->IsTrue(); }

void TABSAOJoin::ReadKeys(TABSAO& side, const std::vector<int32_t>& columns, std::vector<TABSVariant>& values) {
  values.resize(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) side.ReadColumnValue(columns[i], values[i]);
}

int TABSAOJoin::CompareKeys(const std::vector<TABSVariant>& left, const std::vector<TABSVariant>& right) const {
  for (size_t i = 0; i < left.size(); ++i) {
    int order = KeyOrder(left[i].Compare(right[i], false, false, false));
    if (order != 0) return order;
  }
  return 0;
}

void TABSAOJoin::ProduceRows() {
  left_null_ = right_null_ = false;
  if (left_keys_.empty())
    NestedLoop();
  else
    MergeJoin();
  left_null_ = right_null_ = false;
}

void TABSAOJoin::NestedLoop() {
  const bool keepLeft = join_type_ == jtLeft || join_type_ == jtFull;
  const bool keepRight = join_type_ == jtRight || join_type_ == jtFull;
  std::vector<bool> rightMatched;
  for (Left->First(); !Left->Eof(); Left->Next()) {
    bool matched = false;
    size_t r = 0;
    for (Right->First(); !Right->Eof(); Right->Next(), ++r) {
      if (!PairMatches()) continue;
      matched = true;
      if (keepRight) {
        if (rightMatched.size() <= r) rightMatched.resize(r + 1, false);
        rightMatched[r] = true;
      }
      if (!Emit()) return;
    }
    if (!matched && keepLeft) {
      right_null_ = true;
      bool more = Emit();
      right_null_ = false;
      if (!more) return;
    }
  }
  if (!keepRight) return;
  left_null_ = true;
  size_t r = 0;
  for (Right->First(); !Right->Eof(); Right->Next(), ++r)
    if ((r >= rightMatched.size() || !rightMatched[r]) && !Emit()) break;
  left_null_ = false;
}

void TABSAOJoin::ReadSortedKeys(TABSAO& side, const std::vector<int32_t>& columns, std::vector<TKeyedRow>& rows,
                                std::vector<TABSRecordID>& nullKeys) {
  TABSSQLCursor& cursor = side.ResultCursor();
  std::vector<TABSVariant> key;
  for (side.First(); !side.Eof(); side.Next()) {
    ReadKeys(side, columns, key);
    if (HasNull(key))
      nullKeys.push_back(cursor.Position());
    else
      rows.push_back({key, cursor.Position()});
  }
  // The rows are put in key order through their numbers (moving a row
  // means moving its key values); rows of equal keys keep the order the
  // input gave them.
  std::vector<uint32_t> order(rows.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return CompareKeys(rows[a].Key, rows[b].Key) < 0; });
  std::vector<TKeyedRow> sorted;
  sorted.reserve(rows.size());
  for (uint32_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

void TABSAOJoin::MergeJoin() {
  const bool keepLeft = join_type_ == jtLeft || join_type_ == jtFull;
  const bool keepRight = join_type_ == jtRight || join_type_ == jtFull;
  TABSSQLCursor& leftRows = Left->ResultCursor();
  TABSSQLCursor& rightRows = Right->ResultCursor();
  // Each side is read again at a kept position before its values are used.
  auto readAt = [](TABSSQLCursor& cursor, TABSRecordID position) {
    if (!cursor.ReadAt(position)) RaiseABSError(10300, "Nil pointer occured");
  };
  auto leftAlone = [&](TABSRecordID position) {
    if (!keepLeft) return true;
    readAt(leftRows, position);
    right_null_ = true;
    bool more = Emit();
    right_null_ = false;
    return more;
  };
  auto rightAlone = [&](TABSRecordID position) {
    if (!keepRight) return true;
    readAt(rightRows, position);
    left_null_ = true;
    bool more = Emit();
    left_null_ = false;
    return more;
  };
  std::vector<TKeyedRow> left, right;
  std::vector<TABSRecordID> leftNull, rightNull;
  ReadSortedKeys(*Left, left_keys_, left, leftNull);
  ReadSortedKeys(*Right, right_keys_, right, rightNull);
  for (TABSRecordID position : leftNull)
    if (!leftAlone(position)) return;
  size_t l = 0, r = 0;
  while (l < left.size() || r < right.size()) {
    int order = l >= left.size() ? 1 : r >= right.size() ? -1 : CompareKeys(left[l].Key, right[r].Key);
    if (order < 0) {
      if (!leftAlone(left[l++].Position)) return;
      continue;
    }
    if (order > 0) {
      if (!rightAlone(right[r++].Position)) return;
      continue;
    }
    // The rows of this key on both sides.
    size_t leftEnd = l + 1, rightEnd = r + 1;
    while (leftEnd < left.size() && CompareKeys(left[leftEnd].Key, left[l].Key) == 0) ++leftEnd;
    while (rightEnd < right.size() && CompareKeys(right[rightEnd].Key, right[r].Key) == 0) ++rightEnd;
    std::vector<bool> rightMatched(rightEnd - r, false);
    for (; l < leftEnd; ++l) {
      bool matched = false;
      for (size_t i = r; i < rightEnd; ++i) {
        readAt(leftRows, left[l].Position);
        readAt(rightRows, right[i].Position);
        if (!PairMatches()) continue;
        matched = true;
        rightMatched[i - r] = true;
        if (!Emit()) return;
      }
      if (!matched && !leftAlone(left[l].Position)) return;
    }
    for (size_t i = r; i < rightEnd; ++i)
      if (!rightMatched[i - r] && !rightAlone(right[i].Position)) return;
    r = rightEnd;
  }
  for (TABSRecordID position : rightNull)
    if (!rightAlone(position)) return;
}
