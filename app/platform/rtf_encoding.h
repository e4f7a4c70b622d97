// Characters of an RTF document's bytes: the Windows code pages that \'hh and
// 8-bit text are read in, and the symbol fonts whose characters have Unicode
// forms of their own.
//
// An RTF writer names a code page for the document (\ansicpg) and a character
// set for each font (\fcharset); a byte of text is a character of the code page
// of the font it is written in.  Symbol fonts (Symbol, Wingdings) put their
// own pictures on ordinary byte values, and Unicode writers pass them on in the
// private-use range U+F020 to U+F0FF; shown in any other font they are empty
// boxes, so the reader replaces them by the Unicode character they picture.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include <QString>

namespace rtf_detail {

// The 256 characters of a single-byte code page.
using TByteTable = std::array<char16_t, 256>;

constexpr int kWindows1252 = 1252;

// The Windows code page of a font's \fcharset: 0 when the charset means the
// document's own code page (ANSI, default), -1 for the symbol charset, -2 for
// a charset the reader has no code page for.
int CodePageOfCharset(int charset);

// Single-byte code page tables, made once per reader from ICU's converters.
class TCodePages {
 public:
  // The table of a Windows code page.  A code page that ICU does not know or
  // that is not single-byte reads as Windows-1252.
  const TByteTable& Table(int codePage);

 private:
  std::map<int, std::unique_ptr<TByteTable>> tables_;
};

// The Windows-1252 table, the dictionary's code page, without ICU.
const TByteTable& Windows1252Table();

enum class TSymbolFont : uint8_t { None, Symbol, Wingdings };

// Whether a font of the font table draws symbols, by its name (Symbol,
// Wingdings and their kin) or by the symbol charset.
TSymbolFont SymbolFontOf(const QString& name, int charset);

// The Unicode form of a symbol font's character code (the byte, or the low
// byte of U+F0xx), or 0 when it pictures nothing Unicode has.
char16_t SymbolToUnicode(TSymbolFont font, uint8_t code);

// True for the private-use characters through which Unicode writers pass a
// symbol font's codes on.
inline bool IsSymbolPrivateUse(char16_t ch) { return ch >= 0xF020 && ch <= 0xF0FF; }

}  // namespace rtf_detail
