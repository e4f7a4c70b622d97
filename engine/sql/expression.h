// TABSExpression: a parsed condition or value of the SQL engine, and the
// dataset filters and key look-ups of a cursor.
//
// The expression owns its tree of nodes (expr_node.h).  It is parsed from a
// lexer (a WHERE, HAVING or ON condition, a select-list value), from a
// filter text, or built from field names and values; bound to a cursor
// (whose record buffers then supply the fields) or to a relational
// operator; then evaluated, as often as needed.
//
// As a scan expression of the table data it answers whether a record
// passes, and turns what it can of itself into key conditions on the
// table's indexes (AddScanConditions): a comparison of a field with a
// constant (=, <, >, <=, >=; not <> and not the prefix comparisons of
// LIKE 'x%'), IS NULL and IS NOT NULL, taken from the condition itself or
// from the terms of its top AND.  An ascending column keeps the operator,
// a descending one mirrors it; the later columns of a composite index take
// only "=" (and IS NULL).  When the key conditions cover every term
// exactly, the expression is not evaluated again on the records the index
// yields.
//
// Entry points of the cursor (filters and key look-ups):
//   ParseFilter          the dataset's filter text
//   BuildKeyCondition    field1;field2 = value1, value2 (Locate)
//   BuildFieldCondition  one field compared with one value
// Each binds the expression to the cursor: the cursor's field definitions
// locate the fields in record buffers and the table data reads MEMO and
// BLOB fields.  The expression then serves as the cursor's
// FilterExpression (TABSScanExpression) or is handed to the table data's
// LocateByExpression.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/scan_conditions.h"
#include "engine/sql/expr_node.h"
#include "engine/sql/lexer.h"

class TABSCursor;
class TABSExprNodeField;
class TABSExpressionContext;
class TABSTableData;

class TABSExpression final : public TABSScanExpression {
 public:
  TABSExpression();
  ~TABSExpression() override;
  TABSExpression(const TABSExpression&) = delete;
  TABSExpression& operator=(const TABSExpression&) = delete;

  // --- parsing ---
  // A search condition from the lexer's current token.  No token: 30118
  // "Unexpected end of SQL command found at line %d, column %d"; nothing
  // recognised: 30066 "Boolean expression expected, but '%s' found at line
  // %d, column %d".  The lexer is left on the first token after it.
  void ParseSearchCondition(TABSExpressionContext* query, TABSLexer& lexer);
  // One value expression (no token: 30136); answers false, leaving the
  // lexer where it was, when none is there.
  bool ParseValueExpression(TABSExpressionContext* query, TABSLexer& lexer);
  // A dataset filter over the cursor's table: an empty text raises 30119
  // "Blank SQL command"; anything after the condition raises 30064
  // "Unexpected token '%s' found at line %d, column %d".  Comparisons ignore
  // case when asked; with `partialCompare` a string constant ending in "*"
  // compares as a prefix ('ab*' matches abc).
  void ParseFilter(TABSCursor& cursor, TABSTableData* table, std::string_view text, bool caseInsensitive,
                   bool partialCompare);
  // field1 = value1 AND field2 = value2 ... for the names separated by ";";
  // not null-aware (a NULL value finds NULL fields).  A value for a FLOAT
  // field is passed as a float.  30112 "Count of FieldNames (%d) not equal
  // counts of KeyValues (%d)" when the counts differ.
  void BuildKeyCondition(TABSCursor& cursor, TABSTableData* table, std::string_view fieldNames,
                         const std::vector<TABSVariant>& values, bool caseInsensitive, bool partialCompare);
  // field op value, one comparison (op an operator code 1 to 6), not
  // null-aware.
  void BuildFieldCondition(TABSCursor& cursor, TABSTableData* table, std::string_view fieldName,
                           const TABSVariant& value, uint8_t op);
  // Whether `text` is one command holding exactly one value expression.
  static bool IsValidValueExpression(std::string_view text);

  // --- values ---
  // The root's value; NULL becomes FALSE unless `keepNull`; nullptr
  // without a root.
  const TABSVariant* GetValue(bool keepNull = false);
  // The root's value as a boolean (NULL is false); no root: 30110 "Value is Null".
  bool IsTrue();
  bool IsEmpty() const;
  bool IsField() const;
  // The table and field names of a root that is a field (30198 "Node is
  // not a field" otherwise).
  void GetFieldNames(std::string& tableName, std::string& fieldName) const;
  TABSDataType GetDataType() const;
  int32_t GetDataSize() const;
  bool HasAggregates() const;
  bool IsCountAll() const;
  void ResetAggregates();
  void Accumulate();
  void SetAggregateCount(int64_t count);
  // Whether the tree reads any field (defaults must not).
  bool RefersToFields() const;

  // --- binding ---
  void BindToAO(TABSExprRowSource* op, TABSExprRowSource* second = nullptr, TABSCursor* cursor = nullptr);
  void BindToCursor(TABSCursor& cursor, TABSTableData* table);
  void SetRecordBuffer(const uint8_t* buffer, bool outer = false);
  // The number ROWNUM gives when no operator supplies it.
  int64_t RowNumber = 0;

  // --- the planner's questions ---
  // Moves the terms of the root AND (or the whole root) that apply to an
  // operator into the deepest operator they apply to, AND-joined to its
  // condition; an AND left without terms is dropped.
  void MoveConditionsTo(TABSExprRowSource& op);
  // Takes out the "=" comparisons between a field of `left` and one of
  // `right` (join keys), adding their names to the two lists; answers how
  // many.  A field found in both sides raises 10404 "Ambiguous field
  // reference to '%s'".
  int32_t ExtractJoinFields(const TABSExprRowSource& left, const TABSExprRowSource& right,
                            std::vector<std::string>& leftFields, std::vector<std::string>& rightFields);
  // Aliases of the select list used in the tree stand for their items.
  void ResolveAliases(const std::vector<TABSExprAlias>& selectList);
  // This AND `other`, taking `other`'s tree.
  void AndWith(TABSExpression& other);
  void AndWith(std::unique_ptr<TABSExprNode> node);
  bool CanApplyTo(const TABSExprRowSource& op) const;

  // --- TABSScanExpression ---
  bool IsSatisfiedBy(const uint8_t* recordBuffer) override;
  bool AddScanConditions(TABSScanSearchConditionArray& conditions, const TABSIndexDefs& indexes,
                         const TABSFieldDefs& fields) override;

  TABSExprNode* Root() const { return root_.get(); }
  void SetRoot(std::unique_ptr<TABSExprNode> root);
  std::unique_ptr<TABSExprNode> TakeRoot();

  // Options of the nodes made while parsing (see the entry points).
  bool CaseInsensitive = false;
  bool PartialCompare = false;
  bool NullAware = true;
  bool InMemory = false;
  bool ThreeValuedComparisons = false;
  std::string DatabaseName;
  std::string SessionName;
  TABSCursor* Cursor() const { return cursor_; }
  TABSExpressionContext* Query() const { return query_; }

 private:
  void TakeQueryOptions(TABSExpressionContext* query);
  void Prepare();
  // The field nodes of the tree, which record buffers are handed to.
  void CollectFields();
  void ForgetRecordFields();

  std::unique_ptr<TABSExprNode> root_;
  TABSExpressionContext* query_ = nullptr;
  TABSCursor* cursor_ = nullptr;
  TABSTableData* table_ = nullptr;
  // Record buffers go straight to these field nodes (false: through the
  // tree, when subqueries take them too).
  std::vector<TABSExprNodeField*> record_fields_;
  bool direct_record_ = false;
};
