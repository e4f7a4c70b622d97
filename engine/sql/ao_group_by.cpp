// TABSAOGroupBy: grouping and aggregates.
//
// The input is read ordered by the group fields, one group after another:
// the aggregates are reset, accumulate every row of the group (rows whose
// group values equal the group's, case-sensitively, two NULLs equal), and
// give the group's row.  Without group fields the whole input is one group,
// which gives one row even when the input is empty.  When every computed
// column is COUNT(*), the rows are not read at all: the input's record
// count (a filtered table's count, answered through an index when one
// serves) is the answer.
//
// When every computed column is COUNT(*) and there are group fields (the
// count of each value), the input is read once in its own order and its
// group values counted in a hash table by their bytes; the distinct values
// are then sorted and neighbours that compare equal (the same text in two
// spellings the collation does not tell apart) are merged.  Ordering the
// input instead would read it through an index, one record at a time.
//
// While a group's row is written, the operator's columns that read the
// input answer the group's values (the input already stands on the next
// group).
#include <algorithm>
#include <functional>
#include <unordered_map>

#include "engine/core/code_page.h"
#include "engine/core/variant_ops.h"
#include "engine/foundation/errors.h"
#include "engine/sql/ao.h"

TABSAOGroupBy::TABSAOGroupBy(TABSSQLProcessor& query, std::unique_ptr<TABSAO> input, const TABSFields& groupFields)
    : TABSAO(query) {
  Left = std::move(input);
  for (int32_t i = 0; i < static_cast<int32_t>(Left->Columns.size()); ++i) AddLink(*Left, i);
  for (size_t i = 0; i < groupFields.size(); ++i) {
    const TABSSelectListItem& field = groupFields[i];
    std::vector<int32_t> found;
    if (FindColumns(field.TableName, field.FieldName, found) == 0)
      RaiseABSError(10313, "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
                    field.TableName, field.FieldName, static_cast<int32_t>(i), 0);
    group_columns_.push_back(found.front());
  }
  group_values_.resize(group_columns_.size());
}

void TABSAOGroupBy::SetSelectList(const TABSFields& items, bool distinct) {
  std::vector<std::string> groupNames;
  for (int32_t column : group_columns_) {
    groupNames.push_back(Columns[column].LookupName);
    groupNames.push_back(Columns[column].Qualifier + "." + Columns[column].LookupName);
  }
  for (const TABSSelectListItem& item : items) {
    if (item.IsExpression) {
      if (!item.Expression->Root()->UsesOnlyGroupFields(groupNames))
        RaiseABSError(10316,
                      "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly expression "
                      "is not aggregate, but it uses fields not included into group fields",
                      item.Alias, item.Alias);
      continue;
    }
    if (item.AllFields) continue;
    std::vector<int32_t> found;
    if (FindColumns(item.TableName, item.FieldName, found) == 0)
      RaiseABSError(10305, "Cannot find field %s", item.FieldName);
    bool grouped = false;
    for (int32_t column : group_columns_) grouped = grouped || column == found.front();
    if (!grouped)
      RaiseABSError(10317,
                    "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = %d, Found "
                    "field name = '%s'",
                    item.TableName, item.FieldName, found.front(), Columns[found.front()].LookupName);
  }
  if (items.empty()) {
    // SELECT * with grouping shows the group fields.
    TABSFields groups;
    for (int32_t column : group_columns_) {
      TABSSelectListItem item;
      item.FieldName = Columns[column].LookupName;
      item.TableName = Columns[column].Qualifier;
      groups.push_back(std::move(item));
    }
    TABSAO::SetSelectList(groups, distinct);
    return;
  }
  TABSAO::SetSelectList(items, distinct);
}

int32_t TABSAOGroupBy::FindOrderColumns(std::string_view tableName, std::string_view fieldName,
                                        std::vector<int32_t>& columns) const {
  if (TABSAO::FindOrderColumns(tableName, fieldName, columns) > 0) return 1;
  for (size_t i = 0; i < Columns.size(); ++i)
    if (AnsiSameText(Columns[i].DisplayName, fieldName)) {
      columns.push_back(static_cast<int32_t>(i));
      return 1;
    }
  return 0;
}

void TABSAOGroupBy::ReadColumnValue(int32_t column, TABSVariant& value) {
  if (!Materialized && emitting_ && column >= 0 && column < static_cast<int32_t>(Columns.size()) &&
      !Columns[column].IsExpression) {
    for (size_t k = 0; k < group_columns_.size(); ++k)
      if (group_columns_[k] == column) {
        CopyValue(value, group_values_[k]);
        return;
      }
    value.Clear(StorageTypeOf(Columns[column].DataType));
    return;
  }
  TABSAO::ReadColumnValue(column, value);
}

void TABSAOGroupBy::ForEachExpression(const std::function<void(TABSExpression&)>& visit) {
  for (TABSFieldLink& link : Columns)
    if (link.IsExpression) visit(*link.Expression);
  if (!Condition().IsEmpty()) visit(Condition());
}

bool TABSAOGroupBy::CountOnly() {
  if (!group_columns_.empty() || !Condition().IsEmpty()) return false;
  bool any = false;
  for (const TABSFieldLink& link : Columns) {
    if (!link.IsExpression) continue;
    if (!link.Expression->IsCountAll()) return false;
    any = true;
  }
  for (int32_t column : VisibleColumns)
    if (!Columns[column].IsExpression) return false;
  return any;
}

void TABSAOGroupBy::SaveGroup() {
  for (size_t k = 0; k < group_columns_.size(); ++k) Left->ReadColumnValue(Columns[group_columns_[k]].SourceColumn, group_values_[k]);
}

bool TABSAOGroupBy::SameGroup() {
  for (size_t k = 0; k < group_columns_.size(); ++k) {
    Left->ReadColumnValue(Columns[group_columns_[k]].SourceColumn, compare_);
    int result = 0;
    try {
      result = KeyOrder(compare_.Compare(group_values_[k], false, false, false));
    } catch (const EABSException& e) {
      RaiseABSError(10318, "Cannot compare values for fields: %s, %s. Error: %s", Columns[group_columns_[k]].Name,
                    Columns[group_columns_[k]].Name, std::string(e.what()));
    }
    if (result != 0) return false;
  }
  return true;
}

bool TABSAOGroupBy::CountsGroups() {
  if (group_columns_.empty() || !Condition().IsEmpty()) return false;
  for (const TABSFieldLink& link : Columns)
    if (link.IsExpression && !link.Expression->IsCountAll()) return false;
  return true;
}

void TABSAOGroupBy::CountGroups() {
  struct TGroup {
    std::vector<TABSVariant> Values;
    int64_t Count = 0;
  };
  std::vector<TGroup> groups;
  std::unordered_map<std::string, size_t> groupOfKey;
  std::vector<int32_t> inputColumns;
  std::vector<TABSStorageType> types;
  for (int32_t column : group_columns_) {
    inputColumns.push_back(Columns[column].SourceColumn);
    types.push_back(StorageTypeOf(Columns[column].DataType));
  }
  std::vector<TABSVariant> values(inputColumns.size());
  std::string key;
  for (Left->First(); !Left->Eof(); Left->Next()) {
    key.clear();
    for (size_t k = 0; k < inputColumns.size(); ++k) {
      Left->ReadColumnValue(inputColumns[k], values[k]);
      AppendRowKey(key, values[k], types[k]);
    }
    auto [at, added] = groupOfKey.try_emplace(key, groups.size());
    if (added) groups.push_back({values, 0});
    ++groups[at->second].Count;
  }
  groupOfKey.clear();
  auto compare = [&](const TGroup& a, const TGroup& b) {
    for (size_t k = 0; k < group_columns_.size(); ++k) {
      int result = 0;
      try {
        result = KeyOrder(a.Values[k].Compare(b.Values[k], false, false, false));
      } catch (const EABSException& e) {
        RaiseABSError(10318, "Cannot compare values for fields: %s, %s. Error: %s", Columns[group_columns_[k]].Name,
                      Columns[group_columns_[k]].Name, std::string(e.what()));
      }
      if (result != 0) return result;
    }
    return 0;
  };
  std::vector<uint32_t> order(groups.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return compare(groups[a], groups[b]) < 0; });
  for (size_t i = 0; i < order.size();) {
    const TGroup& first = groups[order[i]];
    int64_t count = 0;
    size_t end = i;
    for (; end < order.size() && compare(groups[order[end]], first) == 0; ++end) count += groups[order[end]].Count;
    for (size_t k = 0; k < group_values_.size(); ++k) CopyValue(group_values_[k], first.Values[k]);
    ForEachExpression([&](TABSExpression& e) {
      e.ResetAggregates();
      e.SetAggregateCount(count);
    });
    i = end;
    struct TEmitting {
      bool& flag;
      explicit TEmitting(bool& f) : flag(f) { flag = true; }
      ~TEmitting() { flag = false; }
    } emitting(emitting_);
    if (!Emit()) break;
  }
}

void TABSAOGroupBy::PrepareInputs() {
  if (group_columns_.empty() || CountOnly() || CountsGroups()) return;
  std::vector<int32_t> inputColumns;
  for (int32_t column : group_columns_) inputColumns.push_back(Columns[column].SourceColumn);
  Left->OrderRows(inputColumns, std::vector<bool>(inputColumns.size(), false));
}

void TABSAOGroupBy::ProduceRows() {
  auto reset = [](TABSExpression& e) { e.ResetAggregates(); };
  auto accumulate = [](TABSExpression& e) { e.Accumulate(); };
  struct TEmitting {
    bool& flag;
    explicit TEmitting(bool& f) : flag(f) { flag = true; }
    ~TEmitting() { flag = false; }
  };
  if (CountOnly()) {
    int64_t count = Left->RecordCount();
    ForEachExpression([&](TABSExpression& e) {
      e.ResetAggregates();
      e.SetAggregateCount(count);
    });
    TEmitting emitting(emitting_);
    Emit();
    return;
  }
  if (CountsGroups()) return CountGroups();
  if (group_columns_.empty()) {
    ForEachExpression(reset);
    for (Left->First(); !Left->Eof(); Left->Next()) ForEachExpression(accumulate);
    TEmitting emitting(emitting_);
    Emit();
    return;
  }
  Left->First();
  while (!Left->Eof()) {
    SaveGroup();
    ForEachExpression(reset);
    do {
      ForEachExpression(accumulate);
      Left->Next();
    } while (!Left->Eof() && SameGroup());
    TEmitting emitting(emitting_);
    if (!Emit()) break;
  }
}
