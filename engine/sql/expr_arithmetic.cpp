// Arithmetic nodes: the sum of signed terms, unary minus, * and /, and the
// numeric functions.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/value_codec.h"
#include "engine/core/variant_ops.h"
#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"
#include "engine/sql/expr_nodes_value.h"

namespace {

// The bytes sit in a local buffer, so the variant has to take a copy of them.
void StoreDouble(TABSVariant& target, double v) {
  uint8_t bytes[8];
  StoreLE<double>(bytes, v);
  target.SetData(bytes, 8, TABSVariant::kCopy, astFloat);
}

// `acc` op= `operand` for the integer and FLOAT cases without the
// variant's conversions and allocations, else through the variant.
void Combine(TABSVariant& acc, const TABSVariant& operand, uint8_t op) {
  // NULL stays NULL, also when it has no type (MIN or MAX of values that
  // were all NULL): the variant's own arithmetic would take the operand.
  if (acc.IsNull()) return;
  // The work is done on local copies, so acc is untouched when this path gives up. A NULL operand
  // skips it and is left to the variant's arithmetic below.
  TABSExprNumber x, y;
  if (!acc.IsNull() && !operand.IsNull() && VariantNumber(acc, x) && VariantNumber(operand, y) &&
      CombineNumbers(x, y, op)) {
    StoreNumber(acc, x);
    return;
  }
  switch (op) {
    case eoSum: acc.Add(operand); break;
    case eoMultiply: acc.Multiply(operand); break;
    default: acc.Divide(operand); break;
  }
}

// Integers and FLOAT are negated in the variant's own bytes. Borrowed data is not this variant's
// to overwrite, so it takes the general path at the end, as do the remaining types and NULL.
void Negate(TABSVariant& v) {
  if (!v.IsNull() && !v.Borrowed()) {
    switch (v.ValueType()) {
      case astInteger:
        // Subtracting as unsigned avoids signed overflow, which is undefined: 5 becomes -5, and
        // -2147483648 wraps back to itself.
        StoreLE<uint32_t>(const_cast<uint8_t*>(v.Data()), 0u - LoadLE<uint32_t>(v.Data()));
        return;
      case astLargeint:
        StoreLE<uint64_t>(const_cast<uint8_t*>(v.Data()), 0ull - LoadLE<uint64_t>(v.Data()));
        return;
      case astFloat: StoreDouble(v, -LoadLE<double>(v.Data())); return;
      default: break;
    }
  }
  v.Negate();
}

}  // namespace

TABSExprNodeArithmetic::TABSExprNodeArithmetic(uint8_t op) : TABSExprNodeOf<TABSExprNodeArithmetic>(op) {}

// The random generator is not copied, so a cloned node seeds its own when it first needs one.
TABSExprNodeArithmetic::TABSExprNodeArithmetic(const TABSExprNodeArithmetic& other)
    : TABSExprNodeOf<TABSExprNodeArithmetic>(other), RoundingMode(other.RoundingMode) {}

// Created on first use, so nodes that never call RAND do not pay for seeding a generator.
std::mt19937_64& TABSExprNodeArithmetic::Random() {
  if (!random_) random_ = std::make_unique<std::mt19937_64>(std::random_device{}());
  return *random_;
}

TABSVariant& TABSExprNodeArithmetic::GetValue() {
  switch (Operator) {
    case eoSum:
    case eoMultiply:
    case eoDivide: {
      TABSExprNumber number;
      // The plain-number path is tried first because it needs no variants in between. If it fails,
      // this node's Value has not been written yet, and the operands are evaluated again from the
      // first one.
      if (GetNumber(number)) {
        StoreNumber(Value, number);
        return Value;
      }
      // Value starts as a copy of the first child and the others are folded in from left to right:
      // 1, 2 and 3 under eoSum give 1, then 3, then 6. The copy keeps the child's own value
      // unchanged.
      CopyValue(Value, Child(0).GetValue());
      for (size_t i = 1; i < ChildCount(); ++i) Combine(Value, Child(i).GetValue(), Operator);
      return Value;
    }
    case eoMinus: {
      TABSExprNumber number;
      if (GetNumber(number)) {
        StoreNumber(Value, number);
        return Value;
      }
      CopyValue(Value, Child(0).GetValue());
      Negate(Value);
      return Value;
    }
    default:
      // This range test depends on the function operators lying together in the enumeration, from
      // eoAbs to eoSqrt. A function added outside that range would end in the error below.
      if (Operator >= eoAbs && Operator <= eoSqrt) {
        EvaluateFunction();
        return Value;
      }
      RaiseABSError(30130, "Unknown operator: '%s'", OperatorName(Operator));
  }
}

// Evaluates the subtree without variants. On false, number may already hold a partial total, so
// the caller must discard it and use GetValue instead. The functions are not handled here and
// return false.
bool TABSExprNodeArithmetic::GetNumber(TABSExprNumber& number) {
  switch (Operator) {
    case eoSum:
    case eoMultiply:
    case eoDivide: {
      if (!Child(0).GetNumber(number)) return false;
      TABSExprNumber operand;
      for (size_t i = 1; i < ChildCount(); ++i)
        if (!Child(i).GetNumber(operand) || !CombineNumbers(number, operand, Operator)) return false;
      return true;
    }
    case eoMinus:
      if (!Child(0).GetNumber(number)) return false;
      if (number.Null) return true;
      // The types whose negation is plain: the others go through the variant.
      switch (number.Type) {
        case astInteger:
          number.Integer = static_cast<int32_t>(0u - static_cast<uint32_t>(number.Integer));
          return true;
        case astLargeint:
          number.Integer = static_cast<int64_t>(0ull - static_cast<uint64_t>(number.Integer));
          return true;
        case astFloat: number.Float = -number.Float; return true;
        default: return false;
      }
    default: return false;
  }
}

void TABSExprNodeArithmetic::EvaluateFunction() {
  // RAND without an argument has to be handled before Child(0) is read, since it has no children.
  if (Operator == eoRand && ChildCount() == 0) {
    StoreDouble(Value, std::uniform_real_distribution<double>(0.0, 1.0)(Random()));
    return;
  }
  const TABSVariant& arg = Child(0).GetValue();
  // NULL in gives NULL out, typed as the function's result and not as its argument: SIGN of a NULL
  // FLOAT is an integer NULL.
  if (arg.IsNull()) {
    Value.Clear(StorageTypeOf(GetDataType()));
    return;
  }
  if (!arg.IsNumeric() && arg.ValueType() != astLogical)
    RaiseABSError(30131, "Not numeric argument in numeric operator '%s'", OperatorName(Operator));
  long double x = arg.GetAsExtended();
  long double r = 0;
  switch (Operator) {
    case eoAbs:
      // ABS works on a copy of the argument, so it keeps the argument's type and exact value; x
      // serves only to test the sign.
      CopyValue(Value, arg);
      if (x < 0) Negate(Value);
      return;
    case eoSign:
      Value.Clear(astInteger);
      Value.SetAsInteger(x > 0 ? 1 : x < 0 ? -1 : 0);
      return;
    case eoRand: {
      // An integer from 0 to x - 1.
      int64_t range = !(x >= 1) ? 0 : x >= 9.2e18L ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(x);
      // The distribution includes both ends, hence range - 1: an argument of 6.7 gives range 6 and
      // results from 0 to 5. An argument below 1 or NaN gives range 0 and the result 0.
      Value.Clear(astLargeint);
      Value.SetAsLargeint(range <= 0 ? 0 : std::uniform_int_distribution<int64_t>(0, range - 1)(Random()));
      return;
    }
    case eoRound: {
      int digits = 0;
      if (ChildCount() > 1) {
        const TABSVariant& d = Child(1).GetValue();
        if (d.IsNull()) return Value.Clear(astFloat);
        // 10 to the power of more than 4932 digits is already infinite for
        // the rounding, which forms it by multiplying: more digits change
        // nothing but the time taken.
        digits = std::clamp(d.GetAsInteger(), -5000, 5000);
      }
      long double rounded = DecimalRound(x, digits, RoundingMode);
      if (ChildCount() == 1) {
        // ROUND(x): the low 32 bits of the whole number.
        int64_t whole = std::isfinite(rounded) && std::fabs(rounded) < 9.2e18L ? static_cast<int64_t>(rounded) : 0;
        Value.Clear(astInteger);
        // For example, 4294967301 is 2 to the power of 32 plus 5 and gives 5. Infinite, NaN or
        // larger values than the 9.2e18 limit were already turned into 0, because casting them to
        // int64_t would be undefined.
        Value.SetAsInteger(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(whole))));
        return;
      }
      StoreDouble(Value, static_cast<double>(rounded));
      return;
    }
    case eoPower: {
      const TABSVariant& y = Child(1).GetValue();
      if (y.IsNull()) return Value.Clear(astFloat);
      r = std::pow(x, y.GetAsExtended());
      break;
    }
    case eoAcos: r = std::acos(x); break;
    case eoAsin: r = std::asin(x); break;
    case eoAtan: r = std::atan(x); break;
    case eoCeil: r = std::ceil(x); break;
    case eoCos: r = std::cos(x); break;
    case eoExp: r = std::exp(x); break;
    case eoFloor: r = std::floor(x); break;
    // The logarithm of 0 would be minus infinity, which the NaN test below would let through.
    // Forcing NaN makes zero and negative arguments both end as NULL.
    case eoLog: r = x > 0 ? std::log(x) : std::numeric_limits<long double>::quiet_NaN(); break;
    case eoSin: r = std::sin(x); break;
    case eoSqr: r = x * x; break;
    case eoSqrt: r = std::sqrt(x); break;
    default: RaiseABSError(30134, "Unknown operator: '%s'", OperatorName(Operator));
  }
  // NaN marks an argument outside the function's domain, such as SQRT(-1) or ACOS(2), and is
  // returned as a FLOAT NULL.
  if (std::isnan(r)) return Value.Clear(astFloat);
  StoreDouble(Value, static_cast<double>(r));
}

// For the functions, these types have to match what EvaluateFunction stores, which also reads them
// to type its NULL. RAND and ROUND therefore depend on the number of arguments here as well.
TABSDataType TABSExprNodeArithmetic::GetDataType() const {
  switch (Operator) {
    case eoSum:
    case eoMultiply:
    case eoDivide:
    case eoMinus: return TABSExprNode::GetDataType();
    case eoAbs: return Child(0).GetDataType();
    case eoSign: return adtInteger;
    case eoRand: return ChildCount() == 0 ? adtFloat : adtLargeint;
    case eoRound: return ChildCount() == 1 ? adtInteger : adtFloat;
    default: return adtFloat;
  }
}

// A sum reports the total of its children's sizes, so 10 and 20 give 30; the other operators
// report 0.
int32_t TABSExprNodeArithmetic::GetDataSize() const {
  if (Operator != eoSum) return 0;
  int32_t size = 0;
  for (const auto& child : Children) size += child->GetDataSize();
  return size;
}
