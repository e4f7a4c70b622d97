#include "engine/sql/expr_nodes_logic.h"

#include <string_view>

#include "engine/core/code_page.h"
#include "engine/core/variant_ops.h"
#include "engine/foundation/errors.h"
#include "engine/sql/expr_node_subquery.h"
#include "engine/sql/expr_nodes_basic.h"

// --- comparisons ------------------------------------------------------------------------

TABSExprNodeComparison::TABSExprNodeComparison(uint8_t op, std::unique_ptr<TABSExprNode> left,
                                               std::unique_ptr<TABSExprNode> right, bool nullAware,
                                               uint8_t quantifier)
    : TABSExprNodeOf<TABSExprNodeComparison>(op), NullAware(nullAware), Quantifier(quantifier) {
  AddChild(std::move(left));
  AddChild(std::move(right));
}

bool TABSExprNodeComparison::Holds(uint8_t op, int r, bool nullAware) {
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

TABSVariant& TABSExprNodeComparison::GetValue() {
  if (Quantifier != qnNone) return Quantified();
  const TABSVariant& a = Child(0).GetValue();
  const TABSVariant& b = Child(1).GetValue();
  if (ThreeValued && (a.IsNull() || b.IsNull())) {
    SetLogicalNull(Value);
    return Value;
  }
  int r = a.Compare(b, NullAware, PartialCompare, CaseInsensitive);
  SetLogical(Value, Holds(Operator, r, NullAware));
  return Value;
}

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
    bool holds = Holds(Operator, left.Compare(right, NullAware, PartialCompare, CaseInsensitive), NullAware);
    if (holds != all) {
      result = holds;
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

bool TABSExprNodeComparison::IsJoinCondition(const TABSExprRowSource& left, const TABSExprRowSource& right) const {
  if (Operator != eoEqual || Quantifier != qnNone || !Child(0).IsField() || !Child(1).IsField()) return false;
  const auto& a = static_cast<const TABSExprNodeField&>(Child(0));
  const auto& b = static_cast<const TABSExprNodeField&>(Child(1));
  if (a.OuterReference || b.OuterReference) return false;
  return (a.CanApplyTo(left) && b.CanApplyTo(right)) || (a.CanApplyTo(right) && b.CanApplyTo(left));
}

bool TABSExprNodeComparison::FieldAndConstant(const TABSExprNodeField*& field, const TABSExprNode*& constant,
                                              uint8_t& op) const {
  if (Quantifier != qnNone) return false;
  auto isConstant = [](const TABSExprNode& n) {
    return n.IsConstant() || (n.IsField() && static_cast<const TABSExprNodeField&>(n).OuterReference);
  };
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

TABSVariant& TABSExprNodeBoolean::GetValue() {
  switch (Operator) {
    case eoNot: {
      const TABSVariant& v = Child(0).GetValue();
      if (v.IsNull())
        SetLogicalNull(Value);
      else
        SetLogical(Value, !v.GetAsLogical());
      break;
    }
    case eoAnd: EvaluateAnd(); break;
    case eoOr: EvaluateOr(); break;
    case eoIn:
    case eoNotIn: EvaluateIn(); break;
    case eoExists: {
      auto* subquery = dynamic_cast<TABSExprNodeSubquery*>(&Child(0));
      if (!subquery) RaiseABSError(30121, "Unknown operator: '%s'", OperatorName(Operator));
      subquery->Rerun();
      SetLogical(Value, subquery->Query().Fetch());
      break;
    }
    case eoBetween:
    case eoNotBetween: EvaluateBetween(); break;
    case eoLike:
    case eoNotLike: EvaluateLike(); break;
    case eoIsNull: SetLogical(Value, Child(0).GetValue().IsNull()); break;
    case eoIsNotNull: SetLogical(Value, !Child(0).GetValue().IsNull()); break;
    default: RaiseABSError(30121, "Unknown operator: '%s'", OperatorName(Operator));
  }
  return Value;
}

void TABSExprNodeBoolean::EvaluateAnd() {
  bool sawNull = false;
  for (auto& child : Children) {
    const TABSVariant& v = child->GetValue();
    if (v.IsNull()) {
      sawNull = true;
    } else if (!v.GetAsLogical()) {
      SetLogical(Value, false);
      return;
    }
  }
  if (sawNull)
    SetLogicalNull(Value);
  else
    SetLogical(Value, true);
}

void TABSExprNodeBoolean::EvaluateOr() {
  bool sawNull = false;
  for (auto& child : Children) {
    const TABSVariant& v = child->GetValue();
    if (v.IsNull()) {
      sawNull = true;
    } else if (v.GetAsLogical()) {
      SetLogical(Value, true);
      return;
    }
  }
  if (sawNull)
    SetLogicalNull(Value);
  else
    SetLogical(Value, false);
}

bool TABSExprNodeBoolean::InSubquery(const TABSVariant& left, bool& sawNull) {
  auto& subquery = static_cast<TABSExprNodeSubquery&>(Child(1));
  subquery.Rerun();
  while (subquery.NextRow()) {
    if (subquery.Value.IsNull()) {
      sawNull = true;
      continue;
    }
    if (left.Compare(subquery.Value, true, false, true) == cmpEqual) return true;
  }
  return false;
}

void TABSExprNodeBoolean::EvaluateIn() {
  // The left value is kept apart: evaluating the list may reuse the nodes
  // it came from.
  CopyValue(work_, Child(0).GetValue());
  if (work_.IsNull()) {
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
      found = work_.Compare(item, true, false, true) == cmpEqual;
    }
  }
  // Under three-valued logic a list holding NULL cannot say "not in".
  if (!found && sawNull && ThreeValued) {
    SetLogicalNull(Value);
    return;
  }
  SetLogical(Value, Operator == eoIn ? found : !found);
}

void TABSExprNodeBoolean::EvaluateBetween() {
  CopyValue(work_, Child(0).GetValue());
  const TABSVariant& low = Child(1).GetValue();
  int lowOrder = low.IsNull() || work_.IsNull() ? cmpBothNull : work_.Compare(low, true, false, true);
  const TABSVariant& high = Child(2).GetValue();
  int highOrder = high.IsNull() || work_.IsNull() ? cmpBothNull : work_.Compare(high, true, false, true);
  bool lowNull = lowOrder == cmpBothNull, highNull = highOrder == cmpBothNull;
  bool aboveLow = lowOrder == cmpEqual || lowOrder == cmpGreater;
  bool belowHigh = highOrder == cmpEqual || highOrder == cmpLess;
  if (ThreeValued) {
    // x >= low AND x <= high, with NULL comparisons as NULL.
    if ((!lowNull && !aboveLow) || (!highNull && !belowHigh)) {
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

void TABSExprNodeBoolean::EvaluateLike() {
  const TABSVariant& text = Child(0).GetValue();
  const TABSVariant& pattern = Child(1).GetValue();
  if (pattern.IsNull() || (ThreeValued && text.IsNull())) {
    SetLogicalNull(Value);
    return;
  }
  if (!IsText(pattern) || (!text.IsNull() && !IsText(text)))
    RaiseABSError(30120, "Not string argument in function '%s'", std::string("LIKE"));
  bool escape = !EscapeText.empty();
  bool match;
  if (IsWideText(text) || IsWideText(pattern)) {
    std::u16string t = text.GetAsWideString(), p = pattern.GetAsWideString();
    std::u16string e = escape ? AnsiToWide(EscapeText) : std::u16string(u" ");
    match = MatchLike(t, p, escape, CaseInsensitive, e[0]);
  } else {
    match = MatchLike(AnsiView(text), AnsiView(pattern), escape, CaseInsensitive, escape ? EscapeText[0] : ' ');
  }
  SetLogical(Value, Operator == eoLike ? match : !match);
}
