/*
 * Converts text between Windows-1252 bytes and Qt strings, one character at a time. Decoding asks
 * the RTF reader's table directly, while encoding looks characters up in a reversed copy of it,
 * built on first use and then shared.
 */
#include "app/platform/ansi_text.h"

#include <array>
#include <cstdint>
#include <unordered_map>

#include "app/platform/rtf_reader.h"

namespace {

// The byte of each character that Windows-1252 writes, built from the
// reader's decoding table so that both directions agree.
const std::unordered_map<char16_t, char>& EncodingTable() {
  static const std::unordered_map<char16_t, char> table = [] {
    std::unordered_map<char16_t, char> map;
    for (int byte = 0; byte < 256; ++byte)
      map.emplace(Windows1252ToUnicode(static_cast<uint8_t>(byte)), static_cast<char>(byte));
    return map;
  }();
  return table;
}

}  // namespace

QString AnsiToQString(std::string_view ansi) {
  QString text;
  text.reserve(static_cast<qsizetype>(ansi.size()));
  // The cast matters where char is signed: byte 0x95 would otherwise arrive as a negative number.
  for (char c : ansi) text.append(QChar(Windows1252ToUnicode(static_cast<uint8_t>(c))));
  return text;
}

std::string QStringToAnsi(const QString& text) {
  const auto& table = EncodingTable();
  std::string ansi;
  ansi.reserve(static_cast<size_t>(text.size()));
  for (QChar c : text) {
    if (c.unicode() < 0x80) {
      ansi += static_cast<char>(c.unicode());
      continue;
    }
    // The lookup goes by UTF-16 unit, so a character outside the basic plane, stored as two units,
    // becomes two '?'.
    auto found = table.find(c.unicode());
    ansi += found == table.end() ? '?' : found->second;
  }
  return ansi;
}
