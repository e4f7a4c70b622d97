#include "app/platform/rtf_encoding.h"

#include <unicode/ucnv.h>

#include <string>
#include <vector>

namespace rtf_detail {

namespace {

// Windows-1252 differs from Latin-1 only in 0x80 to 0x9F; the five bytes it
// leaves undefined keep the C1 controls of the same value.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The Symbol font from 0x20 to 0xFF (0: nothing).  Greek letters, arrows,
// mathematical operators and the pieces of large brackets.
constexpr char16_t kSymbol[224] = {
    // 0x20
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B, 0x002C,
    0x2212, 0x002E, 0x002F,
    // 0x30
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C,
    0x003D, 0x003E, 0x003F,
    // 0x40
    0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A, 0x039B,
    0x039C, 0x039D, 0x039F,
    // 0x50
    0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B, 0x2234,
    0x005D, 0x22A5, 0x005F,
    // 0x60
    0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB,
    0x03BC, 0x03BD, 0x03BF,
    // 0x70
    0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C,
    0x007D, 0x223C, 0,
    // 0x80 to 0x9F: nothing
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xA0
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190,
    0x2191, 0x2192, 0x2193,
    // 0xB0
    0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248, 0x2026,
    0x23D0, 0x23AF, 0x21B5,
    // 0xC0
    0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283, 0x2287, 0x2284, 0x2282,
    0x2286, 0x2208, 0x2209,
    // 0xD0
    0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0,
    0x21D1, 0x21D2, 0x21D3,
    // 0xE0
    0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7,
    0x23A8, 0x23A9, 0x23AA,
    // 0xF0
    0, 0x232A, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB,
    0x23AC, 0x23AD, 0,
};

// Wingdings: the shapes word processors offer as list bullets, check marks
// and arrows.  The font's pictograms (telephones, clocks, hands...) have no
// character that every font shows and stay unmapped.
struct TWingding {
  uint8_t code;
  char16_t unicode;
};
constexpr TWingding kWingdings[] = {
    {0x20, 0x0020}, {0x6C, 0x25CF}, {0x6D, 0x274D}, {0x6E, 0x25A0}, {0x6F, 0x25A1}, {0x70, 0x25A1},
    {0x71, 0x2751}, {0x72, 0x2752}, {0x73, 0x2B27}, {0x74, 0x29EB}, {0x75, 0x25C6}, {0x76, 0x2756},
    {0x77, 0x2B25}, {0x78, 0x2327}, {0x7A, 0x2318}, {0x7B, 0x2740}, {0x7C, 0x273F}, {0x7D, 0x275D},
    {0x7E, 0x275E}, {0x9E, 0x00B7}, {0x9F, 0x2022}, {0xA0, 0x25AA}, {0xA1, 0x25CB}, {0xA4, 0x25C9},
    {0xA5, 0x25CE}, {0xA7, 0x25AA}, {0xA8, 0x25FB}, {0xAA, 0x2726}, {0xAB, 0x2605}, {0xAC, 0x2736},
    {0xAD, 0x2734}, {0xAE, 0x2739}, {0xAF, 0x2735}, {0xD8, 0x27A2}, {0xDC, 0x27B2}, {0xE8, 0x2794},
    {0xEF, 0x21E6}, {0xF0, 0x21E8}, {0xF1, 0x21E7}, {0xF2, 0x21E9}, {0xFB, 0x2717}, {0xFC, 0x2714},
    {0xFD, 0x2612}, {0xFE, 0x2611},
};

// ICU's names for a Windows code page, tried in turn.
std::vector<std::string> ConverterNames(int codePage) {
  switch (codePage) {
    case 10000:
      return {"macintosh"};
    case 10006:
      return {"x-mac-greek"};
    case 10007:
      return {"x-mac-cyrillic"};
    case 10029:
      return {"x-mac-centraleurroman"};
    case 10081:
      return {"x-mac-turkish"};
    default:
      break;
  }
  const std::string number = std::to_string(codePage);
  return {"windows-" + number, "cp" + number, "ibm-" + number};
}

// The table of a single-byte code page from ICU, or false when ICU has no
// single-byte converter of that number.
bool BuildTable(int codePage, TByteTable& table) {
  for (const std::string& name : ConverterNames(codePage)) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status) || !converter) continue;
    const bool singleByte = ucnv_getMaxCharSize(converter) == 1;
    if (singleByte) {
      for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        UChar units[4];
        UErrorCode s = U_ZERO_ERROR;
        ucnv_reset(converter);
        const int32_t n = ucnv_toUChars(converter, units, 4, &byte, 1, &s);
        const bool mapped = U_SUCCESS(s) && n == 1 && !(units[0] == 0x1A && b != 0x1A);
        table[b] = b < 0x20 ? static_cast<char16_t>(b) : mapped ? units[0] : char16_t{0xFFFD};
      }
    }
    ucnv_close(converter);
    if (singleByte) return true;
  }
  return false;
}

bool ContainsWord(const QString& name, const char* word) { return name.contains(QLatin1String(word), Qt::CaseInsensitive); }

}  // namespace

int CodePageOfCharset(int charset) {
  switch (charset) {
    case 0:    // ANSI
    case 1:    // default
    case 3:    // invalid, written by some writers for "no charset"
      return 0;
    case 2:
      return -1;
    case 77:
      return 10000;
    case 85:
      return 10006;
    case 88:
      return 10029;
    case 89:
      return 10007;
    case 86:
      return 10081;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
    case 181:
      return 1255;
    case 178:
    case 179:
    case 180:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    case 254:
    case 255:
      return 437;
    default:
      return -2;  // the double-byte charsets (128 to 136) and unknown ones
  }
}

const TByteTable& Windows1252Table() {
  static const TByteTable table = [] {
    TByteTable t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<char16_t>(b);
    for (int b = 0; b < 32; ++b) t[0x80 + b] = kWindows1252High[b];
    return t;
  }();
  return table;
}

const TByteTable& TCodePages::Table(int codePage) {
  if (codePage == kWindows1252) return Windows1252Table();
  auto it = tables_.find(codePage);
  if (it != tables_.end()) return it->second ? *it->second : Windows1252Table();
  auto table = std::make_unique<TByteTable>();
  if (!BuildTable(codePage, *table)) table.reset();
  const TByteTable* built = table.get();
  tables_.emplace(codePage, std::move(table));
  return built ? *built : Windows1252Table();
}

TSymbolFont SymbolFontOf(const QString& name, int charset) {
  if (ContainsWord(name, "wingdings") || ContainsWord(name, "webdings") || ContainsWord(name, "dingbats")) {
    return TSymbolFont::Wingdings;
  }
  if (ContainsWord(name, "symbol") || charset == 2) return TSymbolFont::Symbol;
  return TSymbolFont::None;
}

char16_t SymbolToUnicode(TSymbolFont font, uint8_t code) {
  switch (font) {
    case TSymbolFont::None:
      return 0;
    case TSymbolFont::Symbol:
      return code >= 0x20 ? kSymbol[code - 0x20] : 0;
    case TSymbolFont::Wingdings:
      for (const TWingding& w : kWingdings) {
        if (w.code == code) return w.unicode;
      }
      return 0;
  }
  return 0;
}

}  // namespace rtf_detail
