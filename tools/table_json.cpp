/*
 * Turns a table into one JSON object by walking its records once and converting each field from
 * the raw bytes of the current record. Definitions are listed from the table's field and index
 * lists, while values are decoded by storage type. The conversion shares the inspector's cursor: a
 * record must have been reached with Next before its values or BLOBs are read. BLOB contents
 * appear only as a length and a digest, which keeps the output small yet still comparable.
 */
#include "tools/table_json.h"

#include <cryptopp/sha.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/core/date_time.h"
#include "engine/core/field_defs.h"
#include "engine/core/index_defs.h"
#include "engine/core/number_text.h"
#include "engine/core/record_layout.h"
#include "engine/core/value_codec.h"
#include "engine/foundation/byte_order.h"
#include "engine/storage/table_examiner.h"
#include "tools/hex_text.h"
#include "tools/text_encoding.h"

namespace {

// A number with the digits the engine shows for it (the shortest that give
// the stored value back at its precision; currency rounded to four
// places), as the double those digits name.  JSON has no form for
// infinities and NaN: they are null.
nlohmann::ordered_json Number(const std::string& engineText) {
  double value = 0;
  // std::from_chars expects a decimal point whatever the locale. The whole text must be consumed,
  // so one with trailing characters gives null rather than a partial number.
  const auto [end, error] = std::from_chars(engineText.data(), engineText.data() + engineText.size(), value);
  if (error != std::errc() || end != engineText.data() + engineText.size() || !std::isfinite(value)) return nullptr;
  return value;
}

// Going through text keeps a single-precision value short: 0.1 stored as a float would print as
// 0.10000000149011612 if merely widened to double.
nlohmann::ordered_json Float(long double value, TFloatPrecision precision) {
  return std::isfinite(value) ? Number(FloatToText(value, precision)) : nullptr;
}

// A zero-terminated narrow string of at most `capacity` bytes.
std::string_view AnsiValue(const uint8_t* at, int32_t capacity) {
  const char* text = reinterpret_cast<const char*>(at);
  // The bound matters for a value that fills its buffer and leaves no terminator. The view points
  // into the record, so it must be used before the cursor moves.
  return std::string_view(text, strnlen(text, static_cast<size_t>(capacity)));
}

// The capacity is in bytes, not characters. The test on i + 1 keeps both bytes of a unit inside
// the buffer: with 5 bytes, units are read at 0 and 2 and the last byte is left alone.
std::u16string WideValue(const uint8_t* at, int32_t capacity) {
  std::u16string text;
  for (int32_t i = 0; i + 1 < capacity; i += 2) {
    char16_t unit = LoadLE<uint16_t>(at + i);
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

nlohmann::ordered_json Blob(TABSTableInspector& table, int fieldNo) {
  CryptoPP::SHA256 hash;
  // The value goes to the hash piece by piece as it is read, so it is never gathered in memory
  // here.
  int64_t length = table.ReadBlob(fieldNo, [&](const uint8_t* bytes, size_t n) { hash.Update(bytes, n); });
  uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
  hash.Final(digest);
  return {{"length", length}, {"sha256", HexText(digest, sizeof digest)}};
}

nlohmann::ordered_json Value(TABSTableInspector& table, int fieldNo) {
  const TABSFieldDef& field = table.Fields().Item(fieldNo);
  const uint8_t* record = table.Record();
  // The null bit is tested before the bytes are looked at, because only it tells a NULL from a
  // stored zero or an empty string.
  if (IsNullBit(record, fieldNo)) return nullptr;
  const uint8_t* at = record + field.BufferOffset;
  switch (field.StorageType) {
    case astChar:
    case astString: return AnsiToUtf8(AnsiValue(at, field.BufferSize));
    case astWideChar:
    case astWideString: return Utf16ToUtf8(WideValue(at, field.BufferSize));
    // The cast keeps the sign: byte 0xFF gives -1 here and 255 under astByte.
    case astShortint: return static_cast<int8_t>(at[0]);
    case astSmallint: return LoadLE<int16_t>(at);
    case astInteger: return LoadLE<int32_t>(at);
    case astLargeint: return LoadLE<int64_t>(at);
    case astByte: return at[0];
    case astWord: return LoadLE<uint16_t>(at);
    case astCardinal: return LoadLE<uint32_t>(at);
    case astSingle: {
      float value;
      // Copying the bytes avoids reading through a float pointer, which would need an aligned
      // address; the field's offset in the record may not give one.
      std::memcpy(&value, at, sizeof value);
      return Float(value, TFloatPrecision::Single);
    }
    case astFloat: {
      double value;
      std::memcpy(&value, at, sizeof value);
      return Float(value, TFloatPrecision::Double);
    }
    case astExtended: return Float(LoadExtended(at), TFloatPrecision::Extended);
    case astCurrency: {
      double value;
      std::memcpy(&value, at, sizeof value);
      // Currency is held as a double, but takes its digits from its own text function, not from
      // the double's shortest form.
      return std::isfinite(value) ? Number(CurrencyToText(value)) : nullptr;
    }
    case astDate: return DayNumberToText(LoadLE<int32_t>(at));
    case astTime: return TimeNumberToText(LoadLE<int32_t>(at));
    case astDateTime: {
      TABSDateTimePair pair = LoadDateTimePair(at);
      return DayNumberToText(pair.Date) + "T" + TimeNumberToText(pair.Time);
    }
    case astLogical: return LoadLE<uint16_t>(at) != 0;
    case astBytes:
    // The declared size counts here, not the buffer size. A negative size is raised to 0, as it
    // would otherwise become a huge size_t.
    case astVarBytes: return HexText(at, static_cast<size_t>(std::max(field.Size, 0)));
    case astBlob:
    case astMemo:
    case astWideMemo: return Blob(table, fieldNo);
    // A storage type without a case above is written as null, so in the rows it looks the same as
    // NULL.
    default: return nullptr;
  }
}

nlohmann::ordered_json Fields(const TABSFieldDefs& fields) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& field = fields.Item(i);
    list.push_back({{"name", AnsiToUtf8(field.Name)}, {"type", DataTypeName(field.DataType)}, {"size", field.Size}});
  }
  return list;
}

nlohmann::ordered_json Indexes(const TABSIndexDefs& indexes) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < indexes.Count(); ++i) {
    const TABSIndexDef& index = indexes.GetItem(i);
    nlohmann::ordered_json columns = nlohmann::ordered_json::array();
    // Columns stay in the order of the definition, which is significant in an index over several
    // columns.
    for (const TABSIndexColumn& column : index.Columns)
      columns.push_back({{"name", AnsiToUtf8(column.Name)},
                         {"descending", column.Descending},
                         {"case_insensitive", column.CaseInsensitive}});
    list.push_back(
        {{"name", AnsiToUtf8(index.Name)}, {"unique", index.Unique}, {"primary", index.Primary}, {"columns", columns}});
  }
  return list;
}

}  // namespace

// Rewinds the table first, whatever its position, and leaves the cursor past the last record.
nlohmann::ordered_json TableJson(TABSTableInspector& table) {
  const TABSFieldDefs& fields = table.Fields();
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (table.Rewind(); table.Next();) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order, so the keys of a row follow the field definitions.
    for (int i = 0; i < fields.Count(); ++i) row[AnsiToUtf8(fields.Item(i).Name)] = Value(table, i);
    rows.push_back(std::move(row));
  }
  return {{"name", AnsiToUtf8(table.Name())},
          {"fields", Fields(fields)},
          {"indexes", Indexes(table.Indexes())},
          {"record_count", table.RecordCount()},
          {"rows", std::move(rows)}};
}
