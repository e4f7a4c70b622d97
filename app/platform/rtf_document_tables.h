// The tables an RTF document declares before its text: fonts (names,
// families, charsets, code pages) and colours, with the document's default
// font and code page; and how the bytes of each font read.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "app/platform/rtf_encoding.h"
#include "app/platform/rtf_properties.h"

struct TRtfReadLimits;

namespace rtf_detail {

struct TFontEntry {
  QString name;
  QFont::StyleHint hint = QFont::AnyStyle;
  int charset = 0;
  int codePage = 0;  // \cpg; 0: from the charset
};

// How the bytes of a font read: through a code page, or as a symbol font.
struct TDecoding {
  const TByteTable* table = nullptr;
  TSymbolFont symbol = TSymbolFont::None;
};

class TDocumentTables {
 public:
  TDocumentTables(const TRtfReadLimits& limits, TParameterCheck& check);

  // --- the font table, as it is read
  void StartFont(int number);  // \fN inside \fonttbl
  void EndFontGroup() { currentFont_ = nullptr; }
  bool ReadingFont() const { return currentFont_ != nullptr; }
  void SetFontHint(QFont::StyleHint hint);
  void SetFontCharset(int charset);
  void SetFontCodePage(int codePage);
  void FontNameChar(char16_t ch);  // ';' ends the name
  // A byte of a font name, in the charset of the font being read.
  char16_t FontNameByte(uint8_t byte);

  // --- the colour table
  void SetColorComponent(char component, int value);  // 'r', 'g' or 'b'
  void ColorTableChar(char16_t ch);                   // ';' ends an entry
  void StartColorTable() { colorPending_ = {}; }
  // The colour of an index, or nullptr for the automatic colour.
  const QColor* Color(int index) const;

  // --- the document
  void SetDefaultFont(int font);
  void SetAnsiCodePage(int codePage);

  // A font of the table (-1: the default font), or nullptr.
  const TFontEntry* FontEntry(int font) const;
  bool IsSymbolFont(const TFontEntry& font) const;
  TDecoding DecodingOf(int font);
  // Counts every change to the tables: formats built from them are stale
  // when it moved.
  uint64_t Version() const { return version_; }

 private:
  void Changed();

  const TRtfReadLimits& limits_;
  TParameterCheck& check_;
  std::map<int, TFontEntry> fonts_;
  TFontEntry* currentFont_ = nullptr;
  bool fontClosed_ = false;
  int defaultFont_ = 0;
  std::vector<std::optional<QColor>> colors_;
  struct TColorPending {
    int red = 0;
    int green = 0;
    int blue = 0;
    bool set = false;
  } colorPending_;
  int ansiCodePage_ = kWindows1252;
  TCodePages codePages_;
  std::map<int, TDecoding> decodings_;  // by font number, cleared when a table changes
  uint64_t version_ = 0;
};

}  // namespace rtf_detail
