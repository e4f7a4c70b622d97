// TABSExprNode: one node of a parsed expression tree, the base of every
// node class.
//
// A node owns its children and keeps its result in Value, a variant reused
// at every evaluation (GetValue fills and returns it), so that evaluating a
// tree per record allocates nothing for numbers and borrowed field values.
//
// Before evaluation a tree is bound either to a relational operator (its
// current row supplies the field values: TABSExprRowSource) or to a cursor
// (the record buffer handed to SetRecordBuffer supplies them).  The same
// tree answers the planner's questions: which operator a condition applies
// to, whether it is a join key, whether an index can serve it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/variant.h"

class TABSCursor;
class TABSExpression;
class TABSFieldDefs;
class TABSIndexDef;
class TABSScanSearchCondition;
class TABSScanSearchConditionArray;
class TABSTableData;

// Operator codes of the nodes.
enum TABSExprOperator : uint8_t {
  eoNone = 0,
  eoEqual = 1,
  eoNotEqual = 2,
  eoGreater = 3,
  eoLess = 4,
  eoGreaterOrEqual = 5,
  eoLessOrEqual = 6,
  eoNot = 7,
  eoAnd = 8,
  eoOr = 9,
  eoIn = 10,
  eoNotIn = 11,
  eoExists = 12,
  eoBetween = 13,
  eoNotBetween = 14,
  eoLike = 15,
  eoNotLike = 16,
  eoIsNull = 17,
  eoIsNotNull = 18,
  eoSum = 21,    // the sum of signed terms
  eoMinus = 22,  // unary minus
  eoMultiply = 23,
  eoDivide = 24,
  eoConcat = 25,
  eoUpper = 26,
  eoLower = 27,
  eoTrim = 28,
  eoLTrim = 29,
  eoRTrim = 30,
  eoLength = 31,
  eoPos = 32,
  eoSubstring = 33,
  eoAggSum = 34,
  eoAggAvg = 35,
  eoAggMin = 36,
  eoAggMax = 37,
  eoAggCount = 38,
  eoAggCountAll = 39,
  eoCurrentTimestamp = 40,
  eoCurrentDate = 41,
  eoCurrentTime = 42,
  eoDateFormat = 44,  // TOSTRING, TODATE
  eoExtract = 45,
  eoLastAutoinc = 47,
  eoMimeToBin = 48,
  eoRowNum = 49,
  // The numeric functions, in keyword order.
  eoAbs = 50,
  eoAcos = 51,
  eoAsin = 52,
  eoAtan = 53,
  eoCeil = 54,
  eoCos = 55,
  eoExp = 56,
  eoFloor = 57,
  eoLog = 58,
  eoPower = 59,
  eoRand = 60,
  eoRound = 61,
  eoSign = 62,
  eoSin = 63,
  eoSqr = 64,
  eoSqrt = 65,
};

// The operator's name in messages ("=", "AND", "COUNT(*)", ... "unknown").
std::string OperatorName(uint8_t op);
bool IsComparisonOperator(uint8_t op);
// The comparison that holds with the operands exchanged (a < b  <=>  b > a).
uint8_t MirroredComparison(uint8_t op);

// What a relational operator offers the expressions evaluated over its
// rows.  The operators of the query execution implement it.
class TABSExprRowSource {
 public:
  virtual ~TABSExprRowSource() = default;
  // The columns a field reference names (table name or alias when given,
  // else any): appended to `columns`, answering their count.
  virtual int32_t FindColumns(std::string_view tableName, std::string_view fieldName,
                              std::vector<int32_t>& columns) const = 0;
  virtual TABSDataType ColumnDataType(int32_t column) const = 0;
  virtual int32_t ColumnSize(int32_t column) const = 0;
  // The column's value in the current row.
  virtual void ReadColumnValue(int32_t column, TABSVariant& value) = 0;
  // The 1-based number of the current row of the result.
  virtual int64_t CurrentRowNumber() const { return 0; }
  // Aggregates apply only to grouping operators.
  virtual bool IsGrouping() const { return false; }
  // The inputs conditions can be pushed into: none for a table leaf; the
  // inner side of an outer join answers false to AcceptsConditions.
  virtual int32_t InputCount() const { return 0; }
  virtual TABSExprRowSource* Input(int32_t /*index*/) { return nullptr; }
  virtual bool AcceptsConditions(int32_t /*input*/) const { return true; }
  // The operator's own condition, to which moved conditions are AND-joined.
  virtual TABSExpression& Condition() = 0;
};

// A select-list item an alias of WHERE or HAVING may stand for.
struct TABSExprAlias {
  std::string Alias;
  // A plain field item: the field it shows.
  std::string TableName;
  std::string FieldName;
  // An expression item (not owned): its tree is copied in the alias's place.
  const TABSExpression* Expression = nullptr;
};

// A number as the arithmetic of the fast paths holds it: the storage type
// it has (an integer type, SINGLE or FLOAT), and its value.
struct TABSExprNumber {
  TABSStorageType Type = astNone;
  bool Null = false;
  int64_t Integer = 0;  // the integer types
  double Float = 0;     // SINGLE and FLOAT
};

class TABSExprNode {
 public:
  explicit TABSExprNode(uint8_t op = eoNone) : Operator(op) {}
  // Copies are deep (children included) and unbound.
  TABSExprNode(const TABSExprNode& other);
  TABSExprNode& operator=(const TABSExprNode&) = delete;
  virtual ~TABSExprNode();

  virtual std::unique_ptr<TABSExprNode> Clone() const = 0;

  // --- the slots every node answers ---
  virtual void Prepare();
  virtual TABSVariant& GetValue() = 0;
  virtual void RefreshSubqueries();
  virtual const TABSVariant* GetColumnValue(int32_t index);
  virtual bool HasAggregates() const;
  virtual bool IsCountAll() const { return false; }
  virtual void ResetAggregates();
  virtual void Accumulate();
  virtual void SetAggregateCount(int64_t /*count*/) {}
  virtual void BindToAO(TABSExprRowSource* op, TABSExprRowSource* second, TABSCursor* cursor);
  virtual void BindToCursor(TABSCursor& cursor, TABSTableData* table);
  // Fields that read from a record buffer take `buffer` when their
  // outer-reference flag equals `outer`.
  virtual void SetRecordBuffer(const uint8_t* buffer, bool outer);
  // The field data type of the result (30283 when it cannot be told).
  virtual TABSDataType GetDataType() const;
  virtual int32_t GetDataSize() const;
  virtual int32_t GetAuxValue() const { return 0; }
  virtual bool CanApplyTo(const TABSExprRowSource& op) const;
  // Index use: whether this condition can be answered through column
  // `columnNo` of `index`; the scan condition it makes for the first
  // column; the key part it adds for a later column.
  virtual bool CanUseIndex(int32_t /*columnNo*/, const TABSIndexDef& /*index*/,
                           const TABSFieldDefs& /*fields*/) const {
    return false;
  }
  virtual void AddScanConditions(TABSScanSearchConditionArray& /*conditions*/, const TABSIndexDef& /*index*/,
                                 const TABSFieldDefs& /*fields*/) const {}
  virtual void FillScanCondition(TABSScanSearchCondition& /*condition*/, int32_t /*columnNo*/,
                                 const TABSIndexDef& /*index*/, const TABSFieldDefs& /*fields*/) const {}
  virtual bool IsJoinCondition(const TABSExprRowSource& /*left*/, const TABSExprRowSource& /*right*/) const {
    return false;
  }
  virtual void ResolveAliases(const std::vector<TABSExprAlias>& selectList);
  virtual bool UsesOnlyGroupFields(const std::vector<std::string>& groupFields) const;

  // --- fast paths of evaluation ---
  // The value as a truth value without a variant: 1 true, 0 false, -1 NULL.
  // The base reads GetValue.
  virtual int8_t Test();
  // The value as a number when it is one of the integer types, SINGLE or
  // FLOAT (or NULL) and can be had without a variant; false otherwise
  // (the caller then asks GetValue, which also raises what there is to
  // raise).  The base answers false.
  virtual bool GetNumber(TABSExprNumber& /*number*/) { return false; }
  // The value as ANSI text without a variant: `text` is its zero-ended
  // characters (nullptr for NULL; an empty text is NULL, as variants hold
  // it) and `length` their count, or -1 when it was not counted.  False when
  // the value is not ANSI text or cannot be had so; the base answers false.
  virtual bool GetText(const char*& /*text*/, int32_t& /*length*/) { return false; }

  // --- helpers of the expression layer ---
  // Whether any node of the tree reads a field (or an outer reference).
  virtual bool RefersToFields() const;
  virtual bool IsConstant() const { return false; }
  virtual bool IsField() const { return false; }

  // Appends a child; the tree may not grow deeper than kMaxDepth.
  void AddChild(std::unique_ptr<TABSExprNode> child);
  TABSExprNode& Child(size_t i) const { return *Children[i]; }
  size_t ChildCount() const { return Children.size(); }
  // Levels of the tree below and including this node.
  int32_t Depth() const { return depth_; }
  static constexpr int32_t kMaxDepth = 256;

  std::vector<std::unique_ptr<TABSExprNode>> Children;
  uint8_t Operator;
  TABSVariant Value;
  bool CaseInsensitive = false;
  bool PartialCompare = false;

 private:
  int32_t depth_ = 1;
};

// The clone of a node class through its copy constructor.
template <typename T>
class TABSExprNodeOf : public TABSExprNode {
 public:
  using TABSExprNode::TABSExprNode;
  std::unique_ptr<TABSExprNode> Clone() const override { return std::make_unique<T>(static_cast<const T&>(*this)); }
};

// Copies `source` into `target` without allocating when `target` already
// owns room of the same size (the common case when a node's value is
// refilled for every record).
void CopyValue(TABSVariant& target, const TABSVariant& source);
// TABSVariant::Compare, except that two BLOBs order byte by byte (a BLOB
// before any longer one it begins), so that SQL can compare binary values;
// the raw-value comparison under stored keys and constraints leaves BLOBs
// out, and a BLOB beside another type stays incomparable.
int CompareExprValues(const TABSVariant& a, const TABSVariant& b, bool nullAware, bool prefixOnly,
                      bool caseInsensitive);
// Sets `target` to a boolean, or to NULL of the boolean type.
void SetLogical(TABSVariant& target, bool value);
void SetLogicalNull(TABSVariant& target);
void SetTruth(TABSVariant& target, int8_t truth);  // 1, 0 or -1 (NULL)

// a op= b for numbers as TABSVariant's arithmetic computes them (op eoSum,
// eoMultiply or eoDivide): the common type's arithmetic, integers wrapping
// in its width.  False when TABSVariant itself must do it: a common type
// other than an integer type or FLOAT, division by 0 or -1, a FLOAT
// overflow; `a` is then unchanged.  NULL operands give NULL.
bool CombineNumbersInGeneral(TABSExprNumber& a, const TABSExprNumber& b, uint8_t op);
inline bool CombineNumbers(TABSExprNumber& a, const TABSExprNumber& b, uint8_t op) {
  // The hot pairs inline: two INTEGERs, two FLOATs, + and *.
  if (!a.Null && !b.Null && a.Type == b.Type && (op == eoSum || op == eoMultiply)) {
    if (a.Type == astInteger) {
      uint32_t x = static_cast<uint32_t>(a.Integer), y = static_cast<uint32_t>(b.Integer);
      a.Integer = static_cast<int32_t>(op == eoSum ? x + y : x * y);
      return true;
    }
    if (a.Type == astFloat) {
      a.Float = op == eoSum ? a.Float + b.Float : a.Float * b.Float;
      return true;
    }
  }
  return CombineNumbersInGeneral(a, b, op);
}
// The number a variant holds, when it is of an integer type, SINGLE or FLOAT.
bool VariantNumber(const TABSVariant& v, TABSExprNumber& number);
// Reads the value of `number.Type` at `bytes` (buffer encoding) into it.
void LoadNumber(const uint8_t* bytes, TABSExprNumber& number);
// Stores a number into a variant (of the number's type).
void StoreNumber(TABSVariant& target, const TABSExprNumber& number);
// Orders two numbers as TABSVariant::Compare orders them (a cmp* code);
// false when the common type is not an integer type or FLOAT.
bool CompareNumbers(const TABSExprNumber& a, const TABSExprNumber& b, int& result);
