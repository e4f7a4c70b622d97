#include "app/platform/rtf_encoding.h"

#include <unicode/ucnv.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rtf_detail {

namespace {

using namespace std::literals;

// Windows-1252 differs from Latin-1 only in 0x80 to 0x9F; the five bytes it
// leaves undefined keep the C1 controls of the same value.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The Symbol font: what its codes 0x20 to 0x7F and 0xA0 to 0xFF show (\0:
// nothing; 0x80 to 0x9F show nothing at all).  Greek letters where Latin
// ones stand, arrows, mathematical operators and the pieces of large
// brackets, one row of sixteen codes a line.
// 0x20 to 0x7F
constexpr std::u16string_view kSymbolLow =
    u" !∀#∃%&∋()∗+,−./"  // 0x20
    u"0123456789:;<=>?"  // 0x30
    u"≅ΑΒΧΔΕΦΓΗΙϑΚΛΜΝΟ"  // 0x40
    u"ΠΘΡΣΤΥςΩΞΨΖ[∴]⊥_"  // 0x50
    u"‾αβχδεφγηιϕκλμνο"  // 0x60
    u"πθρστυϖωξψζ{|}∼\0"sv;  // 0x70
// 0xA0 to 0xFF
constexpr std::u16string_view kSymbolHigh =
    u"€ϒ′≤⁄∞ƒ♣♦♥♠↔←↑→↓"  // 0xA0
    u"°±″≥×∝∂•÷≠≡≈…⏐⎯↵"  // 0xB0
    u"ℵℑℜ℘⊗⊕∅∩∪⊃⊇⊄⊂⊆∈∉"  // 0xC0
    u"∠∇®©™∏√⋅¬∧∨⇔⇐⇑⇒⇓"  // 0xD0
    u"◊〈®©™∑⎛⎜⎝⎡⎢⎣⎧⎨⎩⎪"  // 0xE0
    u"\0〉∫⌠⎮⌡⎞⎟⎠⎤⎥⎦⎫⎬⎭\0"sv;  // 0xF0
static_assert(kSymbolLow.size() == 96 && kSymbolHigh.size() == 96);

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
  static constexpr std::pair<int, const char*> kMacintosh[] = {
      {10000, "macintosh"}, {10006, "x-mac-greek"}, {10007, "x-mac-cyrillic"}, {10029, "x-mac-centraleurroman"},
      {10081, "x-mac-turkish"},
  };
  for (const auto& [number, name] : kMacintosh) {
    if (number == codePage) return {name};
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

// The code page of each single-byte RTF charset (\fcharset N): 0 for the
// document's own (ANSI), -1 for the Symbol font.
struct TCharsetCodePage {
  int charset;
  int codePage;
};
constexpr TCharsetCodePage kCharsetCodePages[] = {
    {0, 0}, {1, 0}, {3, 0},  // ANSI, default, and 3 that some writers put for "no charset"
    {2, -1},
    {77, 10000}, {85, 10006}, {86, 10081}, {88, 10029}, {89, 10007},  // the Macintosh ones
    {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256}, {179, 1256}, {180, 1256}, {181, 1255},
    {186, 1257}, {204, 1251}, {222, 874}, {238, 1250}, {254, 437}, {255, 437},
};

bool ContainsWord(const QString& name, const char* word) { return name.contains(QLatin1String(word), Qt::CaseInsensitive); }

}  // namespace

int CodePageOfCharset(int charset) {
  for (const TCharsetCodePage& entry : kCharsetCodePages) {
    if (entry.charset == charset) return entry.codePage;
  }
  return -2;  // the double-byte charsets (128 to 136) and unknown ones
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
      if (code >= 0xA0) return kSymbolHigh[code - 0xA0];
      return code >= 0x20 && code < 0x80 ? kSymbolLow[code - 0x20] : 0;
    case TSymbolFont::Wingdings:
      for (const TWingding& w : kWingdings) {
        if (w.code == code) return w.unicode;
      }
      return 0;
  }
  return 0;
}

}  // namespace rtf_detail
