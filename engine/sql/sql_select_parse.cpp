// Parsing SELECT: the statement's clauses in their order, into the parts
// BuildAO reads.
#include <algorithm>
#include <cstdlib>

#include "engine/core/code_page.h"
#include "engine/foundation/errors.h"
#include "engine/sql/expr_nodes_basic.h"
#include "engine/sql/sql_processor.h"
#include "engine/sql/sql_select.h"

namespace {

// Recursive-descent parsing of SELECT statements and of the UNION, EXCEPT and INTERSECT trees
// built from them. TABSSQLUnion splits the text into set operations whose leaves are TABSSQLSelect
// objects, and a derived table in FROM opens a nested TABSSQLUnion, so the two classes call each
// other. Each clause method leaves Token on the first token it did not consume. Expressions and
// nested queries read through the same Lexer() without updating this object's Token, hence the
// GetCurrentToken after them. Optional clauses are tested once, in order, so a misplaced one is
// left to the caller.
bool IsConditionContinuation(const TToken& token) {
  if (token.TokenType == ttKeyword) {
    switch (token.KeywordId) {
      case kwIS:
      case kwIN:
      case kwBETWEEN:
      case kwLIKE:
      case kwNOT:
      case kwAND:
      case kwOR: return true;
      default: return false;
    }
  }
  if (token.TokenType != ttWord) return false;
  static const char* const kComparisons[] = {"=", "<>", "<", ">", "<=", ">="};
  return std::any_of(std::begin(kComparisons), std::end(kComparisons),
                     [&](const char* op) { return token.Text == op; });
}

// A parameter that carries a value supplies it directly. Otherwise the token's text is read as
// decimal, and text with no leading digits gives 0.
int32_t IntegerValue(const TToken& token) {
  if (token.TokenType == ttParameter && token.ParamValue) return token.ParamValue->GetAsInteger();
  return static_cast<int32_t>(std::strtol(token.Text.c_str(), nullptr, 10));
}

}  // namespace

TABSTableReference::TABSTableReference() = default;
TABSTableReference::~TABSTableReference() = default;

TABSSQLSelect::~TABSSQLSelect() = default;

void TABSSQLSelect::Parse() {
  GetCurrentToken();
  if (AtEnd()) RaiseABSError(30155, "Blank SQL command");
  if (!IsKeyword(kwSELECT)) RaiseAtToken(30156, "SQL token expected, but '%s' found at line %d, column %d");
  GetNextToken();
  // ALL is accepted and skipped without being recorded, because keeping duplicates is what
  // Distinct left unset already means.
  if (IsKeyword(kwALL)) {
    GetNextToken();
  } else if (IsKeyword(kwDISTINCT)) {
    Distinct = true;
    GetNextToken();
  }
  if (IsKeyword(kwTOP)) ParseTop();
  ParseSelectList();
  if (IsKeyword(kwINTO)) ParseInto();
  if (!IsKeyword(kwFROM)) RaiseTokenExpected(30184, "FROM");
  GetNextToken();
  ParseFromList();
  if (IsKeyword(kwWHERE)) {
    GetNextToken();
    WhereCondition = ParseCondition();
  }
  if (IsKeyword(kwGROUP)) {
    GetNextToken();
    ExpectKeyword(kwBY, "BY", 30185);
    ParseGroupBy();
  }
  if (IsKeyword(kwHAVING)) {
    GetNextToken();
    HavingCondition = ParseCondition();
  }
  if (IsKeyword(kwORDER)) {
    GetNextToken();
    ExpectKeyword(kwBY, "BY", 30188);
    ParseOrderBy();
  }
}

// The expression advances the shared lexer by itself, so Token still holds the condition's first
// token until GetCurrentToken reloads it. Without that reload the caller's next keyword test would
// look at stale text.
std::unique_ptr<TABSExpression> TABSSQLSelect::ParseCondition() {
  auto condition = std::make_unique<TABSExpression>();
  condition->ParseSearchCondition(&Query(), Lexer());
  GetCurrentToken();
  return condition;
}

// The row count comes first and the optional first row second: TOP 10, 5 sets TopRowCount to 10
// and TopFirstRow to 5. With no comma TopFirstRow is not touched.
void TABSSQLSelect::ParseTop() {
  GetNextToken();
  if (!IsKind(ttInteger) && !IsKind(ttParameter)) {
    RequireToken();
    RaiseAtToken(30158, "Integer expected, but '%s' found at line %d, column %d");
  }
  TopRowCount = IntegerValue(Token);
  GetNextToken();
  if (!IsKind(ttComma)) return;
  GetNextToken();
  if (!IsKind(ttInteger) && !IsKind(ttParameter)) {
    RequireToken();
    RaiseAtToken(30159, "Integer expected, but '%s' found at line %d, column %d");
  }
  TopFirstRow = IntegerValue(Token);
  GetNextToken();
}

void TABSSQLSelect::ParseSelectList() {
  RequireToken();
  // A bare * must be the whole list. In SELECT *, a the comma stays current, and Parse then raises
  // 30184 because it wants FROM there.
  if (IsKind(ttWord) && Token.Text == "*") {
    SelectAll = true;
    GetNextToken();
    return;
  }
  for (;;) {
    ParseSelectItem();
    if (!IsKind(ttComma)) break;
    GetNextToken();
  }
  // This waits until the list is complete, since a generated name must also avoid the names of
  // items further to the right.
  NameDuplicateItems();
}

void TABSSQLSelect::ParseSelectItem() {
  if (AtEnd()) RaiseUnexpectedEnd(30160);
  TABSSelectListItem item;
  // t.*
  if (IsNameToken(false)) {
    // A leading name may start t.* or an expression such as t.a + 1, and only the token after the
    // dot tells which. The position is kept so that Restore can hand the expression parser the
    // item from its first token.
    int32_t start = Position();
    std::string table = NameText();
    GetNextToken();
    if (IsKind(ttDot)) {
      GetNextToken();
      if (IsKind(ttWord) && Token.Text == "*") {
        item.TableName = table;
        item.AllFields = true;
        item.FieldName = "*";
        GetNextToken();
        SelectList.push_back(std::move(item));
        return;
      }
    }
    Restore(start);
  }
  int32_t start = Position();
  auto expression = std::make_shared<TABSExpression>();
  if (!expression->ParseValueExpression(&Query(), Lexer()))
    RaiseAtToken(30160, "Expression expected, but '%s' found at line %d, column %d");
  GetCurrentToken();
  // For a > b the value parser consumes a and stops at >. That token shows the item is a
  // condition, so the lexer goes back to a and a fresh expression parses the whole of it; the
  // half-built one is dropped.
  if (IsConditionContinuation(Token)) {
    // A condition as a value: a > b, x IN (...), ...
    Restore(start);
    expression = std::make_shared<TABSExpression>();
    expression->ParseSearchCondition(&Query(), Lexer());
    GetCurrentToken();
  }
  item.Alias = ParseAlias(true);
  // A plain column is stored by name only, with Expression left empty. NameDuplicateItems depends
  // on this split, as it compares just the items that are not expressions.
  if (expression->IsField()) {
    expression->GetFieldNames(item.TableName, item.FieldName);
  } else {
    item.IsExpression = true;
    item.Expression = std::move(expression);
  }
  SelectList.push_back(std::move(item));
}

// Turns a repeated column into an expression over the same field, so that it can carry a name of
// its own: SELECT a, a, a yields a, a_1 and a_2. The first occurrence stays a plain column, and
// later ones are compared with it. Table names are compared as written, so t.a and a do not count
// as repeats.
void TABSSQLSelect::NameDuplicateItems() {
  for (size_t i = 0; i < SelectList.size(); ++i) {
    TABSSelectListItem& item = SelectList[i];
    if (item.IsExpression || item.AllFields) continue;
    bool repeated = false;
    for (size_t j = 0; j < i && !repeated; ++j) {
      const TABSSelectListItem& earlier = SelectList[j];
      repeated = !earlier.IsExpression && !earlier.AllFields && !earlier.DuplicateName &&
                 AnsiSameText(earlier.TableName, item.TableName) && AnsiSameText(earlier.FieldName, item.FieldName);
    }
    if (!repeated) continue;
    item.DuplicateName = true;
    item.IsExpression = true;
    auto expression = std::make_shared<TABSExpression>();
    expression->SetRoot(std::make_unique<TABSExprNodeField>(item.TableName, item.FieldName));
    item.Expression = std::move(expression);
    // An alias given in the statement is kept, so in SELECT a, a AS b the second column is b and
    // no name is generated.
    if (!item.Alias.empty()) continue;
    auto taken = [&](const std::string& name) {
      return std::any_of(SelectList.begin(), SelectList.end(), [&](const TABSSelectListItem& other) {
        return &other != &item && AnsiSameText(other.TableName, item.TableName) &&
               (AnsiSameText(other.FieldName, name) || AnsiSameText(other.Alias, name));
      });
    };
    // The search ends because the list is finite and each rejected number needs an item already
    // using that name. In the a, a, a example the third item finds a_1 taken by the second and
    // settles on a_2.
    for (int n = 1;; ++n) {
      std::string candidate = item.FieldName + "_" + std::to_string(n);
      if (!taken(candidate)) {
        item.Alias = candidate;
        break;
      }
    }
  }
}

void TABSSQLSelect::ParseInto() {
  GetNextToken();
  if (IsKeyword(kwMEMORY)) {
    IntoMemory = true;
    GetNextToken();
    if (IsKeyword(kwIMMEDIATE)) {
      IntoImmediate = true;
      GetNextToken();
    }
  }
  if (!IsNameToken(true)) {
    RequireToken();
    RaiseAtToken(30165, "Table name expected, but '%s' found at line %d, column %d");
  }
  // The first name can be a database or a table until the next token is seen. INTO d.t stores d in
  // IntoDatabase and t in IntoTable; INTO t sets IntoTable alone.
  std::string first = NameText();
  GetNextToken();
  if (IsKind(ttDot)) {
    GetNextToken();
    if (!IsNameToken(true)) {
      RequireToken();
      RaiseAtToken(30166, "Table name expected, but '%s' found at line %d, column %d");
    }
    IntoDatabase = first;
    IntoTable = NameText();
    GetNextToken();
  } else {
    IntoTable = first;
  }
}

void TABSSQLSelect::ParseFromList() {
  for (;;) {
    TableRefs.push_back(ParseTableReference());
    if (!IsKind(ttComma)) break;
    GetNextToken();
  }
}

// Joins group to the left: a JOIN b LEFT JOIN c becomes a left join whose Left is the a-b join and
// whose Right is c. The right side is a single primary, so a join there needs parentheses.
std::unique_ptr<TABSTableReference> TABSSQLSelect::ParseTableReference() {
  std::unique_ptr<TABSTableReference> reference = ParseTablePrimary();
  for (;;) {
    bool natural = false;
    if (IsKeyword(kwNATURAL)) {
      natural = true;
      GetNextToken();
    }
    uint8_t type = jtInner;
    if (IsKeyword(kwCROSS)) {
      type = jtCross;
      GetNextToken();
    } else if (IsKeyword(kwINNER)) {
      GetNextToken();
    } else if (IsKeyword(kwLEFT) || IsKeyword(kwRIGHT) || IsKeyword(kwFULL)) {
      type = IsKeyword(kwLEFT) ? jtLeft : IsKeyword(kwRIGHT) ? jtRight : jtFull;
      GetNextToken();
      if (IsKeyword(kwOUTER)) GetNextToken();
    } else if (!IsKeyword(kwJOIN)) {
      // No join word here means the chain has ended, and the token belongs to the caller. After
      // NATURAL that is an error, since NATURAL has already been consumed.
      if (natural) RaiseTokenExpected(30175, "JOIN");
      break;
    }
    if (!IsKeyword(kwJOIN)) RaiseTokenExpected(30175, "JOIN");
    GetNextToken();
    if (AtEnd()) RaiseUnexpectedEnd(30176);
    auto join = std::make_unique<TABSTableReference>();
    join->Kind = TABSTableReference::rkJoin;
    join->JoinType = type;
    join->Natural = natural;
    join->Left = std::move(reference);
    join->Right = ParseTablePrimary();
    // Cross and natural joins take no ON or USING. For the other kinds both are optional, and with
    // neither the join keeps an empty OnCondition and UsingFields.
    if (type != jtCross && !natural) {
      if (IsKeyword(kwON)) {
        GetNextToken();
        join->OnCondition = ParseCondition();
      } else if (IsKeyword(kwUSING)) {
        GetNextToken();
        if (!IsKind(ttOpenParen)) RaiseTokenExpected(30167, "(");
        GetNextToken();
        join->UsingFields = ParseFieldList(30168);
        if (!IsKind(ttCloseParen)) RaiseTokenExpected(30169, ")");
        GetNextToken();
      }
    }
    reference = std::move(join);
  }
  return reference;
}

std::unique_ptr<TABSTableReference> TABSSQLSelect::ParseTablePrimary() {
  RequireToken();
  if (IsKind(ttOpenParen)) {
    // One parenthesis is not enough to decide, as in ((SELECT ..., so all the leading ones are
    // skipped to see whether SELECT follows. The lexer is then put back and only the outermost is
    // consumed here; the nested parser handles the rest.
    int32_t start = Position();
    // A parenthesised query is a derived table; anything else a
    // parenthesised reference.
    while (IsKind(ttOpenParen)) GetNextToken();
    bool query = IsKeyword(kwSELECT);
    Restore(start);
    if (query) {
      auto derived = std::make_unique<TABSTableReference>();
      derived->Kind = TABSTableReference::rkDerived;
      GetNextToken();
      derived->Subquery = std::make_unique<TABSSQLUnion>(Query(), Lexer());
      // ParseEmbedded is used rather than Parse because it does not insist on the end of the
      // command, which leaves the closing parenthesis to be checked here.
      derived->Subquery->ParseEmbedded();
      GetCurrentToken();
      if (!IsKind(ttCloseParen)) RaiseTokenExpected(30179, ")");
      GetNextToken();
      derived->Alias = ParseAlias();
      return derived;
    }
    GetNextToken();
    std::unique_ptr<TABSTableReference> inner = ParseTableReference();
    if (!IsKind(ttCloseParen)) {
      RequireToken();
      RaiseAtToken(30179, "Field name expected, but '%s' found at line %d, column %d");
    }
    GetNextToken();
    std::string alias = ParseAlias();
    // An alias after a parenthesised join is consumed but not stored; only a table or derived
    // table takes it.
    if (!alias.empty() && inner->Kind != TABSTableReference::rkJoin) inner->Alias = alias;
    return inner;
  }
  if (!IsNameToken(true)) RaiseAtToken(30180, "Table name expected, but '%s' found at line %d, column %d");
  auto table = std::make_unique<TABSTableReference>();
  table->Kind = TABSTableReference::rkTable;
  TABSSQLTableRef name = ParseTableName(&table->Alias);
  table->DatabaseName = name.DatabaseName;
  table->TableName = name.TableName;
  table->Password = name.Password;
  table->InMemory = name.InMemory || Query().InMemory();
  return table;
}

void TABSSQLSelect::ParseGroupBy() {
  for (;;) {
    RequireToken();
    TABSExpression field;
    // The token is copied before parsing moves on, so the error points at the start of the item:
    // GROUP BY a + 1 is reported as 'a...' at the position of a.
    TToken at = Token;
    if (!field.ParseValueExpression(&Query(), Lexer()) || !field.IsField())
      RaiseABSError(30186, "Field name expected, but expression '%s...' found at line %d, column %d", at.Text,
                    at.Line, at.Column);
    GetCurrentToken();
    TABSSelectListItem item;
    field.GetFieldNames(item.TableName, item.FieldName);
    GroupByFields.push_back(std::move(item));
    if (!IsKind(ttComma)) break;
    GetNextToken();
  }
}

// --- combined queries ------------------------------------------------------------------

TABSQueryExprNode::TABSQueryExprNode() = default;
TABSQueryExprNode::~TABSQueryExprNode() = default;

TABSSQLUnion::~TABSSQLUnion() = default;

void TABSSQLUnion::Parse() {
  GetCurrentToken();
  if (AtEnd()) RaiseABSError(30155, "Blank SQL command");
  ParseQuery();
  if (!AtEnd()) RaiseAtToken(20260, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void TABSSQLUnion::ParseEmbedded() {
  GetCurrentToken();
  ParseQuery();
}

// ORDER BY can arrive by two routes. A SELECT without parentheses consumes its own, so in SELECT
// ... UNION SELECT ... ORDER BY x it lands in the last leaf and is moved up from there. After a
// closing parenthesis, as in (SELECT ...) UNION (SELECT ...) ORDER BY x, it is read here.
void TABSSQLUnion::ParseQuery() {
  QueryExpr = ParseQueryExpression();
  if (IsKeyword(kwORDER)) {
    GetNextToken();
    ExpectKeyword(kwBY, "BY", 30188);
    ParseOrderBy();
  }
  TABSQueryExprNode& top = *QueryExpr;
  if (top.Operation == TABSQueryExprNode::qoLeaf) {
    // A single SELECT: its order and its INTO target are the statement's.
    TABSSQLSelect& select = *top.Select;
    // An order read at statement level wins: (SELECT ... ORDER BY a) ORDER BY b sorts by b. The
    // inner list is cleared either way, so the order is held in one place.
    if (SortSpecifications.empty()) SortSpecifications = std::move(select.SortSpecifications);
    select.SortSpecifications.clear();
    IntoTable = select.IntoTable;
    IntoDatabase = select.IntoDatabase;
    IntoMemory = select.IntoMemory;
    IntoImmediate = select.IntoImmediate;
    return;
  }
  if (SortSpecifications.empty() && top.Right && top.Right->Operation == TABSQueryExprNode::qoLeaf) {
    SortSpecifications = std::move(top.Right->Select->SortSpecifications);
    top.Right->Select->SortSpecifications.clear();
  }
  // No member of a combined query may have INTO.
  std::vector<const TABSQueryExprNode*> pending{&top};
  while (!pending.empty()) {
    const TABSQueryExprNode* node = pending.back();
    pending.pop_back();
    // Only leaves own a Select. A lone SELECT has returned above, so its INTO never reaches this
    // check.
    if (node->Select && !node->Select->IntoTable.empty())
      RaiseABSError(20272,
                    "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union "
                    "select ...) instead");
    if (node->Left) pending.push_back(node->Left.get());
    if (node->Right) pending.push_back(node->Right.get());
  }
}

// The operators on this level have equal rank and group to the left: A EXCEPT B UNION C is (A
// EXCEPT B) UNION C. MINUS is another spelling of EXCEPT.
std::unique_ptr<TABSQueryExprNode> TABSSQLUnion::ParseQueryExpression() {
  std::unique_ptr<TABSQueryExprNode> left = ParseQueryTerm();
  while (IsKeyword(kwUNION) || IsKeyword(kwEXCEPT) || IsKeyword(kwMINUS)) {
    auto node = std::make_unique<TABSQueryExprNode>();
    node->Operation = IsKeyword(kwUNION) ? TABSQueryExprNode::qoUnion : TABSQueryExprNode::qoExcept;
    GetNextToken();
    ParseSetOptions(*node);
    node->Left = std::move(left);
    node->Right = ParseQueryTerm();
    left = std::move(node);
  }
  return left;
}

// INTERSECT binds tighter because it is gathered one level below: A UNION B INTERSECT C becomes A
// UNION (B INTERSECT C).
std::unique_ptr<TABSQueryExprNode> TABSSQLUnion::ParseQueryTerm() {
  std::unique_ptr<TABSQueryExprNode> left = ParseQueryPrimary();
  while (IsKeyword(kwINTERSECT)) {
    auto node = std::make_unique<TABSQueryExprNode>();
    node->Operation = TABSQueryExprNode::qoIntersect;
    GetNextToken();
    ParseSetOptions(*node);
    node->Left = std::move(left);
    node->Right = ParseQueryPrimary();
    left = std::move(node);
  }
  return left;
}

// CORRESPONDING without BY sets the flag and leaves CorrespondingFields empty, which is how the
// two forms are told apart.
void TABSSQLUnion::ParseSetOptions(TABSQueryExprNode& node) {
  if (IsKeyword(kwALL)) {
    node.All = true;
    GetNextToken();
  }
  if (!IsKeyword(kwCORRESPONDING)) return;
  node.Corresponding = true;
  GetNextToken();
  if (!IsKeyword(kwBY)) return;
  GetNextToken();
  if (!IsKind(ttOpenParen)) RaiseTokenExpected(30193, "(");
  GetNextToken();
  node.CorrespondingFields = ParseFieldList(30193);
  if (!IsKind(ttCloseParen)) RaiseTokenExpected(30193, ")");
  GetNextToken();
}

std::unique_ptr<TABSQueryExprNode> TABSSQLUnion::ParseQueryPrimary() {
  RequireToken();
  if (IsKind(ttOpenParen)) {
    GetNextToken();
    // Parentheses restart at the lowest-ranked operators and add no node of their own, so grouping
    // shows only in the tree's shape and (SELECT ...) is still a plain leaf to ParseQuery.
    std::unique_ptr<TABSQueryExprNode> inner = ParseQueryExpression();
    if (!IsKind(ttCloseParen)) RaiseTokenExpected(30194, ")");
    GetNextToken();
    return inner;
  }
  if (!IsKeyword(kwSELECT)) RaiseTokenExpected(30194, "SELECT");
  auto leaf = std::make_unique<TABSQueryExprNode>();
  leaf->Select = std::make_unique<TABSSQLSelect>(Query(), Lexer());
  leaf->Select->Parse();
  GetCurrentToken();
  return leaf;
}

