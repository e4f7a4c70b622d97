/*
 * Supplies the values at the leaves of an expression tree: constants from their own Value, fields
 * from the source they were bound to. Binding a field picks either an operator, asked for a column
 * at each evaluation, or a cursor, whose field definitions give the place and type of the bytes in
 * the record buffer. GetNumber and GetText are shortcuts that may decline with false, after which
 * the caller goes through GetValue. Many field values borrow the record's bytes, so they hold only
 * while that buffer keeps its contents.
 */
#include "engine/sql/expr_nodes_basic.h"

#include <cstring>

#include "engine/core/code_page.h"
#include "engine/core/cursor.h"
#include "engine/core/field_defs.h"
#include "engine/core/record_layout.h"
#include "engine/core/table_data.h"
#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/sql/expression.h"

// --- constants -----------------------------------------------------------------------

TABSDataType TABSExprNodeConst::GetDataType() const {
  // An untyped NULL takes the type of what it meets; alone it reads as text.
  if (Value.ValueType() == astNone) return adtString;
  return DataTypeOfStorage(Value.ValueType());
}

void TABSExprNodeConst::Prepare() {
  has_number_ = VariantNumber(Value, number_);
  // Cleared first, so that preparing again after the value became NULL or another type leaves no
  // old pointer behind.
  text_data_ = nullptr;
  if (IsAnsiStringStorage(Value.ValueType()) && !Value.IsNull()) {
    text_data_ = Value.Data();
    text_length_ = Value.StringLength();
  }
}

bool TABSExprNodeConst::GetText(const char*& text, int32_t& length) {
  // The stored length is used only while Value still points at the bytes Prepare saw. Otherwise,
  // as in a fresh copy of the node, the text is measured again below.
  if (text_data_ && text_data_ == Value.Data() && IsAnsiStringStorage(Value.ValueType()) && !Value.IsNull()) {
    text = reinterpret_cast<const char*>(text_data_);
    length = text_length_;
    return true;
  }
  if (!IsAnsiStringStorage(Value.ValueType()) && Value.ValueType() != astNone) return false;
  if (Value.IsNull()) {
    text = nullptr;
    // A NULL of a text type is answered here as a null text; an untyped NULL is declined and left
    // to GetValue.
    return Value.ValueType() != astNone;
  }
  text = reinterpret_cast<const char*>(Value.Data());
  length = Value.StringLength();
  return true;
}

int32_t TABSExprNodeConst::GetDataSize() const {
  // Never below 1, so an empty text constant still reports a usable size.
  if (Value.IsString()) return std::max<int32_t>(Value.StringLength(), 1);
  return 0;
}

// --- fields --------------------------------------------------------------------------

TABSExprNodeField::TABSExprNodeField(std::string tableName, std::string fieldName)
    : TableName(std::move(tableName)), FieldName(std::move(fieldName)), DisplayName(FieldName) {}

std::string TABSExprNodeField::QualifiedName() const {
  return TableName.empty() ? FieldName : TableName + "." + FieldName;
}

void TABSExprNodeField::BindToCursor(TABSCursor& cursor, TABSTableData* table) {
  // An outer reference keeps its binding to the enclosing query.
  if (OuterReference) return;
  // A qualified name must match the cursor's table, even if the cursor has a field of that name.
  if (!TableName.empty() && !AnsiSameText(TableName, cursor.TableName))
    RaiseABSError(30197, "Field '%s' not found", QualifiedName());
  // Record buffers of a scan are laid out as the table's own definitions say.
  const TABSFieldDefs& fields = table ? table->FieldDefs() : cursor.FieldDefs;
  int index = fields.IndexOfName(FieldName);
  if (index < 0) RaiseABSError(30197, "Field '%s' not found", QualifiedName());
  const TABSFieldDef& field = fields.Item(index);
  // The layout is remembered here so that reading a record needs no lookup by name. If the field
  // definitions change, the node must be bound again.
  cursor_ = &cursor;
  table_ = table;
  source_ = nullptr;
  field_no_ = index;
  offset_ = field.BufferOffset;
  buffer_size_ = field.BufferSize;
  declared_size_ = field.Size;
  data_type_ = field.DataType;
  storage_type_ = field.StorageType;
  Value.Clear(storage_type_);
}

void TABSExprNodeField::BindToAO(TABSExprRowSource* op, TABSExprRowSource* second, TABSCursor* cursor) {
  if (OuterReference) return;
  std::vector<int32_t> columns;
  TABSExprRowSource* found = nullptr;
  // The first operator that knows the name wins, so a name found in both binds to op. The list is
  // emptied for each candidate because FindColumns appends to it.
  for (TABSExprRowSource* candidate : {op, second}) {
    if (!candidate) continue;
    columns.clear();
    if (candidate->FindColumns(TableName, FieldName, columns) > 0) {
      found = candidate;
      break;
    }
  }
  if (!found) {
    // The cursor is tried only when neither operator has the column.
    if (cursor) return BindToCursor(*cursor, nullptr);
    RaiseABSError(30197, "Field '%s' not found", QualifiedName());
  }
  source_ = found;
  column_ = columns.front();
  cursor_ = nullptr;
  // Without a cursor and a record, GetNumber and GetText decline, and the value comes from the
  // operator's row through GetValue.
  record_ = nullptr;
  data_type_ = found->ColumnDataType(column_);
  declared_size_ = found->ColumnSize(column_);
  storage_type_ = StorageTypeOf(data_type_);
}

void TABSExprNodeField::SetRecordBuffer(const uint8_t* buffer, bool outer) {
  // An outer reference ignores the buffers of the inner scan, and an ordinary field ignores those
  // of the enclosing query, so each keeps its own row.
  if (OuterReference == outer) record_ = buffer;
}

TABSVariant& TABSExprNodeField::GetValue() {
  if (source_) {
    source_->ReadColumnValue(column_, Value);
    return Value;
  }
  if (!cursor_) RaiseABSError(30196, "Dataset and AO not assigned");
  ReadFromRecord();
  return Value;
}

bool TABSExprNodeField::GetNumber(TABSExprNumber& number) {
  // A missing record is declined rather than answered as NULL; GetValue then decides between a
  // value, NULL and an error.
  if (!cursor_ || !record_) return false;
  if (!IsIntegerStorage(storage_type_) && storage_type_ != astSingle && storage_type_ != astFloat) return false;
  number.Type = storage_type_;
  number.Null = IsNullBit(record_, field_no_);
  if (number.Null) return true;
  if (!number.Null) LoadNumber(record_ + offset_, number);
  return true;
}

bool TABSExprNodeField::GetText(const char*& text, int32_t& length) {
  if (!cursor_ || !record_ || !IsAnsiStringStorage(storage_type_)) return false;
  // Left uncounted so that the text need not be scanned; the caller relies on the terminator.
  length = -1;
  if (IsNullBit(record_, field_no_)) {
    text = nullptr;
    return true;
  }
  // Testing the last byte is enough to show that a scan from p ends inside the buffer: with 11
  // bytes, a zero at index 10 stops it at the latest. A text without that zero goes to GetValue,
  // which copies it.
  const char* p = reinterpret_cast<const char*>(record_ + offset_);
  // A text fills at most its buffer less the terminator.
  if (p[buffer_size_ - 1] != '\0') return false;
  text = *p ? p : nullptr;
  return true;
}

void TABSExprNodeField::ReadFromRecord() {
  // A cursor field with no record set reads as NULL instead of raising.
  if (!record_ || IsNullBit(record_, field_no_)) {
    Value.Clear(storage_type_);
    return;
  }
  const uint8_t* p = record_ + offset_;
  switch (storage_type_) {
    case astChar:
    case astString: {
      // An empty text is no value, as variants hold it.
      size_t length = strnlen(reinterpret_cast<const char*>(p), static_cast<size_t>(buffer_size_));
      // In a 6-byte buffer "abc" has length 3 and is borrowed as 4 bytes with its terminator,
      // while "abcdef" has length 6 and is copied as 7 bytes with a terminator added.
      if (length == 0 || length >= static_cast<size_t>(buffer_size_)) {
        if (length == 0) return Value.Clear(storage_type_);
        // A value that fills its buffer has no terminator: copy it.
        std::string text(reinterpret_cast<const char*>(p), length);
        return Value.SetData(text.c_str(), static_cast<int32_t>(length + 1), TABSVariant::kCopy, storage_type_);
      }
      return Value.SetData(p, static_cast<int32_t>(length + 1), TABSVariant::kBorrow, storage_type_);
    }
    case astWideChar:
    case astWideString: {
      // Counts two-byte units up to one whose bytes are both zero, since one zero byte alone is
      // common in plain letters. In an 8-byte buffer 3 units are borrowed with their terminator as
      // 8 bytes; 4 units leave no room for one and are copied as 10.
      int32_t units = 0;
      while ((units + 1) * 2 <= buffer_size_ && (p[units * 2] | p[units * 2 + 1]) != 0) ++units;
      if (units == 0) return Value.Clear(storage_type_);
      if ((units + 1) * 2 > buffer_size_) {
        std::vector<uint8_t> text(p, p + units * 2);
        text.push_back(0);
        text.push_back(0);
        return Value.SetData(text.data(), static_cast<int32_t>(text.size()), TABSVariant::kCopy, storage_type_);
      }
      return Value.SetData(p, (units + 1) * 2, TABSVariant::kBorrow, storage_type_);
    }
    case astBlob:
    case astMemo:
    case astWideMemo: return ReadBlob();
    default: Value.SetData(p, buffer_size_, TABSVariant::kBorrow, storage_type_);
  }
}

namespace {

// Points the cursor's current buffer at another record for the time of a
// BLOB read: the table data reads a BLOB of the cursor's current buffer.
class TCurrentBufferSwap {
 public:
  TCurrentBufferSwap(TABSCursor& cursor, const uint8_t* record) : cursor_(cursor), saved_(cursor.CurrentRecordBuffer) {
    cursor.CurrentRecordBuffer = const_cast<uint8_t*>(record);
  }
  // Restores the cursor's buffer even when opening the stream raises.
  ~TCurrentBufferSwap() { cursor_.CurrentRecordBuffer = saved_; }
  TCurrentBufferSwap(const TCurrentBufferSwap&) = delete;
  TCurrentBufferSwap& operator=(const TCurrentBufferSwap&) = delete;

 private:
  TABSCursor& cursor_;
  uint8_t* saved_;
};

}  // namespace

void TABSExprNodeField::ReadBlob() {
  // A field bound through the cursor fallback of BindToAO has no table, so reading a BLOB through
  // it ends here.
  if (!table_) RaiseABSError(20058, "Pointer is nil");
  std::unique_ptr<TABSCompressedBLOBStream> stream;
  {
    // The swap lasts only for the opening; the stream is read after the cursor has its own buffer
    // back.
    TCurrentBufferSwap swap(*cursor_, record_);
    stream = table_->OpenBlobStream(*cursor_, field_no_, false);
  }
  int64_t size = stream->GetSize();
  if (size <= 0) return Value.Clear(storage_type_);
  if (size > INT32_MAX - 2) RaiseABSError(20162, "Cannot read BLOB field value");
  // Held as the stored bytes, as the cursor reads them, so that a value
  // compares alike whether a filter or an operator's row supplies it.
  std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
  // A short read raises, so a partly filled value never reaches a comparison.
  if (stream->Read(bytes.data(), size) != size) RaiseABSError(20162, "Cannot read BLOB field value");
  // Copied because the local bytes are gone once this method returns.
  Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), TABSVariant::kCopy, storage_type_);
}

TABSDataType TABSExprNodeField::GetDataType() const {
  if (!cursor_ && !source_) RaiseABSError(30284, "Cannot determine expression type");
  return data_type_;
}

// This is the declared size, not the byte size of the buffer, and it is 0 before binding, where
// GetDataType raises.
int32_t TABSExprNodeField::GetDataSize() const { return declared_size_; }

bool TABSExprNodeField::CanApplyTo(const TABSExprRowSource& op) const {
  // To the operators of this query an outer reference is as fixed as a constant, so it never keeps
  // a condition from being moved.
  if (OuterReference) return true;
  std::vector<int32_t> columns;
  return op.FindColumns(TableName, FieldName, columns) > 0;
}

void TABSExprNodeField::ResolveAliases(const std::vector<TABSExprAlias>& selectList) {
  // The expression layer replaces aliases of expression items; a plain
  // field item renames the reference.
  if (!TableName.empty()) return;
  for (const TABSExprAlias& item : selectList) {
    if (item.Expression || !AnsiSameText(item.Alias, FieldName)) continue;
    // With "price AS cost", a reference to cost becomes price, while DisplayName still says cost.
    // The first match ends the search, so the new name is not looked up as an alias in turn.
    TableName = item.TableName;
    FieldName = item.FieldName;
    return;
  }
}

bool TABSExprNodeField::UsesOnlyGroupFields(const std::vector<std::string>& groupFields) const {
  for (const std::string& name : groupFields)
    if (AnsiSameText(name, FieldName) || AnsiSameText(name, QualifiedName())) return true;
  return false;
}
