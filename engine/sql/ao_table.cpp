// TABSAOTable: a table of the FROM list.  Its rows are the table's, read
// through its cursor; the conditions pushed down to it become the cursor's
// filter, which the table answers through an index when one serves.
#include <algorithm>

#include "engine/core/code_page.h"
#include "engine/foundation/errors.h"
#include "engine/sql/ao.h"
#include "engine/sql/expr_node_subquery.h"
#include "engine/sql/expr_nodes_basic.h"
#include "engine/sql/sql_processor.h"

namespace {

// The fields of a condition that applies to the leaf name it by its alias
// or not at all; bound to the cursor, they are the table's fields.
void ForgetQualifiers(TABSExprNode& node, TABSAO& leaf) {
  if (node.IsField()) {
    auto& field = static_cast<TABSExprNodeField&>(node);
    if (!field.OuterReference) field.TableName.clear();
  }
  if (auto* subquery = dynamic_cast<TABSExprNodeSubquery*>(&node)) subquery->BindToAO(&leaf, nullptr, nullptr);
  for (auto& child : node.Children) ForgetQualifiers(*child, leaf);
}

}  // namespace

void BindToLeafCursor(TABSExpression& expression, TABSAOTable& leaf) {
  if (!expression.Root()) return;
  ForgetQualifiers(*expression.Root(), leaf);
  expression.BindToCursor(leaf.Cursor().Engine(), leaf.Cursor().Table());
}

TABSAOTable::TABSAOTable(TABSSQLProcessor& query, const TABSSQLTableRef& table, const std::string& alias,
                         bool readOnly)
    : TABSAO(query) {
  IsTableLeaf = true;
  TableName = table.TableName;
  Alias = alias;
  cursor_ = Session().NewCursor(table);
  if (readOnly) cursor_->SetReadOnly(true);
  try {
    cursor_->Open();
  } catch (const EABSException& e) {
    RaiseABSError(10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s", table.TableName,
                  table.InMemory ? 1 : 0, std::string(e.what()));
  }
  const std::string qualifier = alias.empty() ? table.TableName : alias;
  const TABSFieldDefs& fields = cursor_->PhysicalFields();
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& field = fields.Item(i);
    TABSFieldLink link;
    link.Name = link.DisplayName = link.LookupName = field.Name;
    link.Qualifier = qualifier;
    link.DataType = field.DataType;
    link.Size = field.Size;
    link.SourceDataset = cursor_.get();
    link.SourceColumn = i;
    Columns.push_back(std::move(link));
  }
}

TABSAOTable::~TABSAOTable() {
  try {
    if (LockedByMe) cursor_->UnlockTable(1);
    LockedByMe = false;
    // The filter is the leaf's own condition: the cursor forgets it first.
    cursor_->SetSecondFilter(nullptr);
  } catch (...) {
  }
}

void TABSAOTable::First() {
  cursor_->First();
  eof_ = !cursor_->Next();
  current_row_ = eof_ ? 0 : 1;
}

void TABSAOTable::Next() {
  eof_ = !cursor_->Next();
  if (!eof_) ++current_row_;
}

bool TABSAOTable::Eof() { return eof_; }

int64_t TABSAOTable::RecordCount() { return cursor_->RecordCount(); }

void TABSAOTable::ReadColumnValue(int32_t column, TABSVariant& value) {
  if (column < 0 || column >= static_cast<int32_t>(Columns.size()))
    RaiseABSError(10307, "Invalid field number - FieldNo = %d, FieldCount = %d", column,
                  static_cast<int32_t>(Columns.size()));
  const TABSFieldLink& link = Columns[column];
  if (link.IsExpression) return TABSAO::ReadColumnValue(column, value);
  cursor_->GetValue(link.SourceColumn, true, value);
}

void TABSAOTable::SetSelectList(const TABSFields& items, bool distinct) {
  const std::string qualifier = Alias.empty() ? TableName : Alias;
  for (const TABSSelectListItem& item : items) {
    if (item.IsExpression)
      RaiseABSError(30328, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
                    TableName, Alias, item.TableName);
    if (!item.TableName.empty() && !AnsiSameText(item.TableName, qualifier))
      RaiseABSError(30327, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
                    TableName, Alias, item.TableName);
  }
  TABSAO::SetSelectList(items, distinct);
  bool all = items.empty() || std::any_of(items.begin(), items.end(), [](const TABSSelectListItem& i) {
               return i.AllFields;
             });
  if (all) return;
  // A live result shows exactly the selected columns.
  std::vector<std::string> aliases, names;
  for (int32_t column : VisibleColumns) {
    const TABSFieldLink& link = Columns[column];
    aliases.push_back(link.DisplayName);
    names.push_back(cursor_->PhysicalFields().Item(link.SourceColumn).Name);
  }
  cursor_->SetProjection(aliases, names);
}

bool TABSAOTable::IndexServesOrder() const {
  if (order_columns_.empty()) return true;
  std::vector<std::string> names, orders, cases;
  for (size_t i = 0; i < order_columns_.size(); ++i) {
    names.push_back(cursor_->PhysicalFields().Item(Columns[order_columns_[i]].SourceColumn).Name);
    orders.push_back(order_descending_[i] ? "DESC" : "ASC");
    cases.push_back("CASE");
  }
  return cursor_->HasIndexFor(names, orders, cases);
}

bool TABSAOTable::TakeOrderOver(std::vector<int32_t>& columns, std::vector<bool>& descending) {
  if (order_columns_.empty()) return false;
  columns = order_columns_;
  descending = order_descending_;
  order_columns_.clear();
  order_descending_.clear();
  return true;
}

void TABSAOTable::Execute(bool topLevel) {
  IsTopLevel = topLevel;
  ApplyOrderToCursor();
  TABSExpression& condition = Condition();
  if (condition.IsEmpty()) {
    cursor_->SetSecondFilter(nullptr);
    return;
  }
  BindToLeafCursor(condition, *this);
  // Set again at every run: a correlated subquery's outer values change.
  cursor_->SetSecondFilter(&condition);
  // Rows asked for in no order come in the order of the index that answers
  // the condition, one step along its range each.
  if (order_columns_.empty()) cursor_->ReadInFilterOrder();
}

void TABSAOTable::ApplyOrderToCursor() {
  if (order_columns_.empty()) return;
  OrderRows(order_columns_, order_descending_);
}
