#include "engine/sql/expr_node.h"

#include <algorithm>

#include "engine/core/variant_ops.h"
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

bool IsComparisonOperator(uint8_t op) { return op >= eoEqual && op <= eoLessOrEqual; }

uint8_t MirroredComparison(uint8_t op) {
  switch (op) {
    case eoGreater: return eoLess;
    case eoLess: return eoGreater;
    case eoGreaterOrEqual: return eoLessOrEqual;
    case eoLessOrEqual: return eoGreaterOrEqual;
    default: return op;
  }
}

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

TABSDataType TABSExprNode::GetDataType() const {
  TABSStorageType common = astNone;
  for (const auto& child : Children) {
    TABSStorageType t = StorageTypeOf(child->GetDataType());
    if (t == astNone) continue;
    common = common == astNone ? t : CommonType(common, t, false);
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

bool TABSExprNode::UsesOnlyGroupFields(const std::vector<std::string>& groupFields) const {
  return std::all_of(Children.begin(), Children.end(),
                     [&](const auto& c) { return c->UsesOnlyGroupFields(groupFields); });
}

bool TABSExprNode::RefersToFields() const {
  return std::any_of(Children.begin(), Children.end(), [](const auto& c) { return c->RefersToFields(); });
}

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

void SetLogical(TABSVariant& target, bool value) {
  if (target.ValueType() != astLogical || target.Borrowed()) target.Clear(astLogical);
  target.SetAsLogical(value);
}

void SetLogicalNull(TABSVariant& target) {
  if (target.ValueType() != astLogical || target.Borrowed()) target.Clear(astLogical);
  target.SetNull();
}
