// CAST, CASE and COALESCE, NULLIF, MIMETOBIN, the system values and the date
// functions.
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include <chrono>
#include <ctime>

#include "engine/core/code_page.h"
#include "engine/core/variant_ops.h"
#include "engine/foundation/errors.h"
#include "engine/sql/date_format.h"
#include "engine/sql/expr_nodes_value.h"
#include "engine/sql/expression_context.h"

// --- CAST ---------------------------------------------------------------------------------

TABSExprNodeCast::TABSExprNodeCast(TABSDataType target, int32_t size) : target_(target), size_(size) {}

// Converts a copy in Value, so the child's own value keeps its type. A NULL skips the conversion
// but still takes the target's storage type.
TABSVariant& TABSExprNodeCast::GetValue() {
  TABSStorageType to = StorageTypeOf(target_);
  CopyValue(Value, Child(0).GetValue());
  if (Value.IsNull()) {
    Value.Clear(to);
    return Value;
  }
  try {
    Value.ConvertTo(to);
  } catch (const EABSException& e) {
    // Only error 30052 is reworded, so that the message names the SQL type asked for; any other
    // conversion error passes through unchanged.
    if (e.NativeError() != 30052) throw;
    RaiseABSError(30077, "Cannot convert an expression to specified type: '%s'", DataTypeName(target_));
  }
  // A sized text keeps at most its size in characters.
  if (size_ > 0 && Value.StringLength() > size_) {
    if (Value.IsWideString()) {
      // The shortened text is taken out before Clear, which drops the content it is read from.
      std::u16string text = Value.GetAsWideString().substr(0, static_cast<size_t>(size_));
      Value.Clear(to);
      Value.SetAsWideString(text);
    } else {
      std::string text = Value.GetAsString().substr(0, static_cast<size_t>(size_));
      Value.Clear(to);
      Value.SetAsString(text);
    }
  }
  return Value;
}

int32_t TABSExprNodeCast::GetDataSize() const {
  // Without a size of its own, a string target takes over the child's size; other targets report
  // 0.
  if (size_ > 0) return size_;
  return IsStringDataType(target_) ? Child(0).GetDataSize() : 0;
}

// --- CASE and COALESCE --------------------------------------------------------------------

TABSVariant& TABSExprNodeCase::GetValue() {
  // Children after the first non-NULL one are not evaluated. If all are NULL the result is an
  // untyped NULL.
  if (coalesce_) {
    for (auto& child : Children) {
      const TABSVariant& v = child->GetValue();
      if (!v.IsNull()) {
        CopyValue(Value, v);
        return Value;
      }
    }
    Value.Clear(astNone);
    return Value;
  }
  const size_t first = has_input_ ? 1 : 0;
  // The end of the WHEN/THEN pairs, leaving out ELSE. With an input, two pairs and ELSE there are
  // 6 children: first is 1, pairsEnd is 5, and the loop visits WHEN at 1 and 3 with ELSE at 5.
  const size_t pairsEnd = ChildCount() - (HasElse ? 1 : 0);
  // Evaluated once and then compared with each WHEN value in turn.
  const TABSVariant* input = has_input_ ? &Child(0).GetValue() : nullptr;
  for (size_t i = first; i + 1 < pairsEnd; i += 2) {
    const TABSVariant& when = Child(i).GetValue();
    // NULL never matches, neither as input nor as WHEN value, so CASE x WHEN NULL cannot be used
    // to find NULLs. The simple form compares with regard to case, unlike IN.
    bool matches;
    if (input)
      matches = !input->IsNull() && !when.IsNull() && CompareExprValues(*input, when, true, false, false) == cmpEqual;
    else
      matches = !when.IsNull() && when.GetAsLogical();
    if (matches) {
      // Only the THEN value of the first matching pair is evaluated.
      CopyValue(Value, Child(i + 1).GetValue());
      return Value;
    }
  }
  if (HasElse)
    CopyValue(Value, Child(ChildCount() - 1).GetValue());
  else
    Value.Clear(Value.ValueType());
  return Value;
}

// Must follow the same child layout as GetValue. THEN values start at 2 after an input and at 1
// without one, then every second child; ELSE is added separately. The pointers are borrowed from
// Children.
std::vector<const TABSExprNode*> TABSExprNodeCase::Results() const {
  std::vector<const TABSExprNode*> results;
  if (coalesce_) {
    for (const auto& child : Children) results.push_back(child.get());
    return results;
  }
  size_t pairsEnd = ChildCount() - (HasElse ? 1 : 0);
  for (size_t i = (has_input_ ? 2 : 1); i < pairsEnd; i += 2) results.push_back(&Child(i));
  if (HasElse) results.push_back(&Child(ChildCount() - 1));
  return results;
}

TABSDataType TABSExprNodeCase::GetDataType() const {
  TABSStorageType common = astNone;
  for (const TABSExprNode* result : Results()) {
    TABSStorageType t = StorageTypeOf(result->GetDataType());
    // The first result sets the type and each further one widens it through CommonType. An untyped
    // start is simply replaced by the next result's type.
    common = common == astNone ? t : CommonType(common, t, false);
  }
  if (common == astNone) RaiseABSError(30284, "Cannot determine expression type");
  return DataTypeOfStorage(common);
}

int32_t TABSExprNodeCase::GetDataSize() const {
  int32_t size = 0;
  // The largest size of all results, since any of them may be the one returned.
  for (const TABSExprNode* result : Results()) size = std::max(size, result->GetDataSize());
  return size;
}

// --- NULLIF -------------------------------------------------------------------------------

TABSVariant& TABSExprNodeNullIf::GetValue() {
  // NULLIF(5, 5) gives a NULL of the first value's type and NULLIF(5, 0) gives 5. If either value
  // is NULL the comparison is skipped and the first is copied as it stands.
  const TABSVariant& value = Child(0).GetValue();
  const TABSVariant& other = Child(1).GetValue();
  if (!value.IsNull() && !other.IsNull() && CompareExprValues(value, other, true, false, CaseInsensitive) == cmpEqual)
    Value.Clear(value.ValueType());
  else
    CopyValue(Value, value);
  return Value;
}

// --- MIMETOBIN ----------------------------------------------------------------------------

TABSVariant& TABSExprNodeBlob::GetValue() {
  const TABSVariant& text = Child(0).GetValue();
  if (text.IsNull()) {
    Value.Clear(astBlob);
    return Value;
  }
  std::string encoded = text.GetAsString(), decoded;
  // The source takes ownership of the decoder and the sink, so they are not deleted here. Passing
  // true pumps the whole text through in the constructor, and decoded is complete on the next
  // line.
  CryptoPP::StringSource source(encoded, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
  // Text that decodes to no bytes gives the same cleared BLOB as a NULL argument.
  if (decoded.empty()) {
    Value.Clear(astBlob);
    return Value;
  }
  // The decoded bytes exactly: they are what a BLOB field stores.
  Value.SetData(decoded.data(), static_cast<int32_t>(decoded.size()), TABSVariant::kCopy, astBlob);
  return Value;
}

// --- LASTAUTOINC and ROWNUM -----------------------------------------------------------------

TABSVariant& TABSExprNodeSystem::GetValue() {
  Value.Clear(astLargeint);
  if (Operator == eoRowNum) {
    // A bound row source comes first, then the counter kept by the expression's owner, and 0 when
    // there is neither.
    Value.SetAsLargeint(source_ ? source_->CurrentRowNumber() : row_number_ ? *row_number_ : 0);
    return Value;
  }
  // Only LASTAUTOINC needs the context; ROWNUM has already returned.
  if (!context_) RaiseABSError(30196, "Dataset and AO not assigned");
  Value.SetAsLargeint(context_->LastAutoincValue(TableName, FieldName, InMemory, DatabaseName, SessionName));
  return Value;
}

// Keeps just the first source, without owning it. Binding to null makes ROWNUM go back to the
// owner's counter.
void TABSExprNodeSystem::BindToAO(TABSExprRowSource* op, TABSExprRowSource*, TABSCursor*) { source_ = op; }

// --- dates ----------------------------------------------------------------------------------

namespace {

// The local date and time now, as the platform's date-time.
TDateTime Now() {
  using namespace std::chrono;
  // The clock is read once, and both the seconds and the milliseconds come from that reading, so
  // they belong to the same moment.
  system_clock::time_point now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  int32_t ms = static_cast<int32_t>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024. Date and time are
  // encoded apart and added into one value.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, ms);
}

}  // namespace

// The clock functions return from the switch before Child(0) is touched, as they take no argument.
// The rest give a NULL of their result type for a NULL argument.
TABSVariant& TABSExprNodeDateFunction::GetValue() {
  switch (Operator) {
    case eoCurrentTimestamp:
      Value.Clear(astDateTime);
      Value.SetAsDateTime(Now());
      return Value;
    case eoCurrentDate:
      Value.Clear(astDate);
      Value.SetAsDate(Now());
      return Value;
    case eoCurrentTime:
      Value.Clear(astTime);
      Value.SetAsTime(Now());
      return Value;
    default: break;
  }
  const TABSVariant& arg = Child(0).GetValue();
  // For TODATE the type depends on the format string, and the setter chosen below follows it, so
  // the value agrees with what GetDataType announces.
  TABSStorageType type = StorageTypeOf(GetDataType());
  if (arg.IsNull()) {
    Value.Clear(type);
    return Value;
  }
  if (Operator == eoDateFormat) {
    TDateFormater format(FormatString);
    Value.Clear(type);
    if (ToDate) {
      TDateTime parsed = WrapForeignErrors(30107, "Invalid date text for TODATE: %s", [&] { return format.ParseDateTime(arg.GetAsString()); });
      if (type == astDate)
        Value.SetAsDate(parsed);
      else if (type == astTime)
        Value.SetAsTime(parsed);
      else
        Value.SetAsDateTime(parsed);
    } else {
      Value.SetAsString(format.FormatDateTime(arg.GetAsDateTime()));
    }
    return Value;
  }
  if (Operator != eoExtract) RaiseABSError(30338, "Unknown operator: '%s'", OperatorName(Operator));
  int32_t part = 0;
  // Relies on the order of TABSDatePart, where year, month and day come before the time parts.
  if (DatePart <= dpDay) {
    // A pure time has no date of its own, so kDateDelta serves as its day number.
    TCivilDate date = DayNumberToCivil(arg.ValueType() == astTime ? kDateDelta : arg.GetAsDateNumber());
    part = DatePart == dpYear ? date.Year : DatePart == dpMonth ? date.Month : date.Day;
  } else {
    // A pure date counts as midnight, so its hour, minute and second are 0.
    int32_t ms = arg.ValueType() == astDate ? 0 : arg.GetAsTimeNumber();
    TTimeParts time = TimeNumberToParts(ms);
    part = DatePart == dpHour ? time.Hour : DatePart == dpMinute ? time.Minute : time.Second;
  }
  Value.Clear(astWord);
  Value.SetAsWord(static_cast<uint16_t>(part));
  return Value;
}

TABSDataType TABSExprNodeDateFunction::GetDataType() const {
  switch (Operator) {
    case eoCurrentTimestamp: return adtDateTime;
    case eoCurrentDate: return adtDate;
    case eoCurrentTime: return adtTime;
    case eoExtract: return adtWord;
    default: break;
  }
  // TOSTRING gives a string; TODATE gives a date, a time or, for any other format result, a
  // date-time.
  if (!ToDate) return adtString;
  switch (TDateFormater(FormatString).ResultType()) {
    case astDate: return adtDate;
    case astTime: return adtTime;
    default: return adtDateTime;
  }
}

int32_t TABSExprNodeDateFunction::GetDataSize() const {
  // Only TOSTRING has a size, worked out from the format without looking at a value.
  if (Operator == eoDateFormat && !ToDate) return TDateFormater(FormatString).ResultLength();
  return 0;
}
