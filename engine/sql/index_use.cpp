// Index use: which conditions an index can answer, and the key conditions
// of the scan engine they become.
//
// A comparison "field op constant" (either order), IS NULL and IS NOT NULL
// qualify for an index column when the field is that column, is no BLOB,
// compares strings with the column's case setting, and the constant keeps
// its meaning in the field's type (a text constant shorter than the field,
// a number that converts without loss).  The later columns of a composite
// index take only "=" and IS NULL.  <>, prefix comparisons (LIKE 'x%') and
// everything else are evaluated on the records.
//
// Key conditions compare records in the index's order, where NULL sorts
// before every value (after, in a descending column).  So a field's "<"
// and "<=" take NULL fields in, as the comparisons that treat NULL as the
// lowest value do; a null-aware comparison rejects them, and its condition
// is joined by an IS NOT NULL condition so that it stays exact.
#include <algorithm>

#include "engine/core/code_page.h"
#include "engine/core/cursor.h"
#include "engine/core/field_defs.h"
#include "engine/core/index_defs.h"
#include "engine/core/record_layout.h"
#include "engine/core/scan_conditions.h"
#include "engine/core/variant_ops.h"
#include "engine/foundation/errors.h"
#include "engine/sql/expr_nodes_basic.h"
#include "engine/sql/expr_nodes_logic.h"
#include "engine/sql/expression.h"

namespace {

// The constant as a key value of `field`, when comparing key values in the
// field's type orders them as the comparison orders the constant.
bool KeyValueFor(const TABSFieldDef& field, const TABSVariant& constant, TABSVariant& key) {
  const TABSStorageType ft = field.StorageType, ct = constant.ValueType();
  if (IsBlobStorage(ft)) return false;
  if (constant.IsNull()) {
    key.Clear(ft);
    return true;
  }
  const bool sameOrder =
      CommonType(ft, ct, true) == ft || (IsAnsiStringStorage(ft) && IsAnsiStringStorage(ct));
  const bool roundTrip = !sameOrder && ((IsNumericStorage(ft) && IsNumericStorage(ct)) ||
                                        (IsDateTimeStorage(ft) && IsDateTimeStorage(ct)));
  if (!sameOrder && !roundTrip) return false;
  try {
    key = constant;
    key.ConvertTo(ft);
    if (roundTrip) {
      // 5.0 serves an integer field; 5.5 does not.
      TABSVariant back = key;
      back.ConvertTo(ct);
      if (back.Compare(constant, true, false, false) != cmpEqual) return false;
    }
  } catch (const EABSException&) {
    return false;
  }
  if (key.IsString() && key.StringLength() >= field.Size) return false;
  return !key.IsNull();
}

// The constant side's current value (an outer reference is read now).
const TABSVariant& ConstantValue(const TABSExprNode& constant) {
  return const_cast<TABSExprNode&>(constant).GetValue();
}

// The field definition of an index column that `field` names.
const TABSFieldDef* ColumnField(const TABSExprNodeField& field, int32_t columnNo, const TABSIndexDef& index,
                                const TABSFieldDefs& fields) {
  if (columnNo < 0 || columnNo >= index.ColumnCount()) return nullptr;
  const TABSIndexColumn& column = index.Column(columnNo);
  if (!AnsiSameText(column.Name, field.FieldName)) return nullptr;
  const TABSFieldDef* def = fields.FindField(column.Name);
  if (!def || IsBlobStorage(def->StorageType)) return nullptr;
  return def;
}

// The key condition comparison of a field-side operator on a column.
TABSComparisonType KeyComparison(uint8_t op, bool descending) {
  switch (op) {
    case eoGreater: return descending ? ctLess : ctGreater;
    case eoLess: return descending ? ctGreater : ctLess;
    case eoGreaterOrEqual: return descending ? ctLessOrEqual : ctGreaterOrEqual;
    case eoLessOrEqual: return descending ? ctGreaterOrEqual : ctLessOrEqual;
    default: return ctEqual;
  }
}

int32_t FieldNumber(const TABSFieldDefs& fields, const TABSFieldDef& field) { return fields.IndexOfName(field.Name); }

// The key part of `field` written into an existing condition's key.
void FillKeyPart(TABSScanSearchCondition& condition, const TABSFieldDefs& fields, const TABSFieldDef& field,
                 const TABSVariant& value, int32_t columnNo) {
  std::vector<uint8_t> key(condition.KeyRecord(), condition.KeyRecord() + condition.KeyRecordSize());
  int32_t fieldNo = FieldNumber(fields, field);
  if (value.IsNull()) {
    SetNullBit(key.data(), fieldNo);
  } else {
    std::fill_n(key.data() + field.BufferOffset, field.BufferSize, 0);
    value.WriteToBuffer(key.data() + field.BufferOffset, field.BufferSize);
    ClearNullBit(key.data(), fieldNo);
  }
  condition.CopyKeyRecord(key.data(), static_cast<int32_t>(key.size()));
  condition.ColumnCount = columnNo + 1;
}

void AddKeyCondition(TABSScanSearchConditionArray& conditions, const TABSIndexDef& index,
                     const TABSFieldDefs& fields, const TABSFieldDef& field, const TABSVariant* value,
                     TABSComparisonType comparison) {
  TABSBuffer key(static_cast<size_t>(std::max<int32_t>(fields.RecordBufferSize(), 1)), true);
  InitBlankRecord(fields, key.data());
  if (value && !value->IsNull()) {
    value->WriteToBuffer(key.data() + field.BufferOffset, field.BufferSize);
    ClearNullBit(key.data(), FieldNumber(fields, field));
  }
  conditions.Add(TABSScanSearchCondition(index.ObjectID, comparison, key.data(), fields.RecordBufferSize(), 1));
}

// The condition "field IS NOT NULL" in the index's order.
void AddNotNullCondition(TABSScanSearchConditionArray& conditions, const TABSIndexDef& index,
                         const TABSFieldDefs& fields, const TABSFieldDef& field, bool descending) {
  AddKeyCondition(conditions, index, fields, field, nullptr, descending ? ctLess : ctGreater);
}

}  // namespace

// --- comparisons ----------------------------------------------------------------------------

bool TABSExprNodeComparison::CanUseIndex(int32_t columnNo, const TABSIndexDef& index,
                                         const TABSFieldDefs& fields) const {
  const TABSExprNodeField* field;
  const TABSExprNode* constant;
  uint8_t op;
  if (PartialCompare || !FieldAndConstant(field, constant, op)) return false;
  if (!IsComparisonOperator(op) || op == eoNotEqual) return false;
  if (columnNo > 0 && op != eoEqual) return false;
  const TABSFieldDef* def = ColumnField(*field, columnNo, index, fields);
  if (!def) return false;
  if (IsStringStorage(def->StorageType) && index.Column(columnNo).CaseInsensitive != CaseInsensitive) return false;
  const TABSVariant& value = ConstantValue(*constant);
  // A NULL constant answers NULL (never true) to a null-aware comparison.
  if (value.IsNull() && (NullAware || ThreeValued)) return false;
  if (value.IsNull()) return op == eoEqual || columnNo == 0;
  TABSVariant key;
  return KeyValueFor(*def, value, key);
}

void TABSExprNodeComparison::AddScanConditions(TABSScanSearchConditionArray& conditions, const TABSIndexDef& index,
                                               const TABSFieldDefs& fields) const {
  const TABSExprNodeField* field;
  const TABSExprNode* constant;
  uint8_t op;
  if (!FieldAndConstant(field, constant, op)) return;
  const TABSFieldDef* def = ColumnField(*field, 0, index, fields);
  if (!def) RaiseABSError(20058, "Pointer is nil");
  const bool descending = index.Column(0).Descending;
  const TABSVariant& value = ConstantValue(*constant);
  if (value.IsNull()) {
    // NULL as the lowest value: "= NULL" finds the NULL fields, "> NULL" the
    // others, "< NULL" none, "<= NULL" the NULL fields, ">= NULL" all.
    switch (op) {
      case eoEqual:
      case eoLessOrEqual: AddKeyCondition(conditions, index, fields, *def, nullptr, ctEqual); return;
      case eoGreater: AddNotNullCondition(conditions, index, fields, *def, descending); return;
      default: break;
    }
    AddKeyCondition(conditions, index, fields, *def, nullptr, KeyComparison(op, descending));
    return;
  }
  TABSVariant key;
  if (!KeyValueFor(*def, value, key)) RaiseABSError(20255, "Invalid index for search");
  AddKeyCondition(conditions, index, fields, *def, &key, KeyComparison(op, descending));
  if ((NullAware || ThreeValued) && (op == eoLess || op == eoLessOrEqual))
    AddNotNullCondition(conditions, index, fields, *def, descending);
}

void TABSExprNodeComparison::FillScanCondition(TABSScanSearchCondition& condition, int32_t columnNo,
                                               const TABSIndexDef& index, const TABSFieldDefs& fields) const {
  const TABSExprNodeField* field;
  const TABSExprNode* constant;
  uint8_t op;
  if (!FieldAndConstant(field, constant, op)) return;
  const TABSFieldDef* def = ColumnField(*field, columnNo, index, fields);
  if (!def) RaiseABSError(20058, "Pointer is nil");
  TABSVariant key;
  const TABSVariant& value = ConstantValue(*constant);
  if (!value.IsNull() && !KeyValueFor(*def, value, key)) RaiseABSError(20255, "Invalid index for search");
  FillKeyPart(condition, fields, *def, key, columnNo);
}

// --- IS NULL and IS NOT NULL ------------------------------------------------------------------

bool TABSExprNodeBoolean::CanUseIndex(int32_t columnNo, const TABSIndexDef& index, const TABSFieldDefs& fields) const {
  if (Operator != eoIsNull && Operator != eoIsNotNull) return false;
  if (!Child(0).IsField() || static_cast<const TABSExprNodeField&>(Child(0)).OuterReference) return false;
  if (columnNo > 0 && Operator != eoIsNull) return false;
  return ColumnField(static_cast<const TABSExprNodeField&>(Child(0)), columnNo, index, fields) != nullptr;
}

void TABSExprNodeBoolean::AddScanConditions(TABSScanSearchConditionArray& conditions, const TABSIndexDef& index,
                                            const TABSFieldDefs& fields) const {
  const TABSFieldDef* def =
      Child(0).IsField() ? ColumnField(static_cast<const TABSExprNodeField&>(Child(0)), 0, index, fields) : nullptr;
  if (!def) RaiseABSError(20058, "Pointer is nil");
  if (Operator == eoIsNull)
    AddKeyCondition(conditions, index, fields, *def, nullptr, ctEqual);
  else
    AddNotNullCondition(conditions, index, fields, *def, index.Column(0).Descending);
}

void TABSExprNodeBoolean::FillScanCondition(TABSScanSearchCondition& condition, int32_t columnNo,
                                            const TABSIndexDef& index, const TABSFieldDefs& fields) const {
  const TABSFieldDef* def = Child(0).IsField() ? ColumnField(static_cast<const TABSExprNodeField&>(Child(0)),
                                                             columnNo, index, fields)
                                               : nullptr;
  if (!def) RaiseABSError(20058, "Pointer is nil");
  FillKeyPart(condition, fields, *def, TABSVariant(), columnNo);
}

// --- the expression as a whole ------------------------------------------------------------------

namespace {

bool IsEquality(const TABSExprNode& term) {
  return term.Operator == eoIsNull || (term.Operator == eoEqual && dynamic_cast<const TABSExprNodeComparison*>(&term));
}

// One use of an index: its conditions and the terms they stand for.
struct TIndexUse {
  TABSScanSearchConditionArray Conditions;
  std::vector<int32_t> Terms;
};

}  // namespace

bool TABSExpression::AddScanConditions(TABSScanSearchConditionArray& conditions, const TABSIndexDefs& indexes,
                                       const TABSFieldDefs& fields) {
  if (!root_) return false;
  std::vector<const TABSExprNode*> terms;
  if (root_->Operator == eoAnd && dynamic_cast<const TABSExprNodeBoolean*>(root_.get()))
    for (const auto& child : root_->Children) terms.push_back(child.get());
  else
    terms.push_back(root_.get());
  if (terms.empty()) return false;

  std::vector<TIndexUse> uses;
  for (int i = 0; i < indexes.Count(); ++i) {
    const TABSIndexDef& index = indexes.GetItem(i);
    if (index.ColumnCount() == 0) continue;
    // Another cursor's temporary index may go away under the scan.
    if (index.Temporary && (!cursor_ || index.OwnerID != cursor_->OwnerID)) continue;
    for (size_t t = 0; t < terms.size(); ++t) {
      if (!terms[t]->CanUseIndex(0, index, fields)) continue;
      TIndexUse use;
      terms[t]->AddScanConditions(use.Conditions, index, fields);
      if (use.Conditions.Empty()) continue;
      use.Terms.push_back(static_cast<int32_t>(t));
      // "=" on the first column goes on with "=" on the next ones.
      if (IsEquality(*terms[t]) && use.Conditions.Count() == 1) {
        for (int32_t column = 1; column < index.ColumnCount(); ++column) {
          size_t next = 0;
          while (next < terms.size() &&
                 (next == t || std::count(use.Terms.begin(), use.Terms.end(), static_cast<int32_t>(next)) ||
                  !terms[next]->CanUseIndex(column, index, fields)))
            ++next;
          if (next == terms.size()) break;
          terms[next]->FillScanCondition(use.Conditions[0], column, index, fields);
          use.Terms.push_back(static_cast<int32_t>(next));
        }
      }
      for (TABSScanSearchCondition& condition : use.Conditions) condition.CoveredNodes = use.Terms;
      uses.push_back(std::move(use));
    }
  }
  // The uses that cover most terms first; a use adds its conditions only
  // when it covers a term no earlier use covers.
  std::stable_sort(uses.begin(), uses.end(),
                   [](const TIndexUse& a, const TIndexUse& b) { return a.Terms.size() > b.Terms.size(); });
  std::vector<bool> covered(terms.size(), false);
  for (TIndexUse& use : uses) {
    bool adds = std::any_of(use.Terms.begin(), use.Terms.end(), [&](int32_t t) { return !covered[t]; });
    if (!adds) continue;
    for (int32_t t : use.Terms) covered[static_cast<size_t>(t)] = true;
    for (TABSScanSearchCondition& condition : use.Conditions) conditions.Add(std::move(condition));
  }
  return std::all_of(covered.begin(), covered.end(), [](bool c) { return c; });
}
