// Arithmetic nodes: the sum of signed terms, unary minus, * and /, and the
// numeric functions.
#include <cmath>
#include <limits>

#include "engine/core/value_codec.h"
#include "engine/core/variant_ops.h"
#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"
#include "engine/sql/expr_nodes_value.h"

namespace {

int64_t LoadInteger(const uint8_t* p, TABSStorageType t) {
  switch (t) {
    case astShortint: return LoadLE<int8_t>(p);
    case astSmallint: return LoadLE<int16_t>(p);
    case astInteger: return LoadLE<int32_t>(p);
    case astLargeint: return LoadLE<int64_t>(p);
    case astByte: return LoadLE<uint8_t>(p);
    case astWord: return LoadLE<uint16_t>(p);
    case astCardinal: return LoadLE<uint32_t>(p);
    default: return 0;
  }
}

bool LoadDouble(const TABSVariant& v, double& out) {
  TABSStorageType t = v.ValueType();
  if (IsIntegerStorage(t)) {
    out = static_cast<double>(LoadInteger(v.Data(), t));
    return true;
  }
  if (t == astFloat) {
    out = LoadLE<double>(v.Data());
    return true;
  }
  if (t == astSingle) {
    out = LoadLE<float>(v.Data());
    return true;
  }
  return false;
}

void StoreInteger(TABSVariant& target, TABSStorageType t, int64_t v) {
  uint8_t bytes[8];
  int32_t size = StorageSize(t, 0);
  switch (size) {
    case 1: StoreLE<uint8_t>(bytes, static_cast<uint8_t>(v)); break;
    case 2: StoreLE<uint16_t>(bytes, static_cast<uint16_t>(v)); break;
    case 4: StoreLE<uint32_t>(bytes, static_cast<uint32_t>(v)); break;
    default: StoreLE<int64_t>(bytes, v); break;
  }
  target.SetData(bytes, size, TABSVariant::kCopy, t);
}

void StoreDouble(TABSVariant& target, double v) {
  uint8_t bytes[8];
  StoreLE<double>(bytes, v);
  target.SetData(bytes, 8, TABSVariant::kCopy, astFloat);
}

// `acc` op= `operand` for the integer and FLOAT cases, as TABSVariant's
// arithmetic computes them, without its conversions' allocations.  False
// when the variant's own routine must do it (other types, NULLs, division
// by 0 or -1, overflow to infinity: the cases with their own results or
// errors).
bool FastCombine(TABSVariant& acc, const TABSVariant& operand, uint8_t op) {
  if (acc.IsNull() || operand.IsNull()) return false;
  TABSStorageType a = acc.ValueType(), b = operand.ValueType();
  if (!(IsIntegerStorage(a) || a == astFloat || a == astSingle) ||
      !(IsIntegerStorage(b) || b == astFloat || b == astSingle))
    return false;
  TABSStorageType common = CommonType(a, b, false);
  if (IsIntegerStorage(common)) {
    int64_t x = LoadInteger(acc.Data(), a), y = LoadInteger(operand.Data(), b);
    uint64_t ux = static_cast<uint64_t>(x), uy = static_cast<uint64_t>(y);
    int64_t r;
    switch (op) {
      case eoSum: r = static_cast<int64_t>(ux + uy); break;
      case eoMultiply: r = static_cast<int64_t>(ux * uy); break;
      default:
        if (y == 0 || y == -1) return false;
        r = x / y;
    }
    StoreInteger(acc, common, r);
    return true;
  }
  if (common != astFloat) return false;
  double x, y;
  LoadDouble(acc, x);
  LoadDouble(operand, y);
  double r;
  switch (op) {
    case eoSum: r = x + y; break;
    case eoMultiply: r = x * y; break;
    default:
      if (y == 0) return false;
      r = x / y;
      if (std::isinf(r) && std::isfinite(x) && std::isfinite(y)) return false;
  }
  StoreDouble(acc, r);
  return true;
}

void Combine(TABSVariant& acc, const TABSVariant& operand, uint8_t op) {
  if (FastCombine(acc, operand, op)) return;
  switch (op) {
    case eoSum: acc.Add(operand); break;
    case eoMultiply: acc.Multiply(operand); break;
    default: acc.Divide(operand); break;
  }
}

void Negate(TABSVariant& v) {
  if (!v.IsNull() && !v.Borrowed()) {
    switch (v.ValueType()) {
      case astInteger:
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

TABSExprNodeArithmetic::TABSExprNodeArithmetic(const TABSExprNodeArithmetic& other)
    : TABSExprNodeOf<TABSExprNodeArithmetic>(other), RoundingMode(other.RoundingMode) {}

std::mt19937_64& TABSExprNodeArithmetic::Random() {
  if (!random_) random_ = std::make_unique<std::mt19937_64>(std::random_device{}());
  return *random_;
}

TABSVariant& TABSExprNodeArithmetic::GetValue() {
  switch (Operator) {
    case eoSum:
    case eoMultiply:
    case eoDivide: {
      CopyValue(Value, Child(0).GetValue());
      for (size_t i = 1; i < ChildCount(); ++i) Combine(Value, Child(i).GetValue(), Operator);
      return Value;
    }
    case eoMinus:
      CopyValue(Value, Child(0).GetValue());
      Negate(Value);
      return Value;
    default:
      if (Operator >= eoAbs && Operator <= eoSqrt) {
        EvaluateFunction();
        return Value;
      }
      RaiseABSError(30130, "Unknown operator: '%s'", OperatorName(Operator));
  }
}

void TABSExprNodeArithmetic::EvaluateFunction() {
  if (Operator == eoRand && ChildCount() == 0) {
    StoreDouble(Value, std::uniform_real_distribution<double>(0.0, 1.0)(Random()));
    return;
  }
  const TABSVariant& arg = Child(0).GetValue();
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
      CopyValue(Value, arg);
      if (x < 0) Negate(Value);
      return;
    case eoSign:
      Value.Clear(astInteger);
      Value.SetAsInteger(x > 0 ? 1 : x < 0 ? -1 : 0);
      return;
    case eoRand: {
      // An integer from 0 to x - 1.
      int64_t range = static_cast<int64_t>(x);
      Value.Clear(astLargeint);
      Value.SetAsLargeint(range <= 0 ? 0 : std::uniform_int_distribution<int64_t>(0, range - 1)(Random()));
      return;
    }
    case eoRound: {
      int digits = 0;
      if (ChildCount() > 1) {
        const TABSVariant& d = Child(1).GetValue();
        if (d.IsNull()) return Value.Clear(astFloat);
        digits = d.GetAsInteger();
      }
      long double rounded = DecimalRound(x, digits, RoundingMode);
      if (ChildCount() == 1) {
        // ROUND(x): the low 32 bits of the whole number.
        int64_t whole = std::isfinite(rounded) && std::fabs(rounded) < 9.2e18L ? static_cast<int64_t>(rounded) : 0;
        Value.Clear(astInteger);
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
    case eoLog: r = x > 0 ? std::log(x) : std::numeric_limits<long double>::quiet_NaN(); break;
    case eoSin: r = std::sin(x); break;
    case eoSqr: r = x * x; break;
    case eoSqrt: r = std::sqrt(x); break;
    default: RaiseABSError(30134, "Unknown operator: '%s'", OperatorName(Operator));
  }
  if (std::isnan(r)) return Value.Clear(astFloat);
  StoreDouble(Value, static_cast<double>(r));
}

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

int32_t TABSExprNodeArithmetic::GetDataSize() const {
  if (Operator != eoSum) return 0;
  int32_t size = 0;
  for (const auto& child : Children) size += child->GetDataSize();
  return size;
}
