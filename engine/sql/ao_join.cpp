// TABSAOJoin: joins of two inputs.
//
// With key fields (from USING, NATURAL, or the equalities of ON and of a
// comma join's WHERE), both inputs are read ordered by their keys and
// merged: the right rows of one key are held in memory and paired with
// every left row of that key.  Without keys every left row meets every
// right row (the right input read again for each).  A pair is kept when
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

void TABSAOJoin::PrepareInputs() {
  ResolveKeys();
  if (left_keys_.empty()) return;
  std::vector<bool> descending(left_keys_.size(), false);
  Left->OrderRows(left_keys_, descending);
  Right->OrderRows(right_keys_, descending);
}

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
  if (right_row_) return CopyValue(value, (*right_row_)[static_cast<size_t>(source)]);
  Right->ReadColumnValue(source, value);
}

bool TABSAOJoin::PairMatches() { return !on_condition_ || on_condition_->IsEmpty() || on_condition_->IsTrue(); }

void TABSAOJoin::ReadKeys(TABSAO& side, const std::vector<int32_t>& columns, std::vector<TABSVariant>& values) {
  values.resize(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) side.ReadColumnValue(columns[i], values[i]);
}

int TABSAOJoin::CompareKeys(std::vector<TABSVariant>& left, std::vector<TABSVariant>& right) {
  for (size_t i = 0; i < left.size(); ++i) {
    int order = KeyOrder(left[i].Compare(right[i], false, false, false));
    if (order != 0) return order;
  }
  return 0;
}

void TABSAOJoin::ProduceRows() {
  left_null_ = right_null_ = false;
  right_row_ = nullptr;
  if (left_keys_.empty())
    NestedLoop();
  else
    MergeJoin();
  left_null_ = right_null_ = false;
  right_row_ = nullptr;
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

void TABSAOJoin::MergeJoin() {
  const bool keepLeft = join_type_ == jtLeft || join_type_ == jtFull;
  const bool keepRight = join_type_ == jtRight || join_type_ == jtFull;
  auto leftAlone = [&] {
    if (!keepLeft) return true;
    right_null_ = true;
    bool more = Emit();
    right_null_ = false;
    return more;
  };
  auto rightAlone = [&](const std::vector<TABSVariant>* row) {
    if (!keepRight) return true;
    left_null_ = true;
    right_row_ = row;
    bool more = Emit();
    right_row_ = nullptr;
    left_null_ = false;
    return more;
  };
  std::vector<TABSVariant> lk, rk, groupKey;
  const int32_t rightColumns = static_cast<int32_t>(Right->Columns.size());
  Left->First();
  Right->First();
  while (!Left->Eof() || !Right->Eof()) {
    if (Left->Eof()) {
      if (!rightAlone(nullptr)) return;
      Right->Next();
      continue;
    }
    if (Right->Eof()) {
      if (!leftAlone()) return;
      Left->Next();
      continue;
    }
    ReadKeys(*Left, left_keys_, lk);
    ReadKeys(*Right, right_keys_, rk);
    if (HasNull(lk)) {
      if (!leftAlone()) return;
      Left->Next();
      continue;
    }
    if (HasNull(rk)) {
      if (!rightAlone(nullptr)) return;
      Right->Next();
      continue;
    }
    int order = CompareKeys(lk, rk);
    if (order < 0) {
      if (!leftAlone()) return;
      Left->Next();
      continue;
    }
    if (order > 0) {
      if (!rightAlone(nullptr)) return;
      Right->Next();
      continue;
    }
    // The right rows of this key.
    groupKey = rk;
    std::vector<std::vector<TABSVariant>> group;
    for (;;) {
      std::vector<TABSVariant> row(static_cast<size_t>(rightColumns));
      for (int32_t c = 0; c < rightColumns; ++c) Right->ReadColumnValue(c, row[static_cast<size_t>(c)]);
      group.push_back(std::move(row));
      Right->Next();
      if (Right->Eof()) break;
      ReadKeys(*Right, right_keys_, rk);
      if (HasNull(rk) || CompareKeys(rk, groupKey) != 0) break;
    }
    std::vector<bool> groupMatched(group.size(), false);
    // Every left row of this key meets them.
    for (;;) {
      bool matched = false;
      for (size_t i = 0; i < group.size(); ++i) {
        right_row_ = &group[i];
        if (!PairMatches()) continue;
        matched = true;
        groupMatched[i] = true;
        if (!Emit()) {
          right_row_ = nullptr;
          return;
        }
      }
      right_row_ = nullptr;
      if (!matched && !leftAlone()) return;
      Left->Next();
      if (Left->Eof()) break;
      ReadKeys(*Left, left_keys_, lk);
      if (HasNull(lk) || CompareKeys(lk, groupKey) != 0) break;
    }
    for (size_t i = 0; i < group.size(); ++i)
      if (!groupMatched[i] && !rightAlone(&group[i])) return;
  }
}
