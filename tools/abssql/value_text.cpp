/*
 * Turns field values into text in two ways: cells for display, and SQL literals meant to be read
 * back by the engine. Both take null first, then binary and BLOB values, then numbers and
 * logicals, and send the rest through one conversion to UTF-8. Names take a path of their own,
 * judged by their characters and by the keyword table.
 */
#include "tools/abssql/value_text.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include <cctype>

#include "engine/sql/sql_token.h"
#include "tools/hex_text.h"
#include "tools/text_encoding.h"

namespace {

std::string Base64(const uint8_t* bytes, size_t count) {
  std::string out;
  // Passing true pumps every byte through while the source is constructed, so `out` is complete
  // after this statement. Each filter owns the one attached to it and deletes it.
  CryptoPP::StringSource(bytes, count, true,
                         new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), /*insertLineBreaks=*/false));
  return out;
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

bool IsWideStorage(TABSStorageType type) { return type == astWideChar || type == astWideString; }

// The range test leans on the order of the enumerators: a type placed between adtShortint and
// adtExtended is written without quotes by SqlLiteral.
bool IsNumberType(TABSDataType type) {
  return (type >= adtShortint && type <= adtExtended) || type == adtCurrency;
}

// The value's text in UTF-8 (strings from their code page, the rest as the
// engine writes them).
std::string TextOf(const TABSVariant& value) {
  if (IsWideStorage(value.ValueType()) || value.ValueType() == astWideMemo) return Utf16ToUtf8(value.GetAsWideString());
  return AnsiToUtf8(value.GetAsString());
}

}  // namespace

bool IsBinaryField(const TABSField& field) {
  switch (field.EngineType()) {
    case adtBlob:
    case adtGraphic:
    case adtBytes:
    case adtVarBytes: return true;
    default: return false;
  }
}

TCell CellOf(const TABSField& field, TBlobDisplay blobs, bool textBlobsWhole) {
  TCell cell;
  TABSVariant value = field.Value();
  if (value.IsNull()) {
    cell.Null = true;
    return cell;
  }
  const TABSDataType type = field.EngineType();
  if (field.IsBlob() || type == adtBytes || type == adtVarBytes) {
    const bool text = !IsBinaryField(field);
    // A memo wanted whole is given as text whatever `blobs` says; otherwise it goes on to be shown
    // like binary data, as its size or in hexadecimal.
    if (text && textBlobsWhole) {
      cell.Text = type == adtWideMemo ? Utf16ToUtf8(value.GetAsWideString())
                                      : AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(value.Data()),
                                                                    static_cast<size_t>(value.DataSize())));
      return cell;
    }
    cell.Kind = TCell::TKind::Blob;
    const size_t size = static_cast<size_t>(value.DataSize());
    cell.Text = blobs == TBlobDisplay::Hex ? HexText(value.Data(), size) : "<" + std::to_string(size) + (size == 1 ? " byte>" : " bytes>");
    return cell;
  }
  if (IsNumberType(type)) cell.Kind = TCell::TKind::Number;
  if (type == adtLogical) cell.Kind = TCell::TKind::Boolean;
  cell.Text = TextOf(value);
  return cell;
}

std::string SqlLiteral(const TABSField& field) { return SqlLiteral(field.Value(), field.EngineType()); }

std::string SqlLiteral(const TABSVariant& value, TABSDataType type) {
  if (value.IsNull()) return "NULL";
  // The value's own kind counts as well as the declared type, so a BLOB value never reaches the
  // quoting below.
  if (IsBlobDataType(type) || type == adtBytes || type == adtVarBytes || value.IsBlob()) {
    // Base64 carries any bytes as they are; quoted text would pass through
    // the code page, which has no character for some of them.
    return "MIMETOBIN('" + Base64(value.Data(), static_cast<size_t>(value.DataSize())) + "')";
  }
  if (type == adtLogical) return value.GetAsLogical() ? "TRUE" : "FALSE";
  if (IsNumberType(type)) return value.GetAsString();
  return Quoted(TextOf(value));
}

std::string SqlName(const std::string& name) {
  bool plain = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') plain = false;
  if (plain && FindKeyword(name) <= 0) return name;
  // A closing bracket inside the name is doubled, so a]b becomes [a]]b].
  std::string out = "[";
  for (char c : name) {
    if (c == ']') out += ']';
    out += c;
  }
  return out + "]";
}
