/*
 * Evaluates SQL conditions over trees of expression nodes, with truth held as 1, 0 or -1 for NULL.
 * A comparison first reduces its operands to one compare outcome, then lets the operator judge
 * that outcome; a quantified one repeats this for the rows of a subquery. For the boolean node,
 * NOT, AND, OR, LIKE and IS NULL are worked out in Test and wrapped by GetValue, while IN, EXISTS
 * and BETWEEN are worked out in GetValue. Both nodes remember what they learn at the first
 * evaluation, the operand access way and the LIKE pattern shape, so operands and options must be
 * set before that.
 */
#include "engine/sql/expr_nodes_logic.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/core/code_page.h"
#include "engine/core/collation.h"
#include "engine/core/variant_ops.h"
#include "engine/foundation/errors.h"
#include "engine/sql/expr_node_subquery.h"
#include "engine/sql/expr_nodes_basic.h"

// --- comparisons ------------------------------------------------------------------------

TABSExprNodeComparison::TABSExprNodeComparison(uint8_t op, std::unique_ptr<TABSExprNode> left,
                                               std::unique_ptr<TABSExprNode> right, bool nullAware,
                                               uint8_t quantifier)
    : TABSExprNodeOf<TABSExprNodeComparison>(op), NullAware(nullAware), Quantifier(quantifier) {
  // Child 0 is the left operand and child 1 the right; the methods below rely on that order.
  AddChild(std::move(left));
  AddChild(std::move(right));
}

bool TABSExprNodeComparison::Holds(uint8_t op, int r, bool nullAware) {
  // Must come before the switch: a NULL outcome differs from cmpEqual, so eoNotEqual would
  // otherwise hold for it.
  if (nullAware && (r == cmpLeftNull || r == cmpRightNull || r == cmpBothNull)) return false;
  switch (op) {
    case eoEqual: return r == cmpEqual;
    case eoNotEqual: return r != cmpEqual;
    case eoGreater: return r == cmpGreater;
    case eoLess: return r == cmpLess;
    case eoGreaterOrEqual: return r == cmpEqual || r == cmpGreater;
    case eoLessOrEqual: return r == cmpEqual || r == cmpLess;
    default: RaiseABSError(30116, "Unknown operator: '%s'", OperatorName(op));
  }
}

// ThreeValued is looked at before NullAware, so it wins when both are set. With neither set, NULL
// < 5 arrives as cmpLeftNull, becomes cmpLess and gives 1; with NullAware alone it gives 0, and
// with ThreeValued -1.
int8_t TABSExprNodeComparison::Test() {
  if (Quantifier != qnNone) {
    const TABSVariant& v = Quantified();
    return v.IsNull() ? -1 : v.GetAsLogical() ? 1 : 0;
  }
  int r = CompareOperands();
  const bool anyNull = r == cmpLeftNull || r == cmpRightNull || r == cmpBothNull;
  if (ThreeValued && anyNull) return -1;
  // Without null awareness a NULL is the lowest value.
  if (!NullAware) r = r == cmpLeftNull ? cmpLess : r == cmpRightNull ? cmpGreater : r == cmpBothNull ? cmpEqual : r;
  return Holds(Operator, r, NullAware) ? 1 : 0;
}

// Tries the cheap ways first and keeps the first that works in way_. If the remembered way fails
// for a later record, that record falls through to the variants while way_ stays as it is, so the
// next record tries the remembered way again.
int TABSExprNodeComparison::CompareOperands() {
  if (way_ == TWay::Unknown || way_ == TWay::Numbers) {
    TABSExprNumber a, b;
    int r;
    // CompareNumbers may decline a pair as well; the operands are then tried as texts or variants.
    if (Child(0).GetNumber(a) && Child(1).GetNumber(b) && CompareNumbers(a, b, r)) {
      way_ = TWay::Numbers;
      return r;
    }
  }
  if (way_ == TWay::Unknown || way_ == TWay::Texts) {
    const char *a, *b;
    int32_t la, lb;
    if (Child(0).GetText(a, la) && Child(1).GetText(b, lb)) {
      way_ = TWay::Texts;
      // A null pointer from a successful GetText stands for a NULL text, so it has to be sorted
      // out before any length is taken.
      if (!a || !b) return a ? cmpRightNull : b ? cmpLeftNull : cmpBothNull;
      return CompareTexts(a, la, b, lb);
    }
  }
  // Only an undecided node settles on variants. From then on numbers and texts are not tried again
  // until the next binding resets way_.
  if (way_ == TWay::Unknown) way_ = TWay::Variants;
  const TABSVariant& x = Child(0).GetValue();
  const TABSVariant& y = Child(1).GetValue();
  // Asks for the NULL outcomes whatever NullAware says, because Test needs to see them to apply
  // its own NULL rules.
  return CompareExprValues(x, y, true, PartialCompare, CaseInsensitive);
}

int TABSExprNodeComparison::CompareTexts(const char* a, int32_t la, const char* b, int32_t lb) const {
  // A prefix comparison covers the right text's length.
  size_t right = lb >= 0 ? static_cast<size_t>(lb) : std::strlen(b);
  // With PartialCompare the left text is cut to the right one's length: 'abcdef' against 'abc'
  // compares 'abc' with 'abc' and is equal. A shorter left text stays short and so does not match
  // by prefix.
  size_t left = PartialCompare ? strnlen(a, right) : la >= 0 ? static_cast<size_t>(la) : std::strlen(a);
  std::string_view x(a, left), y(b, right);
  // = and <> ask only whether the texts are equal, which costs less to tell
  // (the order of unequal texts is then of no use: they report "less").
  if (Operator == eoEqual || Operator == eoNotEqual)
    return collation_->EqualAnsi(x, y, CaseInsensitive) ? cmpEqual : cmpLess;
  int c = collation_->CompareAnsi(x, y, CaseInsensitive);
  return c < 0 ? cmpLess : c > 0 ? cmpGreater : cmpEqual;
}

// The way found under one binding may not suit the operands of the next. A node left at Variants
// would never try the faster ways again, hence the reset here and in BindToCursor.
void TABSExprNodeComparison::BindToAO(TABSExprRowSource* op, TABSExprRowSource* second, TABSCursor* cursor) {
  way_ = TWay::Unknown;
  TABSExprNode::BindToAO(op, second, cursor);
}

void TABSExprNodeComparison::BindToCursor(TABSCursor& cursor, TABSTableData* table) {
  way_ = TWay::Unknown;
  TABSExprNode::BindToCursor(cursor, table);
}

TABSVariant& TABSExprNodeComparison::GetValue() {
  SetTruth(Value, Test());
  return Value;
}

// Runs the subquery afresh at each evaluation and leaves the answer in Value, where a NULL answer
// is possible only under ThreeValued.
TABSVariant& TABSExprNodeComparison::Quantified() {
  auto* subquery = dynamic_cast<TABSExprNodeSubquery*>(&Child(1));
  if (!subquery) RaiseABSError(30117, "Unknown operator: '%s'", OperatorName(Operator));
  const TABSVariant& left = Child(0).GetValue();
  subquery->Rerun();
  // ALL holds on no row and fails on the first row that fails; ANY fails on
  // no row and holds on the first row that holds.
  const bool all = Quantifier == qnAll;
  bool result = all, sawNull = false;
  while (subquery->NextRow()) {
    const TABSVariant& right = subquery->Value;
    if (ThreeValued && (left.IsNull() || right.IsNull())) {
      sawNull = true;
      continue;
    }
    bool holds = Holds(Operator, CompareExprValues(left, right, NullAware, PartialCompare, CaseInsensitive), NullAware);
    // A row decides when its outcome differs from the starting result. For 5 > ALL (3, 7), row 3
    // holds and changes nothing, row 7 fails, so the result is false and the loop ends.
    if (holds != all) {
      result = holds;
      // A deciding row outweighs NULLs seen earlier: 5 > ANY (NULL, 3) is TRUE, not NULL.
      sawNull = false;
      break;
    }
  }
  if (sawNull)
    SetLogicalNull(Value);
  else
    SetLogical(Value, result);
  return Value;
}

// Accepts only a plain equality between one field of each source, in either order. The static
// casts below depend on the IsField checks made first.
bool TABSExprNodeComparison::IsJoinCondition(const TABSExprRowSource& left, const TABSExprRowSource& right) const {
  if (Operator != eoEqual || Quantifier != qnNone || !Child(0).IsField() || !Child(1).IsField()) return false;
  const auto& a = static_cast<const TABSExprNodeField&>(Child(0));
  const auto& b = static_cast<const TABSExprNodeField&>(Child(1));
  // An outer reference counts as a constant here, as in FieldAndConstant, so it cannot link the
  // two sources.
  if (a.OuterReference || b.OuterReference) return false;
  return (a.CanApplyTo(left) && b.CanApplyTo(right)) || (a.CanApplyTo(right) && b.CanApplyTo(left));
}

// The pointers handed out refer to this node's children and stay owned by it. On false the output
// arguments are left untouched.
bool TABSExprNodeComparison::FieldAndConstant(const TABSExprNodeField*& field, const TABSExprNode*& constant,
                                              uint8_t& op) const {
  if (Quantifier != qnNone) return false;
  auto isConstant = [](const TABSExprNode& n) {
    return n.IsConstant() || (n.IsField() && static_cast<const TABSExprNodeField&>(n).OuterReference);
  };
  // The first pass takes the left child as the field, the second the right one. For 5 < x the
  // second pass succeeds with x as the field and 5 as the constant, and the operator is mirrored
  // to read x > 5.
  for (int side = 0; side < 2; ++side) {
    const TABSExprNode& f = Child(static_cast<size_t>(side));
    const TABSExprNode& c = Child(static_cast<size_t>(1 - side));
    if (!f.IsField() || static_cast<const TABSExprNodeField&>(f).OuterReference || !isConstant(c)) continue;
    field = &static_cast<const TABSExprNodeField&>(f);
    constant = &c;
    op = side == 0 ? Operator : MirroredComparison(Operator);
    return true;
  }
  return false;
}

// --- boolean operators and predicates -----------------------------------------------------

int8_t TABSExprNodeBoolean::Test() {
  switch (Operator) {
    case eoNot: {
      int8_t t = Child(0).Test();
      // NULL is tested first, since -1 would otherwise count as true and turn into FALSE.
      return t < 0 ? -1 : t ? 0 : 1;
    }
    case eoAnd: {
      // FALSE decides; NULL only when nothing is FALSE.
      bool sawNull = false;
      // Children after the first FALSE are not evaluated. A NULL does not stop the loop, because a
      // later FALSE still decides.
      for (auto& child : Children) {
        int8_t t = child->Test();
        if (t == 0) return 0;
        sawNull = sawNull || t < 0;
      }
      return sawNull ? -1 : 1;
    }
    case eoOr: {
      bool sawNull = false;
      for (auto& child : Children) {
        int8_t t = child->Test();
        // Compares with 1 and not merely with nonzero, as -1 means NULL and must not end the loop
        // as TRUE.
        if (t == 1) return 1;
        sawNull = sawNull || t < 0;
      }
      return sawNull ? -1 : 0;
    }
    case eoLike:
    case eoNotLike: return EvaluateLike();
    case eoIsNull:
    case eoIsNotNull: {
      TABSExprNumber n;
      // The number way spares building a variant; operands that cannot be read as numbers go
      // through GetValue.
      bool isNull = Child(0).GetNumber(n) ? n.Null : Child(0).GetValue().IsNull();
      return isNull == (Operator == eoIsNull) ? 1 : 0;
    }
    // IN, EXISTS and BETWEEN arrive here and are left to the base class.
    default: return TABSExprNode::Test();
  }
}

TABSVariant& TABSExprNodeBoolean::GetValue() {
  switch (Operator) {
    case eoNot:
    case eoAnd:
    case eoOr:
    case eoLike:
    case eoNotLike:
    case eoIsNull:
    case eoIsNotNull: SetTruth(Value, Test()); break;
    case eoIn:
    case eoNotIn: EvaluateIn(); break;
    case eoExists: {
      auto* subquery = dynamic_cast<TABSExprNodeSubquery*>(&Child(0));
      if (!subquery) RaiseABSError(30121, "Unknown operator: '%s'", OperatorName(Operator));
      subquery->Rerun();
      // Whether one row can be fetched is the whole answer, so EXISTS never gives NULL.
      SetLogical(Value, subquery->Query().Fetch());
      break;
    }
    case eoBetween:
    case eoNotBetween: EvaluateBetween(); break;
    default: RaiseABSError(30121, "Unknown operator: '%s'", OperatorName(Operator));
  }
  return Value;
}

// The cast is unchecked, so the caller must have made sure that child 1 is a subquery. The search
// ends at the first match; sawNull reports only NULLs met before it and is never reset here.
bool TABSExprNodeBoolean::InSubquery(const TABSVariant& left, bool& sawNull) {
  auto& subquery = static_cast<TABSExprNodeSubquery&>(Child(1));
  subquery.Rerun();
  while (subquery.NextRow()) {
    if (subquery.Value.IsNull()) {
      sawNull = true;
      continue;
    }
    if (CompareExprValues(left, subquery.Value, true, false, true) == cmpEqual) return true;
  }
  return false;
}

// A NULL left value gives NULL even without ThreeValued, except against a subquery without rows. A
// NULL among the items matters only if nothing matched: 5 NOT IN (1, NULL) is NULL under
// ThreeValued and TRUE otherwise.
void TABSExprNodeBoolean::EvaluateIn() {
  // The left value is kept apart: evaluating the list may reuse the nodes
  // it came from.
  CopyValue(work_, Child(0).GetValue());
  if (work_.IsNull()) {
    // Nothing is in an empty set, not even NULL: a subquery without rows
    // answers "not in" for every left value.
    auto* subquery = ChildCount() == 2 ? dynamic_cast<TABSExprNodeSubquery*>(&Child(1)) : nullptr;
    if (subquery) {
      subquery->Rerun();
      if (!subquery->NextRow()) {
        // In an empty set IN is FALSE and NOT IN is TRUE.
        SetLogical(Value, Operator != eoIn);
        return;
      }
    }
    SetLogicalNull(Value);
    return;
  }
  bool found = false, sawNull = false;
  if (ChildCount() == 2 && dynamic_cast<TABSExprNodeSubquery*>(&Child(1))) {
    found = InSubquery(work_, sawNull);
  } else {
    for (size_t i = 1; i < ChildCount() && !found; ++i) {
      const TABSVariant& item = Child(i).GetValue();
      if (item.IsNull()) {
        sawNull = true;
        continue;
      }
      found = CompareExprValues(work_, item, true, false, true) == cmpEqual;
    }
  }
  // Under three-valued logic a list holding NULL cannot say "not in".
  if (!found && sawNull && ThreeValued) {
    SetLogicalNull(Value);
    return;
  }
  SetLogical(Value, Operator == eoIn ? found : !found);
}

// cmpBothNull marks a bound that could not be compared, whichever side was NULL. Each bound is
// compared before the next child is evaluated, and the tested value sits in work_ so that
// evaluating the bounds cannot disturb it.
void TABSExprNodeBoolean::EvaluateBetween() {
  CopyValue(work_, Child(0).GetValue());
  const TABSVariant& low = Child(1).GetValue();
  int lowOrder = low.IsNull() || work_.IsNull() ? cmpBothNull : CompareExprValues(work_, low, true, false, true);
  const TABSVariant& high = Child(2).GetValue();
  int highOrder = high.IsNull() || work_.IsNull() ? cmpBothNull : CompareExprValues(work_, high, true, false, true);
  bool lowNull = lowOrder == cmpBothNull, highNull = highOrder == cmpBothNull;
  bool aboveLow = lowOrder == cmpEqual || lowOrder == cmpGreater;
  bool belowHigh = highOrder == cmpEqual || highOrder == cmpLess;
  if (ThreeValued) {
    // x >= low AND x <= high, with NULL comparisons as NULL.
    if ((!lowNull && !aboveLow) || (!highNull && !belowHigh)) {
      // One failed bound settles the matter even if the other is NULL: 5 BETWEEN 10 AND NULL is
      // FALSE and its NOT form TRUE. Without ThreeValued the same expression gives NULL in the
      // branch below.
      SetLogical(Value, Operator != eoBetween);
      return;
    }
    if (lowNull || highNull) {
      SetLogicalNull(Value);
      return;
    }
  } else if (lowNull || highNull) {
    SetLogicalNull(Value);
    return;
  }
  bool between = aboveLow && belowHigh;
  SetLogical(Value, Operator == eoBetween ? between : !between);
}

namespace {

bool IsText(const TABSVariant& v) {
  return v.IsString() || v.ValueType() == astMemo || v.ValueType() == astWideMemo;
}
bool IsWideText(const TABSVariant& v) { return v.IsWideString() || v.ValueType() == astWideMemo; }

// The bytes of ANSI text as a view (a MEMO value carries no terminator).
std::string_view AnsiView(const TABSVariant& v) {
  if (v.IsNull()) return {};
  const char* p = reinterpret_cast<const char*>(v.Data());
  if (v.ValueType() == astMemo) return std::string_view(p, static_cast<size_t>(v.DataSize()));
  return std::string_view(p, static_cast<size_t>(v.StringLength()));
}

}  // namespace

// Runs once, at the first LIKE evaluation. The shape starts as General, so each early return and
// each pattern that fits no branch, such as 'a%b' or '%%', is left to MatchLike.
void TABSExprNodeBoolean::FindLikeShape() {
  like_shape_ = TLikeShape::General;
  if (!EscapeText.empty() || !Child(1).IsConstant()) return;
  const TABSVariant& pattern = Child(1).Value;
  if (pattern.IsNull() || !IsAnsiStringStorage(pattern.ValueType())) return;
  std::string p = pattern.GetAsString();
  if (p.find('_') != std::string::npos) return;
  size_t percents = static_cast<size_t>(std::count(p.begin(), p.end(), '%'));
  // Tested before the single-percent branches, which would otherwise take "%" as a prefix pattern
  // with an empty literal.
  if (p == "%") {
    like_shape_ = TLikeShape::Any;
  } else if (percents == 0) {
    like_shape_ = TLikeShape::Exact;
    like_literal_ = p;
  } else if (percents == 1 && p.back() == '%') {
    like_shape_ = TLikeShape::Prefix;
    like_literal_ = p.substr(0, p.size() - 1);
  } else if (percents == 1 && p.front() == '%') {
    like_shape_ = TLikeShape::Suffix;
    // '%ab' keeps "ab" as a suffix and '%ab%' keeps the two characters between the signs; an empty
    // pattern has no percent sign and becomes Exact, matching only empty text.
    like_literal_ = p.substr(1);
  } else if (percents == 2 && p.size() > 2 && p.front() == '%' && p.back() == '%') {
    like_shape_ = TLikeShape::Contains;
    like_literal_ = p.substr(1, p.size() - 2);
  }
}

bool TABSExprNodeBoolean::MatchShape(std::string_view t) const {
  const TABSCollation& collation = *collation_;
  const std::string& l = like_literal_;
  // Reads l.size() characters from position at, so callers must first check that this many remain
  // in the text.
  auto equalAt = [&](size_t at) {
    for (size_t i = 0; i < l.size(); ++i)
      if (!collation.AnsiCharsEqual(static_cast<uint8_t>(t[at + i]), static_cast<uint8_t>(l[i]), CaseInsensitive))
        return false;
    return true;
  };
  switch (like_shape_) {
    case TLikeShape::Any: return true;
    case TLikeShape::Exact: return t.size() == l.size() && equalAt(0);
    case TLikeShape::Prefix: return t.size() >= l.size() && equalAt(0);
    case TLikeShape::Suffix: return t.size() >= l.size() && equalAt(t.size() - l.size());
    default:
      // Adding to at, rather than subtracting the sizes, keeps the unsigned arithmetic from
      // wrapping when the text is shorter than the literal. In "abc" the literal "bc" fails at 0
      // and is found at 1.
      for (size_t at = 0; at + l.size() <= t.size(); ++at)
        if (equalAt(at)) return true;
      return false;
  }
}

// Tries the remembered shape on the operand's own text first and falls back to full values if
// GetText declines.
int8_t TABSExprNodeBoolean::EvaluateLike() {
  if (like_shape_ == TLikeShape::Unknown) FindLikeShape();
  if (like_shape_ != TLikeShape::General) {
    // A constant pattern of a simple shape over ANSI text.
    const char* text;
    int32_t length;
    if (Child(0).GetText(text, length)) {
      if (!text && ThreeValued) return -1;
      std::string_view t = !text ? std::string_view() : length >= 0 ? std::string_view(text, static_cast<size_t>(length))
                                                                     : std::string_view(text);
      // Comparing the match with the operator turns the result round for NOT LIKE.
      return MatchShape(t) == (Operator == eoLike) ? 1 : 0;
    }
  }
  const TABSVariant& text = Child(0).GetValue();
  const TABSVariant& pattern = Child(1).GetValue();
  if (pattern.IsNull() || (ThreeValued && text.IsNull())) return -1;
  // A NULL text passes whatever its type and goes on as empty text; reaching here with one means
  // ThreeValued is off.
  if (!IsText(pattern) || (!text.IsNull() && !IsText(text)))
    RaiseABSError(30120, "Not string argument in function '%s'", std::string("LIKE"));
  bool match;
  if (IsWideText(text) || IsWideText(pattern)) {
    bool escape = !EscapeText.empty();
    std::u16string t = text.GetAsWideString(), p = pattern.GetAsWideString();
    // The blank only fills the place so that e[0] exists; the escape flag tells MatchLike whether
    // it counts. Of a longer EscapeText only the first character is used.
    std::u16string e = escape ? AnsiToWide(EscapeText) : std::u16string(u" ");
    match = MatchLike(t, p, escape, CaseInsensitive, e[0]);
  } else if (like_shape_ != TLikeShape::General) {
    // Wide text was dealt with above, because MatchShape compares single ANSI characters.
    match = MatchShape(AnsiView(text));
  } else {
    bool escape = !EscapeText.empty();
    match = MatchLike(AnsiView(text), AnsiView(pattern), escape, CaseInsensitive, escape ? EscapeText[0] : ' ');
  }
  return match == (Operator == eoLike) ? 1 : 0;
}
