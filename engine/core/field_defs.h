// Field definitions and the field list of a table.
//
// A field has a declared data type, the storage type derived from it, a
// declared size (characters of strings, bytes of byte arrays, else 0), the
// sizes and offsets it takes in a record buffer and in a stored record, a
// default, the BLOB compression settings and the automatic-value settings.
//
// Stored form, after the object header:
//   storage type (1, 10187/10170), data type (1, 10188/10171),
//   size (4, 10189/10172),
//   BLOB storage only: compression algorithm (1, 10192/10175),
//     compression mode (1, 10193/10176), block size (4, 10194/10177),
//   autoinc increment, initial, minimum and maximum value
//     (8 each, 30407-30410/30412-30415), cycled (1, 30411/30416),
//   the default in value form (a field without default writes its storage
//   type and the null flag 255).
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "engine/core/data_types.h"
#include "engine/core/default_expression.h"
#include "engine/core/meta_object_defs.h"
#include "engine/core/record_layout.h"
#include "engine/core/variant.h"

inline constexpr int32_t kDefaultBlobBlockSize = 102400;

class TABSFieldDef : public TABSMetaObjectDef {
 public:
  // Sets the data type and size, derives the storage type (30007
  // "Unsupported data type '%s'" when there is none) and recomputes the sizes.
  void SetDataType(TABSDataType dataType, int32_t size = 0);
  // BufferSize from the storage type and size; StoredSize 6 for BLOB
  // storage (the stored part of the BLOB reference), else BufferSize.
  void RecalculateSizes();

  // Copies everything but the run-time field number (the default deeply),
  // then prepares the default expression.
  void Assign(const TABSMetaObjectDef& source) override;
  void LoadFromStream(TABSStream& stream) override;
  void SaveToStream(TABSStream& stream) const override;

  // Decides whether the default is an expression (see default_expression.h).
  void PrepareDefaultExpression();
  void SetExpressionParser(const TABSDefaultExpressionParser* parser) { expression_parser_ = parser; }
  const TABSDefaultExpressionParser* ExpressionParser() const { return expression_parser_; }
  bool HasDefaultExpression() const { return DefaultExpression != nullptr; }

  TABSStorageType StorageType = astNone;
  TABSDataType DataType = adtNone;
  int32_t Size = 0;
  // Derived by RecalculateSizes.
  int32_t StoredSize = 0;
  int32_t BufferSize = 0;
  // Derived by the owning list's RecalculateOffsets.
  int32_t StoredOffset = 0;
  int32_t BufferOffset = 0;
  // Run-time only: the table field a result field maps to.
  int32_t FieldNo = -1;

  TABSVariant DefaultValue;  // NULL when there is no default
  std::unique_ptr<TABSDefaultExpression> DefaultExpression;

  uint8_t BlobCompressionAlgorithm = 0;  // 0 none, 1 to 3 the compression algorithms
  uint8_t BlobCompressionMode = 0;       // the level, 1 to 9 when compressed
  int32_t BlobBlockSize = kDefaultBlobBlockSize;

  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = std::numeric_limits<int64_t>::max();
  bool AutoincCycled = false;

 private:
  const TABSDefaultExpressionParser* expression_parser_ = nullptr;
};

class TABSFieldDefs : public TABSMetaObjectDefs {
 public:
  int Add(std::unique_ptr<TABSMetaObjectDef> item) override;
  TABSFieldDef& AddCreated() override;
  // A new field of that name, type and size, added at the end.
  TABSFieldDef& AddField(std::string_view name, TABSDataType dataType, int32_t size = 0);
  void LoadFromStream(TABSStream& stream) override;

  TABSFieldDef& Item(int index) { return static_cast<TABSFieldDef&>(TABSMetaObjectDefs::Item(index)); }
  const TABSFieldDef& Item(int index) const {
    return static_cast<const TABSFieldDef&>(TABSMetaObjectDefs::Item(index));
  }
  // The field of that name (ignoring case), or nullptr.
  const TABSFieldDef* FindField(std::string_view name) const;

  // Lays the fields out after the null bitmap, in order (32-bit offsets;
  // std::overflow_error when a record would not fit them).
  void RecalculateOffsets();
  int32_t NullBitmapBytes() const { return null_bitmap_size_; }
  int32_t RecordBufferSize() const { return buffer_record_size_; }
  int32_t StoredRecordSize() const { return stored_record_size_; }
  bool HasBlobFields() const;
  // The copies that turn a stored record into a record buffer, worked out
  // by RecalculateOffsets.
  const TABSRecordConversion& StoredRecordConversion() const { return conversion_; }

  // The parser that decides about default expressions; given to every field.
  void SetExpressionParser(const TABSDefaultExpressionParser* parser);

 protected:
  const char* ClassName() const override { return "TABSFieldDefs"; }

 private:
  const TABSDefaultExpressionParser* expression_parser_ = nullptr;
  int32_t null_bitmap_size_ = 0;
  int32_t buffer_record_size_ = 0;
  int32_t stored_record_size_ = 0;
  TABSRecordConversion conversion_;
};
