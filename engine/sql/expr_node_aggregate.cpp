/*
 * Folds the rows of a group into one result. ResetAggregates empties the state, Accumulate takes
 * in the argument for the current row, and GetValue turns the state into the answer. Count also
 * tells whether the accumulator holds anything yet, so the first value is assigned and later ones
 * are added or compared. The state carries over until it is reset, so a reset must come before the
 * first row of each group.
 */
#include "engine/sql/expr_node_aggregate.h"

#include <set>

#include "engine/core/variant_ops.h"
#include "engine/foundation/errors.h"

// The distinct values of a group, ordered as comparisons order them.
struct TABSExprNodeAggregated::TDistinctSet {
  struct TLess {
    bool operator()(const TABSVariant& a, const TABSVariant& b) const {
      // Case counts here, so 'a' and 'A' are two distinct values, while MIN and MAX compare
      // without case.
      return CompareExprValues(a, b, false, false, false) == cmpLess;
    }
  };
  std::set<TABSVariant, TLess> values;
};

TABSExprNodeAggregated::TABSExprNodeAggregated(uint8_t op, bool distinct)
    : TABSExprNodeOf<TABSExprNodeAggregated>(op), Distinct(distinct) {}

TABSExprNodeAggregated::TABSExprNodeAggregated(const TABSExprNodeAggregated& other)
    : TABSExprNodeOf<TABSExprNodeAggregated>(other), Count(other.Count), Distinct(other.Distinct) {}

TABSExprNodeAggregated::~TABSExprNodeAggregated() = default;

void TABSExprNodeAggregated::ResetAggregates() {
  Count = 0;
  average_sum_ = 0;
  accumulator_.Clear();
  distinct_.reset();
  TABSExprNode::ResetAggregates();
}

bool TABSExprNodeAggregated::SeenBefore(const TABSVariant& value) {
  if (!distinct_) distinct_ = std::make_unique<TDistinctSet>();
  // insert reports false in second when an equal value is already in the set, which makes this
  // true for a repeat.
  return !distinct_->values.insert(value).second;
}

void TABSExprNodeAggregated::Accumulate() {
  // Counts the row before any child is read, so a row of NULLs counts as well.
  if (Operator == eoAggCountAll) {
    ++Count;
    return;
  }
  const TABSVariant& v = Child(0).GetValue();
  // NULLs leave before the distinct set sees them. With DISTINCT, the arguments 5, NULL, 5, 7 give
  // COUNT 2 and SUM 12.
  if (v.IsNull()) return;
  if (Distinct && SeenBefore(v)) return;
  switch (Operator) {
    case eoAggCount: ++Count; break;
    case eoAggSum:
      if (!v.IsNumeric()) RaiseABSError(30132, "Not numeric argument in numeric operator '%s'", std::string("SUM"));
      if (Count == 0) {
        accumulator_ = v;
        TABSStorageType t = v.ValueType();
        // Integer sums run in LARGEINT from the first value on: two INTEGERs of 2000000000 give
        // 4000000000, which 32 bits could not hold.
        accumulator_.ConvertTo(IsFloatStorage(t) || t == astCurrency ? t : astLargeint);
      } else {
        accumulator_.Add(v);
      }
      ++Count;
      break;
    case eoAggAvg:
      if (!v.IsNumeric()) RaiseABSError(30133, "Not numeric argument in numeric operator '%s'", std::string("AVG"));
      average_sum_ += v.GetAsExtended();
      ++Count;
      break;
    case eoAggMin:
    case eoAggMax: {
      if (Count == 0) {
        accumulator_ = v;
      } else {
        int r = CompareExprValues(v, accumulator_, true, false, true);
        // Only a strictly smaller or greater value replaces the current one, so among equals the
        // first met stays.
        if ((Operator == eoAggMin && r == cmpLess) || (Operator == eoAggMax && r == cmpGreater)) accumulator_ = v;
      }
      ++Count;
      break;
    }
    default: RaiseABSError(30287, "Unknown operator: '%s'", OperatorName(Operator));
  }
}

TABSVariant& TABSExprNodeAggregated::GetValue() {
  switch (Operator) {
    case eoAggCount:
    case eoAggCountAll:
      Value.Clear(astInteger);
      Value.SetAsInteger(static_cast<int32_t>(Count));
      break;
    case eoAggAvg:
      Value.Clear(astFloat);
      // With no values the cleared Value stays a FLOAT NULL, and the division by zero is avoided.
      if (Count > 0) Value.SetAsFloat(static_cast<double>(average_sum_ / static_cast<long double>(Count)));
      break;
    default:
      if (Count == 0)
        Value.Clear(StorageTypeOf(GetDataType()));
      else
        Value = accumulator_;
  }
  return Value;
}

TABSDataType TABSExprNodeAggregated::GetDataType() const {
  switch (Operator) {
    case eoAggCount:
    case eoAggCountAll: return adtInteger;
    case eoAggAvg: return adtFloat;
    case eoAggSum: {
      // Must agree with the conversion in Accumulate, since GetValue hands out the accumulator as
      // it is.
      TABSStorageType t = StorageTypeOf(Child(0).GetDataType());
      return IsFloatStorage(t) || t == astCurrency ? DataTypeOfStorage(t) : adtLargeint;
    }
    default: return Child(0).GetDataType();
  }
}

int32_t TABSExprNodeAggregated::GetDataSize() const {
  return Operator == eoAggMin || Operator == eoAggMax ? Child(0).GetDataSize() : 0;
}
