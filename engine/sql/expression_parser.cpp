/*
 * Turns SQL text into a tree of expression nodes by recursive descent. Each precedence level has a
 * method that calls the next tighter one: OR, AND, NOT, IS tests, predicates, ||, sums, products,
 * signs, then single values. They share token_, the current token, which Advance and Restore keep
 * in step with the lexer. A rule that does not apply returns nullptr, so that another can be tried
 * from a saved position; input that has gone too far to be anything else raises an error with line
 * and column. Options and the query context come from owner_.
 */
#include "engine/sql/expression_parser.h"

#include <cctype>
#include <cmath>
#include <optional>
#include <limits>

#include "engine/core/date_time.h"
#include "engine/core/number_text.h"
#include "engine/core/variant_ops.h"
#include "engine/foundation/errors.h"
#include "engine/sql/expr_node_aggregate.h"
#include "engine/sql/expr_node_subquery.h"
#include "engine/sql/expr_nodes_basic.h"
#include "engine/sql/expr_nodes_logic.h"
#include "engine/sql/expr_nodes_value.h"
#include "engine/sql/expression.h"
#include "engine/sql/expression_context.h"

// Counts the levels of rules the parser is inside, so that deep nesting is
// refused before it exhausts the stack.
class TABSExpressionParser::TNesting {
 public:
  explicit TNesting(TABSExpressionParser& parser) : parser_(parser) {
    if (++parser_.nesting_ > TABSExprNode::kMaxDepth) {
      // A constructor that throws gets no destructor call, so the level just counted is given back
      // by hand; otherwise nesting_ would stay one too high.
      --parser_.nesting_;
      RaiseABSError(30106, "Expression nested too deeply (more than %d levels) at line %d, column %d",
                    TABSExprNode::kMaxDepth, parser.token_.Line, parser.token_.Column);
    }
  }
  ~TNesting() { --parser_.nesting_; }
  // A copy would decrement nesting_ a second time on destruction.
  TNesting(const TNesting&) = delete;
  TNesting& operator=(const TNesting&) = delete;

 private:
  TABSExpressionParser& parser_;
};

namespace {

using TNode = std::unique_ptr<TABSExprNode>;

// Moves one to three operands under a new node in the order given. A null b or c is left out, but
// a must be a node.
TNode MakeBoolean(uint8_t op, TNode a, TNode b = nullptr, TNode c = nullptr) {
  auto node = std::make_unique<TABSExprNodeBoolean>(op);
  node->AddChild(std::move(a));
  if (b) node->AddChild(std::move(b));
  if (c) node->AddChild(std::move(c));
  return node;
}

const TABSExprNodeConst* AsConstant(const TABSExprNode& node) {
  // The cast relies on IsConstant being true for TABSExprNodeConst nodes only; another node type
  // answering true would break every helper below.
  return node.IsConstant() ? static_cast<const TABSExprNodeConst*>(&node) : nullptr;
}

bool IsTextConstant(const TABSExprNode& node) {
  const TABSExprNodeConst* c = AsConstant(node);
  // A NULL is excluded even when its type is text, so callers that go on to read the string have a
  // real one.
  return c && !c->Value.IsNull() && c->Value.IsString();
}

bool IsNullConstant(const TABSExprNode& node) {
  const TABSExprNodeConst* c = AsConstant(node);
  return c && c->Value.IsNull();
}

// A NULL that stands for a missing text or date: `x = :p` with such a NULL
// parameter asks whether x is NULL.
bool IsTypedNullConstant(const TABSExprNode& node) {
  const TABSExprNodeConst* c = AsConstant(node);
  return c && c->Value.IsNull() && (c->Value.IsString() || c->Value.IsDateTime());
}

bool IsTextOrDateConstant(const TABSExprNode& node) {
  const TABSExprNodeConst* c = AsConstant(node);
  // Unlike IsTextConstant, this accepts a NULL of whatever type.
  return c && (c->Value.IsNull() || c->Value.IsString() || c->Value.IsDateTime());
}

}  // namespace

TABSExpressionParser::TABSExpressionParser(TABSExpression& owner, TABSLexer& lexer) : owner_(owner), lexer_(lexer) {
  // Takes the token the lexer already stands on without advancing, so the lexer must be at the
  // first token of the expression when the parser is built.
  lexer_.GetCurrentToken(token_);
}

// --- tokens ---------------------------------------------------------------------------------

void TABSExpressionParser::Advance() { lexer_.GetNextToken(token_); }
// Save and Restore are the parser's backtracking: a rule saves before it consumes, and a restore
// moves the lexer back and reads token_ again, so the two cannot drift apart.
int32_t TABSExpressionParser::Save() const { return lexer_.GetPosition(); }
void TABSExpressionParser::Restore(int32_t position) { lexer_.SetPositionAndGetToken(position, token_); }
bool TABSExpressionParser::IsKeyword(uint16_t id) const { return TABSLexer::IsKeyword(token_, id); }
bool TABSExpressionParser::IsSymbol(const char* text) const {
  // Operators arrive from the lexer as ttWord tokens, which is why a symbol is recognised by its
  // text alone.
  return token_.TokenType == ttWord && token_.Text == text;
}

std::string TABSExpressionParser::Shown() const { return token_.Text; }

void TABSExpressionParser::Expected(int32_t code, const std::string& what) const {
  // At the end of the input there is no token to show, so the caller's code gives way to 30063.
  // Both branches raise, and callers rely on control not coming back.
  if (AtEnd()) UnexpectedEnd(30063);
  RaiseABSError(code, "Token '%s' expected, but '%s' found at line %d, column %d", what, Shown(), token_.Line,
                token_.Column);
}

void TABSExpressionParser::Expect(bool present, int32_t code, const std::string& what) {
  if (!present) Expected(code, what);
  Advance();
}

void TABSExpressionParser::ArgumentExpected(int32_t code, const std::string& function) const {
  RaiseABSError(code, "Argument expected for function '%s' at line %d, column %d", function, token_.Line,
                token_.Column);
}

void TABSExpressionParser::UnexpectedEnd(int32_t code) const {
  RaiseABSError(code, "Unexpected end of SQL command found at line %d, column %d", token_.Line, token_.Column);
}

// --- search conditions ----------------------------------------------------------------------------

TNode TABSExpressionParser::SearchCondition() {
  // An empty condition gets its own error. Whatever follows a complete condition is left in token_
  // for the caller to judge.
  if (AtEnd()) UnexpectedEnd(30118);
  TNode condition = Condition();
  if (!condition)
    RaiseABSError(30066, "Boolean expression expected, but '%s' found at line %d, column %d", Shown(), token_.Line,
                  token_.Column);
  return condition;
}

TNode TABSExpressionParser::Condition() {
  // Condition is re-entered for each parenthesised condition and each WHEN of a searched CASE, so
  // it counts a level itself.
  TNesting nesting(*this);
  TNode left = Term();
  if (!left) return nullptr;
  while (IsKeyword(kwOR)) {
    Advance();
    TNode right = Term();
    if (!right)
      RaiseABSError(30070, "Boolean expression expected, but '%s' found at line %d, column %d", Shown(),
                    token_.Line, token_.Column);
    // OR builds two-operand nodes leaning left: a OR b OR c becomes OR(OR(a, b), c).
    left = MakeBoolean(eoOr, std::move(left), std::move(right));
  }
  return left;
}

TNode TABSExpressionParser::Term() {
  TNode first = Factor();
  if (!first || !IsKeyword(kwAND)) return first;
  // AND gathers its operands in one node, so a AND b AND c has three children, unlike the pairs
  // built for OR. A single factor is returned above without a wrapper.
  auto node = std::make_unique<TABSExprNodeBoolean>(eoAnd);
  node->AddChild(std::move(first));
  while (IsKeyword(kwAND)) {
    Advance();
    TNode next = Factor();
    if (!next)
      RaiseABSError(30069, "Boolean expression expected, but '%s' found at line %d, column %d", Shown(),
                    token_.Line, token_.Column);
    node->AddChild(std::move(next));
  }
  return node;
}

TNode TABSExpressionParser::Factor() {
  // NOT binds looser than a comparison: NOT a = 1 negates the whole of a = 1. Only the NOT path
  // counts a level here, because it recurses into Factor, while Primary counts for the other path.
  if (!IsKeyword(kwNOT)) return Test();
  TNesting nesting(*this);
  int32_t start = Save();
  Advance();
  TNode test = Factor();
  if (!test) {
    // Going back to the NOT leaves the token where the rule found it, so the caller's error names
    // NOT rather than what follows it.
    Restore(start);
    return nullptr;
  }
  return MakeBoolean(eoNot, std::move(test));
}

TNode TABSExpressionParser::Test() {
  TNode primary = Primary();
  // IS NULL and IS NOT NULL have been taken by Predicate by now, so an IS still standing here must
  // introduce TRUE, FALSE or UNKNOWN.
  if (!primary || !IsKeyword(kwIS)) return primary;
  Advance();
  bool negated = IsKeyword(kwNOT);
  if (negated) Advance();
  if (IsKeyword(kwTRUE) || IsKeyword(kwFALSE)) {
    // The operand stays as it is when the keyword and the negation disagree. For IS FALSE the test
    // is false != false, which is false, so the operand is wrapped in NOT; IS NOT TRUE gives true
    // != true and is wrapped too.
    bool keep = IsKeyword(kwTRUE) != negated;  // IS TRUE, IS NOT FALSE
    Advance();
    return keep ? std::move(primary) : MakeBoolean(eoNot, std::move(primary));
  }
  if (IsKeyword(kwUNKNOWN)) {
    // A condition is unknown when its value is NULL, so the NULL tests serve here.
    Advance();
    return MakeBoolean(negated ? eoIsNotNull : eoIsNull, std::move(primary));
  }
  // This must raise: the function has no node to return past this point.
  Expected(30067, "TRUE, FALSE or UNKNOWN");
}

TNode TABSExpressionParser::Primary() {
  TNesting nesting(*this);
  int32_t start = Save();
  // The order of attempts matters. In (a + 1) > 5 the parenthesis belongs to a value, so Predicate
  // goes first; in (a = 1 OR b = 2) Predicate fails, because a value in parentheses cannot hold a
  // comparison, and the parenthesised condition is tried next. A bare value comes last.
  if (TNode predicate = Predicate()) return predicate;
  // Predicate may return nullptr with tokens already consumed; this restore is what lets it and
  // Comparison give up without cleaning up.
  Restore(start);
  if (IsOpen()) {
    Advance();
    TNode inner = Condition();
    if (inner && IsClose()) {
      Advance();
      return inner;
    }
    Restore(start);
  }
  if (TNode value = ValueExpression()) return value;
  Restore(start);
  return nullptr;
}

uint8_t TABSExpressionParser::ComparisonOperator() const {
  if (token_.TokenType != ttWord) return eoNone;
  const std::string& t = token_.Text;
  if (t == "=") return eoEqual;
  if (t == "<>") return eoNotEqual;
  if (t == ">") return eoGreater;
  if (t == "<") return eoLess;
  if (t == ">=") return eoGreaterOrEqual;
  if (t == "<=") return eoLessOrEqual;
  return eoNone;
}

TNode TABSExpressionParser::Predicate() {
  if (IsKeyword(kwEXISTS)) return Exists();
  // A boolean literal or parameter stands alone unless an operator follows.
  if (IsKeyword(kwTRUE) || IsKeyword(kwFALSE) ||
      (token_.TokenType == ttParameter && token_.ParamValue && token_.ParamValue->ValueType() == astLogical)) {
    TToken next;
    lexer_.LookAheadToken(next);
    TToken saved = token_;
    // ComparisonOperator looks at token_, so the token ahead is put there for a moment and the
    // real one is put back before anything else reads it.
    token_ = next;
    bool operatorFollows = ComparisonOperator() != eoNone;
    token_ = saved;
    if (!operatorFollows) return ValuePrimary();
  }
  TNode left = Value();
  if (!left) return nullptr;
  // eoNone has to be zero for this test, since it is the answer for a token that is no comparison
  // operator.
  if (uint8_t op = ComparisonOperator()) {
    Advance();
    return Comparison(op, std::move(left));
  }
  bool negated = false;
  int32_t beforeNot = Save();
  if (IsKeyword(kwNOT)) {
    negated = true;
    Advance();
  }
  if (IsKeyword(kwLIKE)) return Like(std::move(left), negated);
  if (IsKeyword(kwBETWEEN)) return Between(std::move(left), negated);
  if (IsKeyword(kwIN)) return In(std::move(left), negated);
  // A NOT after a value means something only before LIKE, BETWEEN or IN. With none of them there
  // is no predicate, and the NOT is handed back.
  if (negated) {
    Restore(beforeNot);
    return nullptr;
  }
  if (IsKeyword(kwIS)) {
    // IS has to be consumed to see what follows it, so its position is kept for handing it back to
    // Test.
    int32_t atIs = Save();
    Advance();
    bool isNot = IsKeyword(kwNOT);
    if (isNot) Advance();
    if (IsKeyword(kwNULL)) {
      Advance();
      return MakeBoolean(isNot ? eoIsNotNull : eoIsNull, std::move(left));
    }
    // IS TRUE / FALSE / UNKNOWN belongs to the test rule.
    Restore(atIs);
  }
  return nullptr;
}

TNode TABSExpressionParser::Comparison(uint8_t op, TNode left) {
  // Called with the operator already consumed. A quantified comparison takes a subquery as its
  // right side and nothing else; SOME means the same as ANY.
  if (IsKeyword(kwALL) || IsKeyword(kwANY) || IsKeyword(kwSOME)) {
    uint8_t quantifier = IsKeyword(kwALL) ? qnAll : qnAny;
    Advance();
    TNode subquery = AtSubquery() ? Subquery() : nullptr;
    if (!subquery) Expected(30073, "(");
    auto node = std::make_unique<TABSExprNodeComparison>(op, std::move(left), std::move(subquery), owner_.NullAware,
                                                         quantifier);
    node->ThreeValued = owner_.ThreeValuedComparisons;
    node->CaseInsensitive = owner_.CaseInsensitive;
    return node;
  }
  TNode right = Value();
  // No error here: Primary rewinds to the start of the predicate and tries its other readings.
  if (!right) return nullptr;
  const bool threeValued = owner_.ThreeValuedComparisons;
  // x = NULL with a NULL typed as text or date asks whether x is NULL.
  if (!threeValued && (op == eoEqual || op == eoNotEqual)) {
    // Either side may be the field. The field is kept and the constant dropped, so both x = :p and
    // :p = x become x IS NULL, and <> becomes IS NOT NULL. Other operators go on as ordinary
    // comparisons.
    if ((left->IsField() && IsTypedNullConstant(*right)) || (right->IsField() && IsTypedNullConstant(*left)))
      return MakeBoolean(op == eoEqual ? eoIsNull : eoIsNotNull, left->IsField() ? std::move(left) : std::move(right));
  }
  bool nullAware = owner_.NullAware;
  // A field against a text, date or NULL constant, or a text constant against a NULL one, is
  // compared without NULL awareness whatever the owner's setting.
  if ((left->IsField() && IsTextOrDateConstant(*right)) || (right->IsField() && IsTextOrDateConstant(*left)) ||
      (IsTextConstant(*left) && IsNullConstant(*right)) || (IsTextConstant(*right) && IsNullConstant(*left)))
    nullAware = false;
  // This has to follow the rule above in order to override it: with three-valued logic on, name =
  // 'x' is first set to false and ends up true.
  if (threeValued) nullAware = true;
  bool prefix = false;
  if (owner_.PartialCompare) {
    // 'ab*' compares as a prefix; the prefix goes to the right, where the
    // comparison takes its length from.
    if (IsTextConstant(*left) && !IsTextConstant(*right)) {
      // Exchanging the sides needs the operator turned round with them, so 'ab*' < x is kept as x
      // > 'ab*'. With text constants on both sides nothing moves, and only a star on the right one
      // counts.
      std::swap(left, right);
      op = MirroredComparison(op);
    }
    if (IsTextConstant(*right)) {
      TABSVariant& text = right->Value;
      std::string value = text.GetAsString();
      // Only a star in last place is special: 'ab*' becomes the prefix 'ab', while 'a*b' is
      // compared as it stands.
      if (!value.empty() && value.back() == '*') {
        value.pop_back();
        // The type is read before Clear and passed to it, so the shortened text keeps the storage
        // type the constant had.
        TABSStorageType type = text.ValueType();
        text.Clear(type);
        text.SetAsString(value);
        prefix = true;
      }
    }
  }
  auto node = std::make_unique<TABSExprNodeComparison>(op, std::move(left), std::move(right), nullAware);
  node->PartialCompare = prefix;
  node->CaseInsensitive = owner_.CaseInsensitive;
  node->ThreeValued = threeValued;
  return node;
}

TNode TABSExpressionParser::Like(TNode left, bool negated) {
  Advance();  // LIKE
  TNode pattern = Value();
  // After LIKE there is no other way to read the text, so a missing pattern is an error rather
  // than a nullptr.
  if (!pattern) ArgumentExpected(30085, "LIKE");
  std::string escape;
  bool hasEscape = false;
  if (IsKeyword(kwESCAPE)) {
    Advance();
    // The escape must be a string literal of length one. A parameter is refused even if it holds
    // text, because the character is stored in the node and not evaluated per row.
    if (token_.TokenType != ttString)
      RaiseABSError(30092, "String argument expected for function '%s', but '%s' found at line %d, column %d",
                    std::string("ESCAPE"), Shown(), token_.Line, token_.Column);
    if (token_.Text.size() != 1)
      RaiseABSError(20294, "Invalid escape character length (should be a single character) at line %d, column %d",
                    token_.Line, token_.Column);
    escape = token_.Text;
    hasEscape = true;
    Advance();
  }
  // x LIKE 'ab%' is the prefix comparison x = 'ab'.
  if (!hasEscape && IsTextConstant(*pattern)) {
    std::string text = pattern->Value.GetAsString();
    size_t percent = text.find('%');
    // The only wildcard must be a % in last place with something before it. For 'ab%' the size is
    // 3 and the first % is at 2, so it qualifies. '%' alone is too short, 'a%b%' has its first %
    // at 1 instead of 3, and 'a_%' contains an underscore; these stay real LIKE nodes.
    if (text.size() >= 2 && percent == text.size() - 1 && text.find('_') == std::string::npos) {
      text.pop_back();
      TABSStorageType type = pattern->Value.ValueType();
      pattern->Value.Clear(type);
      pattern->Value.SetAsString(text);
      // NOT LIKE 'ab%' turns into the prefix form of <>.
      auto node = std::make_unique<TABSExprNodeComparison>(negated ? eoNotEqual : eoEqual, std::move(left),
                                                           std::move(pattern), false);
      node->PartialCompare = true;
      node->CaseInsensitive = owner_.CaseInsensitive;
      node->ThreeValued = owner_.ThreeValuedComparisons;
      return node;
    }
  }
  auto node = std::make_unique<TABSExprNodeBoolean>(negated ? eoNotLike : eoLike);
  node->AddChild(std::move(left));
  node->AddChild(std::move(pattern));
  node->EscapeText = escape;
  node->CaseInsensitive = owner_.CaseInsensitive;
  node->ThreeValued = owner_.ThreeValuedComparisons;
  return node;
}

TNode TABSExpressionParser::Between(TNode left, bool negated) {
  Advance();  // BETWEEN
  TNode low = Value();
  if (!low) ArgumentExpected(30085, "BETWEEN");
  // This AND belongs to BETWEEN and has to be consumed here. Value stops before AND, so in a
  // BETWEEN 1 AND 2 AND b = 3 the second AND is left for Term.
  Expect(IsKeyword(kwAND), 30075, "AND");
  TNode high = Value();
  if (!high) ArgumentExpected(30085, "BETWEEN");
  auto node = std::make_unique<TABSExprNodeBoolean>(negated ? eoNotBetween : eoBetween);
  // The children are the tested value, the lower bound and the upper bound, in that order.
  node->AddChild(std::move(left));
  node->AddChild(std::move(low));
  node->AddChild(std::move(high));
  node->ThreeValued = owner_.ThreeValuedComparisons;
  return node;
}

TNode TABSExpressionParser::In(TNode left, bool negated) {
  Advance();  // IN
  auto node = std::make_unique<TABSExprNodeBoolean>(negated ? eoNotIn : eoIn);
  // The tested value is child 0. After it comes either a single subquery node or one child per
  // list item.
  node->AddChild(std::move(left));
  node->ThreeValued = owner_.ThreeValuedComparisons;
  // A subquery and a list both open with a parenthesis, so the look-ahead has to come before the
  // parenthesis is consumed.
  if (AtSubquery()) {
    node->AddChild(Subquery());
    return node;
  }
  Expect(IsOpen(), 30076, "(");
  for (;;) {
    TNode item = Value();
    // An empty list, IN (), ends up here too, as does a comma with nothing after it.
    if (!item) ArgumentExpected(30085, "IN");
    node->AddChild(std::move(item));
    if (token_.TokenType != ttComma) break;
    Advance();
  }
  Expect(IsClose(), 30086, ")");
  return node;
}

TNode TABSExpressionParser::Exists() {
  Advance();  // EXISTS
  if (!AtSubquery()) Expected(30089, "(");
  return MakeBoolean(eoExists, Subquery());
}

bool TABSExpressionParser::AtSubquery() {
  // Looks through a run of opening parentheses for SELECT and puts the lexer back whatever the
  // answer, so that ((SELECT ...)) is recognised and Subquery can count the parentheses itself.
  if (!IsOpen()) return false;
  int32_t start = Save();
  // Deeper nesting is refused anyway; looking no further keeps nested
  // parentheses from costing the square of their depth.
  for (int32_t depth = 0; IsOpen() && depth <= TABSExprNode::kMaxDepth; ++depth) Advance();
  bool select = IsKeyword(kwSELECT);
  Restore(start);
  return select;
}

TNode TABSExpressionParser::Subquery() {
  // The first parenthesis is kept because token_ moves on, and the error below points to where the
  // subquery began. Callers check AtSubquery first, so the token after the parentheses is SELECT.
  TToken opening = token_;
  int32_t depth = 0;
  while (IsOpen()) {
    ++depth;
    Advance();
  }
  TABSExpressionContext* query = owner_.Query();
  // An owner without a query and a context that returns nullptr are treated alike: subqueries are
  // not allowed.
  std::unique_ptr<TABSSubquery> parsed = query ? query->ParseSubquery(lexer_) : nullptr;
  if (!parsed)
    RaiseABSError(30108, "Subquery is not allowed here at line %d, column %d", opening.Line, opening.Column);
  // The query's parser read directly from the lexer, so token_ still holds the old SELECT and must
  // be fetched again before the closing parentheses are checked.
  lexer_.GetCurrentToken(token_);
  // As many parentheses must close as were opened: two for ((SELECT ...)).
  for (int32_t i = 0; i < depth; ++i) {
    if (!IsClose()) RaiseABSError(30492, "Missing symbol ')' at line %d, column %d", token_.Line, token_.Column);
    Advance();
  }
  return std::make_unique<TABSExprNodeSubquery>(std::move(parsed));
}

// --- value expressions -----------------------------------------------------------------------------

TNode TABSExpressionParser::ValueExpression() {
  int32_t start = Save();
  TNode value = Value();
  // Value may fail after consuming tokens; this wrapper gives the position back.
  if (!value) Restore(start);
  return value;
}

TNode TABSExpressionParser::Value() {
  // Value is the entry point for every operand and argument, so nested calls and parentheses pass
  // through here and are counted.
  TNesting nesting(*this);
  TNode first = Sum();
  if (!first || !IsSymbol("||")) return first;
  // || binds loosest among the value operators: a || b + c joins a with the sum b + c. All
  // operands of one chain share a single node.
  auto node = std::make_unique<TABSExprNodeStringFunction>(eoConcat);
  node->AddChild(std::move(first));
  while (IsSymbol("||")) {
    Advance();
    TNode next = Sum();
    if (!next) ArgumentExpected(30085, "||");
    node->AddChild(std::move(next));
  }
  return node;
}

TNode TABSExpressionParser::Sum() {
  TNode first = Product();
  if (!first || !(IsSymbol("+") || IsSymbol("-"))) return first;
  std::vector<TNode> terms;
  bool onlyPlus = true;
  // Text is known only from constants at this stage. Two text fields joined by + therefore still
  // make an arithmetic sum node.
  bool anyText = IsTextConstant(*first);
  terms.push_back(std::move(first));
  while (IsSymbol("+") || IsSymbol("-")) {
    bool minus = IsSymbol("-");
    int32_t before = Save();
    Advance();
    TNode term = Product();
    if (!term) {
      // "a -" followed by no term: the operator is not ours.
      Restore(before);
      break;
    }
    anyText = anyText || IsTextConstant(*term);
    // There is no subtraction node. A subtracted term is negated and added, so a - 5 + b becomes a
    // sum of a, -5 and b. A numeric constant is negated in place, and anything else gets a minus
    // node around it.
    if (minus) {
      onlyPlus = false;
      if (term->IsConstant() && term->Value.IsNumeric()) {
        term->Value.Negate();
      } else {
        auto negation = std::make_unique<TABSExprNodeArithmetic>(eoMinus);
        negation->AddChild(std::move(term));
        term = std::move(negation);
      }
    }
    terms.push_back(std::move(term));
  }
  // This is also reached when an operator was handed back, so one term does not prove that no sign
  // was seen.
  if (terms.size() == 1) return std::move(terms.front());
  TNode node;
  // One text constant in a chain of plus signs turns the whole chain into a concatenation: 1 + 2 +
  // 'x' joins three operands. A single minus anywhere keeps the chain arithmetic.
  if (anyText && onlyPlus)
    node = std::make_unique<TABSExprNodeStringFunction>(eoConcat);
  else
    node = std::make_unique<TABSExprNodeArithmetic>(eoSum);
  for (TNode& term : terms) node->AddChild(std::move(term));
  return node;
}

TNode TABSExpressionParser::Product() {
  TNode left = Signed();
  if (!left) return nullptr;
  while (IsSymbol("*") || IsSymbol("/")) {
    uint8_t op = IsSymbol("*") ? eoMultiply : eoDivide;
    int32_t before = Save();
    Advance();
    TNode right = Signed();
    if (!right) {
      // As in Sum, an operator with no operand after it is handed back and the product so far is
      // returned.
      Restore(before);
      break;
    }
    auto node = std::make_unique<TABSExprNodeArithmetic>(op);
    node->AddChild(std::move(left));
    node->AddChild(std::move(right));
    // Nodes lean left, which division needs: a / b * c is (a / b) * c.
    left = std::move(node);
  }
  return left;
}

TNode TABSExpressionParser::Signed() {
  if (!IsSymbol("-") && !IsSymbol("+")) return ValuePrimary();
  // Signs may repeat, with one recursive call for each, so a long run of them is counted as
  // nesting.
  TNesting nesting(*this);
  bool minus = IsSymbol("-");
  int32_t start = Save();
  Advance();
  TNode operand = Signed();
  if (!operand) {
    Restore(start);
    return nullptr;
  }
  // A plus sign leaves no node behind.
  if (!minus) return operand;
  // A negative literal stays a constant (so that an index can serve it).
  if (operand->IsConstant() && operand->Value.IsNumeric()) {
    operand->Value.Negate();
    return operand;
  }
  auto node = std::make_unique<TABSExprNodeArithmetic>(eoMinus);
  node->AddChild(std::move(operand));
  return node;
}

TNode TABSExpressionParser::ValuePrimary() {
  if (AtEnd()) return nullptr;
  TNesting nesting(*this);
  // Literals go first because NULL, TRUE and FALSE are keywords and would otherwise reach the
  // function branch below.
  if (TNode literal = Literal()) return literal;
  if (IsOpen()) {
    if (AtSubquery()) return Subquery();
    int32_t start = Save();
    Advance();
    // Only a value may stand in these parentheses. For (a = 1) the closing parenthesis is not
    // found after a, the position is restored, and Primary gets to read the text as a condition.
    TNode inner = Value();
    if (inner && IsClose()) {
      Advance();
      return inner;
    }
    Restore(start);
    return nullptr;
  }
  // Keyword tokens with the id kNoKeyword skip this branch and may be field names. DateLiteral and
  // Aggregate return nullptr without moving when they do not apply, so they can be tried in turn.
  if (token_.TokenType == ttKeyword && token_.KeywordId != kNoKeyword) {
    if (TNode date = DateLiteral()) return date;
    if (TNode aggregate = Aggregate()) return aggregate;
    return Function();
  }
  return FieldReference();
}

TNode TABSExpressionParser::Literal() {
  TNode node;
  switch (token_.TokenType) {
    case ttInteger: {
      TABSVariant v;
      try {
        int64_t n = StrToInt64(token_.Text);
        // The limits are exclusive: 2147483646 is stored as a 32-bit integer, 2147483647 already
        // as a 64-bit one.
        if (n > -2147483647 && n < 2147483647)
          v.SetAsInteger(static_cast<int32_t>(n));
        else
          v.SetAsLargeint(n);
      } catch (const EConvertError&) {
        // Beyond 64 bits: the nearest double.
        v.SetAsFloat(static_cast<double>(StrToFloat(token_.Text)));
      }
      node = std::make_unique<TABSExprNodeConst>(v);
      break;
    }
    case ttFloat: {
      TABSVariant v;
      try {
        v.SetAsFloat(static_cast<double>(StrToFloat(token_.Text)));
      } catch (const EConvertError&) {
        RaiseABSError(30062, "Invalid numeric symbol '%s' at line %d, column %d", token_.Text, token_.Line,
                      token_.Column);
      }
      node = std::make_unique<TABSExprNodeConst>(v);
      break;
    }
    case ttString: {
      TABSVariant v(astString);
      v.SetAsString(token_.Text);
      node = std::make_unique<TABSExprNodeConst>(v);
      break;
    }
    case ttBlob: {
      // Exactly the bytes, as a BLOB field stores them; no byte at all is
      // NULL, as an empty text is.
      TABSVariant v(astBlob);
      if (!token_.Text.empty())
        v.SetData(token_.Text.data(), static_cast<int32_t>(token_.Text.size()), TABSVariant::kCopy, astBlob);
      node = std::make_unique<TABSExprNodeConst>(v);
      break;
    }
    case ttParameter:
      // A parameter becomes a constant node just as a literal does, so the rules for constants in
      // Comparison, Like and Sum apply to it. One without a value gets a default variant.
      node = std::make_unique<TABSExprNodeConst>(token_.ParamValue ? *token_.ParamValue : TABSVariant());
      break;
    case ttKeyword:
      if (IsKeyword(kwNULL)) {
        node = std::make_unique<TABSExprNodeConst>();
      } else if (IsKeyword(kwTRUE) || IsKeyword(kwFALSE)) {
        TABSVariant v;
        v.SetAsLogical(IsKeyword(kwTRUE));
        node = std::make_unique<TABSExprNodeConst>(v);
      }
      break;
    default: break;
  }
  // Only a recognised literal is consumed; otherwise token_ stays put for the next rule of
  // ValuePrimary.
  if (node) Advance();
  return node;
}

TNode TABSExpressionParser::FieldReference() {
  auto isName = [this] {
    return token_.TokenType == ttWord || token_.TokenType == ttBracketName ||
           (token_.TokenType == ttKeyword && token_.KeywordId == kNoKeyword);
  };
  if (!isName()) return nullptr;
  // Operator symbols are words too, but never names.
  if (token_.TokenType == ttWord) {
    char c = token_.Text.empty() ? '\0' : token_.Text[0];
    // A name in a plain word starts with a letter, an underscore or a byte from 0x80 up, so + or
    // || cannot become a field. The cast matters because isalpha is undefined for negative char
    // values. Bracketed names skip this check.
    if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80))
      return nullptr;
  }
  int32_t start = Save();
  std::string first = token_.Text;
  Advance();
  if (IsOpen()) {
    // A word followed by "(" is a function this grammar does not know.
    Restore(start);
    return nullptr;
  }
  if (token_.TokenType == ttDot) {
    int32_t atDot = Save();
    Advance();
    if (isName()) {
      std::string second = token_.Text;
      Advance();
      return std::make_unique<TABSExprNodeField>(first, second);
    }
    // A dot with no name after it is not part of the reference: the field is built from the first
    // name and the dot is left for the caller.
    Restore(atDot);
  }
  return std::make_unique<TABSExprNodeField>(std::string(), first);
}

TNode TABSExpressionParser::Aggregate() {
  uint8_t op;
  const char* name;
  if (IsKeyword(kwCOUNT)) op = eoAggCount, name = "COUNT";
  else if (IsKeyword(kwSUM)) op = eoAggSum, name = "SUM";
  else if (IsKeyword(kwAVG)) op = eoAggAvg, name = "AVG";
  else if (IsKeyword(kwMIN)) op = eoAggMin, name = "MIN";
  else if (IsKeyword(kwMAX)) op = eoAggMax, name = "MAX";
  else return nullptr;
  // From here on the keyword is taken as an aggregate, and anything but a well-formed argument
  // list raises.
  Advance();
  Expect(IsOpen(), 30093, "(");
  // COUNT(*) has an operation of its own and no child. The star must be caught before Value, which
  // does not accept one as an operand.
  if (op == eoAggCount && IsSymbol("*")) {
    Advance();
    Expect(IsClose(), 30093, ")");
    return std::make_unique<TABSExprNodeAggregated>(eoAggCountAll, false);
  }
  // ALL is the default and is only skipped; DISTINCT is passed on to the node.
  bool distinct = IsKeyword(kwDISTINCT);
  if (distinct || IsKeyword(kwALL)) Advance();
  TNode argument = Value();
  if (!argument) ArgumentExpected(30094, name);
  Expect(IsClose(), 30093, ")");
  auto node = std::make_unique<TABSExprNodeAggregated>(op, distinct);
  node->AddChild(std::move(argument));
  return node;
}

TNode TABSExpressionParser::DateLiteral() {
  int32_t which = IsKeyword(kwDATE) ? 0 : IsKeyword(kwTIME) ? 1 : IsKeyword(kwTIMESTAMP) ? 2 : -1;
  if (which < 0) return nullptr;
  TToken next;
  // The keyword makes a literal only when a string follows at once. Looking ahead instead of
  // advancing leaves the token for the rules tried after this one.
  if (!lexer_.LookAheadToken(next) || next.TokenType != ttString) return nullptr;
  Advance();
  TABSVariant v;
  std::optional<TDateTime> parsed;
  // The text is converted during parsing and becomes a constant, so a malformed date is reported
  // at its position and Comparison sees a date constant.
  switch (which) {
    case 0:
      parsed = ParseFixedDate(token_.Text);
      if (!parsed)
        RaiseABSError(20283, "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d",
                      token_.Text, token_.Line, token_.Column);
      v.SetAsDate(*parsed);
      break;
    case 1:
      parsed = ParseFixedTime(token_.Text);
      if (!parsed)
        RaiseABSError(20285, "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d", token_.Text,
                      token_.Line, token_.Column);
      v.SetAsTime(*parsed);
      break;
    default:
      parsed = ParseFixedDateTime(token_.Text);
      if (!parsed)
        RaiseABSError(20287, "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d", token_.Text,
                      token_.Line, token_.Column);
      v.SetAsDateTime(*parsed);
      break;
  }
  Advance();
  return std::make_unique<TABSExprNodeConst>(v);
}

void TABSExpressionParser::OpenArguments() { Expect(IsOpen(), 30073, "("); }

void TABSExpressionParser::CloseArguments() { Expect(IsClose(), 30074, ")"); }

TNode TABSExpressionParser::OneArgument(int32_t code, const char* name) {
  // Must be called while token_ is still the function's name. The same holds for the other
  // function rules, which Function enters without consuming anything.
  Advance();  // the function's name
  OpenArguments();
  TNode argument = Value();
  if (!argument) ArgumentExpected(code, name);
  CloseArguments();
  return argument;
}

TNode TABSExpressionParser::Function() {
  switch (token_.KeywordId) {
    case kwCAST: return Cast();
    case kwCASE: return Case();
    case kwCOALESCE: return Coalesce();
    case kwNULLIF: return NullIf();
    case kwUPPER: return StringFunction(eoUpper, "UPPER");
    case kwLOWER: return StringFunction(eoLower, "LOWER");
    case kwTRIM: return StringFunction(eoTrim, "TRIM");
    case kwLTRIM: return StringFunction(eoLTrim, "LTRIM");
    case kwRTRIM: return StringFunction(eoRTrim, "RTRIM");
    case kwLENGTH: return StringFunction(eoLength, "LENGTH");
    case kwSUBSTRING: return Substring();
    case kwPOS: return Position(false);
    case kwPOSITION: return Position(true);
    case kwTOSTRING: return DateFormat(false);
    case kwTODATE: return DateFormat(true);
    case kwEXTRACT: return Extract();
    case kwNOW:
    case kwSYSDATE:
    case kwCURRENT_TIMESTAMP:
    case kwCURRENT_DATE:
    case kwCURRENT_TIME: {
      // NOW, SYSDATE and CURRENT_TIMESTAMP all end in the last branch and share one operation.
      uint8_t op = IsKeyword(kwCURRENT_DATE) ? eoCurrentDate : IsKeyword(kwCURRENT_TIME) ? eoCurrentTime
                                                                                         : eoCurrentTimestamp;
      Advance();
      // An empty argument list may follow: NOW().
      if (IsOpen()) {
        // The parenthesis is consumed only if the closing one follows directly; otherwise both are
        // left unread.
        TToken next;
        lexer_.LookAheadToken(next);
        if (next.TokenType == ttCloseParen) {
          Advance();
          Advance();
        }
      }
      return std::make_unique<TABSExprNodeDateFunction>(op);
    }
    case kwLASTAUTOINC: return LastAutoinc();
    case kwROWNUM: {
      Advance();
      // The node is given the address of RowNumber and not its present value, so the owning
      // expression must stay in place while the node uses it.
      return std::make_unique<TABSExprNodeSystem>(eoRowNum, owner_.Query(), &owner_.RowNumber);
    }
    case kwMIMETOBIN: {
      TNode argument = OneArgument(30085, "MIMETOBIN");
      auto node = std::make_unique<TABSExprNodeBlob>();
      node->AddChild(std::move(argument));
      return node;
    }
    default: break;
  }
  // Numeric functions are mapped by distance: the keyword two places after kwABS gives eoAbs + 2.
  // The keyword ids from kwABS to kwSQRT and the operations from eoAbs on must therefore keep the
  // same order without gaps.
  if (token_.KeywordId >= kwABS && token_.KeywordId <= kwSQRT)
    return NumericFunction(static_cast<uint8_t>(eoAbs + (token_.KeywordId - kwABS)), KeywordText(token_.KeywordId));
  // For any other keyword token_ has not moved, and the nullptr tells the caller that no value
  // starts here.
  return nullptr;
}

TNode TABSExpressionParser::Cast() {
  Advance();  // CAST
  OpenArguments();
  TNode value = Value();
  if (!value) ArgumentExpected(30099, "CAST");
  // A comma is accepted in place of AS, so CAST(x, type) reads like CAST(x AS type).
  if (!IsKeyword(kwAS) && token_.TokenType != ttComma) Expected(30076, "AS");
  Advance();
  // Type names may be keywords as well as words; DATE, for instance, is a keyword to this parser.
  if (token_.TokenType != ttWord && token_.TokenType != ttKeyword) {
    if (AtEnd()) UnexpectedEnd(30063);
    RaiseABSError(30228, "Field type expected, but '%s' found at line %d, column %d", Shown(), token_.Line,
                  token_.Column);
  }
  std::string typeName = token_.Text;
  TABSDataType type = DataTypeByName(typeName);
  if (type == adtNone)
    RaiseABSError(30077, "Cannot convert an expression to specified type: '%s'", typeName);
  Advance();
  if (type == adtFloat && IsKeyword(kwPRECISION)) Advance();  // DOUBLE PRECISION
  // Zero means that no size was given; a written size of 0 is refused below.
  int32_t size = 0;
  if (IsOpen()) {
    Advance();
    // A size is a whole number that a field could take.
    int64_t value = 0;
    // A token that is no integer and a number beyond 64 bits both leave 0 here, so the one range
    // check below reports them all. This value hides the outer one, the node being cast, until the
    // block ends.
    try {
      if (token_.TokenType == ttInteger) value = StrToInt64(token_.Text);
    } catch (const EConvertError&) {
      value = 0;
    }
    if (value <= 0 || value > INT32_MAX)
      RaiseABSError(30291, "Integer expected, but '%s' found at line %d, column %d", Shown(), token_.Line,
                    token_.Column);
    size = static_cast<int32_t>(value);
    Advance();
    CloseArguments();
  }
  // In CAST(x AS VARCHAR(20)) the parenthesis after 20 was closed inside the block; this one
  // closes CAST.
  CloseArguments();
  auto node = std::make_unique<TABSExprNodeCast>(type, size);
  node->AddChild(std::move(value));
  return node;
}

TNode TABSExpressionParser::Case() {
  Advance();  // CASE
  std::unique_ptr<TABSExprNodeCase> node;
  // Anything but WHEN after CASE must be the input of the simple form, which becomes child 0.
  if (!IsKeyword(kwWHEN)) {
    TNode input = Value();
    if (!input) Expected(30090, "WHEN");
    node = std::make_unique<TABSExprNodeCase>(true, false);
    node->AddChild(std::move(input));
  } else {
    node = std::make_unique<TABSExprNodeCase>(false, false);
  }
  // Has to be read before the first WHEN is added, while the input is the only child there can be.
  const bool simple = node->ChildCount() == 1;
  if (!IsKeyword(kwWHEN)) Expected(30090, "WHEN");
  while (IsKeyword(kwWHEN)) {
    Advance();
    // The simple form compares its input with a value, while the searched form takes a whole
    // condition.
    TNode when = simple ? Value() : Condition();
    if (!when) ArgumentExpected(30085, "CASE");
    Expect(IsKeyword(kwTHEN), 30090, "THEN");
    TNode then = Value();
    if (!then) ArgumentExpected(30085, "CASE");
    node->AddChild(std::move(when));
    node->AddChild(std::move(then));
  }
  if (IsKeyword(kwELSE)) {
    Advance();
    TNode otherwise = Value();
    if (!otherwise) ArgumentExpected(30085, "CASE");
    node->AddChild(std::move(otherwise));
    // The ELSE value is the last child, and this flag tells it apart from the pairs. CASE a WHEN 1
    // THEN 'x' ELSE 'y' END has four children: a, 1, 'x' and 'y'.
    node->HasElse = true;
  }
  Expect(IsKeyword(kwEND), 30091, "END");
  return node;
}

TNode TABSExpressionParser::Coalesce() {
  // Kept so that the error for an empty list points to COALESCE itself, since token_ will be at
  // the closing parenthesis.
  TToken at = token_;
  Advance();  // COALESCE
  OpenArguments();
  // COALESCE shares the CASE node; the second flag marks it, and the children are then plain
  // arguments and not WHEN and THEN pairs.
  auto node = std::make_unique<TABSExprNodeCase>(false, true);
  if (IsClose()) RaiseABSError(20276, "COALESCE arguments are missing at line %d, column %d", at.Line, at.Column);
  for (;;) {
    TNode argument = Value();
    if (!argument) ArgumentExpected(30085, "COALESCE");
    node->AddChild(std::move(argument));
    if (token_.TokenType != ttComma) break;
    Advance();
  }
  CloseArguments();
  return node;
}

TNode TABSExpressionParser::NullIf() {
  Advance();  // NULLIF
  OpenArguments();
  TNode value = Value();
  if (!value) ArgumentExpected(30085, "NULLIF");
  Expect(token_.TokenType == ttComma, 30104, ",");
  TNode other = Value();
  if (!other) ArgumentExpected(30085, "NULLIF");
  CloseArguments();
  auto node = std::make_unique<TABSExprNodeNullIf>();
  // The value to return comes first, the one it is compared with second.
  node->AddChild(std::move(value));
  node->AddChild(std::move(other));
  return node;
}

TNode TABSExpressionParser::StringFunction(uint8_t op, const char* name) {
  TNode argument = OneArgument(30101, name);
  auto node = std::make_unique<TABSExprNodeStringFunction>(op);
  node->AddChild(std::move(argument));
  return node;
}

TNode TABSExpressionParser::Substring() {
  Advance();  // SUBSTRING
  OpenArguments();
  TNode text = Value();
  if (!text) ArgumentExpected(30101, "SUBSTRING");
  // Keywords and commas are checked separately at each place, so SUBSTRING(s FROM 2 FOR 3),
  // SUBSTRING(s, 2, 3) and a mixture of both are accepted.
  if (!IsKeyword(kwFROM) && token_.TokenType != ttComma) Expected(30095, "FROM");
  Advance();
  TNode start = Value();
  if (!start) ArgumentExpected(30101, "SUBSTRING");
  TNode length;
  if (IsKeyword(kwFOR) || token_.TokenType == ttComma) {
    Advance();
    length = Value();
    if (!length) ArgumentExpected(30101, "SUBSTRING");
  }
  CloseArguments();
  auto node = std::make_unique<TABSExprNodeStringFunction>(eoSubstring);
  node->AddChild(std::move(text));
  node->AddChild(std::move(start));
  // Without a length the node has two children instead of three.
  if (length) node->AddChild(std::move(length));
  return node;
}

TNode TABSExpressionParser::Position(bool sqlForm) {
  const char* name = sqlForm ? "POSITION" : "POS";
  Advance();
  OpenArguments();
  TNode sub = Value();
  if (!sub) ArgumentExpected(30101, name);
  // Value stops before IN, because only Predicate treats it as an operator, so the keyword is
  // still there to be read as a separator. POSITION takes a comma too; POS takes nothing else.
  if (sqlForm && IsKeyword(kwIN)) {
    Advance();
  } else if (token_.TokenType == ttComma) {
    Advance();
  } else {
    Expected(30097, sqlForm ? "IN" : ",");
  }
  TNode text = Value();
  if (!text) ArgumentExpected(30101, name);
  CloseArguments();
  auto node = std::make_unique<TABSExprNodeStringFunction>(eoPos);
  // The text searched for is child 0 and the text searched in is child 1, in both spellings.
  node->AddChild(std::move(sub));
  node->AddChild(std::move(text));
  return node;
}

TNode TABSExpressionParser::DateFormat(bool toDate) {
  const char* name = toDate ? "TODATE" : "TOSTRING";
  Advance();
  OpenArguments();
  TNode value = Value();
  if (!value) ArgumentExpected(20262, name);
  Expect(token_.TokenType == ttComma, 30098, ",");
  // The format is stored in the node and is not a child, so it must be a string literal; an
  // expression or a parameter is refused.
  if (token_.TokenType != ttString)
    RaiseABSError(30096, "Const DateFormat string expected, but '%s' found at line %d, column %d", Shown(),
                  token_.Line, token_.Column);
  auto node = std::make_unique<TABSExprNodeDateFunction>(eoDateFormat);
  node->FormatString = token_.Text;
  node->ToDate = toDate;
  Advance();
  CloseArguments();
  node->AddChild(std::move(value));
  return node;
}

TNode TABSExpressionParser::Extract() {
  Advance();  // EXTRACT
  OpenArguments();
  // Left without a value, because the last branch below raises and never falls through to its use.
  TABSDatePart part;
  if (IsKeyword(kwYEAR)) part = dpYear;
  else if (IsKeyword(kwMONTH)) part = dpMonth;
  else if (IsKeyword(kwDAY)) part = dpDay;
  else if (IsKeyword(kwHOUR)) part = dpHour;
  else if (IsKeyword(kwMINUTE)) part = dpMinute;
  else if (IsKeyword(kwSECOND)) part = dpSecond;
  else Expected(30100, "YEAR, MONTH, DAY, HOUR, MINUTE or SECOND");
  Advance();
  Expect(IsKeyword(kwFROM), 30103, "FROM");
  TNode value = Value();
  if (!value) ArgumentExpected(20262, "EXTRACT");
  CloseArguments();
  auto node = std::make_unique<TABSExprNodeDateFunction>(eoExtract);
  node->DatePart = part;
  node->AddChild(std::move(value));
  return node;
}

TNode TABSExpressionParser::LastAutoinc() {
  Advance();  // LASTAUTOINC
  OpenArguments();
  // Wider than the name test in FieldReference: quoted strings and every keyword count as names
  // here.
  auto isName = [this] {
    return token_.TokenType == ttWord || token_.TokenType == ttBracketName || token_.TokenType == ttString ||
           token_.TokenType == ttKeyword;
  };
  if (!isName()) ArgumentExpected(30102, "LASTAUTOINC");
  auto node = std::make_unique<TABSExprNodeSystem>(eoLastAutoinc, owner_.Query(), &owner_.RowNumber);
  node->TableName = token_.Text;
  Advance();
  Expect(token_.TokenType == ttComma, 30104, ",");
  // MEMORY before the field name selects an in-memory table; without it the owner's setting
  // decides.
  if (IsKeyword(kwMEMORY)) {
    node->InMemory = true;
    Advance();
  } else {
    node->InMemory = owner_.InMemory;
  }
  if (!isName()) ArgumentExpected(30102, "LASTAUTOINC");
  node->FieldName = token_.Text;
  // The call has no place for a database or session, so both come from the owning expression.
  node->DatabaseName = owner_.DatabaseName;
  node->SessionName = owner_.SessionName;
  Advance();
  CloseArguments();
  return node;
}

TNode TABSExpressionParser::NumericFunction(uint8_t op, const char* name) {
  Advance();  // the function's name
  auto node = std::make_unique<TABSExprNodeArithmetic>(op);
  OpenArguments();
  // Only RAND may have an empty list; for other functions an empty list fails at the missing
  // argument below.
  if (op == eoRand && IsClose()) {
    CloseArguments();
    return node;
  }
  TNode x = Value();
  if (!x) ArgumentExpected(30102, name);
  node->AddChild(std::move(x));
  // POWER enters even without a comma, so that Expect reports the missing second argument. ROUND
  // enters only at a comma, since its digits are optional.
  if (op == eoPower || (op == eoRound && token_.TokenType == ttComma)) {
    Expect(token_.TokenType == ttComma, 30104, ",");
    TNode y = Value();
    if (!y) ArgumentExpected(30102, name);
    node->AddChild(std::move(y));
    if (op == eoRound && token_.TokenType == ttComma) {
      Advance();
      if (token_.TokenType != ttKeyword || token_.KeywordId < kwHALFEVEN || token_.KeywordId > kwRNDUP)
        Expected(30104, "HALFEVEN, HALFPOS, HALFNEG, HALFDOWN, HALFUP, RNDNEG, RNDPOS, RNDDOWN or RNDUP");
      // HALFEVEN gives 1 and each keyword id after it one more, so the ids up to kwRNDUP must stay
      // in the order of the rounding modes.
      node->RoundingMode = 1 + (token_.KeywordId - kwHALFEVEN);
      Advance();
    }
  }
  CloseArguments();
  return node;
}
