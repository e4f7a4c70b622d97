// Building the operator tree of a SELECT and of a combined query.
//
// The steps for one SELECT:
//   1. the FROM list: one operator per table reference, joined left-deep;
//      a comma join takes the equalities between its sides out of WHERE as
//      its keys (a cross join without any);
//   2. aggregation is needed with GROUP BY or an aggregate in the select
//      list;
//   3. computed items over a single table (or, with aggregation, items
//      grouped by their alias) get a copying operator that computes them;
//   4. WHERE is pushed into the tree: each term of its top AND goes to the
//      deepest operator it applies to, so that a table's own conditions
//      become its cursor's filter;
//   5. with aggregation, a grouping operator goes on top;
//   6. the select list is set on the root;
//   7. HAVING is pushed onto the grouping operator;
//   8. ORDER BY is set;
//   9. WHERE is pushed again; a term left over is "Search condition is not
//      applicable" (30144);
//  10. TOP wraps the root in a row-limit operator.
// A single table read without a live result, TOP, DISTINCT or computed
// items is its own result: the query reads the table's cursor, made
// read-only, rather than a copy of it (the rows are the same).
//
// Building works on copies of the parsed conditions and items, so that a
// statement can be built again (subqueries are, for every run).
#include <algorithm>
#include <cstdlib>

#include "engine/core/code_page.h"
#include "engine/foundation/errors.h"
#include "engine/sql/ao.h"
#include "engine/sql/expr_nodes_basic.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/sql_select.h"

namespace {

std::unique_ptr<TABSExpression> CloneExpression(const TABSExpression* source) {
  auto copy = std::make_unique<TABSExpression>();
  if (!source || !source->Root()) return copy;
  copy->CaseInsensitive = source->CaseInsensitive;
  copy->PartialCompare = source->PartialCompare;
  copy->NullAware = source->NullAware;
  copy->InMemory = source->InMemory;
  copy->ThreeValuedComparisons = source->ThreeValuedComparisons;
  copy->DatabaseName = source->DatabaseName;
  copy->SessionName = source->SessionName;
  copy->SetRoot(source->Root()->Clone());
  return copy;
}

TABSFields CloneItems(const TABSFields& items) {
  TABSFields copies;
  for (const TABSSelectListItem& item : items) {
    TABSSelectListItem copy = item;
    if (item.Expression) copy.Expression = std::shared_ptr<TABSExpression>(CloneExpression(item.Expression.get()));
    copies.push_back(std::move(copy));
  }
  return copies;
}

template <typename Visit>
void ForEachField(TABSExprNode* node, const Visit& visit) {
  if (!node) return;
  if (node->IsField()) visit(static_cast<TABSExprNodeField&>(*node));
  for (auto& child : node->Children) ForEachField(child.get(), visit);
}

bool IsNumber(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A copy of the root that shows the root's visible columns.
std::unique_ptr<TABSAO> WrapCopy(TABSSQLProcessor& query, std::unique_ptr<TABSAO> root, bool distinct) {
  TABSAO& input = *root;
  auto copy = std::make_unique<TABSAOTableExpr>(query, std::move(root));
  copy->VisibleColumns = input.VisibleColumns;
  for (int32_t column : copy->VisibleColumns) copy->Columns[column].Hidden = false;
  copy->ProjectionSet = true;
  copy->Distinct = distinct;
  return copy;
}

}  // namespace

std::unique_ptr<TABSAO> MaterializedCopy(TABSSQLProcessor& query, std::unique_ptr<TABSAO> root) {
  return WrapCopy(query, std::move(root), false);
}

void ApplyOrderBy(TABSAO& root, const std::vector<TABSSortSpecification>& sort) {
  std::vector<int32_t> columns;
  std::vector<bool> descending;
  for (const TABSSortSpecification& key : sort) {
    int32_t column = -1;
    if (key.TableName.empty() && IsNumber(key.FieldName)) {
      long number = std::strtol(key.FieldName.c_str(), nullptr, 10);
      if (number < 1 || number > root.VisibleCount())
        RaiseABSError(30196, "Invalid field number in ORDER BY clause: %d", static_cast<int32_t>(number));
      column = root.VisibleColumns[static_cast<size_t>(number - 1)];
    } else {
      std::vector<int32_t> found;
      if (root.FindOrderColumns(key.TableName, key.FieldName, found) == 0)
        RaiseABSError(30195, "Column '%s' from ORDER BY clause not found",
                      key.TableName.empty() ? key.FieldName : key.TableName + "." + key.FieldName);
      column = found.front();
    }
    columns.push_back(column);
    descending.push_back(key.Descending);
  }
  if (!columns.empty()) root.SetOrderBy(columns, descending);
}

// --- the FROM list ---------------------------------------------------------------------

namespace {

class TFromBuilder {
 public:
  TFromBuilder(TABSSQLProcessor& query, TABSExpression& where) : query_(query), where_(where) {}

  std::unique_ptr<TABSAO> Build(const TABSTableReference& reference) {
    switch (reference.Kind) {
      case TABSTableReference::rkTable: {
        TABSSQLTableRef table;
        table.DatabaseName = reference.DatabaseName;
        table.TableName = reference.TableName;
        table.Password = reference.Password;
        table.InMemory = reference.InMemory;
        return std::make_unique<TABSAOTable>(query_, table, reference.Alias, false);
      }
      case TABSTableReference::rkDerived: {
        std::unique_ptr<TABSAO> inner = reference.Subquery->BuildAO(false, 0, 0);
        // The derived table's columns are the query's result columns, under its alias.
        TABSAO& source = *inner;
        auto copy = std::make_unique<TABSAOTableExpr>(query_, std::move(inner));
        copy->Columns.clear();
        for (int32_t column : source.VisibleColumns) {
          int32_t added = copy->AddLink(source, column);
          TABSFieldLink& link = copy->Columns[static_cast<size_t>(added)];
          link.LookupName = link.Name = link.DisplayName = source.Columns[column].DisplayName;
        }
        copy->SetQualifier(reference.Alias);
        copy->Alias = reference.Alias;
        return copy;
      }
      case TABSTableReference::rkJoin: return BuildJoin(reference);
    }
    RaiseABSError(30181, "Table name expected, but '%s' found at line %d, column %d", std::string(), 0, 0);
  }

 private:
  std::unique_ptr<TABSAO> BuildJoin(const TABSTableReference& reference) {
    std::unique_ptr<TABSAO> left = Build(*reference.Left);
    std::unique_ptr<TABSAO> right = Build(*reference.Right);
    uint8_t type = reference.JoinType;
    auto join = std::make_unique<TABSAOJoin>(query_, std::move(left), std::move(right), type, reference.Natural);
    if (!reference.UsingFields.empty()) join->SetKeys(reference.UsingFields, reference.UsingFields);
    if (reference.OnCondition) {
      std::unique_ptr<TABSExpression> on = CloneExpression(reference.OnCondition.get());
      std::vector<std::string> l, r;
      on->ExtractJoinFields(*join->Left, *join->Right, l, r);
      if (type == jtInner) where_.ExtractJoinFields(*join->Left, *join->Right, l, r);
      join->SetKeys(l, r);
      if (type == jtLeft || type == jtRight || type == jtFull) {
        join->SetOnCondition(std::move(on));
      } else {
        on->MoveConditionsTo(*join);
        if (!on->IsEmpty()) RaiseABSError(20270, "ON condition for JOIN is not applicable");
      }
    }
    return join;
  }

  TABSSQLProcessor& query_;
  TABSExpression& where_;
};

}  // namespace

// --- one SELECT -------------------------------------------------------------------------

std::unique_ptr<TABSAO> TABSSQLSelect::BuildAO(bool requestLive, int32_t, int32_t) {
  return BuildTree(requestLive, &SortSpecifications, nullptr);
}

std::unique_ptr<TABSAO> TABSSQLSelect::BuildTree(bool requestLive, const std::vector<TABSSortSpecification>* order,
                                                 std::vector<TABSExprNodeField*>* outerFields) {
  TABSSQLProcessor& query = Query();
  std::unique_ptr<TABSExpression> where = CloneExpression(WhereCondition.get());
  std::unique_ptr<TABSExpression> having = CloneExpression(HavingCondition.get());
  TABSFields items = CloneItems(SelectList);

  // 1. The FROM list.
  TFromBuilder from(query, *where);
  std::unique_ptr<TABSAO> root;
  for (const auto& reference : TableRefs) {
    std::unique_ptr<TABSAO> op = from.Build(*reference);
    if (!root) {
      root = std::move(op);
      continue;
    }
    auto join = std::make_unique<TABSAOJoin>(query, std::move(root), std::move(op), jtInner, false);
    std::vector<std::string> l, r;
    if (where->ExtractJoinFields(*join->Left, *join->Right, l, r) > 0) join->SetKeys(l, r);
    root = std::move(join);
  }

  // Aliases of the select list stand for their items in WHERE and HAVING,
  // unless a column of the FROM list has that name.
  std::vector<TABSExprAlias> aliases;
  for (const TABSSelectListItem& item : items) {
    if (item.Alias.empty()) continue;
    std::vector<int32_t> found;
    if (root->FindColumns({}, item.Alias, found) > 0) continue;
    TABSExprAlias alias;
    alias.Alias = item.Alias;
    alias.TableName = item.TableName;
    alias.FieldName = item.FieldName;
    alias.Expression = item.IsExpression ? item.Expression.get() : nullptr;
    aliases.push_back(std::move(alias));
  }
  if (!aliases.empty()) {
    where->ResolveAliases(aliases);
    having->ResolveAliases(aliases);
  }

  // A subquery's references to the enclosing query's tables.
  if (outerFields) {
    auto mark = [&](TABSExprNodeField& field) {
      std::vector<int32_t> found;
      if (root->FindColumns(field.TableName, field.FieldName, found) > 0) return;
      field.OuterReference = true;
      outerFields->push_back(&field);
    };
    ForEachField(where->Root(), mark);
    ForEachField(having->Root(), mark);
    for (const TABSSelectListItem& item : items)
      if (item.Expression) ForEachField(item.Expression->Root(), mark);
  }

  // 2. Aggregation.
  bool aggregate = !GroupByFields.empty();
  if (!SelectAll)
    for (const TABSSelectListItem& item : items)
      aggregate = aggregate || (item.IsExpression && item.Expression->HasAggregates());
  bool computed = false;
  for (const TABSSelectListItem& item : items)
    computed = computed || (item.IsExpression && !item.Expression->HasAggregates());

  // 3. Computed items.
  if (computed && !aggregate && root->IsTableLeaf) {
    root = std::make_unique<TABSAOTableExpr>(query, std::move(root));
  } else if (computed && aggregate) {
    // Items grouped by their alias are computed below the grouping.
    std::unique_ptr<TABSAOTableExpr> below;
    for (TABSSelectListItem& item : items) {
      if (!item.IsExpression || item.Expression->HasAggregates() || item.Alias.empty()) continue;
      bool grouped = std::any_of(GroupByFields.begin(), GroupByFields.end(), [&](const TABSSelectListItem& g) {
        return g.TableName.empty() && AnsiSameText(g.FieldName, item.Alias);
      });
      if (!grouped) continue;
      if (!below) below = std::make_unique<TABSAOTableExpr>(query, std::move(root));
      below->AddComputedColumn(item.Expression, item.Alias);
      // The grouping operator shows the column the copy computed.
      item.IsExpression = false;
      item.Expression.reset();
      item.FieldName = item.Alias;
      item.TableName.clear();
      item.Alias.clear();
    }
    if (below) {
      // Its computed columns become ordinary columns of the operators above.
      for (TABSFieldLink& link : below->Columns)
        if (link.IsExpression) link.LookupName = link.Name;
      root = std::move(below);
    }
  }

  // 4. WHERE into the tree.
  where->MoveConditionsTo(*root);

  // 5. Grouping.
  if (aggregate) root = std::make_unique<TABSAOGroupBy>(query, std::move(root), GroupByFields);

  // 6. The select list.
  if (root->ProjectionSet) root = WrapCopy(query, std::move(root), false);
  if (Distinct && root->IsTableLeaf) root = std::make_unique<TABSAOTableExpr>(query, std::move(root));
  static const TABSFields kAll;
  root->SetSelectList(SelectAll ? kAll : items, Distinct);

  // 7. HAVING.
  if (!having->IsEmpty()) {
    having->MoveConditionsTo(*root);
    if (!having->IsEmpty()) RaiseABSError(20244, "'Having' condition is not applicable");
  }

  // 8. ORDER BY.
  if (order) ApplyOrderBy(*root, *order);

  // 9. The rest of WHERE.
  where->MoveConditionsTo(*root);
  if (!where->IsEmpty()) RaiseABSError(30144, "Search condition is not applicable");

  // 10. TOP.
  if (TopRowCount >= 0) {
    auto top = std::make_unique<TABSAOSQLTopRowCount>(query, std::move(root));
    top->SetTopRowCount(TopFirstRow, TopRowCount);
    root = std::move(top);
  }
  // A table in an order none of its indexes gives is sorted on a copy of
  // the rows it shows rather than through a temporary index over every
  // record of the table, read back one record at a time.
  if (root->IsTableLeaf && !requestLive && root->HasPendingOrder() &&
      !static_cast<TABSAOTable&>(*root).IndexServesOrder())
    root = MaterializedCopy(query, std::move(root));
  if (root->IsTableLeaf) static_cast<TABSAOTable&>(*root).SetLive(requestLive);
  return root;
}

// --- combined queries ---------------------------------------------------------------------

std::unique_ptr<TABSAO> TABSSQLUnion::BuildAO(bool requestLive, int32_t, int32_t) {
  return BuildQuery(requestLive, nullptr);
}

std::unique_ptr<TABSAO> TABSSQLUnion::BuildQuery(bool requestLive, std::vector<TABSExprNodeField*>* outerFields) {
  if (QueryExpr->Operation == TABSQueryExprNode::qoLeaf)
    return QueryExpr->Select->BuildTree(requestLive, &SortSpecifications, outerFields);
  std::unique_ptr<TABSAO> root = BuildNode(*QueryExpr, outerFields);
  ApplyOrderBy(*root, SortSpecifications);
  return root;
}

std::unique_ptr<TABSAO> TABSSQLUnion::BuildNode(TABSQueryExprNode& node, std::vector<TABSExprNodeField*>* outerFields) {
  if (node.Operation == TABSQueryExprNode::qoLeaf) {
    std::unique_ptr<TABSAO> leaf = node.Select->BuildTree(false, &node.Select->SortSpecifications, outerFields);
    // A table read as it is becomes a copy: both sides are read more than once.
    if (leaf->IsTableLeaf) leaf = MaterializedCopy(Query(), std::move(leaf));
    return leaf;
  }
  std::unique_ptr<TABSAO> left = BuildNode(*node.Left, outerFields);
  std::unique_ptr<TABSAO> right = BuildNode(*node.Right, outerFields);
  uint8_t operation = node.Operation == TABSQueryExprNode::qoUnion    ? 0
                      : node.Operation == TABSQueryExprNode::qoIntersect ? 1
                                                                          : 2;
  return std::make_unique<TABSAOUnion>(Query(), std::move(left), std::move(right), operation, node.All,
                                       node.Corresponding, node.CorrespondingFields);
}

bool TABSSQLUnion::ConditionsApplied() const { return true; }
