// Value nodes: arithmetic and numeric functions, string functions, CAST,
// CASE, COALESCE, MIMETOBIN, the system values and the date functions.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "engine/sql/expr_node.h"

class TABSExpressionContext;

// The sum of signed terms (eoSum: children added in order; a subtracted
// term is a unary minus child), unary minus, * and /, and the numeric
// functions ABS ... SQRT and ROUND (eoAbs to eoSqrt).
//
// + - * / follow TABSVariant's arithmetic (its types, NULL rules and
// errors); the common numeric cases are computed without allocating.  The
// numeric functions compute in extended precision and give a FLOAT, except
// ABS (the argument's type), SIGN (INTEGER) and ROUND(x) (an INTEGER of the
// low 32 bits of x rounded half to even).  A result outside a function's
// domain (SQRT(-1), LOG(0)) is NULL.
class TABSExprNodeArithmetic final : public TABSExprNodeOf<TABSExprNodeArithmetic> {
 public:
  explicit TABSExprNodeArithmetic(uint8_t op);
  TABSExprNodeArithmetic(const TABSExprNodeArithmetic& other);

  TABSVariant& GetValue() override;
  bool GetNumber(TABSExprNumber& number) override;
  TABSDataType GetDataType() const override;
  int32_t GetDataSize() const override;

  // ROUND's mode (TABSRoundingMode; HALFEVEN when not given).
  int RoundingMode = 1;

 private:
  void EvaluateFunction();
  std::mt19937_64& Random();
  // Made at the first RAND, seeded from the system.
  std::unique_ptr<std::mt19937_64> random_;
};

// Concatenation (eoConcat: a non-string first operand is read as text,
// NULL operands as empty text), UPPER, LOWER, TRIM, LTRIM, RTRIM (blanks
// and control characters), LENGTH, POS / POSITION (1-based, 0 when absent)
// and SUBSTRING (1-based start, optional length).
class TABSExprNodeStringFunction final : public TABSExprNodeOf<TABSExprNodeStringFunction> {
 public:
  explicit TABSExprNodeStringFunction(uint8_t op) : TABSExprNodeOf<TABSExprNodeStringFunction>(op) {}

  TABSVariant& GetValue() override;
  TABSDataType GetDataType() const override;
  int32_t GetDataSize() const override;
};

// CAST(value AS type [(size)]).  A pair of types without conversion raises
// 30077 "Cannot convert an expression to specified type: '%s'"; a value
// that does not convert (the text abc as INTEGER) raises the conversion's
// own error.
class TABSExprNodeCast final : public TABSExprNodeOf<TABSExprNodeCast> {
 public:
  TABSExprNodeCast(TABSDataType target, int32_t size);

  TABSVariant& GetValue() override;
  TABSDataType GetDataType() const override { return target_; }
  int32_t GetDataSize() const override;

 private:
  TABSDataType target_;
  int32_t size_;
};

// CASE [input] WHEN v THEN r ... [ELSE e] END, and COALESCE(a, b, ...)
// (Coalesce: the first non-NULL child).  Children: the input (simple form),
// then WHEN/THEN pairs, then the ELSE value.  The simple form compares the
// input with each WHEN value null-aware (a NULL input matches nothing).
class TABSExprNodeCase final : public TABSExprNodeOf<TABSExprNodeCase> {
 public:
  TABSExprNodeCase(bool hasInput, bool coalesce) : has_input_(hasInput), coalesce_(coalesce) {}

  TABSVariant& GetValue() override;
  TABSDataType GetDataType() const override;
  int32_t GetDataSize() const override;

  bool HasElse = false;

 private:
  // The result children, for the type and size.
  std::vector<const TABSExprNode*> Results() const;

  bool has_input_;
  bool coalesce_;
};

// NULLIF(a, b): NULL when a equals b, else a.  A NULL a gives NULL and a
// NULL b gives a (NULL equals nothing).  The result has a's type, so that a
// column of NULLIF(n, 0) is still a column of n's numbers.
class TABSExprNodeNullIf final : public TABSExprNodeOf<TABSExprNodeNullIf> {
 public:
  TABSVariant& GetValue() override;
  TABSDataType GetDataType() const override { return Child(0).GetDataType(); }
  int32_t GetDataSize() const override { return Child(0).GetDataSize(); }
};

// MIMETOBIN(text): the BLOB that MIME Base64 text decodes to.
class TABSExprNodeBlob final : public TABSExprNodeOf<TABSExprNodeBlob> {
 public:
  TABSExprNodeBlob() : TABSExprNodeOf<TABSExprNodeBlob>(eoMimeToBin) {}

  TABSVariant& GetValue() override;
  TABSDataType GetDataType() const override { return adtBlob; }
};

// LASTAUTOINC(table, [MEMORY] field) through the query, and ROWNUM: the
// bound operator's current row number, else the number the expression's
// owner keeps (`RowNumber`).
class TABSExprNodeSystem final : public TABSExprNodeOf<TABSExprNodeSystem> {
 public:
  TABSExprNodeSystem(uint8_t op, TABSExpressionContext* context, const int64_t* rowNumber)
      : TABSExprNodeOf<TABSExprNodeSystem>(op), context_(context), row_number_(rowNumber) {}

  TABSVariant& GetValue() override;
  void BindToAO(TABSExprRowSource* op, TABSExprRowSource* second, TABSCursor* cursor) override;
  TABSDataType GetDataType() const override { return adtLargeint; }
  // ROWNUM changes from row to row.
  bool RefersToFields() const override { return Operator == eoRowNum; }

  std::string TableName;
  std::string FieldName;
  bool InMemory = false;
  std::string DatabaseName;
  std::string SessionName;

 private:
  TABSExpressionContext* context_;
  const int64_t* row_number_;
  TABSExprRowSource* source_ = nullptr;
};

// Parts of dates and times that EXTRACT takes.
enum TABSDatePart : uint8_t { dpYear, dpMonth, dpDay, dpHour, dpMinute, dpSecond };

// CURRENT_TIMESTAMP (NOW, SYSDATE), CURRENT_DATE, CURRENT_TIME (the local
// clock), TOSTRING(value, 'format') and TODATE(text, 'format') (the date
// patterns), EXTRACT(part FROM value) (a WORD).  A NULL value gives NULL.
class TABSExprNodeDateFunction final : public TABSExprNodeOf<TABSExprNodeDateFunction> {
 public:
  explicit TABSExprNodeDateFunction(uint8_t op) : TABSExprNodeOf<TABSExprNodeDateFunction>(op) {}

  TABSVariant& GetValue() override;
  TABSDataType GetDataType() const override;
  int32_t GetDataSize() const override;
  // The clock changes from call to call, as a field does.
  bool RefersToFields() const override { return false; }

  TABSDatePart DatePart = dpYear;
  // TOSTRING / TODATE.
  std::string FormatString;
  bool ToDate = false;
};
