#include "engine/components/cursor_conditions.h"

#include "engine/core/collation.h"
#include "engine/core/record_layout.h"
#include "engine/core/variant_ops.h"
#include "engine/foundation/errors.h"

TABSFieldValuesCondition::TABSFieldValuesCondition(const TABSFieldDefs& fields, std::vector<int32_t> fieldNos,
                                                   std::vector<TABSVariant> values, bool caseInsensitive,
                                                   bool partialKey)
    : fields_(fields),
      field_nos_(std::move(fieldNos)),
      values_(std::move(values)),
      case_insensitive_(caseInsensitive),
      partial_key_(partialKey) {}

bool TABSFieldValuesCondition::IsSatisfiedBy(const uint8_t* recordBuffer) {
  for (size_t i = 0; i < field_nos_.size(); ++i) {
    const TABSFieldDef& field = fields_.Item(field_nos_[i]);
    const TABSVariant& value = values_[i];
    bool fieldNull = IsNullBit(recordBuffer, field_nos_[i]);
    if (value.IsNull() || fieldNull) {
      if (value.IsNull() != fieldNull) return false;
      continue;
    }
    int32_t length = -1;
    if (partial_key_ && value.IsString()) length = value.StringLength();
    int c = CompareValues(recordBuffer + field.BufferOffset, value.Data(), field.StorageType, value.ValueType(),
                          TABSCollation::UserDefault(), case_insensitive_, length, false, false, field.BufferSize,
                          value.DataSize());
    if (c != cmpEqual) return false;
  }
  return true;
}

std::unique_ptr<TABSScanExpression> ParseCursorFilter(const TABSFieldDefs&, const std::string&, bool, bool) {
  RaiseABSError(20704, "Filter expressions need the SQL expression layer");
}
