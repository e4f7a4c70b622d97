// TABSVariant: lifecycle, raw access, typed access, the value form and
// type change.  Arithmetic is in variant_arith.cpp.
#include "engine/core/variant.h"

#include <cstring>

#include "engine/core/code_page.h"
#include "engine/core/stream_io.h"
#include "engine/core/value_codec.h"
#include "engine/core/variant_ops.h"
#include "engine/foundation/errors.h"

namespace {

[[noreturn]] void RaiseValueIsNull() { RaiseABSError(30016, "Value is Null"); }

std::u16string WideUnits(const uint8_t* p, int32_t size) {
  std::u16string s;
  s.reserve(static_cast<size_t>(size / 2));
  for (int32_t i = 0; i + 1 < size; i += 2) {
    char16_t c = LoadLE<uint16_t>(p + i);
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

}  // namespace

// --- lifecycle ---

TABSVariant& TABSVariant::operator=(const TABSVariant& other) {
  if (this != &other) Assign(other, true);
  return *this;
}

TABSVariant::TABSVariant(TABSVariant&& other) noexcept
    : value_type_(other.value_type_),
      data_(other.data_),
      data_size_(other.data_size_),
      borrowed_(other.borrowed_),
      is_null_(other.is_null_),
      owned_(std::move(other.owned_)) {
  other.data_ = nullptr;
  other.data_size_ = 0;
  other.borrowed_ = false;
  other.is_null_ = true;
}

TABSVariant& TABSVariant::operator=(TABSVariant&& other) noexcept {
  if (this != &other) {
    owned_ = std::move(other.owned_);
    value_type_ = other.value_type_;
    data_ = other.data_;
    data_size_ = other.data_size_;
    borrowed_ = other.borrowed_;
    is_null_ = other.is_null_;
    other.data_ = nullptr;
    other.data_size_ = 0;
    other.borrowed_ = false;
    other.is_null_ = true;
  }
  return *this;
}

void TABSVariant::ReleaseData() {
  owned_.Free();
  data_ = nullptr;
  data_size_ = 0;
  borrowed_ = false;
  is_null_ = true;
}

void TABSVariant::Adopt(TABSBuffer&& bytes, TABSStorageType valueType) {
  ReleaseData();
  owned_ = std::move(bytes);
  data_ = owned_.data();
  data_size_ = static_cast<int32_t>(owned_.size());
  value_type_ = valueType;
  is_null_ = false;
}

void TABSVariant::Clear(TABSStorageType valueType) {
  ReleaseData();
  value_type_ = valueType;
}

void TABSVariant::Assign(const TABSVariant& source, bool deepCopy) {
  if (this == &source) return;
  ReleaseData();
  value_type_ = source.value_type_;
  if (source.data_ && source.data_size_ > 0) {
    if (deepCopy) {
      owned_ = TABSBuffer(static_cast<size_t>(source.data_size_), false);
      std::memcpy(owned_.data(), source.data_, static_cast<size_t>(source.data_size_));
      data_ = owned_.data();
    } else {
      data_ = source.data_;
      borrowed_ = true;
    }
    data_size_ = source.data_size_;
  }
  is_null_ = source.is_null_;
}

void TABSVariant::SetData(const void* bytes, int32_t size, int mode, TABSStorageType valueType) {
  if (mode == kBorrow) {
    ReleaseData();
    data_ = static_cast<uint8_t*>(const_cast<void*>(bytes));
    data_size_ = bytes ? size : 0;
    borrowed_ = true;
  } else if (!borrowed_ && data_ && static_cast<int32_t>(owned_.size()) == size) {
    std::memmove(data_, bytes, static_cast<size_t>(size));
  } else {
    TABSBuffer copy(static_cast<size_t>(size > 0 ? size : 0), false);
    if (size > 0) std::memcpy(copy.data(), bytes, static_cast<size_t>(size));
    Adopt(std::move(copy), valueType);
  }
  value_type_ = valueType;
  is_null_ = false;
}

bool TABSVariant::WriteToBuffer(void* destination, int32_t capacity) const {
  if (IsNull() || StringLength() == 0) return false;
  if (capacity != -1 && capacity < data_size_) RaiseABSError(20056, "Buffer size exceeded");
  std::memcpy(destination, data_, static_cast<size_t>(data_size_));
  return true;
}

int32_t TABSVariant::StringLength() const {
  if (IsNull()) return -1;
  if (IsAnsiStringStorage(value_type_)) return data_size_ - 1;
  if (IsWideStringStorage(value_type_)) return data_size_ / 2 - 1;
  return -1;
}

// --- value form ---

void TABSVariant::LoadFromStream(TABSStream& stream) {
  TABSStorageType type = static_cast<TABSStorageType>(ReadItem<uint8_t>(stream, 10183));
  bool isNull = ReadItem<uint8_t>(stream, 10184) != 0;
  Clear(type);
  if (isNull) return;
  int32_t size = ReadItem<int32_t>(stream, 10185);
  // A size beyond the stream's end is damaged: fail before allocating it.
  int64_t position = stream.GetPosition();
  int64_t remaining = stream.GetSize() - position;
  if (size < 0 || size > remaining) RaiseReadError(stream, position, size, 0, 10186);
  TABSBuffer bytes(static_cast<size_t>(size), false);
  ReadExact(stream, bytes.data(), size, 10186);
  if (size > 0) Adopt(std::move(bytes), type);
}

void TABSVariant::SaveToStream(TABSStream& stream) const {
  WriteItem<uint8_t>(stream, value_type_, 10179);
  if (IsNull()) {
    WriteItem<uint8_t>(stream, 255, 10180);
    return;
  }
  WriteItem<uint8_t>(stream, 0, 10180);
  WriteItem<int32_t>(stream, data_size_, 10181);
  WriteExact(stream, data_, data_size_, 10182);
}

// --- typed access ---

void TABSVariant::SetTyped(TABSStorageType t, const void* bytes, int32_t size) {
  bool inPlace = value_type_ == t && data_ && !IsStringStorage(value_type_) && !borrowed_ &&
                 data_size_ == size;
  if (inPlace) {
    std::memcpy(data_, bytes, static_cast<size_t>(size));
    is_null_ = false;
    return;
  }
  ReleaseData();
  if (value_type_ == astNone) value_type_ = t;
  // An empty string is never stored.
  if ((IsAnsiStringStorage(t) && size <= 1) || (IsWideStringStorage(t) && size <= 2)) return;
  if (value_type_ == t) {
    TABSBuffer copy(static_cast<size_t>(size), false);
    std::memcpy(copy.data(), bytes, static_cast<size_t>(size));
    Adopt(std::move(copy), t);
  } else {
    Adopt(ConvertValue(bytes, size, t, value_type_), value_type_);
  }
}

template <typename T>
T TABSVariant::GetFixed(TABSStorageType t) const {
  TABSBuffer scratch;
  return LoadLE<T>(BytesAs(t, scratch));
}

const uint8_t* TABSVariant::BytesAs(TABSStorageType t, TABSBuffer& scratch) const {
  if (IsNull()) RaiseValueIsNull();
  if (value_type_ == t) return data_;
  scratch = ConvertValue(data_, data_size_, value_type_, t);
  return scratch.data();
}

void TABSVariant::SetAsShortint(int8_t v) { SetTyped(astShortint, &v, 1); }
void TABSVariant::SetAsSmallint(int16_t v) { SetTyped(astSmallint, &v, 2); }
void TABSVariant::SetAsInteger(int32_t v) { SetTyped(astInteger, &v, 4); }
void TABSVariant::SetAsLargeint(int64_t v) { SetTyped(astLargeint, &v, 8); }
void TABSVariant::SetAsByte(uint8_t v) { SetTyped(astByte, &v, 1); }
void TABSVariant::SetAsWord(uint16_t v) { SetTyped(astWord, &v, 2); }
void TABSVariant::SetAsCardinal(uint32_t v) { SetTyped(astCardinal, &v, 4); }
void TABSVariant::SetAsSingle(float v) { SetTyped(astSingle, &v, 4); }
void TABSVariant::SetAsFloat(double v) { SetTyped(astFloat, &v, 8); }
void TABSVariant::SetAsCurrency(double v) { SetTyped(astCurrency, &v, 8); }
void TABSVariant::SetAsDateNumber(int32_t day) { SetTyped(astDate, &day, 4); }
void TABSVariant::SetAsTimeNumber(int32_t ms) { SetTyped(astTime, &ms, 4); }

void TABSVariant::SetAsExtended(long double v) {
  uint8_t bytes[kExtendedSize];
  StoreExtended(bytes, v);
  SetTyped(astExtended, bytes, kExtendedSize);
}

void TABSVariant::SetAsDateTimePair(TABSDateTimePair v) {
  uint8_t bytes[8];
  StoreDateTimePair(bytes, v);
  SetTyped(astDateTime, bytes, 8);
}

void TABSVariant::SetAsLogical(bool v) {
  uint16_t word = v ? 1 : 0;
  SetTyped(astLogical, &word, 2);
}

void TABSVariant::SetAsString(std::string_view v) {
  std::string text(v);
  SetTyped(astString, text.c_str(), static_cast<int32_t>(text.size() + 1));
}

void TABSVariant::SetAsWideString(std::u16string_view v) {
  std::u16string text(v);  // UTF-16 in memory is the little-endian buffer form here
  SetTyped(astWideString, text.c_str(), static_cast<int32_t>((text.size() + 1) * 2));
}

// The platform forms go through the engine numbers; a value that has none
// (out of range) fails the setter and leaves the variant NULL.
void TABSVariant::SetAsDate(TDateTime v) {
  try {
    SetAsDateNumber(DateTimeToDayNumber(v));
  } catch (const std::overflow_error&) {
    ReleaseData();
    throw;
  }
}

void TABSVariant::SetAsTime(TDateTime v) {
  try {
    SetAsTimeNumber(DateTimeToTimeNumber(v));
  } catch (const std::overflow_error&) {
    ReleaseData();
    throw;
  }
}

void TABSVariant::SetAsDateTime(TDateTime v) {
  try {
    SetAsDateTimePair(DateTimeToPair(v));
  } catch (const std::overflow_error&) {
    ReleaseData();
    throw;
  }
}

int8_t TABSVariant::GetAsShortint() const { return GetFixed<int8_t>(astShortint); }
int16_t TABSVariant::GetAsSmallint() const { return GetFixed<int16_t>(astSmallint); }
int32_t TABSVariant::GetAsInteger() const { return GetFixed<int32_t>(astInteger); }
int64_t TABSVariant::GetAsLargeint() const { return GetFixed<int64_t>(astLargeint); }
uint8_t TABSVariant::GetAsByte() const { return GetFixed<uint8_t>(astByte); }
uint16_t TABSVariant::GetAsWord() const { return GetFixed<uint16_t>(astWord); }
uint32_t TABSVariant::GetAsCardinal() const { return GetFixed<uint32_t>(astCardinal); }
float TABSVariant::GetAsSingle() const { return GetFixed<float>(astSingle); }
double TABSVariant::GetAsFloat() const { return GetFixed<double>(astFloat); }
double TABSVariant::GetAsCurrency() const { return GetFixed<double>(astCurrency); }
int32_t TABSVariant::GetAsDateNumber() const { return GetFixed<int32_t>(astDate); }
int32_t TABSVariant::GetAsTimeNumber() const { return GetFixed<int32_t>(astTime); }
bool TABSVariant::GetAsLogical() const { return GetFixed<uint16_t>(astLogical) != 0; }

long double TABSVariant::GetAsExtended() const {
  TABSBuffer scratch;
  return LoadExtended(BytesAs(astExtended, scratch));
}

TABSDateTimePair TABSVariant::GetAsDateTimePair() const {
  TABSBuffer scratch;
  return LoadDateTimePair(BytesAs(astDateTime, scratch));
}

TDateTime TABSVariant::GetAsDate() const { return DayNumberToDateTime(GetAsDateNumber()); }
TDateTime TABSVariant::GetAsTime() const { return TimeNumberToDateTime(GetAsTimeNumber()); }
TDateTime TABSVariant::GetAsDateTime() const { return PairToDateTime(GetAsDateTimePair()); }

std::string TABSVariant::GetAsString() const {
  if (IsNull()) return {};
  const char* text = reinterpret_cast<const char*>(data_);
  if (IsAnsiStringStorage(value_type_)) return std::string(text, strnlen(text, static_cast<size_t>(data_size_)));
  // A BLOB value is its bytes, zero bytes and all: a zero at the end is one
  // of them, not a terminator.
  if (value_type_ == astBlob) return std::string(text, static_cast<size_t>(data_size_));
  TABSBuffer scratch = ConvertValue(data_, data_size_, value_type_, astString);
  const char* converted = reinterpret_cast<const char*>(scratch.data());
  return std::string(converted, strnlen(converted, scratch.size()));
}

std::u16string TABSVariant::GetAsWideString() const {
  if (IsNull()) return {};
  if (IsWideStringStorage(value_type_)) return WideUnits(data_, data_size_);
  TABSBuffer scratch = ConvertValue(data_, data_size_, value_type_, astWideString);
  return WideUnits(scratch.data(), static_cast<int32_t>(scratch.size()));
}

// --- the dataset framework's variant ---

void TABSVariant::SetAsVariant(const TPlatformVariant& v) {
  switch (v.Kind) {
    case varEmpty:
    case varNull: SetNull(); break;
    case varSmallint: SetAsSmallint(static_cast<int16_t>(v.Integer)); break;
    case varInteger: SetAsInteger(static_cast<int32_t>(v.Integer)); break;
    case varSingle: SetAsSingle(static_cast<float>(v.Float)); break;
    case varDouble: SetAsFloat(v.Float); break;
    case varCurrency: SetAsCurrency(v.Float); break;
    case varDate: SetAsDateTime(v.Float); break;
    case varOleStr: SetAsWideString(v.Wide); break;
    case varBoolean: SetAsLogical(v.Integer != 0); break;
    case varShortInt: SetAsShortint(static_cast<int8_t>(v.Integer)); break;
    case varByte: SetAsByte(static_cast<uint8_t>(v.Integer)); break;
    case varWord: SetAsWord(static_cast<uint16_t>(v.Integer)); break;
    case varLongWord: SetAsCardinal(static_cast<uint32_t>(v.Integer)); break;
    case varInt64: SetAsLargeint(v.Integer); break;
    case varString: SetAsString(v.Ansi); break;
    default: RaiseABSError(30113, "Unsupported Variant Type %s", std::to_string(v.Kind));
  }
}

TPlatformVariant TABSVariant::GetAsVariant() const {
  if (IsNull()) return TPlatformVariant::Null();
  switch (value_type_) {
    case astChar:
    case astString:
    case astBlob: return TPlatformVariant::OfAnsi(GetAsString());
    case astWideChar:
    case astWideString: return TPlatformVariant::OfWide(GetAsWideString());
    case astShortint: return TPlatformVariant::OfInteger(varShortInt, GetAsShortint());
    case astSmallint: return TPlatformVariant::OfInteger(varSmallint, GetAsSmallint());
    case astInteger: return TPlatformVariant::OfInteger(varInteger, GetAsInteger());
    case astLargeint: return TPlatformVariant::OfInteger(varInt64, GetAsLargeint());
    case astByte: return TPlatformVariant::OfInteger(varByte, GetAsByte());
    case astWord: return TPlatformVariant::OfInteger(varWord, GetAsWord());
    case astCardinal: return TPlatformVariant::OfInteger(varLongWord, GetAsCardinal());
    case astSingle:
    case astFloat:
    case astExtended:
    case astCurrency: return TPlatformVariant::OfFloat(varDouble, GetAsFloat());
    case astDate: return TPlatformVariant::OfFloat(varDate, GetAsDate());
    case astTime: return TPlatformVariant::OfFloat(varDate, GetAsTime());
    case astDateTime: return TPlatformVariant::OfFloat(varDate, GetAsDateTime());
    case astLogical: return TPlatformVariant::OfBoolean(GetAsLogical());
    default: RaiseABSError(30114, "Unsupported Variant Type %s", StorageTypeName(value_type_));
  }
}

// --- type change ---

void TABSVariant::ConvertTo(TABSStorageType valueType) {
  if (valueType == value_type_) return;
  if (IsNull()) {
    Clear(valueType);
    return;
  }
  if (value_type_ == astMemo && valueType == astString) {
    // The memo's bytes become a string by their terminator alone.
    TABSBuffer text(static_cast<size_t>(data_size_) + 1, false);
    std::memcpy(text.data(), data_, static_cast<size_t>(data_size_));
    text.data()[data_size_] = 0;
    Adopt(std::move(text), valueType);
    return;
  }
  Adopt(ConvertValue(data_, data_size_, value_type_, valueType), valueType);
}

void TABSVariant::ChangeType(TABSStorageType valueType) {
  try {
    ConvertTo(valueType);
  } catch (const EABSException& e) {
    if (e.NativeError() != 30051 && e.NativeError() != 30052) throw;
    Clear(valueType);
  }
}

int TABSVariant::Compare(const TABSVariant& other, bool nullAware, bool prefixOnly, bool caseInsensitive) const {
  int r = CompareValues(data_, other.data_, value_type_, other.value_type_, TABSCollation::UserDefault(),
                        caseInsensitive, prefixOnly ? other.StringLength() : -1, IsNull(), other.IsNull(), data_size_,
                        other.data_size_);
  if (!nullAware) r = r == cmpLeftNull ? cmpLess : r == cmpRightNull ? cmpGreater : r == cmpBothNull ? cmpEqual : r;
  return r;
}
