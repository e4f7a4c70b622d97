/*
 * Provides the default behaviour of expression tree nodes and the value helpers they share. A node
 * owns its children, and many of the defaults pass a call down to them or combine their answers,
 * so a node type overrides only what it handles itself. Values travel either as a TABSVariant or
 * as the lighter TABSExprNumber, whose functions return false when a case has to go through the
 * variant. NULL is carried in both forms together with a type.
 */
#include "engine/sql/expr_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/variant_ops.h"
#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"

std::string OperatorName(uint8_t op) {
  switch (op) {
    case eoEqual: return "=";
    case eoNotEqual: return "<>";
    case eoGreater: return ">";
    case eoLess: return "<";
    case eoGreaterOrEqual: return ">=";
    case eoLessOrEqual: return "<=";
    case eoNot: return "NOT";
    case eoAnd: return "AND";
    case eoOr: return "OR";
    case eoLike: return "LIKE";
    case eoNotLike: return "NOT LIKE";
    case eoIsNull: return "IS NULL";
    case eoIsNotNull: return "IS NOT NULL";
    case eoSum: return "+";
    case eoMinus: return "-";
    case eoMultiply: return "*";
    case eoDivide: return "/";
    case eoConcat: return "||";
    case eoUpper: return "UPPER";
    case eoLower: return "LOWER";
    case eoTrim: return "TRIM";
    case eoLTrim: return "LTRIM";
    case eoRTrim: return "RTRIM";
    case eoAggSum: return "SUM";
    case eoAggAvg: return "AVG";
    case eoAggMin: return "MIN";
    case eoAggMax: return "MAX";
    case eoAggCount: return "COUNT";
    case eoAggCountAll: return "COUNT(*)";
    default: return "unknown";
  }
}

// Depends on the comparison operators being consecutive in the enumeration, from eoEqual to
// eoLessOrEqual.
bool IsComparisonOperator(uint8_t op) { return op >= eoEqual && op <= eoLessOrEqual; }

// Gives the operator to use once the two operands are swapped: 5 < x becomes x > 5. Equality and
// inequality read the same both ways and come back unchanged.
uint8_t MirroredComparison(uint8_t op) {
  switch (op) {
    case eoGreater: return eoLess;
    case eoLess: return eoGreater;
    case eoGreaterOrEqual: return eoLessOrEqual;
    case eoLessOrEqual: return eoGreaterOrEqual;
    default: return op;
  }
}

// A deep copy: each child is cloned, so the two trees share no nodes. The clones bypass AddChild,
// which is why the depth is copied along.
TABSExprNode::TABSExprNode(const TABSExprNode& other)
    : Operator(other.Operator),
      Value(other.Value),
      CaseInsensitive(other.CaseInsensitive),
      PartialCompare(other.PartialCompare),
      depth_(other.depth_) {
  Children.reserve(other.Children.size());
  for (const auto& child : other.Children) Children.push_back(child->Clone());
}

TABSExprNode::~TABSExprNode() = default;

// The limit is checked before anything changes, so a refused child leaves this node as it was. The
// child's depth is read only now and growth below it later is not noticed, so a subtree must be
// complete before it is attached. The limit also bounds the recursion of the methods that walk the
// tree.
void TABSExprNode::AddChild(std::unique_ptr<TABSExprNode> child) {
  int32_t depth = std::max(depth_, child->Depth() + 1);
  if (depth > kMaxDepth) RaiseABSError(30105, "Expression nested too deeply (more than %d levels)", kMaxDepth);
  depth_ = depth;
  Children.push_back(std::move(child));
}

void TABSExprNode::Prepare() {
  for (auto& child : Children) child->Prepare();
}

void TABSExprNode::RefreshSubqueries() {
  for (auto& child : Children) child->RefreshSubqueries();
}

const TABSVariant* TABSExprNode::GetColumnValue(int32_t) { return nullptr; }

bool TABSExprNode::HasAggregates() const {
  return std::any_of(Children.begin(), Children.end(), [](const auto& c) { return c->HasAggregates(); });
}

void TABSExprNode::ResetAggregates() {
  for (auto& child : Children) child->ResetAggregates();
}

void TABSExprNode::Accumulate() {
  for (auto& child : Children) child->Accumulate();
}

void TABSExprNode::BindToAO(TABSExprRowSource* op, TABSExprRowSource* second, TABSCursor* cursor) {
  for (auto& child : Children) child->BindToAO(op, second, cursor);
}

void TABSExprNode::BindToCursor(TABSCursor& cursor, TABSTableData* table) {
  for (auto& child : Children) child->BindToCursor(cursor, table);
}

void TABSExprNode::SetRecordBuffer(const uint8_t* buffer, bool outer) {
  for (auto& child : Children) child->SetRecordBuffer(buffer, outer);
}

// Folds the children's storage types into one common type. Children without a type are skipped, so
// they take the type of their siblings. The error is raised when no child has a type and also when
// two types have nothing in common.
TABSDataType TABSExprNode::GetDataType() const {
  TABSStorageType common = astNone;
  for (const auto& child : Children) {
    TABSStorageType t = StorageTypeOf(child->GetDataType());
    if (t == astNone) continue;
    common = common == astNone ? t : CommonType(common, t, false);
    // Without this stop, the next child would be taken as the first typed one and hide the
    // mismatch.
    if (common == astNone) break;
  }
  if (common == astNone) RaiseABSError(30283, "Cannot determine expression type");
  return DataTypeOfStorage(common);
}

int32_t TABSExprNode::GetDataSize() const { return 0; }

bool TABSExprNode::CanApplyTo(const TABSExprRowSource& op) const {
  return std::all_of(Children.begin(), Children.end(), [&](const auto& c) { return c->CanApplyTo(op); });
}

void TABSExprNode::ResolveAliases(const std::vector<TABSExprAlias>& selectList) {
  for (auto& child : Children) child->ResolveAliases(selectList);
}

// True for a node without children, as with CanApplyTo, so a leaf that reads a column has to
// override it.
bool TABSExprNode::UsesOnlyGroupFields(const std::vector<std::string>& groupFields) const {
  return std::all_of(Children.begin(), Children.end(),
                     [&](const auto& c) { return c->UsesOnlyGroupFields(groupFields); });
}

// False for a node without children, so here too a leaf that reads a field must answer for itself.
bool TABSExprNode::RefersToFields() const {
  return std::any_of(Children.begin(), Children.end(), [](const auto& c) { return c->RefersToFields(); });
}

// Two BLOBs that are not NULL are compared here byte by byte, and the three flags have no effect
// on them. Everything else, NULL BLOBs included, goes to the variant's comparison.
int CompareExprValues(const TABSVariant& a, const TABSVariant& b, bool nullAware, bool prefixOnly,
                      bool caseInsensitive) {
  if (a.ValueType() != astBlob || b.ValueType() != astBlob || a.IsNull() || b.IsNull())
    return a.Compare(b, nullAware, prefixOnly, caseInsensitive);
  const size_t la = static_cast<size_t>(a.DataSize()), lb = static_cast<size_t>(b.DataSize());
  int r = std::memcmp(a.Data(), b.Data(), std::min(la, lb));
  // With equal common bytes the shorter value is the lesser: the bytes 1, 2 come before 1, 2, 3.
  if (r == 0) return la < lb ? cmpLess : la > lb ? cmpGreater : cmpEqual;
  return r < 0 ? cmpLess : cmpGreater;
}

// The target gets its own copy of the bytes, so it stays valid when the source changes. A NULL
// source still passes on its type.
void CopyValue(TABSVariant& target, const TABSVariant& source) {
  if (source.IsNull()) {
    if (target.ValueType() == source.ValueType() && !target.Borrowed())
      target.SetNull();  // keeps the room for the next value
    else
      target.Clear(source.ValueType());
    return;
  }
  target.SetData(source.Data(), source.DataSize(), TABSVariant::kCopy, source.ValueType());
}

// Reuses the target's storage if it is already a logical of its own; a borrowed one is reset first
// so that the write does not reach someone else's data.
void SetLogical(TABSVariant& target, bool value) {
  if (target.ValueType() != astLogical || target.Borrowed()) target.Clear(astLogical);
  target.SetAsLogical(value);
}

void SetLogicalNull(TABSVariant& target) {
  if (target.ValueType() != astLogical || target.Borrowed()) target.Clear(astLogical);
  target.SetNull();
}

// Three-valued logic in one number: 1 is true, 0 is false and -1 is NULL. SetTruth is the way back
// into a variant.
int8_t TABSExprNode::Test() {
  const TABSVariant& v = GetValue();
  return v.IsNull() ? -1 : v.GetAsLogical() ? 1 : 0;
}

void SetTruth(TABSVariant& target, int8_t truth) {
  if (truth < 0)
    SetLogicalNull(target);
  else
    SetLogical(target, truth != 0);
}

// --- numbers ------------------------------------------------------------------------------

namespace {

// The types TABSExprNumber can hold; the functions below return false for others.
bool IsFastNumberType(TABSStorageType t) { return IsIntegerStorage(t) || t == astSingle || t == astFloat; }

// An integer result in the width and signedness of its type.
int64_t Wrapped(int64_t v, TABSStorageType t) {
  // Going through the unsigned type keeps just the low bits: 128 as astShortint becomes -128, and
  // 256 as astByte becomes 0.
  switch (t) {
    case astShortint: return static_cast<int8_t>(static_cast<uint8_t>(v));
    case astSmallint: return static_cast<int16_t>(static_cast<uint16_t>(v));
    case astInteger: return static_cast<int32_t>(static_cast<uint32_t>(v));
    case astByte: return static_cast<uint8_t>(v);
    case astWord: return static_cast<uint16_t>(v);
    case astCardinal: return static_cast<uint32_t>(v);
    default: return v;
  }
}

// Type decides which of the two fields is valid, so Float must not be read for an integer.
// Integers beyond 2 to the power of 53 may be rounded.
double AsDouble(const TABSExprNumber& n) {
  return IsIntegerStorage(n.Type) ? static_cast<double>(n.Integer) : n.Float;
}

}  // namespace

// Here a is both the left operand and the result. It changes only when true is returned, so after
// false the caller still has both operands for the variant's arithmetic.
bool CombineNumbersInGeneral(TABSExprNumber& a, const TABSExprNumber& b, uint8_t op) {
  if (!IsFastNumberType(a.Type) || !IsFastNumberType(b.Type)) return false;
  // A NULL on either side makes the result NULL, and a keeps its own type because no common type
  // is worked out.
  if (a.Null || b.Null) {
    a.Null = true;
    return true;
  }
  // The usual pairs without the table: one type, or an integer with FLOAT.
  TABSStorageType common = a.Type == b.Type                                                       ? a.Type
                           : (a.Type == astFloat && IsIntegerStorage(b.Type)) ||
                                     (b.Type == astFloat && IsIntegerStorage(a.Type))
                               ? astFloat
                               : CommonType(a.Type, b.Type, false);
  if (IsIntegerStorage(common)) {
    // Unsigned arithmetic wraps where signed overflow would be undefined; Wrapped then cuts the
    // result to its type.
    uint64_t x = static_cast<uint64_t>(a.Integer), y = static_cast<uint64_t>(b.Integer);
    int64_t r;
    switch (op) {
      case eoSum: r = static_cast<int64_t>(x + y); break;
      case eoMultiply: r = static_cast<int64_t>(x * y); break;
      default:
        // Division by 0 is left to the variant. So is -1, since the lowest 64-bit value divided by
        // -1 does not fit. Other quotients drop the fraction: 7 / 2 gives 3.
        if (b.Integer == 0 || b.Integer == -1) return false;
        r = a.Integer / b.Integer;
    }
    a.Type = common;
    // For two astInteger values, 2147483647 + 1 is 2147483648 in 64 bits and is stored as
    // -2147483648.
    a.Integer = Wrapped(r, common);
    return true;
  }
  // Two SINGLE values also stop here, as their common type is SINGLE and not FLOAT.
  if (common != astFloat) return false;
  double x = AsDouble(a), y = AsDouble(b), r;
  switch (op) {
    case eoSum: r = x + y; break;
    case eoMultiply: r = x * y; break;
    default:
      if (y == 0) return false;
      r = x / y;
      // Finite operands whose quotient is too large for a double, such as 1e308 / 0.1, are left to
      // the variant.
      if (std::isinf(r) && std::isfinite(x) && std::isfinite(y)) return false;
  }
  a.Type = astFloat;
  a.Float = r;
  return true;
}

// For NULL only Type and Null are set, and Integer and Float keep whatever they held.
bool VariantNumber(const TABSVariant& v, TABSExprNumber& number) {
  TABSStorageType t = v.ValueType();
  if (!IsFastNumberType(t)) return false;
  number.Type = t;
  number.Null = v.IsNull();
  if (!number.Null) LoadNumber(v.Data(), number);
  return true;
}

// The caller must set number.Type first, because it decides how many bytes are read and how they
// are widened: the byte FF gives -1 as astShortint and 255 as astByte.
void LoadNumber(const uint8_t* p, TABSExprNumber& number) {
  switch (number.Type) {
    case astShortint: number.Integer = LoadLE<int8_t>(p); break;
    case astSmallint: number.Integer = LoadLE<int16_t>(p); break;
    case astInteger: number.Integer = LoadLE<int32_t>(p); break;
    case astLargeint: number.Integer = LoadLE<int64_t>(p); break;
    case astByte: number.Integer = LoadLE<uint8_t>(p); break;
    case astWord: number.Integer = LoadLE<uint16_t>(p); break;
    case astCardinal: number.Integer = LoadLE<uint32_t>(p); break;
    case astSingle: number.Float = LoadLE<float>(p); break;
    default: number.Float = LoadLE<double>(p); break;
  }
}

// The reverse of LoadNumber, with NULL added. As in CopyValue, a NULL reuses the target only if it
// already has this type and is not borrowed.
void StoreNumber(TABSVariant& target, const TABSExprNumber& number) {
  if (number.Null) {
    if (target.ValueType() == number.Type && !target.Borrowed())
      target.SetNull();
    else
      target.Clear(number.Type);
    return;
  }
  uint8_t bytes[8];
  int32_t size = StorageSize(number.Type, 0);
  switch (number.Type) {
    case astSingle: StoreLE<float>(bytes, static_cast<float>(number.Float)); break;
    case astFloat: StoreLE<double>(bytes, number.Float); break;
    default:
      // Width alone is enough here, because signed and unsigned integers of one size have the same
      // low bytes: -1 as astShortint and 255 as astByte both store FF.
      switch (size) {
        case 1: StoreLE<uint8_t>(bytes, static_cast<uint8_t>(number.Integer)); break;
        case 2: StoreLE<uint16_t>(bytes, static_cast<uint16_t>(number.Integer)); break;
        case 4: StoreLE<uint32_t>(bytes, static_cast<uint32_t>(number.Integer)); break;
        default: StoreLE<int64_t>(bytes, number.Integer); break;
      }
  }
  target.SetData(bytes, size, TABSVariant::kCopy, number.Type);
}

// The result is written only when true is returned; after false the caller has to compare the
// variants.
bool CompareNumbers(const TABSExprNumber& a, const TABSExprNumber& b, int& result) {
  if (!IsFastNumberType(a.Type) || !IsFastNumberType(b.Type)) return false;
  if (a.Null || b.Null) {
    // NULLs get results of their own, not less or greater, so the caller decides what they mean.
    result = a.Null && b.Null ? cmpBothNull : a.Null ? cmpLeftNull : cmpRightNull;
    return true;
  }
  // Two numbers of one type need no common type: the usual case of a
  // field against a field or a constant of its own type.
  TABSStorageType common = a.Type == b.Type ? a.Type : CommonType(a.Type, b.Type, true);
  // Both sides are already widened to 64 bits, so mixed signs compare by value: -1 is less than
  // the astCardinal 4294967295.
  if (IsIntegerStorage(common)) {
    result = a.Integer < b.Integer ? cmpLess : a.Integer > b.Integer ? cmpGreater : cmpEqual;
    return true;
  }
  // SINGLE compares in single precision: only two SINGLEs are exact here.
  if (common != astFloat && !(a.Type == astSingle && b.Type == astSingle)) return false;
  // Where the common type is FLOAT, an integer is converted first: 3 against 3.5 compares as 3.0
  // and gives cmpLess.
  double x = AsDouble(a), y = AsDouble(b);
  result = x < y ? cmpLess : x > y ? cmpGreater : cmpEqual;
  return true;
}
