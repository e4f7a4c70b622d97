/*
 * Collects the fonts and colours an RTF document declares, then answers which colour an index
 * means and how a font's bytes become characters. StartFont chooses the entry that the font
 * setters and name characters fill, while colour components wait in a pending colour until a
 * semicolon stores it. Stored changes pass through Changed, so decodings and formats built from
 * older tables are not reused.
 */
#include "app/platform/rtf_document_tables.h"

#include "app/platform/rtf_reader.h"

namespace rtf_detail {

TDocumentTables::TDocumentTables(const TRtfReadLimits& limits, TParameterCheck& check)
    : limits_(limits), check_(check) {}

// A decoding can rest on a font's name, charset or code page, the default font or the ANSI code
// page, so the whole cache goes.
void TDocumentTables::Changed() {
  ++version_;
  decodings_.clear();
}

void TDocumentTables::StartFont(int number) {
  fontClosed_ = false;
  Changed();
  auto it = fonts_.find(number);
  if (it == fonts_.end()) {
    if (static_cast<int>(fonts_.size()) >= limits_.maxFonts) {
      // Without a current font, the setters and name characters that follow do nothing, so a
      // refused font cannot alter the previous one.
      currentFont_ = nullptr;
      check_.Damage();
      return;
    }
    it = fonts_.emplace(number, TFontEntry{}).first;
  } else {
    it->second = TFontEntry{};  // a repeated number describes the font anew
  }
  currentFont_ = &it->second;
}

void TDocumentTables::SetFontHint(QFont::StyleHint hint) {
  if (!currentFont_) return;
  currentFont_->hint = hint;
  Changed();
}

void TDocumentTables::SetFontCharset(int charset) {
  if (!currentFont_) return;
  currentFont_->charset = charset;
  Changed();
}

void TDocumentTables::SetFontCodePage(int codePage) {
  if (!currentFont_) return;
  currentFont_->codePage = codePage;
  Changed();
}

void TDocumentTables::FontNameChar(char16_t ch) {
  if (!currentFont_ || fontClosed_) return;
  if (ch == u';') {
    fontClosed_ = true;
    currentFont_->name = currentFont_->name.trimmed();
    Changed();
    return;
  }
  if (ch < 0x20) return;
  if (currentFont_->name.size() < limits_.maxFontNameLength) currentFont_->name.append(QChar(ch));
  Changed();
}

char16_t TDocumentTables::FontNameByte(uint8_t byte) {
  // Charset 204 gives 1251; results of 0 or below fall back to the document's ANSI code page.
  const int ofCharset = CodePageOfCharset(currentFont_ ? currentFont_->charset : 0);
  return codePages_.Table(ofCharset > 0 ? ofCharset : ansiCodePage_)[byte];
}

void TDocumentTables::SetColorComponent(char component, int value) {
  if (component == 'r') colorPending_.red = value;
  if (component == 'g') colorPending_.green = value;
  if (component == 'b') colorPending_.blue = value;
  colorPending_.set = true;
}

void TDocumentTables::ColorTableChar(char16_t ch) {
  if (ch != u';') return;
  Changed();
  // Empty entries take an index too, and entries past the limit are dropped, so stored colours
  // keep their numbers.
  if (static_cast<int>(colors_.size()) >= limits_.maxColors) {
    check_.Damage();
  } else if (colorPending_.set) {
    colors_.emplace_back(QColor(colorPending_.red, colorPending_.green, colorPending_.blue));
  } else {
    colors_.emplace_back(std::nullopt);  // an empty entry is the automatic colour
  }
  colorPending_ = {};
}

// Index 0 yields nullptr whatever its entry holds. The pointer lasts only until another colour is
// stored.
const QColor* TDocumentTables::Color(int index) const {
  if (index <= 0 || index >= static_cast<int>(colors_.size()) || !colors_[index]) return nullptr;
  return &*colors_[index];
}

void TDocumentTables::SetDefaultFont(int font) {
  defaultFont_ = font;
  Changed();
}

void TDocumentTables::SetAnsiCodePage(int codePage) {
  ansiCodePage_ = codePage;
  Changed();
}

const TFontEntry* TDocumentTables::FontEntry(int font) const {
  auto it = fonts_.find(font < 0 ? defaultFont_ : font);
  return it == fonts_.end() ? nullptr : &it->second;
}

bool TDocumentTables::IsSymbolFont(const TFontEntry& font) const {
  return SymbolFontOf(font.name, font.charset) != TSymbolFont::None;
}

TDecoding TDocumentTables::DecodingOf(int font) {
  auto cached = decodings_.find(font);
  if (cached != decodings_.end()) return cached->second;
  TDecoding decoding;
  int codePage = ansiCodePage_;
  if (const TFontEntry* entry = FontEntry(font)) {
    decoding.symbol = SymbolFontOf(entry->name, entry->charset);
    const int ofCharset = CodePageOfCharset(entry->charset);
    // The font's own code page outranks its charset's: 1250 with charset 204 reads as 1250, 0 with
    // 204 as 1251.
    if (entry->codePage > 0) {
      codePage = entry->codePage;
    } else if (ofCharset > 0) {
      codePage = ofCharset;
    }
  }
  decoding.table = &codePages_.Table(codePage);
  // Keyed by the number asked for, so -1 has its own entry, which SetDefaultFont clears.
  decodings_.emplace(font, decoding);
  return decoding;
}

}  // namespace rtf_detail
