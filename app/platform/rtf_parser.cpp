#include "app/platform/rtf_parser.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextOption>
#include <QUrl>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/rtf_document_builder.h"
#include "app/platform/rtf_encoding.h"
#include "app/platform/rtf_keywords.h"
#include "app/platform/rtf_lists.h"
#include "app/platform/rtf_pictures.h"
#include "app/platform/rtf_reader.h"

namespace rtf_detail {

namespace {

// Lengths in twips (1/1440 inch) become document pixels at 96 dots per inch.
constexpr double kTwipsPerPixel = 15.0;
constexpr int kMaxTwips = 31680;        // 22 inches, the largest page length a word processor offers
constexpr int kDefaultHalfPoints = 24;  // 12 points, the size RTF assumes without \fs
constexpr int kMaxHalfPoints = 3276;    // 1638 points
constexpr int kDefaultTabTwips = 720;   // RTF's default tab distance without \deftab
constexpr size_t kMaxKeywordLength = 32;
constexpr int kMaxParameterDigits = 10;
constexpr int64_t kMaxParameter = 2147483647;
constexpr size_t kFormatCacheSize = 32;
constexpr int kMaxCellDefinitions = 256;
constexpr int kMaxPlaceholders = 64;
constexpr int kMaxNesting = 63;

double TwipsToPixels(int twips) { return twips / kTwipsPerPixel; }

enum class TDestination : uint8_t {
  Text,
  FontTable,
  ColorTable,
  Skip,
  ListTable,
  List,
  ListLevel,
  LevelText,
  ListOverrideTable,
  ListOverride,
  OverrideLevel,
  Numbering,
  NumberingText,
  Picture,
  NestedRowProps,  // \*\nesttableprops: skipped, but it ends a row of an inner table
};
enum class TUnderline : uint8_t { None, Single, Dotted, Dashed, Wave };
enum class TVertical : uint8_t { Normal, Super, Sub };
enum class TCaps : uint8_t { Normal, All, Small };

struct TCharProps {
  int font = -1;  // -1: the document's default font (\deff)
  int halfPoints = kDefaultHalfPoints;
  int foreColor = 0;  // colour table index; 0 and unknown indexes are the automatic colour
  int backColor = 0;
  bool bold = false;
  bool italic = false;
  bool strike = false;
  bool hidden = false;
  TUnderline underline = TUnderline::None;
  TVertical vertical = TVertical::Normal;
  TCaps caps = TCaps::Normal;

  bool operator==(const TCharProps&) const = default;
};

// What a run's characters share: their formatting, and whether they are the
// list label the document spelled out (\listtext).
struct TRunKey {
  TCharProps chars;
  bool label = false;

  bool operator==(const TRunKey&) const = default;
};

struct TTabStop {
  int twips;
  QTextOption::TabType type;

  bool operator==(const TTabStop&) const = default;
};

struct TParaProps {
  Qt::Alignment alignment = Qt::AlignLeft;
  int leftIndent = 0;
  int rightIndent = 0;
  int firstIndent = 0;
  int spaceBefore = 0;
  int spaceAfter = 0;
  int lineSpacing = 0;  // \sl: 0 single, > 0 at least, < 0 exactly (twips, or 240ths of a line)
  bool lineMultiple = false;
  int backColor = 0;
  QTextOption::TabType nextTabType = QTextOption::LeftTab;
  std::vector<TTabStop> tabs;
  bool inTable = false;
  int nesting = 0;        // \itap
  int listOverride = 0;   // \ls: 0 none
  int listLevel = 0;      // \ilvl
  bool numbered = false;  // \pn
  TParagraphNumbering numbering;

  bool operator==(const TParaProps&) const = default;
};

struct TGroupState {
  TCharProps chars;
  TParaProps para;
  TDestination destination = TDestination::Text;
  int unicodeSkip = 1;  // \uc: fallback characters that follow each \u
  bool label = false;   // inside \listtext or \pntext
  // \* was read and the destination's control word not yet: a destination
  // the reader knows is read, any other skipped.
  bool starPending = false;
  TDestination beforeStar = TDestination::Text;
  bool uprPending = false;  // inside \upr before its first group, the text for readers without Unicode
};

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

class TRtfParser {
 public:
  TRtfParser(const uint8_t* data, size_t size, QTextCursor& cursor, const TRtfReadLimits& limits)
      : data_(data),
        size_(size),
        cursor_(cursor),
        document_(*cursor.document()),
        limits_(limits),
        builder_(cursor, rowDef_, TBuilderLimits{limits.maxTableColumns, limits.maxTableCells}) {}

  // Answers true when the input was damaged.
  bool Run() {
    Parse();
    Finish();
    return damaged_ || builder_.Damaged();
  }

 private:
  TGroupState& State() { return stack_.back(); }
  bool Skipping() const {
    if (overflow_ > 0) return true;
    const TDestination destination = stack_.back().destination;
    return destination == TDestination::Skip || destination == TDestination::NestedRowProps;
  }

  // --- tokens

  void Parse() {
    while (pos_ < size_) {
      switch (data_[pos_]) {
        case '{':
          ++pos_;
          OpenGroup();
          break;
        case '}':
          ++pos_;
          if (CloseGroup()) return;
          break;
        case '\\':
          ++pos_;
          ReadControl();
          break;
        case '\r':
        case '\n':
          ++pos_;  // line ends of the RTF source are not text
          break;
        default:
          ReadText();
          break;
      }
    }
    damaged_ = true;  // the input ended inside the document
  }

  void OpenGroup() {
    skipChars_ = 0;  // a group boundary ends the fallback of a \u
    if (!stack_.empty() && (overflow_ > 0 || static_cast<int>(stack_.size()) >= limits_.maxDepth)) {
      // Deeper groups are skipped whole: their state could not be restored.
      ++overflow_;
      damaged_ = true;
      return;
    }
    if (stack_.empty()) {
      stack_.emplace_back();
      return;
    }
    TGroupState& parent = stack_.back();
    parent.starPending = false;
    TGroupState copy = parent;
    if (parent.uprPending) {
      // The first group of \upr spells the text for readers without Unicode;
      // the \*\ud group after it holds the same text in Unicode.
      parent.uprPending = false;
      copy.uprPending = false;
      copy.destination = TDestination::Skip;
    }
    stack_.push_back(std::move(copy));
  }

  // Answers true when the document's outer group closed.
  bool CloseGroup() {
    skipChars_ = 0;
    if (overflow_ > 0) {
      --overflow_;
      return false;
    }
    if (stack_.size() == 1) return true;  // the outer state stays for Finish
    TGroupState closed = std::move(stack_.back());
    stack_.pop_back();
    if (closed.destination != State().destination) EndDestination(closed);
    if (State().destination != TDestination::FontTable) currentFont_ = nullptr;
    return false;
  }

  void ReadControl() {
    if (pos_ >= size_) {
      damaged_ = true;
      return;
    }
    const uint8_t c = data_[pos_];
    if (IsLetter(c)) {
      ReadControlWord();
      return;
    }
    ++pos_;
    if (c == '\'') {
      const int byte = ReadHexByte();
      if (Skipping()) return;
      if (skipChars_ > 0) {
        --skipChars_;
        return;
      }
      if (byte >= 0) EmitByte(static_cast<uint8_t>(byte));
      return;
    }
    if (c == '*') {
      if (Skipping()) return;
      State().beforeStar = State().destination;
      State().destination = TDestination::Skip;
      State().starPending = true;
      return;
    }
    if (Skipping()) return;
    if (skipChars_ > 0) {
      --skipChars_;
      return;
    }
    switch (c) {
      case '\\':
      case '{':
      case '}':
        EmitChar(c);
        break;
      case '~':
        EmitChar(0x00A0);  // non-breaking space
        break;
      case '-':
        EmitChar(0x00AD);  // optional hyphen
        break;
      case '_':
        EmitChar(0x2011);  // non-breaking hyphen
        break;
      case '\r':
      case '\n':
        EndParagraph(false);  // a backslash before a line end is \par
        break;
      case '\t':
        EmitChar(u'\t');
        break;
      default:
        break;  // \| \: and other symbols carry nothing for the view
    }
  }

  // Two hex digits after \'; answers -1 (and counts the input as damaged) when
  // they are missing, consuming only what was valid.
  int ReadHexByte() {
    int value = 0;
    for (int i = 0; i < 2; ++i) {
      const int digit = pos_ < size_ ? HexValue(data_[pos_]) : -1;
      if (digit < 0) {
        damaged_ = true;
        return -1;
      }
      value = value * 16 + digit;
      ++pos_;
    }
    return value;
  }

  void ReadControlWord() {
    const size_t start = pos_;
    while (pos_ < size_ && IsLetter(data_[pos_])) ++pos_;
    const std::string_view name(reinterpret_cast<const char*>(data_ + start), pos_ - start);

    bool hasParameter = false;
    bool overflow = false;
    int parameter = 0;
    const bool negative = pos_ + 1 < size_ && data_[pos_] == '-' && IsDigit(data_[pos_ + 1]);
    if (negative || (pos_ < size_ && IsDigit(data_[pos_]))) {
      if (negative) ++pos_;
      // Every digit is consumed, but the value saturates: a hostile run of
      // digits costs its length and nothing more.
      int64_t value = 0;
      int digits = 0;
      while (pos_ < size_ && IsDigit(data_[pos_])) {
        if (digits < kMaxParameterDigits) value = value * 10 + (data_[pos_] - '0');
        ++digits;
        ++pos_;
      }
      if (digits > kMaxParameterDigits || value > kMaxParameter) {
        value = kMaxParameter;
        overflow = true;
      }
      parameter = static_cast<int>(negative ? -value : value);
      hasParameter = true;
    }
    if (pos_ < size_ && data_[pos_] == ' ') ++pos_;  // the delimiting space belongs to the word

    if (name.size() > kMaxKeywordLength) return;  // no control word is that long
    const TKeyword keyword = FindKeyword(name);
    if (keyword != TKeyword::Unknown && overflow) {
      // A number no writer means: the control word is dropped, \bin included
      // (its data then read as text), and the document counts as damaged.
      damaged_ = true;
      if (skipChars_ > 0) --skipChars_;
      return;
    }
    if (keyword == TKeyword::Binary) {
      ReadBinary(hasParameter && parameter > 0 ? parameter : 0);
      return;
    }
    if (overflow_ == 0 && State().starPending) {
      // The word after \*: read the destination when the reader knows it.
      State().starPending = false;
      if (!IsReadDestination(keyword)) return;
      State().destination = State().beforeStar;
    }
    if (Skipping()) return;
    if (skipChars_ > 0) {
      --skipChars_;
      return;
    }
    Apply(keyword, hasParameter, parameter);
  }

  // Binary data may hold any byte, braces included: step over it (a
  // picture keeps it).
  void ReadBinary(int64_t count) {
    count = std::min<int64_t>(count, static_cast<int64_t>(size_ - pos_));
    if (overflow_ == 0 && State().destination == TDestination::Picture) {
      pictureData_.append(reinterpret_cast<const char*>(data_ + pos_), static_cast<qsizetype>(count));
    }
    pos_ += static_cast<size_t>(count);
    if (skipChars_ > 0) --skipChars_;
  }

  void ReadText() {
    if (Skipping()) {
      while (pos_ < size_ && !IsSpecial(data_[pos_])) ++pos_;
      return;
    }
    if (State().destination == TDestination::Picture) {
      ReadPictureHex();
      return;
    }
    const bool text = State().destination == TDestination::Text;
    const TDecoding decoding = text ? CurrentDecoding() : TDecoding{};
    while (pos_ < size_ && !IsSpecial(data_[pos_])) {
      const uint8_t c = data_[pos_++];
      if (skipChars_ > 0) {
        --skipChars_;
        continue;
      }
      if (c == '\t') {
        EmitChar(u'\t');
      } else if (c < 0x20) {
        continue;
      } else if (text && decoding.symbol != TSymbolFont::None) {
        EmitSymbol(c, decoding.symbol);
      } else if (c < 0x80) {
        EmitChar(c);
      } else {
        EmitByte(c);
      }
    }
  }

  static bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
  static int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  static bool IsSpecial(uint8_t c) { return c == '{' || c == '}' || c == '\\' || c == '\r' || c == '\n'; }

  // A parameter inside [low, high]; outside it the control word is dropped
  // and the document counts as damaged.
  bool Accept(int value, int low, int high) {
    if (value >= low && value <= high) return true;
    damaged_ = true;
    return false;
  }
  bool AcceptTwips(int value) { return Accept(value, -kMaxTwips, kMaxTwips); }

  // --- control words

  void Apply(TKeyword keyword, bool hasParameter, int parameter) {
    using K = TKeyword;
    const bool on = !hasParameter || parameter != 0;
    TGroupState& state = State();
    TCharProps& chars = state.chars;
    TParaProps& para = state.para;
    const TDestination destination = state.destination;
    switch (keyword) {
      case K::Unknown:
      case K::Binary:  // handled where the control word is read
        break;

      // header and destinations
      case K::AnsiCodePage:
        if (Accept(parameter, 0, 65535)) SetAnsiCodePage(parameter);
        break;
      case K::Mac:
        SetAnsiCodePage(10000);
        break;
      case K::Pc:
        SetAnsiCodePage(437);
        break;
      case K::Pca:
        SetAnsiCodePage(850);
        break;
      case K::Deff:
        if (Accept(parameter, 0, 65535)) {
          defaultFont_ = parameter;
          FontsChanged();
        }
        break;
      case K::PaperWidth:
      case K::MarginLeft:
      case K::MarginRight:
        if (!Accept(parameter, 0, kMaxTwips)) break;
        (keyword == K::PaperWidth ? paperWidth_ : keyword == K::MarginLeft ? marginLeft_ : marginRight_) = parameter;
        builder_.SetPageTextWidth(paperWidth_ - marginLeft_ - marginRight_);
        break;
      case K::FontTable:
        state.destination = TDestination::FontTable;
        currentFont_ = nullptr;
        break;
      case K::ColorTable:
        state.destination = TDestination::ColorTable;
        colorPending_ = {};
        break;
      case K::SkippedDestination:
        state.destination = TDestination::Skip;
        break;
      case K::Transparent:
      case K::UnicodeUnit:
        break;  // the group's text is read where it stands
      case K::UnicodePair:
        state.uprPending = true;
        break;

      // font table
      case K::FontFamilyNil:
      case K::FontFamilyTech:
        SetFontHint(QFont::AnyStyle);
        break;
      case K::FontFamilyRoman:
        SetFontHint(QFont::Serif);
        break;
      case K::FontFamilySwiss:
        SetFontHint(QFont::SansSerif);
        break;
      case K::FontFamilyModern:
        SetFontHint(QFont::TypeWriter);
        break;
      case K::FontFamilyScript:
        SetFontHint(QFont::Cursive);
        break;
      case K::FontFamilyDecor:
        SetFontHint(QFont::Decorative);
        break;
      case K::FontCharset:
        if (destination == TDestination::FontTable && currentFont_ && Accept(parameter, 0, 255)) {
          currentFont_->charset = parameter;
          FontsChanged();
        }
        break;
      case K::FontCodePage:
        if (destination == TDestination::FontTable && currentFont_ && Accept(parameter, 0, 65535)) {
          currentFont_->codePage = parameter;
          FontsChanged();
        }
        break;

      // colour table
      case K::Red:
      case K::Green:
      case K::Blue:
        if (destination == TDestination::ColorTable && Accept(parameter, 0, 255)) {
          if (keyword == K::Red) colorPending_.red = parameter;
          if (keyword == K::Green) colorPending_.green = parameter;
          if (keyword == K::Blue) colorPending_.blue = parameter;
          colorPending_.set = true;
        }
        break;

      // character formatting
      case K::Plain:
        chars = TCharProps{};
        break;
      case K::Bold:
        chars.bold = on;
        break;
      case K::Italic:
        chars.italic = on;
        break;
      case K::Underline:
        chars.underline = on ? TUnderline::Single : TUnderline::None;
        break;
      case K::UnderlineDotted:
        chars.underline = on ? TUnderline::Dotted : TUnderline::None;
        break;
      case K::UnderlineDashed:
        chars.underline = on ? TUnderline::Dashed : TUnderline::None;
        break;
      case K::UnderlineWave:
        chars.underline = on ? TUnderline::Wave : TUnderline::None;
        break;
      case K::UnderlineNone:
        chars.underline = TUnderline::None;
        break;
      case K::Strike:
        chars.strike = on;
        break;
      case K::Super:
        chars.vertical = on ? TVertical::Super : TVertical::Normal;
        break;
      case K::Sub:
        chars.vertical = on ? TVertical::Sub : TVertical::Normal;
        break;
      case K::NoSuperSub:
        chars.vertical = TVertical::Normal;
        break;
      case K::Up:
      case K::Down:
        // A raised or lowered position in half-points: shown as superscript
        // or subscript; 0 ends it.
        if (Accept(parameter, 0, kMaxHalfPoints)) {
          const TVertical shifted = keyword == K::Up ? TVertical::Super : TVertical::Sub;
          if (!hasParameter || parameter > 0) {
            chars.vertical = shifted;
          } else if (chars.vertical == shifted) {
            chars.vertical = TVertical::Normal;
          }
        }
        break;
      case K::Caps:
        chars.caps = on ? TCaps::All : TCaps::Normal;
        break;
      case K::SmallCaps:
        chars.caps = on ? TCaps::Small : TCaps::Normal;
        break;
      case K::Hidden:
        chars.hidden = on;
        break;
      case K::Font:
        if (!Accept(parameter, 0, 65535)) break;
        if (destination == TDestination::FontTable) {
          StartFont(parameter);
        } else if (destination == TDestination::ListLevel) {
          if (currentLevel_) currentLevel_->font = parameter;
        } else {
          chars.font = parameter;
        }
        break;
      case K::FontSize:
        if (!hasParameter) {
          chars.halfPoints = kDefaultHalfPoints;
        } else if (Accept(parameter, 1, kMaxHalfPoints)) {
          chars.halfPoints = parameter;
        }
        break;
      case K::ForeColor:
        if (Accept(parameter, 0, limits_.maxColors)) chars.foreColor = parameter;
        break;
      case K::BackColor:
        if (Accept(parameter, 0, limits_.maxColors)) chars.backColor = parameter;
        break;

      // paragraphs
      case K::Par:
        EndParagraph(false);
        break;
      case K::Pard:
        para = TParaProps{};
        break;
      case K::Line:
        EmitChar(QChar::LineSeparator);
        break;
      case K::Tab:
        EmitChar(u'\t');
        break;
      case K::AlignLeft:
        para.alignment = Qt::AlignLeft;
        break;
      case K::AlignRight:
        para.alignment = Qt::AlignRight;
        break;
      case K::AlignCenter:
        para.alignment = Qt::AlignHCenter;
        break;
      case K::AlignJustify:
        para.alignment = Qt::AlignJustify;
        break;
      case K::LeftIndent:
        if (AcceptTwips(parameter)) para.leftIndent = parameter;
        break;
      case K::RightIndent:
        if (AcceptTwips(parameter)) para.rightIndent = parameter;
        break;
      case K::FirstIndent:
        if (AcceptTwips(parameter)) para.firstIndent = parameter;
        break;
      case K::SpaceBefore:
        if (Accept(parameter, 0, kMaxTwips)) para.spaceBefore = parameter;
        break;
      case K::SpaceAfter:
        if (Accept(parameter, 0, kMaxTwips)) para.spaceAfter = parameter;
        break;
      case K::LineSpacing:
        if (AcceptTwips(parameter)) para.lineSpacing = parameter;
        break;
      case K::LineMultiple:
        para.lineMultiple = on;
        break;
      case K::ParagraphShading:
        if (Accept(parameter, 0, limits_.maxColors)) para.backColor = parameter;
        break;
      case K::TabRight:
        para.nextTabType = QTextOption::RightTab;
        break;
      case K::TabCenter:
        para.nextTabType = QTextOption::CenterTab;
        break;
      case K::TabDecimal:
        para.nextTabType = QTextOption::DelimiterTab;
        break;
      case K::TabPosition:
        if (Accept(parameter, 0, kMaxTwips)) {
          if (static_cast<int>(para.tabs.size()) < limits_.maxTabStops) {
            para.tabs.push_back({parameter, para.nextTabType});
          } else {
            damaged_ = true;
          }
        }
        para.nextTabType = QTextOption::LeftTab;
        break;
      case K::BarTab:
        para.nextTabType = QTextOption::LeftTab;  // a vertical bar, not a stop
        break;
      case K::DefaultTab:
        if (Accept(parameter, 1, kMaxTwips)) {
          defaultTab_ = parameter;
          blockFormatCache_.clear();
        }
        break;

      // tables
      case K::InTable:
        para.inTable = true;
        para.nesting = std::max(para.nesting, 1);
        break;
      case K::NestingLevel:
        if (Accept(parameter, 0, kMaxNesting)) {
          para.nesting = parameter;
          para.inTable = parameter > 0;
        }
        break;
      case K::RowDefaults:
        rowDef_ = TRowDef{};
        cellDef_ = TCellDef{};
        border_ = nullptr;
        break;
      case K::Row:
        EndRow();
        break;
      case K::Cell:
        if (destination == TDestination::Text) EndParagraph(true);
        break;
      case K::NestedCell:
        // Tables inside a cell are shown flat: their cells separated by tabs,
        // their rows by line breaks.
        EmitChar(u'\t');
        break;
      case K::NestedRow:
        break;  // written inside \*\nesttableprops, whose end ends the row
      case K::NestedTableProps:
        state.destination = TDestination::NestedRowProps;
        break;
      case K::CellRight:
        if (!AcceptTwips(parameter)) break;
        if (static_cast<int>(rowDef_.cells.size()) < kMaxCellDefinitions) {
          cellDef_.right = parameter;
          rowDef_.cells.push_back(cellDef_);
        } else {
          damaged_ = true;
        }
        cellDef_ = TCellDef{};
        border_ = nullptr;
        break;
      case K::RowLeft:
        if (AcceptTwips(parameter)) rowDef_.left = parameter;
        break;
      case K::RowGap:
        if (Accept(parameter, 0, kMaxTwips)) rowDef_.gap = parameter;
        break;
      case K::RowAlignLeft:
        rowDef_.alignment = Qt::AlignLeft;
        break;
      case K::RowAlignCenter:
        rowDef_.alignment = Qt::AlignHCenter;
        break;
      case K::RowAlignRight:
        rowDef_.alignment = Qt::AlignRight;
        break;
      case K::RowPaddingLeft:
        if (Accept(parameter, 0, kMaxTwips)) rowDef_.paddingLeft = parameter;
        break;
      case K::RowPaddingRight:
        if (Accept(parameter, 0, kMaxTwips)) rowDef_.paddingRight = parameter;
        break;
      case K::CellPaddingLeft:
        if (Accept(parameter, 0, kMaxTwips)) cellDef_.paddingLeft = parameter;
        break;
      case K::CellPaddingRight:
        if (Accept(parameter, 0, kMaxTwips)) cellDef_.paddingRight = parameter;
        break;
      case K::CellBorderTop:
        StartBorder(cellDef_.borderTop);
        break;
      case K::CellBorderLeft:
        StartBorder(cellDef_.borderLeft);
        break;
      case K::CellBorderBottom:
        StartBorder(cellDef_.borderBottom);
        break;
      case K::CellBorderRight:
        StartBorder(cellDef_.borderRight);
        break;
      case K::RowBorderTop:
        StartBorder(rowDef_.borderTop);
        break;
      case K::RowBorderLeft:
        StartBorder(rowDef_.borderLeft);
        break;
      case K::RowBorderBottom:
        StartBorder(rowDef_.borderBottom);
        break;
      case K::RowBorderRight:
        StartBorder(rowDef_.borderRight);
        break;
      case K::RowBorderInner:
        StartBorder(rowDef_.borderInner);
        break;
      case K::RowBorderInnerVertical:
        StartBorder(rowDef_.borderInnerVertical);
        break;
      case K::ParagraphBorder:
        border_ = nullptr;  // paragraph borders are not shown
        break;
      case K::BorderSingle:
      case K::BorderThick:
      case K::BorderDouble:
      case K::BorderDotted:
      case K::BorderDashed:
      case K::BorderNone:
        if (border_) border_->style = BorderStyleOf(keyword);
        if (border_ && keyword == K::BorderThick && border_->width == 0) border_->width = 30;
        break;
      case K::BorderWidth:
        if (Accept(parameter, 0, kMaxTwips) && border_) border_->width = parameter;
        break;
      case K::BorderColor:
        if (Accept(parameter, 0, limits_.maxColors) && border_) {
          const std::optional<QColor>* color = Color(parameter);
          border_->color = color ? **color : QColor();
        }
        break;
      case K::CellShading:
        if (Accept(parameter, 0, limits_.maxColors)) {
          const std::optional<QColor>* color = Color(parameter);
          cellDef_.background = color ? **color : QColor();
        }
        break;
      case K::CellMergeFirst:
        cellDef_.mergeFirst = true;
        break;
      case K::CellMerge:
        cellDef_.mergeContinue = true;
        break;
      case K::CellVerticalMergeFirst:
        cellDef_.vmergeFirst = true;
        break;
      case K::CellVerticalMerge:
        cellDef_.vmergeContinue = true;
        break;
      case K::CellAlignTop:
        cellDef_.verticalAlignment = Qt::AlignTop;
        break;
      case K::CellAlignCenter:
        cellDef_.verticalAlignment = Qt::AlignVCenter;
        break;
      case K::CellAlignBottom:
        cellDef_.verticalAlignment = Qt::AlignBottom;
        break;

      // lists
      case K::ListTable:
        state.destination = TDestination::ListTable;
        break;
      case K::List:
        if (destination != TDestination::ListTable) break;
        state.destination = TDestination::List;
        currentList_ = lists_.AddList();
        if (!currentList_) damaged_ = true;
        break;
      case K::ListId:
        if (destination == TDestination::List && currentList_) currentList_->id = parameter;
        if (destination == TDestination::ListOverride) override_.listId = parameter;
        break;
      case K::ListLevel:
        if (destination != TDestination::List) break;
        state.destination = TDestination::ListLevel;
        currentLevel_ = currentList_ ? lists_.AddLevel(*currentList_) : nullptr;
        break;
      case K::LevelNumberFormat:
        if (destination == TDestination::ListLevel && currentLevel_ && Accept(parameter, 0, 255)) {
          currentLevel_->style = NumberStyleOfNfc(parameter);
        }
        break;
      case K::LevelStartAt:
        if (!Accept(parameter, -32768, 32767)) break;
        if (destination == TDestination::ListLevel && currentLevel_) currentLevel_->startAt = parameter;
        if (destination == TDestination::OverrideLevel && override_.restart) {
          override_.startAt.emplace_back(override_.levels - 1, parameter);
        }
        break;
      case K::LevelFollow:
        if (destination == TDestination::ListLevel && currentLevel_ && Accept(parameter, 0, 2)) {
          currentLevel_->follow = parameter == 0   ? TLabelFollow::Tab
                                  : parameter == 1 ? TLabelFollow::Space
                                                   : TLabelFollow::Nothing;
        }
        break;
      case K::LevelText:
        if (destination != TDestination::ListLevel) break;
        state.destination = TDestination::LevelText;
        labelPieces_.clear();
        break;
      case K::ListOverrideTable:
        state.destination = TDestination::ListOverrideTable;
        break;
      case K::ListOverride:
        if (destination != TDestination::ListOverrideTable) break;
        state.destination = TDestination::ListOverride;
        override_ = TOverridePending{};
        break;
      case K::OverrideLevel:
        if (destination != TDestination::ListOverride) break;
        state.destination = TDestination::OverrideLevel;
        ++override_.levels;
        override_.restart = false;
        break;
      case K::OverrideStartAt:
        if (destination == TDestination::OverrideLevel) override_.restart = true;
        break;
      case K::ListOverrideNumber:
        if (!Accept(parameter, 0, 65535)) break;
        if (destination == TDestination::ListOverride) override_.number = parameter;
        if (destination == TDestination::Text) para.listOverride = parameter;
        break;
      case K::ListLevelNumber:
        if (destination == TDestination::Text && Accept(parameter, 0, TListTable::kLevels - 1)) {
          para.listLevel = parameter;
        }
        break;
      case K::ListText:
        state.label = true;
        break;
      case K::Numbering:
        if (destination != TDestination::Text) break;
        state.destination = TDestination::Numbering;
        numbering_ = TParagraphNumbering{};
        break;
      case K::NumberingLevel:
        if (destination == TDestination::Numbering && Accept(parameter, 1, 9)) {
          numbering_.kind = TParagraphNumbering::TKind::Outline;
          numbering_.outlineLevel = parameter;
        }
        break;
      case K::NumberingBullet:
        if (destination == TDestination::Numbering) numbering_.kind = TParagraphNumbering::TKind::Bullet;
        break;
      case K::NumberingBody:
        if (destination == TDestination::Numbering) numbering_.kind = TParagraphNumbering::TKind::Body;
        break;
      case K::NumberingContinue:
        if (destination == TDestination::Numbering) numbering_.kind = TParagraphNumbering::TKind::Continue;
        break;
      case K::NumberingDecimal:
        if (destination == TDestination::Numbering) numbering_.style = TNumberStyle::Decimal;
        break;
      case K::NumberingUpperRoman:
        if (destination == TDestination::Numbering) numbering_.style = TNumberStyle::UpperRoman;
        break;
      case K::NumberingLowerRoman:
        if (destination == TDestination::Numbering) numbering_.style = TNumberStyle::LowerRoman;
        break;
      case K::NumberingUpperLetter:
        if (destination == TDestination::Numbering) numbering_.style = TNumberStyle::UpperLetter;
        break;
      case K::NumberingLowerLetter:
        if (destination == TDestination::Numbering) numbering_.style = TNumberStyle::LowerLetter;
        break;
      case K::NumberingStart:
        if (destination == TDestination::Numbering && Accept(parameter, 0, 32767)) numbering_.startAt = parameter;
        break;
      case K::NumberingFont:
        if (destination == TDestination::Numbering && Accept(parameter, 0, 65535)) numbering_.font = parameter;
        break;
      case K::NumberingTextBefore:
      case K::NumberingTextAfter:
        if (destination != TDestination::Numbering) break;
        state.destination = TDestination::NumberingText;
        numberingTextAfter_ = keyword == K::NumberingTextAfter;
        labelPieces_.clear();
        break;

      // footnotes and pictures
      case K::FootnoteMark:
        if (destination == TDestination::Text) EmitText(QString::number(++footnotes_));
        break;
      case K::Picture:
        if (destination != TDestination::Text) break;
        state.destination = TDestination::Picture;
        picture_ = TPictureProps{};
        pictureData_.clear();
        pictureNibble_ = -1;
        break;
      case K::PictureKindPng:
        if (destination == TDestination::Picture) picture_.kind = TPictureKind::Png;
        break;
      case K::PictureKindJpeg:
        if (destination == TDestination::Picture) picture_.kind = TPictureKind::Jpeg;
        break;
      case K::PictureKindMetafile:
        if (destination == TDestination::Picture) picture_.kind = TPictureKind::Metafile;
        break;
      case K::PictureKindBitmap:
        if (destination == TDestination::Picture) picture_.kind = TPictureKind::Bitmap;
        break;
      case K::PictureWidth:
      case K::PictureHeight:
        if (destination == TDestination::Picture && Accept(parameter, 0, 1000000)) {
          (keyword == K::PictureWidth ? picture_.width : picture_.height) = parameter;
        }
        break;
      case K::PictureGoalWidth:
      case K::PictureGoalHeight:
        if (destination == TDestination::Picture && Accept(parameter, 0, kMaxTwips)) {
          (keyword == K::PictureGoalWidth ? picture_.goalWidth : picture_.goalHeight) = parameter;
        }
        break;
      case K::PictureScaleX:
      case K::PictureScaleY:
        if (destination == TDestination::Picture && Accept(parameter, 1, 10000)) {
          (keyword == K::PictureScaleX ? picture_.scaleX : picture_.scaleY) = parameter;
        }
        break;

      // characters
      case K::Unicode:
        // A signed 16-bit value: negative values stand for 32768 to 65535.
        if (Accept(parameter, -32768, 65535)) {
          EmitUnicode(static_cast<char16_t>(parameter < 0 ? parameter + 65536 : parameter));
          skipChars_ = state.unicodeSkip;
        }
        break;
      case K::UnicodeSkip:
        if (!hasParameter) {
          state.unicodeSkip = 1;
        } else if (Accept(parameter, 0, 255)) {
          state.unicodeSkip = parameter;
        }
        break;
      case K::EmDash:
        EmitChar(0x2014);
        break;
      case K::EnDash:
        EmitChar(0x2013);
        break;
      case K::Bullet:
        EmitChar(0x2022);
        break;
      case K::LeftQuote:
        EmitChar(0x2018);
        break;
      case K::RightQuote:
        EmitChar(0x2019);
        break;
      case K::LeftDoubleQuote:
        EmitChar(0x201C);
        break;
      case K::RightDoubleQuote:
        EmitChar(0x201D);
        break;
      case K::EmSpace:
        EmitChar(0x2003);
        break;
      case K::EnSpace:
        EmitChar(0x2002);
        break;
      case K::QuarterEmSpace:
        EmitChar(0x2005);
        break;
      case K::ZeroWidthJoiner:
        EmitChar(0x200D);
        break;
      case K::ZeroWidthNonJoiner:
        EmitChar(0x200C);
        break;
      case K::LeftToRightMark:
        EmitChar(0x200E);
        break;
      case K::RightToLeftMark:
        EmitChar(0x200F);
        break;
    }
  }

  // A group that set its own destination closed: finish what it built.
  void EndDestination(const TGroupState& closed) {
    switch (closed.destination) {
      case TDestination::List:
        currentList_ = nullptr;
        break;
      case TDestination::ListLevel:
        currentLevel_ = nullptr;
        break;
      case TDestination::LevelText:
        if (currentLevel_) SetLevelText(*currentLevel_);
        break;
      case TDestination::ListOverride:
        lists_.AddOverride(override_.listId, override_.number);
        for (const auto& [level, start] : override_.startAt) lists_.SetOverrideStart(override_.number, level, start);
        break;
      case TDestination::Numbering:
        if (State().destination == TDestination::Text) {
          State().para.numbered = true;
          State().para.numbering = numbering_;
        }
        break;
      case TDestination::NumberingText:
        if (labelPieces_.size() > TListTable::kMaxLabelPieces) labelPieces_.resize(TListTable::kMaxLabelPieces);
        (numberingTextAfter_ ? numbering_.after : numbering_.before) = labelPieces_;
        break;
      case TDestination::Picture:
        if (State().destination == TDestination::Text) EndPicture();
        break;
      case TDestination::NestedRowProps:
        // A row of an inner table ended: its last cell's tab gives way to a
        // line break, written when more of the cell follows.
        if (State().destination == TDestination::Text) {
          if (run_.endsWith(u'\t')) run_.chop(1);
          nestedRowEnded_ = true;
        }
        break;
      default:
        break;
    }
  }

  // --- font and colour tables

  void StartFont(int number) {
    fontClosed_ = false;
    FontsChanged();
    auto it = fonts_.find(number);
    if (it == fonts_.end()) {
      if (static_cast<int>(fonts_.size()) >= limits_.maxFonts) {
        currentFont_ = nullptr;
        damaged_ = true;
        return;
      }
      it = fonts_.emplace(number, TFontEntry{}).first;
    } else {
      it->second = TFontEntry{};  // a repeated number describes the font anew
    }
    currentFont_ = &it->second;
  }

  void SetFontHint(QFont::StyleHint hint) {
    if (State().destination == TDestination::FontTable && currentFont_) {
      currentFont_->hint = hint;
      FontsChanged();
    }
  }

  void FontNameChar(char16_t ch) {
    if (!currentFont_ || fontClosed_) return;
    if (ch == u';') {
      fontClosed_ = true;
      currentFont_->name = currentFont_->name.trimmed();
      FontsChanged();
      return;
    }
    if (ch < 0x20) return;
    if (currentFont_->name.size() < limits_.maxFontNameLength) currentFont_->name.append(QChar(ch));
    FontsChanged();
  }

  void ColorTableChar(char16_t ch) {
    if (ch != u';') return;
    formatCache_.clear();
    blockFormatCache_.clear();
    if (static_cast<int>(colors_.size()) >= limits_.maxColors) {
      damaged_ = true;
    } else if (colorPending_.set) {
      colors_.emplace_back(QColor(colorPending_.red, colorPending_.green, colorPending_.blue));
    } else {
      colors_.emplace_back(std::nullopt);  // an empty entry is the automatic colour
    }
    colorPending_ = {};
  }

  const std::optional<QColor>* Color(int index) const {
    if (index <= 0 || index >= static_cast<int>(colors_.size()) || !colors_[index]) return nullptr;
    return &colors_[index];
  }

  // Formats and decodings built from the font table are stale.
  void FontsChanged() {
    formatCache_.clear();
    decodings_.clear();
  }

  void SetAnsiCodePage(int codePage) {
    ansiCodePage_ = codePage;
    decodings_.clear();
  }

  const TFontEntry* FontEntry(int font) const {
    auto it = fonts_.find(font < 0 ? defaultFont_ : font);
    return it == fonts_.end() ? nullptr : &it->second;
  }

  TDecoding DecodingOf(int font) {
    auto cached = decodings_.find(font);
    if (cached != decodings_.end()) return cached->second;
    TDecoding decoding;
    int codePage = ansiCodePage_;
    if (const TFontEntry* entry = FontEntry(font)) {
      decoding.symbol = SymbolFontOf(entry->name, entry->charset);
      const int ofCharset = CodePageOfCharset(entry->charset);
      if (entry->codePage > 0) {
        codePage = entry->codePage;
      } else if (ofCharset > 0) {
        codePage = ofCharset;
      }
    }
    decoding.table = &codePages_.Table(codePage);
    decodings_.emplace(font, decoding);
    return decoding;
  }

  TDecoding CurrentDecoding() { return DecodingOf(State().chars.font); }

  // --- characters, by destination

  // A byte of text (\'hh or an 8-bit character), read in the current font.
  void EmitByte(uint8_t byte) {
    switch (State().destination) {
      case TDestination::Text: {
        const TDecoding decoding = CurrentDecoding();
        if (decoding.symbol != TSymbolFont::None) {
          EmitSymbol(byte, decoding.symbol);
        } else {
          TextChar((*decoding.table)[byte]);
        }
        break;
      }
      case TDestination::FontTable: {
        const int charset = currentFont_ ? currentFont_->charset : 0;
        const int codePage = CodePageOfCharset(charset) > 0 ? CodePageOfCharset(charset) : ansiCodePage_;
        FontNameChar(codePages_.Table(codePage)[byte]);
        break;
      }
      case TDestination::LevelText:
      case TDestination::NumberingText:
        labelPieces_.push_back({TLabelPiece::TKind::Byte, byte});
        break;
      default:
        EmitChar(Windows1252Table()[byte]);
        break;
    }
  }

  // A character of \uN: the private-use codes of symbol fonts become the
  // characters they picture.
  void EmitUnicode(char16_t ch) {
    const TDestination destination = State().destination;
    if (destination == TDestination::Text && IsSymbolPrivateUse(ch)) {
      const TSymbolFont symbol = CurrentDecoding().symbol;
      EmitSymbol(static_cast<uint8_t>(ch & 0xFF), symbol == TSymbolFont::None ? TSymbolFont::Symbol : symbol);
      return;
    }
    EmitChar(ch);
  }

  void EmitSymbol(uint8_t code, TSymbolFont font) {
    const char16_t mapped = SymbolToUnicode(font, code);
    TextChar(mapped ? mapped : char16_t{0xFFFD});
  }

  void EmitChar(char16_t ch) {
    switch (State().destination) {
      case TDestination::Text:
        TextChar(ch);
        break;
      case TDestination::FontTable:
        FontNameChar(ch);
        break;
      case TDestination::ColorTable:
        ColorTableChar(ch);
        break;
      case TDestination::LevelText:
      case TDestination::NumberingText:
        labelPieces_.push_back({TLabelPiece::TKind::Char, ch});
        break;
      default:
        break;
    }
  }

  void EmitText(const QString& text) {
    for (QChar c : text) EmitChar(c.unicode());
  }

  // Pairs surrogates; a lone half becomes the replacement character.
  void TextChar(char16_t ch) {
    if (State().chars.hidden) return;
    if (QChar::isHighSurrogate(ch)) {
      if (pendingHigh_) AppendUnit(0xFFFD);
      pendingHigh_ = ch;
      return;
    }
    if (QChar::isLowSurrogate(ch)) {
      if (pendingHigh_) {
        AppendUnit(pendingHigh_);
        AppendUnit(ch);
        pendingHigh_ = 0;
      } else {
        AppendUnit(0xFFFD);
      }
      return;
    }
    FlushLoneSurrogate();
    // Control characters have no place in the text, except the tab.
    if (ch < 0x20 && ch != u'\t') return;
    switch (ch) {
      case QChar::ParagraphSeparator:
        ch = QChar::LineSeparator;  // a break inside the paragraph, not a new one
        break;
      case QChar::ObjectReplacementCharacter:  // only pictures stand as U+FFFC
      case 0xFDD0:                             // the document's own frame marks
      case 0xFDD1:
        ch = 0xFFFD;
        break;
      default:
        break;
    }
    AppendUnit(ch);
  }

  void FlushLoneSurrogate() {
    if (!pendingHigh_) return;
    pendingHigh_ = 0;
    AppendUnit(0xFFFD);
  }

  void AppendUnit(char16_t unit) {
    if (nestedRowEnded_) {
      nestedRowEnded_ = false;
      AppendUnit(QChar::LineSeparator);
    }
    const TRunKey key{State().chars, State().label};
    if (run_.isEmpty()) {
      runKey_ = key;
    } else if (!(key == runKey_)) {
      FlushRun();
      runKey_ = key;
    }
    run_.append(QChar(unit));
    if (!key.label && !paragraphHasText_) {
      paragraphHasText_ = true;
      firstTextChars_ = key.chars;
    }
    paragraphHasContent_ = true;
    if (unit == u'\t') paragraphHasTab_ = true;
  }

  void FlushRun() {
    if (run_.isEmpty()) return;
    paragraph_.runs.push_back({run_, CharFormat(runKey_), runKey_.label});
    run_.clear();
  }

  // --- paragraphs, cells and rows

  // A paragraph mark (\par) or the end of a cell (\cell).
  void EndParagraph(bool cell) {
    if (State().destination != TDestination::Text) return;
    FinishParagraph(cell);
  }

  void FinishParagraph(bool cell) {
    nestedRowEnded_ = false;
    FlushLoneSurrogate();
    FlushRun();
    const TParaProps& para = State().para;
    AddListLabel(para);
    TParagraph paragraph;
    paragraph.runs = std::move(paragraph_.runs);
    paragraph.format = BlockFormat(para, paragraphHasTab_);
    paragraph.markFormat = CharFormat(TRunKey{State().chars, false});
    if (cell || para.inTable) {
      builder_.AddCellParagraph(std::move(paragraph));
      if (cell) builder_.EndCell();
    } else {
      builder_.AddParagraph(std::move(paragraph));
    }
    paragraph_ = TParagraph{};
    paragraphHasContent_ = false;
    paragraphHasText_ = false;
    paragraphHasTab_ = false;
    nestedRowEnded_ = false;
  }

  void EndRow() {
    if (State().destination != TDestination::Text) return;
    if (paragraphHasContent_) FinishParagraph(true);
    if (builder_.InTable()) builder_.EndRow(rowDef_);
  }

  // The label of a numbered paragraph, when the document did not spell it
  // out: from the list table or the older paragraph numbering.
  void AddListLabel(const TParaProps& para) {
    if (para.listOverride == 0 && !para.numbered) {
      paragraphNumbers_.Interrupt();
      return;
    }
    TLabel label;
    bool numbered = para.listOverride > 0 && lists_.Next(para.listOverride, para.listLevel, label);
    if (!numbered && para.numbered) numbered = paragraphNumbers_.Next(para.numbering, label);
    if (!numbered) return;

    std::vector<TRun>& runs = paragraph_.runs;
    const bool spelled = std::any_of(runs.begin(), runs.end(),
                                     [](const TRun& run) { return run.label && !run.text.trimmed().isEmpty(); });
    if (spelled) return;
    runs.erase(std::remove_if(runs.begin(), runs.end(), [](const TRun& run) { return run.label; }), runs.end());

    QString text = LabelText(label);
    switch (label.follow) {
      case TLabelFollow::Tab:
        text += u'\t';
        paragraphHasTab_ = true;
        break;
      case TLabelFollow::Space:
        text += u' ';
        break;
      case TLabelFollow::Nothing:
        break;
    }
    if (text.isEmpty()) return;
    // The label looks like the text it stands before.
    TRunKey key{paragraphHasText_ ? firstTextChars_ : State().chars, true};
    key.chars.hidden = false;
    key.chars.underline = TUnderline::None;
    key.chars.strike = false;
    if (label.font >= 0) key.chars.font = label.font;
    runs.insert(runs.begin(), TRun{text, CharFormat(key), true});
    paragraphHasContent_ = true;
  }

  // A label's pieces as characters: bytes read in the label's font, symbol
  // codes as the characters they picture.
  QString LabelText(const TLabel& label) {
    const TDecoding decoding = DecodingOf(label.font >= 0 ? label.font : State().chars.font);
    QString text;
    for (const TLabelPiece& piece : label.text) {
      char16_t ch = piece.value;
      if (piece.kind == TLabelPiece::TKind::Byte) {
        if (decoding.symbol != TSymbolFont::None) {
          ch = SymbolToUnicode(decoding.symbol, static_cast<uint8_t>(ch));
          if (!ch) ch = 0xFFFD;
        } else {
          ch = (*decoding.table)[static_cast<uint8_t>(ch)];
        }
      } else if (IsSymbolPrivateUse(ch)) {
        const TSymbolFont symbol = decoding.symbol == TSymbolFont::None ? TSymbolFont::Symbol : decoding.symbol;
        ch = SymbolToUnicode(symbol, static_cast<uint8_t>(ch & 0xFF));
        if (!ch) ch = 0xFFFD;
      }
      if (ch >= 0x20 && !QChar::isSurrogate(ch)) text += QChar(ch);
    }
    return text;
  }

  // \leveltext: a length, then that many characters, the bytes below 10 being
  // placeholders for the numbers of levels.
  void SetLevelText(TListLevel& level) {
    level.text.clear();
    level.hasText = true;
    if (labelPieces_.empty()) return;
    const size_t length = labelPieces_.front().value;
    for (size_t i = 1; i < labelPieces_.size() && level.text.size() < length; ++i) {
      TLabelPiece piece = labelPieces_[i];
      if (piece.kind == TLabelPiece::TKind::Byte && piece.value < TListTable::kLevels) {
        piece.kind = TLabelPiece::TKind::Level;
      } else if (piece.kind == TLabelPiece::TKind::Char && piece.value == u';') {
        break;
      }
      level.text.push_back(piece);
      if (level.text.size() >= TListTable::kMaxLabelPieces) break;
    }
  }

  // --- tables

  void StartBorder(TBorder& border) {
    border = TBorder{};
    border.set = true;
    border.style = TBorderStyle::Solid;  // until the style's control word says otherwise
    border_ = &border;
  }

  static TBorderStyle BorderStyleOf(TKeyword keyword) {
    switch (keyword) {
      case TKeyword::BorderDouble:
        return TBorderStyle::Double;
      case TKeyword::BorderDotted:
        return TBorderStyle::Dotted;
      case TKeyword::BorderDashed:
        return TBorderStyle::Dashed;
      case TKeyword::BorderNone:
        return TBorderStyle::None;
      default:
        return TBorderStyle::Solid;
    }
  }

  // --- pictures

  void ReadPictureHex() {
    while (pos_ < size_ && !IsSpecial(data_[pos_])) {
      const int digit = HexValue(data_[pos_++]);
      if (digit < 0) continue;  // blanks between the digits
      if (pictureNibble_ < 0) {
        pictureNibble_ = digit;
      } else {
        pictureData_.append(static_cast<char>(pictureNibble_ * 16 + digit));
        pictureNibble_ = -1;
      }
    }
  }

  void EndPicture() {
    QImage image;
    QSize size = DisplaySize(picture_, QSize());
    if (IsDecodable(picture_.kind)) {
      const bool decode = decodedPictures_ < limits_.maxPictures;
      TDecodedPicture decoded = DecodePicture(pictureData_, picture_, limits_.maxPicturePixels, decode);
      image = std::move(decoded.image);
      size = decoded.size;
      if (!image.isNull()) ++decodedPictures_;
      if (image.isNull()) damaged_ = true;  // data that do not decode, or beyond the limits
    }
    QString name;
    if (!image.isNull()) {
      name = QStringLiteral("rtf-picture:%1").arg(decodedPictures_);
      document_.addResource(QTextDocument::ImageResource, QUrl(name), image);
    } else {
      name = PlaceholderName(size);
    }
    pictureData_.clear();
    QTextImageFormat format;
    format.setName(name);
    format.setWidth(size.width());
    format.setHeight(size.height());
    FlushLoneSurrogate();
    FlushRun();
    if (State().chars.hidden) return;
    paragraph_.runs.push_back({QString(QChar::ObjectReplacementCharacter), format, State().label});
    paragraphHasContent_ = true;
  }

  // One placeholder image per size; beyond a few sizes the last one drawn
  // stands for the others (the view scales it to each picture's size).
  QString PlaceholderName(const QSize& size) {
    const auto key = std::make_pair(size.width(), size.height());
    auto it = placeholders_.find(key);
    if (it != placeholders_.end()) return it->second;
    if (static_cast<int>(placeholders_.size()) >= kMaxPlaceholders) return placeholders_.begin()->second;
    const QString name = QStringLiteral("rtf-placeholder:%1x%2").arg(size.width()).arg(size.height());
    document_.addResource(QTextDocument::ImageResource, QUrl(name), PicturePlaceholder(size));
    placeholders_.emplace(key, name);
    return name;
  }

  // --- the end

  void Finish() {
    if (!stack_.empty() && overflow_ == 0 && State().destination == TDestination::Text) FlushLoneSurrogate();
    pendingHigh_ = 0;
    FlushRun();
    if (!stack_.empty() && (paragraphHasContent_ || !paragraph_.runs.empty())) FinishParagraph(false);
    builder_.Finish();
  }

  // --- formats

  // Runs repeat a handful of formats; handing the document the same shared
  // format object spares it building and hashing a new one for every run.
  QTextCharFormat CharFormat(const TRunKey& key) {
    for (const auto& [cachedKey, format] : formatCache_) {
      if (cachedKey == key.chars) return format;
    }
    QTextCharFormat format = BuildCharFormat(key.chars);
    if (formatCache_.size() < kFormatCacheSize) formatCache_.emplace_back(key.chars, format);
    return format;
  }

  QTextCharFormat BuildCharFormat(const TCharProps& props) {
    QTextCharFormat format;
    // A symbol font's characters were replaced by Unicode ones, which the
    // document's own font shows.
    const TFontEntry* font = FontEntry(props.font);
    if (font && SymbolFontOf(font->name, font->charset) != TSymbolFont::None) font = FontEntry(-1);
    if (font && SymbolFontOf(font->name, font->charset) != TSymbolFont::None) font = nullptr;
    if (font && !font->name.isEmpty()) {
      format.setFontFamilies(QStringList{font->name});
      format.setFontStyleHint(font->hint);
    }
    format.setFontPointSize(props.halfPoints / 2.0);
    format.setFontWeight(props.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(props.italic);
    switch (props.underline) {
      case TUnderline::None:
        break;
      case TUnderline::Single:
        format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        break;
      case TUnderline::Dotted:
        format.setUnderlineStyle(QTextCharFormat::DotLine);
        break;
      case TUnderline::Dashed:
        format.setUnderlineStyle(QTextCharFormat::DashUnderline);
        break;
      case TUnderline::Wave:
        format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        break;
    }
    format.setFontStrikeOut(props.strike);
    if (props.vertical == TVertical::Super) format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    if (props.vertical == TVertical::Sub) format.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    if (props.caps == TCaps::All) format.setFontCapitalization(QFont::AllUppercase);
    if (props.caps == TCaps::Small) format.setFontCapitalization(QFont::SmallCaps);
    if (const auto* color = Color(props.foreColor)) format.setForeground(**color);
    if (const auto* color = Color(props.backColor)) format.setBackground(**color);
    return format;
  }

  QTextBlockFormat BlockFormat(const TParaProps& para, bool hasTabs) {
    for (const auto& cached : blockFormatCache_) {
      if (cached.hasTabs == hasTabs && cached.para == para) return cached.format;
    }
    QTextBlockFormat format = BuildBlockFormat(para, hasTabs);
    if (blockFormatCache_.size() < kFormatCacheSize) blockFormatCache_.push_back({para, hasTabs, format});
    return format;
  }

  QTextBlockFormat BuildBlockFormat(const TParaProps& para, bool hasTabs) const {
    QTextBlockFormat format;
    format.setAlignment(para.alignment);
    // Neither the paragraph nor its first line may start left of the view.
    const int left = std::max(para.leftIndent, 0);
    const int first = std::max(para.firstIndent, -left);
    format.setLeftMargin(TwipsToPixels(left));
    format.setRightMargin(TwipsToPixels(std::max(para.rightIndent, 0)));
    format.setTextIndent(TwipsToPixels(first));
    format.setTopMargin(TwipsToPixels(para.spaceBefore));
    format.setBottomMargin(TwipsToPixels(para.spaceAfter));
    if (para.lineSpacing > 0 && para.lineMultiple) {
      format.setLineHeight(para.lineSpacing * 100.0 / 240.0, QTextBlockFormat::ProportionalHeight);
    } else if (para.lineSpacing > 0) {
      format.setLineHeight(TwipsToPixels(para.lineSpacing), QTextBlockFormat::MinimumHeight);
    } else if (para.lineSpacing < 0) {
      format.setLineHeight(TwipsToPixels(-para.lineSpacing), QTextBlockFormat::FixedHeight);
    }
    if (const auto* color = Color(para.backColor)) format.setBackground(**color);
    if (hasTabs) format.setTabPositions(TabStops(para, left, first));
    return format;
  }

  // RTF measures tab stops from the paragraph's left edge (the text's left
  // margin); the view measures them from where each line starts.  The stops
  // are given relative to the first line, where tabs stand: the paragraph's
  // own stops, the stop a hanging indent makes at the left indent, then the
  // default stops every \deftab after them.
  QList<QTextOption::Tab> TabStops(const TParaProps& para, int left, int first) const {
    std::vector<TTabStop> stops = para.tabs;
    if (first < 0) stops.push_back({left, QTextOption::LeftTab});
    std::stable_sort(stops.begin(), stops.end(), [](const TTabStop& a, const TTabStop& b) { return a.twips < b.twips; });
    const int lineStart = left + first;
    int last = std::max(lineStart, stops.empty() ? 0 : stops.back().twips);
    const int limit = static_cast<int>(stops.size()) + limits_.maxTabStops;
    for (int next = (last / defaultTab_ + 1) * defaultTab_; next <= kMaxTwips && static_cast<int>(stops.size()) < limit;
         next += defaultTab_) {
      stops.push_back({next, QTextOption::LeftTab});
    }
    QList<QTextOption::Tab> tabs;
    int previous = 0;
    for (const TTabStop& stop : stops) {
      const int relative = stop.twips - lineStart;
      if (relative <= previous) continue;  // behind the line's start, or the same stop twice
      previous = relative;
      tabs.append(QTextOption::Tab(TwipsToPixels(relative), stop.type,
                                   stop.type == QTextOption::DelimiterTab ? QChar(u',') : QChar()));
    }
    return tabs;
  }

  struct TColorPending {
    int red = 0;
    int green = 0;
    int blue = 0;
    bool set = false;
  };
  struct TOverridePending {
    int listId = 0;
    int number = 0;
    int levels = 0;        // \lfolevel groups read
    bool restart = false;  // the current \lfolevel has \listoverridestartat
    std::vector<std::pair<int, int>> startAt;
  };
  struct TBlockFormatCacheEntry {
    TParaProps para;
    bool hasTabs;
    QTextBlockFormat format;
  };

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  QTextCursor& cursor_;
  QTextDocument& document_;
  const TRtfReadLimits& limits_;
  bool damaged_ = false;

  std::vector<TGroupState> stack_;
  int overflow_ = 0;   // groups open beyond the depth limit
  int skipChars_ = 0;  // fallback characters of a \u still to skip
  char16_t pendingHigh_ = 0;

  // tables of the document
  std::map<int, TFontEntry> fonts_;
  TFontEntry* currentFont_ = nullptr;
  bool fontClosed_ = false;
  int defaultFont_ = 0;
  std::vector<std::optional<QColor>> colors_;
  TColorPending colorPending_;
  int ansiCodePage_ = kWindows1252;
  TCodePages codePages_;
  std::map<int, TDecoding> decodings_;  // by font number; cleared when a table changes
  int defaultTab_ = kDefaultTabTwips;
  int paperWidth_ = 12240;  // RTF's defaults: a US Letter page with margins of an inch and a quarter
  int marginLeft_ = 1800;
  int marginRight_ = 1800;

  // lists
  TListTable lists_;
  TList* currentList_ = nullptr;
  TListLevel* currentLevel_ = nullptr;
  TOverridePending override_;
  TParagraphNumbering numbering_;
  bool numberingTextAfter_ = false;
  TLabelText labelPieces_;  // of the \leveltext, \pntxtb or \pntxta being read
  TParagraphNumberingCounters paragraphNumbers_;
  int footnotes_ = 0;

  // tables
  TRowDef rowDef_;
  TCellDef cellDef_;
  TBorder* border_ = nullptr;  // the border that \brdrs, \brdrw and \brdrcf describe

  // pictures
  TPictureProps picture_;
  QByteArray pictureData_;
  int pictureNibble_ = -1;
  int decodedPictures_ = 0;
  std::map<std::pair<int, int>, QString> placeholders_;

  // formats, cleared when a table changes
  std::vector<std::pair<TCharProps, QTextCharFormat>> formatCache_;
  std::vector<TBlockFormatCacheEntry> blockFormatCache_;

  // the paragraph being read
  TParagraph paragraph_;
  QString run_;
  TRunKey runKey_;
  bool paragraphHasContent_ = false;
  bool paragraphHasText_ = false;  // characters besides the label
  TCharProps firstTextChars_;      // the format of the first of them
  bool paragraphHasTab_ = false;
  bool nestedRowEnded_ = false;  // a row of a table inside the cell ended

  TDocumentBuilder builder_;
};

}  // namespace

bool ParseRtf(const uint8_t* data, size_t size, QTextCursor& cursor, const TRtfReadLimits& limits) {
  TRtfParser parser(data, size, cursor, limits);
  return parser.Run();
}

}  // namespace rtf_detail
