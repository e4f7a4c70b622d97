// The leaves of an expression tree: constants and field references.
#pragma once

#include <string>

#include "engine/sql/expr_node.h"

// A literal, a parameter's value or NULL (typed by its parameter, or untyped).
class TABSExprNodeConst final : public TABSExprNodeOf<TABSExprNodeConst> {
 public:
  TABSExprNodeConst() = default;
  explicit TABSExprNodeConst(const TABSVariant& value) { Value = value; }
  // A copy holds its own bytes: the text it saw prepared is the original's.
  TABSExprNodeConst(const TABSExprNodeConst& other)
      : TABSExprNodeOf<TABSExprNodeConst>(other), has_number_(other.has_number_), number_(other.number_) {}

  TABSVariant& GetValue() override { return Value; }
  // Reads the value as a number, and the length of a text, once (the parser
  // may still change the value before).
  void Prepare() override;
  bool GetNumber(TABSExprNumber& number) override {
    if (has_number_) {
      number = number_;
      return true;
    }
    return VariantNumber(Value, number);
  }
  bool GetText(const char*& text, int32_t& length) override;
  TABSDataType GetDataType() const override;
  int32_t GetDataSize() const override;
  bool CanApplyTo(const TABSExprRowSource&) const override { return true; }
  bool IsConstant() const override { return true; }

 private:
  bool has_number_ = false;
  TABSExprNumber number_;
  // The text's bytes and length as Prepare saw them; used while the value
  // still holds those bytes.
  const uint8_t* text_data_ = nullptr;
  int32_t text_length_ = -1;
};

// A field of the bound cursor's table (its record buffer supplies the value)
// or a column of the bound operator (its current row supplies it).
//
// Errors: binding to neither, 30196 "Dataset and AO not assigned"; a name
// that is not there, 30197 "Field '%s' not found" (table.field).
class TABSExprNodeField final : public TABSExprNodeOf<TABSExprNodeField> {
 public:
  TABSExprNodeField(std::string tableName, std::string fieldName);

  TABSVariant& GetValue() override;
  bool GetNumber(TABSExprNumber& number) override;
  bool GetText(const char*& text, int32_t& length) override;
  void BindToAO(TABSExprRowSource* op, TABSExprRowSource* second, TABSCursor* cursor) override;
  void BindToCursor(TABSCursor& cursor, TABSTableData* table) override;
  void SetRecordBuffer(const uint8_t* buffer, bool outer) override;
  TABSDataType GetDataType() const override;
  int32_t GetDataSize() const override;
  bool CanApplyTo(const TABSExprRowSource& op) const override;
  void ResolveAliases(const std::vector<TABSExprAlias>& selectList) override;
  bool UsesOnlyGroupFields(const std::vector<std::string>& groupFields) const override;
  bool RefersToFields() const override { return true; }
  bool IsField() const override { return true; }

  // "table.field", or the field name alone.
  std::string QualifiedName() const;
  bool BoundToCursor() const { return cursor_ != nullptr; }
  bool BoundToOperator() const { return source_ != nullptr; }
  TABSExprRowSource* Source() const { return source_; }
  int32_t FieldNo() const { return field_no_; }
  TABSStorageType StorageType() const { return storage_type_; }

  std::string TableName;
  std::string FieldName;
  std::string DisplayName;
  // A reference to a row of an enclosing query (a correlated subquery);
  // it counts as a constant for the enclosing query's index use.  Binding
  // the subquery's own expressions leaves it alone: the subquery binds it to
  // the enclosing query (clearing the flag for that time).
  bool OuterReference = false;

 private:
  void ReadFromRecord();
  void ReadBlob();

  // Cursor binding.
  TABSCursor* cursor_ = nullptr;
  TABSTableData* table_ = nullptr;
  const uint8_t* record_ = nullptr;
  int32_t field_no_ = -1;
  int32_t offset_ = 0;
  int32_t buffer_size_ = 0;
  int32_t declared_size_ = 0;
  TABSDataType data_type_ = adtNone;
  TABSStorageType storage_type_ = astNone;
  // Operator binding.
  TABSExprRowSource* source_ = nullptr;
  int32_t column_ = -1;
};
