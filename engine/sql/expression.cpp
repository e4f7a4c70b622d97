/*
 * Holds a condition or value as a tree of nodes, evaluates it against records and takes it apart
 * for the planner. A tree is parsed or built, stored through SetRoot and then bound to a cursor or
 * an operator; for a cursor, SetRecordBuffer must hand over the record before the value is read.
 * Binding to a cursor also collects raw pointers to the field nodes as a shortcut for record
 * buffers, so the methods that change the tree drop that list. Search conditions are flattened
 * after parsing, which lets the planner methods take single terms off the top AND.
 */
#include "engine/sql/expression.h"

#include <algorithm>

#include "engine/core/code_page.h"
#include "engine/core/cursor.h"
#include "engine/core/field_defs.h"
#include "engine/core/table_data.h"
#include "engine/foundation/errors.h"
#include "engine/sql/expr_node_subquery.h"
#include "engine/sql/expr_nodes_basic.h"
#include "engine/sql/expr_nodes_logic.h"
#include "engine/sql/expression_context.h"
#include "engine/sql/expression_parser.h"

namespace {

using TNode = std::unique_ptr<TABSExprNode>;

// Accepts null, so callers can pass a root that may be missing.
bool IsAnd(const TABSExprNode* node) {
  return node && node->Operator == eoAnd && dynamic_cast<const TABSExprNodeBoolean*>(node);
}

// AND nodes directly below an AND give their terms to it, all the way down.
void FlattenAnds(TABSExprNode& node) {
  // Children are flattened first, so an AND child met below is already flat and lifting its terms
  // one level is enough: (a AND b) AND (c AND d) becomes one AND of a, b, c, d. Nodes such as OR
  // are walked through but keep their children.
  for (auto& child : node.Children) FlattenAnds(*child);
  if (!IsAnd(&node)) return;
  std::vector<TNode> terms;
  for (auto& child : node.Children) {
    if (IsAnd(child.get()))
      for (auto& inner : child->Children) terms.push_back(std::move(inner));
    else
      terms.push_back(std::move(child));
  }
  node.Children = std::move(terms);
}

template <typename Visit>
void ForEachNode(TABSExprNode& node, const Visit& visit) {
  visit(node);
  for (auto& child : node.Children) ForEachNode(*child, visit);
}

bool IsBlank(std::string_view text) {
  // all_of is true for an empty range, so empty text counts as blank too.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// A filter or value text must end with its expression.
void ExpectEnd(TABSLexer& lexer) {
  TToken token;
  // Fails on a token left in the current command, and also on a following command that has a
  // token.
  if (lexer.GetCurrentToken(token) || (lexer.NextCommand() && lexer.GetCurrentToken(token)))
    RaiseABSError(30064, "Unexpected token '%s' found at line %d, column %d", token.Text, token.Line, token.Column);
}

// The root's terms that are moved to operators, or the root itself.
TNode TakeTerm(TNode& root, size_t index) {
  // Erasing moves the later terms down by one, so a caller looping over the terms must look at the
  // same index again after a take.
  TNode term = std::move(root->Children[index]);
  root->Children.erase(root->Children.begin() + static_cast<std::ptrdiff_t>(index));
  return term;
}

// The deepest operator, starting at `op`, that `term` applies to; null when
// it applies to none.
TABSExprRowSource* DeepestOperator(TABSExprRowSource& op, const TABSExprNode& term) {
  for (int32_t i = 0; i < op.InputCount(); ++i) {
    TABSExprRowSource* input = op.Input(i);
    // An input that takes no conditions is skipped with everything below it, so a term cannot sink
    // past it.
    if (!input || !op.AcceptsConditions(i)) continue;
    if (TABSExprRowSource* deeper = DeepestOperator(*input, term)) return deeper;
  }
  // Reached when no input took the term, which is what makes the answer the deepest match. Among
  // several inputs the first that accepts wins.
  return term.CanApplyTo(op) ? &op : nullptr;
}

// Replaces the references to aliases of expression items with copies of
// their trees.
void ReplaceAliases(TNode& node, const std::vector<TABSExprAlias>& selectList) {
  if (node->IsField()) {
    auto& field = static_cast<TABSExprNodeField&>(*node);
    // A name qualified with a table means a column, not an alias.
    if (!field.TableName.empty()) return;
    for (const TABSExprAlias& item : selectList) {
      if (!item.Expression || !item.Expression->Root() || !AnsiSameText(item.Alias, field.FieldName)) continue;
      // The assignment destroys the field node that `field` refers to, so the function must return
      // without touching it again. Cloning gives each reference its own tree, and the select item
      // keeps its own.
      node = item.Expression->Root()->Clone();
      return;
    }
    return;
  }
  for (auto& child : node->Children) ReplaceAliases(child, selectList);
}

}  // namespace

TABSExpression::TABSExpression() = default;
TABSExpression::~TABSExpression() = default;

void TABSExpression::SetRoot(std::unique_ptr<TABSExprNode> root) {
  // The collected field pointers lead into the old tree, which is destroyed here, so they have to
  // be forgotten along with it.
  root_ = std::move(root);
  ForgetRecordFields();
}

std::unique_ptr<TABSExprNode> TABSExpression::TakeRoot() {
  ForgetRecordFields();
  // The move leaves root_ null, so the expression is empty afterwards and the caller owns the
  // tree.
  return std::move(root_);
}

void TABSExpression::TakeQueryOptions(TABSExpressionContext* query) {
  query_ = query;
  // Without a query the options keep the values they had; just the query pointer is cleared.
  if (!query) return;
  InMemory = query->InMemory();
  DatabaseName = query->DatabaseName();
  SessionName = query->SessionName();
  ThreeValuedComparisons = query->ThreeValuedComparisons();
}

// --- parsing ---------------------------------------------------------------------------------

void TABSExpression::ParseSearchCondition(TABSExpressionContext* query, TABSLexer& lexer) {
  // The options must be in place before parsing, because the parser works from this expression.
  TakeQueryOptions(query);
  TABSExpressionParser parser(*this, lexer);
  SetRoot(parser.SearchCondition());
  FlattenAnds(*root_);
  // An expression bound to a cursor earlier is bound again, since the new nodes know nothing of
  // that cursor.
  if (cursor_) BindToCursor(*cursor_, table_);
}

bool TABSExpression::ParseValueExpression(TABSExpressionContext* query, TABSLexer& lexer) {
  TakeQueryOptions(query);
  TToken token;
  if (!lexer.GetCurrentToken(token))
    RaiseABSError(30136, "Unexpected end of SQL command found at line %d, column %d", token.Line, token.Column);
  TABSExpressionParser parser(*this, lexer);
  SetRoot(parser.ValueExpression());
  // The root may be null here, when no value expression was found; the previous tree is gone in
  // that case as well.
  if (root_ && cursor_) BindToCursor(*cursor_, table_);
  return root_ != nullptr;
}

void TABSExpression::ParseFilter(TABSCursor& cursor, TABSTableData* table, std::string_view text,
                                 bool caseInsensitive, bool partialCompare) {
  if (IsBlank(text)) RaiseABSError(30119, "Blank SQL command");
  TABSLexer lexer(text, nullptr);
  if (!lexer.NextCommand()) RaiseABSError(30119, "Blank SQL command");
  CaseInsensitive = caseInsensitive;
  PartialCompare = partialCompare;
  NullAware = true;
  TakeQueryOptions(nullptr);
  TABSExpressionParser parser(*this, lexer);
  SetRoot(parser.SearchCondition());
  // Checked before binding, so a text with leftovers is refused before the cursor is involved.
  ExpectEnd(lexer);
  FlattenAnds(*root_);
  BindToCursor(cursor, table);
}

void TABSExpression::BuildKeyCondition(TABSCursor& cursor, TABSTableData* table, std::string_view fieldNames,
                                       const std::vector<TABSVariant>& values, bool caseInsensitive,
                                       bool partialCompare) {
  std::vector<std::string> names;
  size_t start = 0;
  // The bound includes the size itself: after a trailing ';' one more empty piece is read and
  // dropped, and then start passes the size and the loop ends. "ID; Name;" gives the two names ID
  // and Name.
  while (start <= fieldNames.size()) {
    size_t end = fieldNames.find(';', start);
    if (end == std::string_view::npos) end = fieldNames.size();
    std::string_view name = fieldNames.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    start = end + 1;
  }
  // Checked before the options or the tree are touched, so a wrong count leaves the expression as
  // it was.
  if (names.size() != values.size())
    RaiseABSError(30112, "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                  static_cast<int32_t>(names.size()), static_cast<int32_t>(values.size()));
  CaseInsensitive = caseInsensitive;
  PartialCompare = partialCompare;
  NullAware = false;
  std::vector<TNode> comparisons;
  for (size_t i = 0; i < names.size(); ++i) {
    // A copy, so that the conversion below does not change the caller's value.
    TABSVariant value = values[i];
    const TABSFieldDef* field = (table ? table->FieldDefs() : cursor.FieldDefs).FindField(names[i]);
    // Converts numbers of other types to match a float field. A name that is not found is let
    // through here, with its value unchanged.
    if (field && field->StorageType == astFloat && value.IsNumeric() && value.ValueType() != astFloat)
      value.ConvertTo(astFloat);
    auto node = std::make_unique<TABSExprNodeComparison>(
        eoEqual, std::make_unique<TABSExprNodeField>(std::string(), names[i]),
        std::make_unique<TABSExprNodeConst>(value), false);
    // These nodes are made without the parser, so their options are set by hand. Prefix comparison
    // is switched on for string values alone.
    node->CaseInsensitive = caseInsensitive;
    node->PartialCompare = partialCompare && value.IsString();
    comparisons.push_back(std::move(node));
  }
  // A single comparison becomes the root itself. With no names and no values the AND below has no
  // terms, which IsEmpty reports as empty.
  if (comparisons.size() == 1) {
    SetRoot(std::move(comparisons.front()));
  } else {
    auto conjunction = std::make_unique<TABSExprNodeBoolean>(eoAnd);
    for (TNode& comparison : comparisons) conjunction->AddChild(std::move(comparison));
    SetRoot(std::move(conjunction));
  }
  BindToCursor(cursor, table);
}

void TABSExpression::BuildFieldCondition(TABSCursor& cursor, TABSTableData* table, std::string_view fieldName,
                                         const TABSVariant& value, uint8_t op) {
  // An unknown operator is refused before the old tree is replaced.
  if (!IsComparisonOperator(op)) RaiseABSError(30116, "Unknown operator: '%s'", OperatorName(op));
  NullAware = false;
  SetRoot(std::make_unique<TABSExprNodeComparison>(op, std::make_unique<TABSExprNodeField>(std::string(), std::string(fieldName)),
                                                   std::make_unique<TABSExprNodeConst>(value), false));
  BindToCursor(cursor, table);
}

bool TABSExpression::IsValidValueExpression(std::string_view text) {
  try {
    TABSLexer lexer(text, nullptr);
    // Text with several commands is refused up front; a token left over after the value is caught
    // by the last check below.
    if (lexer.CommandCount() != 1 || !lexer.NextCommand()) return false;
    TABSExpression expression;
    TABSExpressionParser parser(expression, lexer);
    if (!parser.ValueExpression()) return false;
    TToken token;
    // The engine's own errors mean "not valid" and are turned into false below; other exceptions
    // pass through to the caller.
    return !lexer.GetCurrentToken(token);
  } catch (const EABSException&) {
    return false;
  }
}

// --- values ----------------------------------------------------------------------------------

const TABSVariant* TABSExpression::GetValue(bool keepNull) {
  if (!root_) return nullptr;
  const TABSVariant& value = root_->GetValue();
  if (value.IsNull() && !keepNull) {
    // Made once and shared by all expressions, so the returned pointer does not depend on this
    // tree.
    static const TABSVariant kFalse = [] {
      TABSVariant v;
      v.SetAsLogical(false);
      return v;
    }();
    return &kFalse;
  }
  return &value;
}

bool TABSExpression::IsTrue() {
  if (!root_) RaiseABSError(30110, "Value is Null");
  // Any test result other than 1 counts as not true, so a condition that comes out NULL rejects
  // the record.
  return root_->Test() == 1;
}

bool TABSExpression::IsEmpty() const { return !root_ || (IsAnd(root_.get()) && root_->Children.empty()); }

bool TABSExpression::IsField() const { return root_ && root_->IsField(); }

void TABSExpression::GetFieldNames(std::string& tableName, std::string& fieldName) const {
  // This check is what makes the cast below valid.
  if (!IsField()) RaiseABSError(30198, "Node is not a field");
  const auto& field = static_cast<const TABSExprNodeField&>(*root_);
  tableName = field.TableName;
  fieldName = field.FieldName;
}

TABSDataType TABSExpression::GetDataType() const {
  if (!root_) RaiseABSError(30284, "Cannot determine expression type");
  return root_->GetDataType();
}

// Unlike GetDataType, which raises an error, this and the forwarding methods below accept a
// missing root: they answer 0 or false, or do nothing.
int32_t TABSExpression::GetDataSize() const { return root_ ? root_->GetDataSize() : 0; }
bool TABSExpression::HasAggregates() const { return root_ && root_->HasAggregates(); }
bool TABSExpression::IsCountAll() const { return root_ && root_->IsCountAll(); }
void TABSExpression::ResetAggregates() {
  if (root_) root_->ResetAggregates();
}
void TABSExpression::Accumulate() {
  if (root_) root_->Accumulate();
}
void TABSExpression::SetAggregateCount(int64_t count) {
  if (root_) root_->SetAggregateCount(count);
}
bool TABSExpression::RefersToFields() const { return root_ && root_->RefersToFields(); }

// --- binding ---------------------------------------------------------------------------------

void TABSExpression::ForgetRecordFields() {
  // Clearing both makes SetRecordBuffer go through the whole tree until CollectFields runs again.
  record_fields_.clear();
  direct_record_ = false;
}

void TABSExpression::Prepare() {
  if (root_) root_->Prepare();
}

void TABSExpression::CollectFields() {
  // Needs a root; BindToCursor returns before this call when there is none.
  record_fields_.clear();
  bool direct = true;
  ForEachNode(*root_, [&](TABSExprNode& node) {
    // Outer references are left out because the list serves the expression's own record, not the
    // outer one.
    if (node.IsField() && !static_cast<TABSExprNodeField&>(node).OuterReference)
      record_fields_.push_back(static_cast<TABSExprNodeField*>(&node));
    // Subqueries take the record for their outer references.
    if (dynamic_cast<TABSExprNodeSubquery*>(&node)) direct = false;
  });
  // A single subquery switches the shortcut off for the whole expression, since the list would not
  // reach it.
  if (!direct) record_fields_.clear();
  direct_record_ = direct;
}

void TABSExpression::BindToAO(TABSExprRowSource* op, TABSExprRowSource* second, TABSCursor* cursor) {
  if (!root_) return;
  root_->BindToAO(op, second, cursor);
  // A list left from an earlier cursor binding must not be used for a tree now bound to operators.
  // It is not collected again here, so records go through the tree.
  ForgetRecordFields();
  Prepare();
}

void TABSExpression::BindToCursor(TABSCursor& cursor, TABSTableData* table) {
  // Stored even without a root, so that a condition or value parsed later is bound to this cursor
  // by the parsing method.
  cursor_ = &cursor;
  table_ = table;
  if (!root_) return;
  root_->BindToCursor(cursor, table);
  Prepare();
  CollectFields();
}

void TABSExpression::SetRecordBuffer(const uint8_t* buffer, bool outer) {
  if (!root_) return;
  // For A = 1 AND B = 2 this hands the buffer to two field nodes instead of walking all seven
  // nodes. An outer record takes the long way, as the list holds no outer references.
  if (!outer && direct_record_) {
    for (TABSExprNodeField* field : record_fields_) field->SetRecordBuffer(buffer, false);
    return;
  }
  root_->SetRecordBuffer(buffer, outer);
}

bool TABSExpression::IsSatisfiedBy(const uint8_t* recordBuffer) {
  // The buffer must be set first, as the test reads its fields from it. Without a root IsTrue
  // raises an error, so an empty expression does not pass records.
  SetRecordBuffer(recordBuffer, false);
  return IsTrue();
}

// --- the planner's questions -------------------------------------------------------------------

void TABSExpression::MoveConditionsTo(TABSExprRowSource& op) {
  if (!root_) return;
  if (IsAnd(root_.get())) {
    // The index advances just when a term stays. With t0, t1, t2 where t1 stays: t0 is taken at 0,
    // t1 moves to 0 and stays, and t2 is then found at 1.
    for (size_t i = 0; i < root_->Children.size();) {
      TABSExprRowSource* target = DeepestOperator(op, *root_->Children[i]);
      if (!target) {
        ++i;
        continue;
      }
      target->Condition().AndWith(TakeTerm(root_, i));
    }
    // A null root stands for no condition left; an AND with one remaining term is kept as an AND.
    if (root_->Children.empty()) SetRoot(nullptr);
  } else if (TABSExprRowSource* target = DeepestOperator(op, *root_)) {
    target->Condition().AndWith(TakeRoot());
  }
  // Moved nodes now belong to other expressions, so pointers to them must not stay in the list.
  ForgetRecordFields();
}

int32_t TABSExpression::ExtractJoinFields(const TABSExprRowSource& left, const TABSExprRowSource& right,
                                          std::vector<std::string>& leftFields,
                                          std::vector<std::string>& rightFields) {
  if (!root_) return 0;
  auto sides = [&](const TABSExprNodeField& field, int32_t code) {
    // Filled by FindColumns but not read; the number of matches decides. The answer is -1 for
    // left, 1 for right and 0 for neither.
    std::vector<int32_t> columns;
    bool inLeft = left.FindColumns(field.TableName, field.FieldName, columns) > 0;
    bool inRight = right.FindColumns(field.TableName, field.FieldName, columns) > 0;
    if (inLeft && inRight) RaiseABSError(code, "Ambiguous field reference to '%s'", field.QualifiedName());
    return inLeft ? -1 : inRight ? 1 : 0;
  };
  // Answers whether the term is a join key (then its names are taken).
  auto take = [&](const TABSExprNode& term) {
    if (!term.IsJoinCondition(left, right)) return false;
    // The casts rely on IsJoinCondition having accepted the term.
    const auto& a = static_cast<const TABSExprNodeField&>(term.Child(0));
    const auto& b = static_cast<const TABSExprNodeField&>(term.Child(1));
    int sideA = sides(a, 10404), sideB = sides(b, 10405);
    // Fields of the same side, or one found on neither side, make no join key, and the term stays
    // in the condition.
    if (sideA == sideB || sideA == 0 || sideB == 0) return false;
    // Puts the names in side order however the comparison was written: for r.ID = l.ID, l.ID still
    // goes to leftFields. Entries at the same position in the two lists belong together.
    const TABSExprNodeField& l = sideA < 0 ? a : b;
    const TABSExprNodeField& r = sideA < 0 ? b : a;
    leftFields.push_back(l.QualifiedName());
    rightFields.push_back(r.QualifiedName());
    return true;
  };
  int32_t count = 0;
  if (IsAnd(root_.get())) {
    for (size_t i = 0; i < root_->Children.size();) {
      if (take(*root_->Children[i])) {
        TakeTerm(root_, i);
        ++count;
      } else {
        ++i;
      }
    }
    if (root_->Children.empty()) SetRoot(nullptr);
  } else if (take(*root_)) {
    SetRoot(nullptr);
    count = 1;
  }
  ForgetRecordFields();
  return count;
}

void TABSExpression::ResolveAliases(const std::vector<TABSExprAlias>& selectList) {
  if (!root_) return;
  // root_ is passed by reference, so a root that is itself an alias can be replaced as a whole.
  ReplaceAliases(root_, selectList);
  root_->ResolveAliases(selectList);
  ForgetRecordFields();
}

void TABSExpression::AndWith(TABSExpression& other) { AndWith(other.TakeRoot()); }

void TABSExpression::AndWith(std::unique_ptr<TABSExprNode> node) {
  if (!node) return;
  if (!root_) {
    SetRoot(std::move(node));
    return;
  }
  // A root that is not an AND becomes the first term of a new one: a OR b joined with c gives (a
  // OR b) AND c.
  if (!IsAnd(root_.get())) {
    auto conjunction = std::make_unique<TABSExprNodeBoolean>(eoAnd);
    conjunction->AddChild(TakeRoot());
    SetRoot(std::move(conjunction));
  }
  if (IsAnd(node.get())) {
    // The terms are added one by one instead of nesting the AND, because MoveConditionsTo and
    // ExtractJoinFields look at the direct children of the root alone.
    for (auto& term : node->Children) root_->AddChild(std::move(term));
  } else {
    root_->AddChild(std::move(node));
  }
  // The added nodes are not in the collected list, and record buffers sent by the shortcut would
  // miss them.
  ForgetRecordFields();
}

// An expression without a root applies to no operator.
bool TABSExpression::CanApplyTo(const TABSExprRowSource& op) const { return root_ && root_->CanApplyTo(op); }
