// Conditions: comparisons and the boolean operators and predicates.
//
// Comparisons are two-valued: with NullAware a NULL operand makes every
// operator false; without it a NULL is lower than every value and two NULLs
// are equal (so `tokenna = 'x'` treats a NULL field as an ordinary value).
// NOT, AND and OR carry NULL through: NOT NULL is NULL, NULL AND FALSE is
// FALSE, NULL OR TRUE is TRUE.  With ThreeValued (the session option of SQL's
// three-valued logic) a comparison with a NULL operand is NULL instead.
#pragma once

#include <string>
#include <string_view>

#include "engine/core/collation.h"
#include "engine/sql/expr_node.h"

class TABSExprNodeField;

// Quantifiers of a comparison with a subquery.
enum TABSQuantifier : uint8_t { qnNone = 0, qnAll = 1, qnAny = 2 };

// left op right; with a quantifier, right is a subquery whose every (ALL)
// or some (ANY, SOME) row must satisfy the comparison.
class TABSExprNodeComparison final : public TABSExprNodeOf<TABSExprNodeComparison> {
 public:
  TABSExprNodeComparison(uint8_t op, std::unique_ptr<TABSExprNode> left, std::unique_ptr<TABSExprNode> right,
                         bool nullAware, uint8_t quantifier = qnNone);

  TABSVariant& GetValue() override;
  int8_t Test() override;
  TABSDataType GetDataType() const override { return adtLogical; }
  bool CanUseIndex(int32_t columnNo, const TABSIndexDef& index, const TABSFieldDefs& fields) const override;
  void AddScanConditions(TABSScanSearchConditionArray& conditions, const TABSIndexDef& index,
                         const TABSFieldDefs& fields) const override;
  void FillScanCondition(TABSScanSearchCondition& condition, int32_t columnNo, const TABSIndexDef& index,
                         const TABSFieldDefs& fields) const override;
  bool IsJoinCondition(const TABSExprRowSource& left, const TABSExprRowSource& right) const override;

  // Whether the comparison outcome `compareResult` (of TABSVariant::Compare)
  // makes the operator true.
  static bool Holds(uint8_t op, int compareResult, bool nullAware);
  // The field side and the constant side of "field op constant" (either
  // order; the operator as seen from the field), or false.
  bool FieldAndConstant(const TABSExprNodeField*& field, const TABSExprNode*& constant, uint8_t& op) const;

  void BindToAO(TABSExprRowSource* op, TABSExprRowSource* second, TABSCursor* cursor) override;
  void BindToCursor(TABSCursor& cursor, TABSTableData* table) override;

  bool NullAware;
  uint8_t Quantifier;
  bool ThreeValued = false;

 private:
  TABSVariant& Quantified();
  // The compare result of the operands as numbers, as texts or as
  // variants, whichever the operands allow; the way found first is tried
  // first afterwards.
  int CompareOperands();
  // Two ANSI texts (lengths -1 when not counted) under the collation.
  int CompareTexts(const char* a, int32_t la, const char* b, int32_t lb) const;
  enum class TWay : uint8_t { Unknown, Numbers, Texts, Variants };
  TWay way_ = TWay::Unknown;
  // The user's collation, found once instead of at every record.
  const TABSCollation* collation_ = &TABSCollation::UserDefault();
};

// NOT, AND, OR, [NOT] IN, EXISTS, [NOT] BETWEEN, [NOT] LIKE, IS [NOT] NULL.
//
// IN and BETWEEN compare null-aware and ignoring case.  LIKE matches a NULL
// operand as empty text and gives NULL for a NULL pattern; other operands
// than text raise 30120 "Not string argument in function '%s'".
class TABSExprNodeBoolean final : public TABSExprNodeOf<TABSExprNodeBoolean> {
 public:
  explicit TABSExprNodeBoolean(uint8_t op) : TABSExprNodeOf<TABSExprNodeBoolean>(op) {}

  TABSVariant& GetValue() override;
  int8_t Test() override;
  TABSDataType GetDataType() const override { return adtLogical; }
  bool CanUseIndex(int32_t columnNo, const TABSIndexDef& index, const TABSFieldDefs& fields) const override;
  void AddScanConditions(TABSScanSearchConditionArray& conditions, const TABSIndexDef& index,
                         const TABSFieldDefs& fields) const override;
  void FillScanCondition(TABSScanSearchCondition& condition, int32_t columnNo, const TABSIndexDef& index,
                         const TABSFieldDefs& fields) const override;

  // The LIKE escape character, when given.
  std::string EscapeText;
  bool ThreeValued = false;

 private:
  void EvaluateIn();
  void EvaluateBetween();
  int8_t EvaluateLike();
  bool InSubquery(const TABSVariant& left, bool& sawNull);
  // The shape of a constant pattern without "_" or an escape, matched
  // without the general algorithm: "%", "L", "L%", "%L", "%L%".
  enum class TLikeShape : uint8_t { Unknown, General, Any, Exact, Prefix, Suffix, Contains };
  void FindLikeShape();
  bool MatchShape(std::string_view text) const;

  TABSVariant work_;
  const TABSCollation* collation_ = &TABSCollation::UserDefault();
  TLikeShape like_shape_ = TLikeShape::Unknown;
  std::string like_literal_;
};
