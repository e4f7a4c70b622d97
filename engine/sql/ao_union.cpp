// TABSAOUnion: UNION, INTERSECT and EXCEPT of two queries.
//
// The result columns are the left query's (by position, or the
// corresponding ones by name), each of the common type of both sides.  Rows
// compare as DISTINCT compares them: by value in that type, NULLs equal.
// UNION writes the left rows, then the right ones; INTERSECT and EXCEPT
// count the right rows by value and keep (or drop) each left row that the
// right side holds, once per right row for ALL.  Without ALL duplicates
// are removed.
#include <unordered_map>

#include "engine/core/code_page.h"
#include "engine/core/variant_ops.h"
#include "engine/foundation/errors.h"
#include "engine/sql/ao.h"

namespace {

// The visible columns of `side` named in `names`, in that order.
std::vector<int32_t> NamedColumns(const TABSAO& side, const std::vector<std::string>& names) {
  std::vector<int32_t> columns;
  for (const std::string& name : names)
    for (int32_t column : side.VisibleColumns)
      if (AnsiSameText(side.Columns[column].DisplayName, name)) {
        columns.push_back(column);
        break;
      }
  return columns;
}

}  // namespace

TABSAOUnion::TABSAOUnion(TABSSQLProcessor& query, std::unique_ptr<TABSAO> left, std::unique_ptr<TABSAO> right,
                         uint8_t operation, bool all, bool corresponding,
                         const std::vector<std::string>& correspondingFields)
    : TABSAO(query), operation_(operation), all_(all) {
  Left = std::move(left);
  Right = std::move(right);
  if (corresponding) {
    std::vector<std::string> names = correspondingFields;
    if (names.empty()) {
      // The names both sides show.
      for (int32_t column : Left->VisibleColumns) {
        const std::string& name = Left->Columns[column].DisplayName;
        if (!NamedColumns(*Right, {name}).empty()) names.push_back(name);
      }
    }
    left_columns_ = NamedColumns(*Left, names);
    right_columns_ = NamedColumns(*Right, names);
    if (left_columns_.empty() || right_columns_.empty())
      RaiseABSError(10322, "Empty field list, item count = %d", static_cast<int32_t>(names.size()));
  } else {
    left_columns_ = Left->VisibleColumns;
    right_columns_ = Right->VisibleColumns;
  }
  if (left_columns_.size() != right_columns_.size())
    RaiseABSError(10323, "Error - different list lengths. L1 = %d, L2 = %d", static_cast<int32_t>(left_columns_.size()),
                  static_cast<int32_t>(right_columns_.size()));
  for (size_t i = 0; i < left_columns_.size(); ++i) {
    const TABSFieldLink& l = Left->Columns[left_columns_[i]];
    const TABSFieldLink& r = Right->Columns[right_columns_[i]];
    TABSFieldLink link;
    link.Name = link.DisplayName = link.LookupName = l.DisplayName;
    link.Qualifier = l.Qualifier;
    link.DataType = l.DataType;
    if (l.DataType != r.DataType) {
      TABSStorageType common = CommonType(StorageTypeOf(l.DataType), StorageTypeOf(r.DataType), false);
      if (common != astNone) link.DataType = DataTypeOfStorage(common);
    }
    link.Size = std::max(l.Size, r.Size);
    link.Hidden = false;
    // Read from whichever side is being copied (ReadColumnValue).
    link.SourceAO = Left.get();
    link.SourceColumn = left_columns_[i];
    Columns.push_back(std::move(link));
    VisibleColumns.push_back(static_cast<int32_t>(i));
  }
  ProjectionSet = true;
  Distinct = !all;
}

void TABSAOUnion::ReadColumnValue(int32_t column, TABSVariant& value) {
  if (Materialized || column < 0 || column >= static_cast<int32_t>(left_columns_.size()) ||
      Columns[column].IsExpression)
    return TABSAO::ReadColumnValue(column, value);
  if (from_right_) return Right->ReadColumnValue(right_columns_[static_cast<size_t>(column)], value);
  Left->ReadColumnValue(left_columns_[static_cast<size_t>(column)], value);
}

std::string TABSAOUnion::RowKey(TABSAO& side, const std::vector<int32_t>& columns) {
  std::string key;
  TABSVariant value;
  for (size_t i = 0; i < columns.size(); ++i) {
    side.ReadColumnValue(columns[i], value);
    AppendRowKey(key, value, StorageTypeOf(Columns[i].DataType));
  }
  return key;
}

void TABSAOUnion::ProduceRows() {
  from_right_ = false;
  if (operation_ == 0) {
    for (Left->First(); !Left->Eof(); Left->Next())
      if (!Emit()) return;
    from_right_ = true;
    for (Right->First(); !Right->Eof(); Right->Next())
      if (!Emit()) break;
    from_right_ = false;
    return;
  }
  std::unordered_map<std::string, int64_t> rightRows;
  for (Right->First(); !Right->Eof(); Right->Next()) ++rightRows[RowKey(*Right, right_columns_)];
  const bool intersect = operation_ == 1;
  for (Left->First(); !Left->Eof(); Left->Next()) {
    auto found = rightRows.find(RowKey(*Left, left_columns_));
    bool present = found != rightRows.end() && found->second > 0;
    if (present && all_) --found->second;
    if (present != intersect) continue;
    if (!Emit()) return;
  }
}
