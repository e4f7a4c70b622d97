#include "engine/core/field_defs.h"

#include <stdexcept>

#include "engine/core/record_layout.h"
#include "engine/core/stream_io.h"
#include "engine/foundation/errors.h"

namespace {

// The stored part of a BLOB reference.
constexpr int32_t kStoredBlobReferenceSize = 6;

int32_t CheckedAdd(int32_t a, int32_t b) {
  int32_t sum;
  if (__builtin_add_overflow(a, b, &sum)) throw std::overflow_error("Integer overflow");
  return sum;
}

}  // namespace

void TABSFieldDef::SetDataType(TABSDataType dataType, int32_t size) {
  TABSStorageType storage = StorageTypeOf(dataType);
  if (storage == astNone) RaiseABSError(30007, "Unsupported data type '%s'", DataTypeName(dataType));
  DataType = dataType;
  StorageType = storage;
  Size = size;
  RecalculateSizes();
}

void TABSFieldDef::RecalculateSizes() {
  BufferSize = StorageSize(StorageType, Size);
  StoredSize = IsBlobStorage(StorageType) ? kStoredBlobReferenceSize : BufferSize;
}

void TABSFieldDef::Assign(const TABSMetaObjectDef& source) {
  if (this == &source) return;
  TABSMetaObjectDef::Assign(source);
  const auto* field = dynamic_cast<const TABSFieldDef*>(&source);
  if (!field) return;
  StorageType = field->StorageType;
  DataType = field->DataType;
  Size = field->Size;
  StoredSize = field->StoredSize;
  BufferSize = field->BufferSize;
  StoredOffset = field->StoredOffset;
  BufferOffset = field->BufferOffset;
  DefaultValue.Assign(field->DefaultValue, true);
  BlobCompressionAlgorithm = field->BlobCompressionAlgorithm;
  BlobCompressionMode = field->BlobCompressionMode;
  BlobBlockSize = field->BlobBlockSize;
  AutoincIncrement = field->AutoincIncrement;
  AutoincInitialValue = field->AutoincInitialValue;
  AutoincMinValue = field->AutoincMinValue;
  AutoincMaxValue = field->AutoincMaxValue;
  AutoincCycled = field->AutoincCycled;
  PrepareDefaultExpression();
}

void TABSFieldDef::LoadFromStream(TABSStream& stream) {
  TABSMetaObjectDef::LoadFromStream(stream);
  StorageType = static_cast<TABSStorageType>(ReadItem<uint8_t>(stream, 10187));
  DataType = static_cast<TABSDataType>(ReadItem<uint8_t>(stream, 10188));
  Size = ReadItem<int32_t>(stream, 10189);
  if (IsBlobStorage(StorageType)) {
    BlobCompressionAlgorithm = ReadItem<uint8_t>(stream, 10192);
    BlobCompressionMode = ReadItem<uint8_t>(stream, 10193);
    BlobBlockSize = ReadItem<int32_t>(stream, 10194);
  }
  AutoincIncrement = ReadItem<int64_t>(stream, 30407);
  AutoincInitialValue = ReadItem<int64_t>(stream, 30408);
  AutoincMinValue = ReadItem<int64_t>(stream, 30409);
  AutoincMaxValue = ReadItem<int64_t>(stream, 30410);
  AutoincCycled = ReadBool(stream, 30411);
  DefaultValue.LoadFromStream(stream);
  PrepareDefaultExpression();
  RecalculateSizes();
}

void TABSFieldDef::SaveToStream(TABSStream& stream) const {
  TABSMetaObjectDef::SaveToStream(stream);
  WriteItem<uint8_t>(stream, StorageType, 10170);
  WriteItem<uint8_t>(stream, DataType, 10171);
  WriteItem<int32_t>(stream, Size, 10172);
  if (IsBlobStorage(StorageType)) {
    WriteItem<uint8_t>(stream, BlobCompressionAlgorithm, 10175);
    WriteItem<uint8_t>(stream, BlobCompressionMode, 10176);
    WriteItem<int32_t>(stream, BlobBlockSize, 10177);
  }
  WriteItem<int64_t>(stream, AutoincIncrement, 30412);
  WriteItem<int64_t>(stream, AutoincInitialValue, 30413);
  WriteItem<int64_t>(stream, AutoincMinValue, 30414);
  WriteItem<int64_t>(stream, AutoincMaxValue, 30415);
  WriteBool(stream, AutoincCycled, 30416);
  if (DefaultValue.IsNull()) {
    // No default: the field's own storage type and the null flag.
    WriteItem<uint8_t>(stream, StorageType, 10179);
    WriteItem<uint8_t>(stream, 255, 10180);
  } else {
    DefaultValue.SaveToStream(stream);
  }
}

void TABSFieldDef::PrepareDefaultExpression() {
  DefaultExpression.reset();
  if (!expression_parser_ || DefaultValue.IsNull() || !DefaultValue.IsString()) return;
  std::string text = DefaultValue.GetAsString();
  // A text that is a value of the field's own type is that value: the date
  // 2004-07-09 must not become the number 2004 - 7 - 9.
  if (!IsStringStorage(StorageType) && !IsBlobStorage(StorageType)) {
    try {
      TABSVariant literal = DefaultValue;
      literal.ConvertTo(StorageType);
      return;
    } catch (const EABSException&) {
      // Not a value of the type: perhaps an expression.
    }
  }
  try {
    std::unique_ptr<TABSDefaultExpression> expression = expression_parser_->Parse(text);
    if (!expression || expression->RefersToFields()) return;
    TABSVariant value;
    expression->Evaluate(value);
    if (value.IsNull() || value.GetAsString() == text) return;
    DefaultExpression = std::move(expression);
  } catch (const EABSException&) {
    // Text that the expression layer rejects is a plain default.
  }
}

int TABSFieldDefs::Add(std::unique_ptr<TABSMetaObjectDef> item) {
  if (auto* field = dynamic_cast<TABSFieldDef*>(item.get())) field->SetExpressionParser(expression_parser_);
  return TABSMetaObjectDefs::Add(std::move(item));
}

TABSFieldDef& TABSFieldDefs::AddCreated() {
  auto field = std::make_unique<TABSFieldDef>();
  TABSFieldDef& added = *field;
  Add(std::move(field));
  return added;
}

TABSFieldDef& TABSFieldDefs::AddField(std::string_view name, TABSDataType dataType, int32_t size) {
  auto field = std::make_unique<TABSFieldDef>();
  field->Name = std::string(name);
  field->SetDataType(dataType, size);
  TABSFieldDef& added = *field;
  Add(std::move(field));
  return added;
}

void TABSFieldDefs::LoadFromStream(TABSStream& stream) {
  TABSMetaObjectDefs::LoadFromStream(stream);
  RecalculateOffsets();
}

const TABSFieldDef* TABSFieldDefs::FindField(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? nullptr : &Item(i);
}

void TABSFieldDefs::RecalculateOffsets() {
  null_bitmap_size_ = NullBitmapSize(Count());
  int32_t buffer = null_bitmap_size_, stored = null_bitmap_size_;
  for (int i = 0; i < Count(); ++i) {
    TABSFieldDef& field = Item(i);
    field.BufferOffset = buffer;
    field.StoredOffset = stored;
    buffer = CheckedAdd(buffer, field.BufferSize);
    stored = CheckedAdd(stored, field.StoredSize);
  }
  buffer_record_size_ = buffer;
  stored_record_size_ = stored;
  conversion_ = MakeRecordConversion(*this);
}

bool TABSFieldDefs::HasBlobFields() const {
  for (int i = 0; i < Count(); ++i)
    if (IsBlobStorage(Item(i).StorageType)) return true;
  return false;
}

void TABSFieldDefs::SetExpressionParser(const TABSDefaultExpressionParser* parser) {
  expression_parser_ = parser;
  for (int i = 0; i < Count(); ++i) Item(i).SetExpressionParser(parser);
}
