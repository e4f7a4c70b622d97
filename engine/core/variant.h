// TABSVariant: the engine's one nullable typed value.
//
// A variant holds one value of a storage type in the record-buffer encoding
// (field defaults, constraint bounds, SQL literals and parameters,
// expression results, values handed to the components).  Its bytes are
// either owned (a block of the engine memory manager) or borrowed (they
// point into a record buffer or another variant and are never freed here).
// Strings hold exactly their length plus a terminator; an empty string is
// never stored: assigning one leaves the variant NULL.  BLOB and memo values
// hold their bytes alone, without terminator, as their columns store them:
// a zero byte at the end of a BLOB is one of its bytes.
//
// Typed setters convert their argument to the variant's type when it already
// has one; getters convert the value to the asked type.  Conversions,
// the common type of two operands, comparisons, LIKE and decimal rounding
// are shared routines (variant_ops.h) that other parts use on raw buffers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/data_types.h"
#include "engine/core/date_time.h"
#include "engine/core/platform_variant.h"
#include "engine/foundation/memory_manager.h"

class TABSStream;

class TABSVariant {
 public:
  // Modes of SetData.
  static constexpr int kBorrow = 0;
  static constexpr int kCopy = 1;

  explicit TABSVariant(TABSStorageType valueType = astNone) : value_type_(valueType) {}
  // Copies are deep.
  TABSVariant(const TABSVariant& other) { Assign(other, true); }
  TABSVariant& operator=(const TABSVariant& other);
  TABSVariant(TABSVariant&& other) noexcept;
  TABSVariant& operator=(TABSVariant&& other) noexcept;
  ~TABSVariant() = default;

  // --- lifecycle and raw access ---
  TABSStorageType ValueType() const { return value_type_; }
  int32_t DataSize() const { return data_size_; }
  const uint8_t* Data() const { return data_; }
  bool Borrowed() const { return borrowed_; }
  bool IsNull() const { return is_null_ || data_ == nullptr || data_size_ == 0; }

  // Frees owned bytes and makes the value NULL and owned, of `valueType`.
  void Clear(TABSStorageType valueType = astNone);
  // Marks the value NULL; type and bytes stay.
  void SetNull() { is_null_ = true; }
  // Takes type, size and null state of `source`; with deepCopy its bytes
  // are copied into owned memory, otherwise they are borrowed.
  void Assign(const TABSVariant& source, bool deepCopy = true);
  // kBorrow adopts `bytes` as borrowed; kCopy copies them into owned memory
  // (reusing the owned block when its size fits).  The value becomes non-NULL.
  void SetData(const void* bytes, int32_t size, int mode, TABSStorageType valueType);
  // Copies the bytes to `destination`; false (nothing written) for NULL and
  // for an empty string; 20056 when capacity is not -1 and too small.
  bool WriteToBuffer(void* destination, int32_t capacity) const;
  // Characters of a string value; -1 for NULL and non-strings.
  int32_t StringLength() const;

  bool IsNumeric() const { return IsNumericStorage(value_type_); }
  bool IsString() const { return IsStringStorage(value_type_); }
  bool IsWideString() const { return IsWideStringStorage(value_type_); }
  bool IsBlob() const { return IsBlobStorage(value_type_); }
  bool IsDateTime() const { return IsDateTimeStorage(value_type_); }

  // The value form: type, null flag, size and bytes (read/write codes
  // 10183-10186 / 10179-10182).
  void LoadFromStream(TABSStream& stream);
  void SaveToStream(TABSStream& stream) const;

  // --- typed access ---
  void SetAsShortint(int8_t v);
  void SetAsSmallint(int16_t v);
  void SetAsInteger(int32_t v);
  void SetAsLargeint(int64_t v);
  void SetAsByte(uint8_t v);
  void SetAsWord(uint16_t v);
  void SetAsCardinal(uint32_t v);
  void SetAsString(std::string_view v);
  void SetAsWideString(std::u16string_view v);
  void SetAsSingle(float v);
  void SetAsFloat(double v);
  void SetAsExtended(long double v);
  void SetAsDateNumber(int32_t day);
  void SetAsDate(TDateTime v);
  void SetAsTimeNumber(int32_t ms);
  void SetAsTime(TDateTime v);
  void SetAsDateTimePair(TABSDateTimePair v);
  void SetAsDateTime(TDateTime v);
  void SetAsLogical(bool v);
  void SetAsCurrency(double v);

  int8_t GetAsShortint() const;
  int16_t GetAsSmallint() const;
  int32_t GetAsInteger() const;
  int64_t GetAsLargeint() const;
  uint8_t GetAsByte() const;
  uint16_t GetAsWord() const;
  uint32_t GetAsCardinal() const;
  std::string GetAsString() const;
  std::u16string GetAsWideString() const;
  float GetAsSingle() const;
  double GetAsFloat() const;
  long double GetAsExtended() const;
  int32_t GetAsDateNumber() const;
  TDateTime GetAsDate() const;
  int32_t GetAsTimeNumber() const;
  TDateTime GetAsTime() const;
  TABSDateTimePair GetAsDateTimePair() const;
  TDateTime GetAsDateTime() const;
  bool GetAsLogical() const;
  double GetAsCurrency() const;

  // Exchange with the dataset framework's variant (30113 / 30114).
  void SetAsVariant(const TPlatformVariant& v);
  TPlatformVariant GetAsVariant() const;

  // --- type change ---
  // Converts to `valueType` (30051 / 30052 when it cannot).
  void ConvertTo(TABSStorageType valueType);
  // The same, but a failed conversion leaves the variant NULL of the new type.
  void ChangeType(TABSStorageType valueType);

  // --- arithmetic; the receiver holds the result ---
  void Negate();
  void Add(const TABSVariant& other);
  void Multiply(const TABSVariant& other);
  void Divide(const TABSVariant& other);

  // CompareValues of both values under the user's default locale; with
  // prefixOnly the comparison covers the other value's length.  Without
  // nullAware the NULL codes 3, 4, 5 become 1, 2, 0.
  int Compare(const TABSVariant& other, bool nullAware, bool prefixOnly, bool caseInsensitive) const;

 private:
  // The typed setter's algorithm for an argument of storage type `t`.
  void SetTyped(TABSStorageType t, const void* bytes, int32_t size);
  // The bytes of the value as storage type `t` (a converted copy in
  // `scratch` when the types differ); NULL raises 30016.
  const uint8_t* BytesAs(TABSStorageType t, TABSBuffer& scratch) const;
  template <typename T>
  T GetFixed(TABSStorageType t) const;
  void Adopt(TABSBuffer&& bytes, TABSStorageType valueType);
  void ReleaseData();

  TABSStorageType value_type_ = astNone;
  uint8_t* data_ = nullptr;
  int32_t data_size_ = 0;
  bool borrowed_ = false;
  bool is_null_ = true;
  TABSBuffer owned_;
};
