// SELECT and the combined queries (UNION, EXCEPT/MINUS, INTERSECT).
//
// TABSSQLUnion is what the processor makes for a text that starts with
// SELECT or "(": a query expression whose leaves are TABSSQLSelect
// statements.  A SELECT parses, in this order:
//   SELECT [ALL | DISTINCT] [TOP n [, m]] select-list
//     [INTO [MEMORY [IMMEDIATE]] [db .] table]
//     FROM table-reference {, table-reference}
//     [WHERE condition] [GROUP BY fields] [HAVING condition]
//     [ORDER BY key [ASC | DESC] {, ...}]
// A table reference is a table ([MEMORY] [db .] table [alias] [PASSWORD
// 'text']), a parenthesised query (a derived table) or a parenthesised
// reference, followed by any number of joins ([NATURAL] [INNER | LEFT |
// RIGHT | FULL] [OUTER] JOIN ... ON condition | USING (fields), CROSS JOIN).
//
// BuildAO (sql_select_build.cpp) turns the parsed statement into operators:
// table leaves carrying the conditions that apply to them, joins, grouping,
// copies for computed columns, row limits, the order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/expression.h"
#include "engine/sql/sql_cursor_command.h"

class TABSExprNodeField;
class TABSSQLUnion;

// One item of the select list (also the element of field lists: group
// fields, join keys).
struct TABSSelectListItem {
  std::string TableName;
  // The item is * or t.*.
  bool AllFields = false;
  std::string FieldName;
  bool IsExpression = false;
  // Kept only for expression items.
  std::shared_ptr<TABSExpression> Expression;
  std::string Alias;
  // A plain field that repeats an earlier one (then an expression item).
  bool DuplicateName = false;
};
using TABSFields = std::vector<TABSSelectListItem>;

enum TABSJoinType : uint8_t { jtCross = 0, jtInner = 1, jtLeft = 2, jtRight = 3, jtFull = 4 };

struct TABSTableReference {
  enum TKind : uint8_t { rkTable = 0, rkJoin = 1, rkDerived = 2 };
  TABSTableReference();
  ~TABSTableReference();

  TKind Kind = rkTable;
  // A table.
  std::string DatabaseName;
  std::string TableName;
  std::string Alias;
  std::string Password;
  bool InMemory = false;
  // A join.
  bool Natural = false;
  uint8_t JoinType = jtCross;
  std::unique_ptr<TABSTableReference> Left;
  std::unique_ptr<TABSTableReference> Right;
  std::vector<std::string> UsingFields;
  std::unique_ptr<TABSExpression> OnCondition;
  // A derived table.
  std::unique_ptr<TABSSQLUnion> Subquery;
};

class TABSSQLSelect final : public TABSSQLCursorCommand {
 public:
  using TABSSQLCursorCommand::TABSSQLCursorCommand;
  ~TABSSQLSelect() override;

  void Parse() override;
  std::unique_ptr<TABSAO> BuildAO(bool requestLive, int32_t context1, int32_t context2) override;
  bool ConditionsApplied() const override { return !SubqueryNotApplied; }

  TABSFields SelectList;
  bool SelectAll = false;
  bool Distinct = false;
  int32_t TopRowCount = -1;
  int32_t TopFirstRow = -1;
  std::vector<std::unique_ptr<TABSTableReference>> TableRefs;
  std::unique_ptr<TABSExpression> WhereCondition;
  std::unique_ptr<TABSExpression> HavingCondition;
  TABSFields GroupByFields;
  bool SubqueryNotApplied = false;

  // The tree with the given ORDER BY (applied before TOP); with
  // `outerFields`, fields that the FROM list does not have are references to
  // an enclosing query, marked and collected there.
  std::unique_ptr<TABSAO> BuildTree(bool requestLive, const std::vector<TABSSortSpecification>* order,
                                    std::vector<TABSExprNodeField*>* outerFields);

 private:
  void ParseTop();
  void ParseSelectList();
  void ParseSelectItem();
  void NameDuplicateItems();
  void ParseInto();
  void ParseFromList();
  std::unique_ptr<TABSTableReference> ParseTableReference();
  std::unique_ptr<TABSTableReference> ParseTablePrimary();
  void ParseGroupBy();
  void ResolveSelectAliases();
  std::unique_ptr<TABSExpression> ParseCondition();
};

// A node of a query expression: a SELECT (leaf) or a set operation.
struct TABSQueryExprNode {
  enum TOperation : uint8_t { qoLeaf = 0, qoUnion = 1, qoExcept = 2, qoIntersect = 3 };
  TABSQueryExprNode();
  ~TABSQueryExprNode();

  uint8_t Operation = qoLeaf;
  std::unique_ptr<TABSQueryExprNode> Left;
  std::unique_ptr<TABSQueryExprNode> Right;
  bool All = false;
  bool Corresponding = false;
  std::vector<std::string> CorrespondingFields;
  std::unique_ptr<TABSSQLSelect> Select;
};

class TABSSQLUnion final : public TABSSQLCursorCommand {
 public:
  using TABSSQLCursorCommand::TABSSQLCursorCommand;
  ~TABSSQLUnion() override;

  // Reads the whole command (text after the query is an error).
  void Parse() override;
  // Reads a query expression that ends at a ")" (a subquery or a derived
  // table), leaving the ")" current.
  void ParseEmbedded();
  std::unique_ptr<TABSAO> BuildAO(bool requestLive, int32_t context1, int32_t context2) override;
  bool ConditionsApplied() const override;
  // The tree of a subquery (outer references collected, see BuildTree).
  std::unique_ptr<TABSAO> BuildQuery(bool requestLive, std::vector<TABSExprNodeField*>* outerFields);

  std::unique_ptr<TABSQueryExprNode> QueryExpr;

 private:
  void ParseQuery();
  std::unique_ptr<TABSQueryExprNode> ParseQueryExpression();
  std::unique_ptr<TABSQueryExprNode> ParseQueryTerm();
  std::unique_ptr<TABSQueryExprNode> ParseQueryPrimary();
  void ParseSetOptions(TABSQueryExprNode& node);
  std::unique_ptr<TABSAO> BuildNode(TABSQueryExprNode& node, std::vector<TABSExprNodeField*>* outerFields);
};

// The order of the whole result: ORDER BY keys applied to an operator.
void ApplyOrderBy(TABSAO& root, const std::vector<TABSSortSpecification>& sort);
