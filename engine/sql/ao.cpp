// The operator base: columns, select lists, pending orders, and the
// materialisation of computed rows into the operator's result table.
#include "engine/sql/ao.h"

#include <algorithm>
#include <cstring>

#include "engine/core/code_page.h"
#include "engine/core/variant_ops.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/platform.h"
#include "engine/sql/sql_processor.h"

namespace {

// The result table's type for a column: automatic values are copied, not
// drawn again; untyped values are texts.
TABSDataType ResultDataType(TABSDataType type) {
  switch (type) {
    case adtNone: return adtString;
    case adtAutoinc:
    case adtAutoincInteger: return adtInteger;
    case adtAutoincShortint: return adtShortint;
    case adtAutoincSmallint: return adtSmallint;
    case adtAutoincLargeint: return adtLargeint;
    case adtAutoincByte: return adtByte;
    case adtAutoincWord: return adtWord;
    case adtAutoincCardinal: return adtCardinal;
    default: return type;
  }
}

// Texts of unknown length get room for this many characters.
constexpr int32_t kDefaultTextSize = 255;

}  // namespace

// Appends one value in a form that stays unambiguous when several are joined: a null is the single
// byte 0, anything else is the byte 1, a type byte, the length and the data. The length keeps the
// pair "ab", "c" apart from "a", "bc", which would otherwise give the same bytes.
void AppendRowKey(std::string& key, const TABSVariant& value, TABSStorageType type) {
  if (value.IsNull()) {
    key.push_back('\0');
    return;
  }
  key.push_back('\1');
  const TABSVariant* shown = &value;
  TABSVariant converted;
  // Values are compared as the given storage type, so two that differ only in their type before
  // conversion get the same key. A value that cannot be converted is keyed as it is, under its own
  // type.
  if (type != astNone && value.ValueType() != type) {
    try {
      converted = value;
      converted.ConvertTo(type);
      shown = &converted;
    } catch (const EABSException&) {
      shown = &value;
    }
  }
  key.push_back(static_cast<char>(shown->ValueType()));
  int32_t size = shown->DataSize();
  key.append(reinterpret_cast<const char*>(&size), sizeof(size));
  key.append(reinterpret_cast<const char*>(shown->Data()), static_cast<size_t>(size));
}

TABSAO::TABSAO(TABSSQLProcessor& query) : query_(query) {}

TABSAO::~TABSAO() {
  try {
    if (LockedByMe && IsTableLeaf) static_cast<TABSAOTable*>(this)->Cursor().UnlockTable(1);
  } catch (...) {
    // Freeing is best effort.
  }
  // The result table goes before the inputs it was computed from.
  ResultDataset.reset();
  Right.reset();
  Left.reset();
}

TABSSQLSession& TABSAO::Session() const { return query_.Session(); }

// --- rows -------------------------------------------------------------------------------

void TABSAO::First() {
  // Until Materialize has finished, navigation goes to the operator's own computed rows;
  // afterwards it goes to the result table.
  if (!Materialized) return FirstComputed();
  if (!ResultDataset) RaiseABSError(10300, "Nil pointer occured");
  ResultDataset->First();
  // First only places the cursor ahead of the rows; Next fetches the first one and tells whether
  // there is any.
  eof_ = !ResultDataset->Next();
  current_row_ = eof_ ? 0 : 1;
}

void TABSAO::Next() {
  if (!Materialized) return NextComputed();
  eof_ = !ResultDataset->Next();
  if (!eof_) ++current_row_;
}

bool TABSAO::Eof() { return Materialized ? eof_ : EofComputed(); }

int64_t TABSAO::RecordCount() {
  if (Materialized) return ResultDataset->RecordCount();
  return RecordCountComputed();
}

// --- columns ----------------------------------------------------------------------------

int32_t TABSAO::FindColumns(std::string_view tableName, std::string_view fieldName,
                            std::vector<int32_t>& columns) const {
  // Matches are appended to `columns` without clearing it, and the count lets the caller tell a
  // missing name from an ambiguous one. An empty table name accepts columns of any qualifier.
  int32_t found = 0;
  for (size_t i = 0; i < Columns.size(); ++i) {
    const TABSFieldLink& link = Columns[i];
    if (link.IsExpression) continue;
    if (!AnsiSameText(link.LookupName, fieldName)) continue;
    if (!tableName.empty() && !AnsiSameText(link.Qualifier, tableName)) continue;
    columns.push_back(static_cast<int32_t>(i));
    ++found;
  }
  return found;
}

int32_t TABSAO::FindOrderColumns(std::string_view tableName, std::string_view fieldName,
                                 std::vector<int32_t>& columns) const {
  auto qualifies = [&](const TABSFieldLink& link) {
    return tableName.empty() || AnsiSameText(link.Qualifier, tableName);
  };
  // Names shown to the user win over the names of the underlying fields. For SELECT a AS b, b AS c
  // ORDER BY b, this first pass finds the column shown as b, which reads a, and the field b is not
  // considered. The first match ends the search, so at most one column is added.
  for (int32_t column : VisibleColumns) {
    const TABSFieldLink& link = Columns[column];
    if (AnsiSameText(link.DisplayName, fieldName) && qualifies(link)) {
      columns.push_back(column);
      return 1;
    }
  }
  for (int32_t column : VisibleColumns) {
    const TABSFieldLink& link = Columns[column];
    if (AnsiSameText(link.LookupName, fieldName) && qualifies(link)) {
      columns.push_back(column);
      return 1;
    }
  }
  // A column the select list leaves out can still order the rows.
  for (size_t i = 0; i < Columns.size(); ++i) {
    const TABSFieldLink& link = Columns[i];
    if (link.IsExpression) continue;
    if (AnsiSameText(link.LookupName, fieldName) && qualifies(link)) {
      columns.push_back(static_cast<int32_t>(i));
      return 1;
    }
  }
  return 0;
}

TABSDataType TABSAO::ColumnDataType(int32_t column) const {
  if (column < 0 || column >= static_cast<int32_t>(Columns.size()))
    RaiseABSError(10307, "Invalid field number - FieldNo = %d, FieldCount = %d", column,
                  static_cast<int32_t>(Columns.size()));
  return Columns[column].DataType;
}

int32_t TABSAO::ColumnSize(int32_t column) const {
  // Unlike ColumnDataType, an invalid column is answered with 0 here and raises nothing.
  if (column < 0 || column >= static_cast<int32_t>(Columns.size())) return 0;
  return Columns[column].Size;
}

// Fetches a column of the current row from wherever it lives at this stage: the result table once
// materialised, else its expression, the child operator or the source cursor. Reading from a child
// calls this same method there, so a value may pass through several operators.
void TABSAO::ReadColumnValue(int32_t column, TABSVariant& value) {
  if (column < 0 || column >= static_cast<int32_t>(Columns.size()))
    RaiseABSError(10307, "Invalid field number - FieldNo = %d, FieldCount = %d", column,
                  static_cast<int32_t>(Columns.size()));
  const TABSFieldLink& link = Columns[column];
  if (Materialized) {
    // A column number is not a field number: the result table stores columns in its own order, and
    // a negative field means that the column was not stored.
    int32_t field = ResultField(column);
    if (field < 0)
      RaiseABSError(10312,
                    "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
                    TableName, link.Name, link.DisplayName, column);
    ResultDataset->GetValue(field, true, value);
    return;
  }
  if (link.IsExpression) {
    const TABSVariant* result = link.Expression->GetValue(true);
    if (!result) {
      // An expression without a value still leaves `value` with the column's storage type.
      value.Clear(StorageTypeOf(link.DataType));
      return;
    }
    CopyValue(value, *result);
    return;
  }
  if (link.SourceAO) return link.SourceAO->ReadColumnValue(link.SourceColumn, value);
  if (link.SourceDataset) return link.SourceDataset->GetValue(link.SourceColumn, true, value);
  RaiseABSError(10309, "Invalid field link: table name = %s, FieldNo = %d", TableName, column);
}

// Adds a column that reads through to a column of `source`, which must outlive this operator since
// only its address is kept. The description is copied, but the expression is not: the source
// computes the value itself, which is also why HasAggregate is false here. Answers the index of
// the new column.
int32_t TABSAO::AddLink(TABSAO& source, int32_t sourceColumn) {
  const TABSFieldLink& from = source.Columns.at(static_cast<size_t>(sourceColumn));
  TABSFieldLink link;
  link.Name = from.Name;
  link.DisplayName = from.DisplayName;
  link.LookupName = from.LookupName;
  link.Qualifier = from.Qualifier;
  link.DataType = from.DataType;
  link.Size = from.Size;
  link.SourceAO = &source;
  link.SourceColumn = sourceColumn;
  link.HasAggregate = false;
  Columns.push_back(std::move(link));
  return static_cast<int32_t>(Columns.size()) - 1;
}

int32_t TABSAO::AddComputedColumn(std::shared_ptr<TABSExpression> expression, const std::string& alias) {
  TABSFieldLink link;
  // The generated name goes into Name and DisplayName only; LookupName stays empty without an
  // alias.
  link.Name = alias.empty() ? "Expr" + ABSCreateGuid() : alias;
  link.DisplayName = link.Name;
  link.LookupName = alias;
  link.IsExpression = true;
  // Must be asked before the next line moves the expression into the link.
  link.HasAggregate = expression->HasAggregates();
  link.Expression = std::move(expression);
  // Bound now, so that its type is known.
  link.Expression->BindToAO(this);
  try {
    link.DataType = link.Expression->GetDataType();
  } catch (const EABSException&) {
    // An expression whose type cannot be determined is treated as text instead of failing the
    // query.
    link.DataType = adtString;
  }
  link.Size = link.Expression->GetDataSize();
  Columns.push_back(std::move(link));
  return static_cast<int32_t>(Columns.size()) - 1;
}

void TABSAO::SetQualifier(const std::string& qualifier) {
  for (TABSFieldLink& link : Columns) link.Qualifier = qualifier;
}

// Each column is compared only with those before it, so the first holder keeps its name. Id, Id,
// Id becomes Id, Id_1, Id_2, and Id, Id, Id_1 becomes Id, Id_1, Id_1_1, because a suffixed name
// can itself collide with a later one. Case is ignored in the comparison.
void TABSAO::MakeUniqueNames() {
  for (size_t i = 0; i < Columns.size(); ++i) {
    TABSFieldLink& link = Columns[i];
    if (link.Name.empty()) link.Name = "Expr" + ABSCreateGuid();
    auto taken = [&](const std::string& name) {
      for (size_t j = 0; j < i; ++j)
        if (AnsiSameText(Columns[j].Name, name)) return true;
      return false;
    };
    if (!taken(link.Name)) continue;
    std::string base = link.Name;
    for (int n = 1;; ++n) {
      std::string candidate = base + "_" + std::to_string(n);
      if (!taken(candidate)) {
        link.Name = candidate;
        break;
      }
    }
  }
}

void TABSAO::SetSelectList(const TABSFields& items, bool distinct) {
  ProjectionSet = true;
  Distinct = distinct;
  VisibleColumns.clear();
  // Hidden also serves as the mark for "not shown yet", which `show` tests to detect a column
  // selected twice.
  for (TABSFieldLink& link : Columns) link.Hidden = true;
  auto show = [&](int32_t column, const std::string& alias) {
    if (!Columns[column].Hidden) {
      // The same column shown twice: a second column reading the same value.
      TABSFieldLink copy = Columns[column];
      Columns.push_back(std::move(copy));
      column = static_cast<int32_t>(Columns.size()) - 1;
    }
    // Taken only now, because the push_back above may move the columns and leave an earlier
    // reference dangling.
    TABSFieldLink& link = Columns[column];
    link.Hidden = false;
    if (!alias.empty()) link.DisplayName = alias;
    VisibleColumns.push_back(column);
  };
  // An empty list selects every column that is not an expression, in column order.
  if (items.empty()) {
    for (size_t i = 0; i < Columns.size(); ++i)
      if (!Columns[i].IsExpression) show(static_cast<int32_t>(i), {});
    return;
  }
  for (const TABSSelectListItem& item : items) {
    if (item.IsExpression) {
      int32_t column = AddComputedColumn(item.Expression, item.Alias);
      show(column, {});
      continue;
    }
    if (item.AllFields) {
      // Fixed before the loop because `show` may append copies. In SELECT *, * the second star
      // appends one copy per column, and a loop up to the current size would visit those copies
      // and never end.
      size_t count = Columns.size();
      bool any = false;
      for (size_t i = 0; i < count; ++i) {
        const TABSFieldLink& link = Columns[i];
        if (link.IsExpression) continue;
        if (!item.TableName.empty() && !AnsiSameText(link.Qualifier, item.TableName)) continue;
        show(static_cast<int32_t>(i), {});
        any = true;
      }
      if (!any) RaiseABSError(10305, "Cannot find field %s", item.TableName + ".*");
      continue;
    }
    std::vector<int32_t> found;
    // When several columns carry the name, the one that comes first in Columns is used.
    if (FindColumns(item.TableName, item.FieldName, found) == 0)
      RaiseABSError(10305, "Cannot find field %s",
                    item.TableName.empty() ? item.FieldName : item.TableName + "." + item.FieldName);
    show(found.front(), item.Alias.empty() ? Columns[found.front()].LookupName : item.Alias);
  }
}

void TABSAO::SetTopRowCount(int64_t first, int64_t count) {
  // A limit is applied while rows are produced. With a pending order the sort comes later, so the
  // limit would keep the first rows produced and not the first in order; with Distinct, the first
  // row number would count duplicates. The test sees only what is already set, so the select list
  // and the order must be set before this call.
  if (Distinct || HasPendingOrder()) return;
  TopRowCount = count;
  FirstRowNo = first < 1 ? 1 : first;
}

// Only remembers the order. Execute sorts once the result table is filled, and CreateResultTable
// stores these columns even when they are not visible.
void TABSAO::SetOrderBy(const std::vector<int32_t>& columns, const std::vector<bool>& descending) {
  order_columns_ = columns;
  order_descending_ = descending;
}

void TABSAO::SetResultTable(bool inMemory, bool immediate, const std::string& databaseName,
                            const std::string& tableName) {
  ResultInMemory = inMemory;
  ResultImmediate = immediate;
  ResultDatabaseName = databaseName;
  ResultTableName = tableName;
}

// --- leaves -----------------------------------------------------------------------------

bool TABSAO::OpenLeaves() {
  if (IsTableLeaf) return static_cast<TABSAOTable*>(this)->Cursor().IsOpen();
  // An absent child counts as open, so an operator is open when all the leaves below it are.
  return (!Left || Left->OpenLeaves()) && (!Right || Right->OpenLeaves());
}

bool TABSAO::LockLeaves() {
  if (IsTableLeaf) {
    // A leaf already locked is not locked again, so repeated calls need only one unlock.
    if (LockedByMe) return true;
    if (!static_cast<TABSAOTable*>(this)->Cursor().LockTable(1, 1, 0)) return false;
    LockedByMe = true;
    return true;
  }
  // The first failure ends the walk and leaves earlier locks in place. LockedByMe marks each leaf
  // that holds one, so UnlockLeaves can release exactly those.
  return (!Left || Left->LockLeaves()) && (!Right || Right->LockLeaves());
}

bool TABSAO::UnlockLeaves() {
  bool unlocked = true;
  if (IsTableLeaf && LockedByMe) {
    // Cleared before the attempt, so a leaf is not unlocked twice even when the cursor reports
    // failure.
    LockedByMe = false;
    unlocked = static_cast<TABSAOTable*>(this)->Cursor().UnlockTable(1);
  }
  // The child is called on the left of &&, so it is unlocked even if something before it failed.
  if (Left) unlocked = Left->UnlockLeaves() && unlocked;
  if (Right) unlocked = Right->UnlockLeaves() && unlocked;
  return unlocked;
}

// --- results ----------------------------------------------------------------------------

bool TABSAO::HasResult() const {
  if (IsTableLeaf) return true;
  return ResultDataset != nullptr;
}

TABSSQLCursor& TABSAO::ResultCursor() const {
  // A table leaf has no result table of its own; its cursor already delivers the rows.
  if (IsTableLeaf) return static_cast<const TABSAOTable*>(this)->Cursor();
  if (!ResultDataset) RaiseABSError(10300, "Nil pointer occured");
  return *ResultDataset;
}

void TABSAO::DropResult() {
  Materialized = false;
  ResultDataset.reset();
  result_fields_.clear();
  written_columns_.clear();
}

// --- execution --------------------------------------------------------------------------

void TABSAO::BindExpressions() {
  if (!condition_.IsEmpty()) condition_.BindToAO(this);
  for (TABSFieldLink& link : Columns)
    if (link.IsExpression) link.Expression->BindToAO(this);
}

// Runs the tree from the bottom up, so both children have their rows before this operator reads
// them. The old result is dropped first, as ReadColumnValue would otherwise answer from it while
// new rows are computed. IsTopLevel must be set before Materialize, because it decides which
// columns are stored, and the sort comes last because it works on the finished table.
void TABSAO::Execute(bool topLevel) {
  IsTopLevel = topLevel;
  DropResult();
  if (Left) Left->Execute(false);
  if (Right) Right->Execute(false);
  PrepareInputs();
  BindExpressions();
  Materialize();
  ApplyPendingOrder();
}

void TABSAO::CreateResultTable() {
  written_columns_.clear();
  // The top operator stores what its reader sees plus the columns needed for sorting. With visible
  // columns 2, 0 and order columns 1, 2, it writes 2, 0, 1 with result_visible_ 2, and
  // result_fields_ maps columns 0, 1, 2 to fields 1, 2, 0.
  if (IsTopLevel) {
    written_columns_ = VisibleColumns;
    result_visible_ = static_cast<int32_t>(written_columns_.size());
    // A column that only orders the rows is kept beside them.
    for (int32_t column : order_columns_)
      if (std::find(written_columns_.begin(), written_columns_.end(), column) == written_columns_.end())
        written_columns_.push_back(column);
  } else {
    // An inner operator stores all of its columns, visible ones first, because the operator above
    // may read any of them by number.
    written_columns_ = VisibleColumns;
    for (int32_t i = 0; i < static_cast<int32_t>(Columns.size()); ++i)
      if (std::find(written_columns_.begin(), written_columns_.end(), i) == written_columns_.end())
        written_columns_.push_back(i);
    result_visible_ = static_cast<int32_t>(written_columns_.size());
  }
  TABSFieldDefs fields;
  std::vector<std::string> names;
  // -1 marks a column that is not stored; ReadColumnValue and OrderRows raise an error for it.
  result_fields_.assign(Columns.size(), -1);
  for (size_t k = 0; k < written_columns_.size(); ++k) {
    const TABSFieldLink& link = Columns[static_cast<size_t>(written_columns_[k])];
    std::string base = IsTopLevel && !link.DisplayName.empty() ? link.DisplayName : link.Name;
    if (base.empty()) base = "Expr" + ABSCreateGuid();
    std::string name = base;
    auto taken = [&](const std::string& candidate) {
      return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return AnsiSameText(n, candidate); });
    };
    // Field names must differ within the table, so two columns shown as Name become Name and
    // Name_1.
    for (int n = 1; taken(name); ++n) name = base + "_" + std::to_string(n);
    names.push_back(name);
    TABSDataType type = ResultDataType(link.DataType);
    int32_t size = link.Size;
    // Only types that take a size, and adtGuid, are defined with one; a size on any other type is
    // reset to 0.
    if (DataTypeTakesSize(type) && size <= 0) size = kDefaultTextSize;
    if (type == adtGuid) size = 38;
    if (!DataTypeTakesSize(type) && type != adtGuid) size = 0;
    fields.AddField(name, type, size);
    result_fields_[static_cast<size_t>(written_columns_[k])] = static_cast<int32_t>(k);
  }
  TABSIndexDefs indexes;
  ResultDataset = Session().NewTemporaryTable(fields, indexes, Session().InMemory());
  if (IsTopLevel && result_visible_ < static_cast<int32_t>(written_columns_.size())) {
    // The reader sees the visible columns only.
    std::vector<std::string> shown(names.begin(), names.begin() + result_visible_);
    // Columns kept for sorting stay among the physical fields, where OrderRows finds them by name.
    ResultDataset->SetProjection(shown, shown);
  }
}

void TABSAO::Materialize() {
  // The table must exist before any row is emitted, since SeenBefore and WriteRow use its fields.
  CreateResultTable();
  rows_in_ = 0;
  rows_written_ = 0;
  distinct_rows_.clear();
  ProduceRows();
  distinct_rows_.clear();
  // Set only after the last row: while it is false, ReadColumnValue takes values from the inputs,
  // which is what WriteRow needs. If producing rows throws, the operator stays unmaterialised.
  Materialized = true;
}

void TABSAO::ProduceRows() {
  for (FirstComputed(); !EofComputed(); NextComputed())
    if (!Emit()) break;
}

// Passes the current input row through the limit, the condition and the duplicate test, and writes
// it if it survives. The answer tells the producer whether to go on, so false means that no more
// rows are wanted, not that this row was rejected. With FirstRowNo 3, TopRowCount 2 and no
// condition, rows 1 and 2 are skipped, 3 and 4 are written, and the call for row 4 answers false.
bool TABSAO::Emit() {
  ++rows_in_;
  current_row_ = rows_in_;
  // Needed for a count of 0, where the very first row must already be refused. A negative count
  // means no limit.
  if (TopRowCount >= 0 && rows_written_ >= TopRowCount) return false;
  if (rows_in_ < FirstRowNo) return true;
  if (!condition_.IsEmpty() && !condition_.IsTrue()) return true;
  // Comes after the condition because SeenBefore records the row: a row the condition rejects must
  // not leave a key behind.
  if (Distinct && SeenBefore()) return true;
  WriteRow();
  ++rows_written_;
  return !(TopRowCount >= 0 && rows_written_ >= TopRowCount);
}

// Builds one key from the visible columns and tries to insert it into the set; a failed insertion
// means that an equal row was seen. Values are keyed by the storage type of their result field, so
// rows that would be stored alike count as duplicates. Hidden columns do not take part, even when
// they are stored.
bool TABSAO::SeenBefore() {
  std::string key;
  const TABSFieldDefs& fields = ResultDataset->PhysicalFields();
  for (int32_t column : VisibleColumns) {
    ReadColumnValue(column, work_);
    int32_t field = ResultField(column);
    AppendRowKey(key, work_, field >= 0 ? fields.Item(field).StorageType : astNone);
  }
  return !distinct_rows_.insert(std::move(key)).second;
}

void TABSAO::WriteRow() {
  TABSSQLCursor& result = *ResultDataset;
  result.BeginInsert();
  for (size_t k = 0; k < written_columns_.size(); ++k) {
    ReadColumnValue(written_columns_[k], work_);
    // k is the field number, as CreateResultTable defined the fields in the order of
    // written_columns_.
    result.SetValue(static_cast<int32_t>(k), true, work_);
  }
  result.Post();
}

void TABSAO::OrderRows(const std::vector<int32_t>& columns, const std::vector<bool>& descending) {
  std::vector<std::string> names, orders, cases;
  for (size_t i = 0; i < columns.size(); ++i) {
    int32_t column = columns[i];
    // A table leaf is sorted through its own cursor, so the names are those of the table's fields.
    // Other operators use the names in the result table, which may carry a suffix the column's own
    // name lacks.
    if (IsTableLeaf) {
      const TABSFieldLink& link = Columns.at(static_cast<size_t>(column));
      names.push_back(static_cast<TABSAOTable*>(this)->Cursor().PhysicalFields().Item(link.SourceColumn).Name);
    } else {
      int32_t field = ResultField(column);
      if (field < 0)
        RaiseABSError(10312,
                      "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
                      TableName, Columns[column].Name, Columns[column].DisplayName, column);
      names.push_back(ResultDataset->PhysicalFields().Item(field).Name);
    }
    // A direction missing from a shorter `descending` list means ascending. The three lists run in
    // parallel, one entry per order column.
    orders.push_back(i < descending.size() && descending[i] ? "DESC" : "ASC");
    cases.push_back("CASE");
  }
  if (names.empty()) return;
  ResultCursor().OrderBy(names, orders, cases);
}

// Must follow Materialize, because an operator that is not a leaf sorts its result table.
void TABSAO::ApplyPendingOrder() {
  if (order_columns_.empty()) return;
  OrderRows(order_columns_, order_descending_);
}
