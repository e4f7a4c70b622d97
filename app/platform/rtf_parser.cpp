#include "app/platform/rtf_parser.h"

#include <QFont>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextOption>
#include <QUrl>

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/rtf_document_builder.h"
#include "app/platform/rtf_document_tables.h"
#include "app/platform/rtf_encoding.h"
#include "app/platform/rtf_equation.h"
#include "app/platform/rtf_formats.h"
#include "app/platform/rtf_keywords.h"
#include "app/platform/rtf_list_reader.h"
#include "app/platform/rtf_pictures.h"
#include "app/platform/rtf_properties.h"
#include "app/platform/rtf_reader.h"
#include "app/platform/rtf_row_definition.h"

namespace rtf_detail {

namespace {

constexpr size_t kMaxKeywordLength = 32;
constexpr int kMaxParameterDigits = 10;
constexpr int64_t kMaxParameter = 2147483647;
constexpr int kMaxPlaceholders = 64;
constexpr int kMaxNesting = 63;
constexpr qsizetype kMaxFieldInstruction = 1024;  // characters kept of a field's instruction

// What a run's characters share: their formatting, and whether they are the
// list label the document spelled out (\listtext).
struct TRunKey {
  TCharProps chars;
  bool label = false;

  bool operator==(const TRunKey&) const = default;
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

class TRtfParser {
 public:
  TRtfParser(const uint8_t* data, size_t size, QTextCursor& cursor, const TRtfReadLimits& limits)
      : data_(data),
        size_(size),
        document_(*cursor.document()),
        limits_(limits),
        tables_(limits, check_),
        formats_(tables_, limits.maxTabStops),
        rows_(check_, tables_, limits.maxColors),
        lists_(check_),
        builder_(cursor, rows_.Row(), TBuilderLimits{limits.maxTableColumns, limits.maxTableCells}) {}

  // Answers true when the input was damaged.
  bool Run() {
    Parse();
    Finish();
    return check_.Damaged() || builder_.Damaged();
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
    check_.Damage();  // the input ended inside the document
  }

  void OpenGroup() {
    skipChars_ = 0;  // a group boundary ends the fallback of a \u
    if (!stack_.empty() && (overflow_ > 0 || static_cast<int>(stack_.size()) >= limits_.maxDepth)) {
      // Deeper groups are skipped whole: their state could not be restored.
      ++overflow_;
      check_.Damage();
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
    if (State().destination != TDestination::FontTable) tables_.EndFontGroup();
    if (!fields_.empty() && fields_.back().depth > stack_.size()) EndField();
    return false;
  }

  void ReadControl() {
    if (pos_ >= size_) {
      check_.Damage();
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
        check_.Damage();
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
      check_.Damage();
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
    const bool text = ReadsCharacters(State().destination);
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

  // --- control words

  void Apply(TKeyword keyword, bool hasParameter, int parameter) {
    using K = TKeyword;
    const bool on = !hasParameter || parameter != 0;
    TGroupState& state = State();
    TCharProps& chars = state.chars;
    TParaProps& para = state.para;
    const TDestination destination = state.destination;
    if (rows_.Apply(keyword, parameter)) return;
    if (lists_.Apply(keyword, parameter, state.destination, para)) return;
    switch (keyword) {
      case K::Unknown:
      case K::Binary:  // handled where the control word is read
        break;
      default:
        break;  // the row definitions' and the lists' words, read above

      // header and destinations
      case K::AnsiCodePage:
        if (check_.Accept(parameter, 0, 65535)) tables_.SetAnsiCodePage(parameter);
        break;
      case K::Mac:
        tables_.SetAnsiCodePage(10000);
        break;
      case K::Pc:
        tables_.SetAnsiCodePage(437);
        break;
      case K::Pca:
        tables_.SetAnsiCodePage(850);
        break;
      case K::Deff:
        if (check_.Accept(parameter, 0, 65535)) {
          tables_.SetDefaultFont(parameter);
        }
        break;
      case K::PaperWidth:
      case K::MarginLeft:
      case K::MarginRight:
        if (!check_.Accept(parameter, 0, kMaxTwips)) break;
        (keyword == K::PaperWidth ? paperWidth_ : keyword == K::MarginLeft ? marginLeft_ : marginRight_) = parameter;
        builder_.SetPageTextWidth(paperWidth_ - marginLeft_ - marginRight_);
        break;
      case K::FontTable:
        state.destination = TDestination::FontTable;
        tables_.EndFontGroup();
        break;
      case K::ColorTable:
        state.destination = TDestination::ColorTable;
        tables_.StartColorTable();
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
        if (destination == TDestination::FontTable) tables_.SetFontHint(QFont::AnyStyle);
        break;
      case K::FontFamilyRoman:
        if (destination == TDestination::FontTable) tables_.SetFontHint(QFont::Serif);
        break;
      case K::FontFamilySwiss:
        if (destination == TDestination::FontTable) tables_.SetFontHint(QFont::SansSerif);
        break;
      case K::FontFamilyModern:
        if (destination == TDestination::FontTable) tables_.SetFontHint(QFont::TypeWriter);
        break;
      case K::FontFamilyScript:
        if (destination == TDestination::FontTable) tables_.SetFontHint(QFont::Cursive);
        break;
      case K::FontFamilyDecor:
        if (destination == TDestination::FontTable) tables_.SetFontHint(QFont::Decorative);
        break;
      case K::FontCharset:
        if (destination == TDestination::FontTable && check_.Accept(parameter, 0, 255)) tables_.SetFontCharset(parameter);
        break;
      case K::FontCodePage:
        if (destination == TDestination::FontTable && check_.Accept(parameter, 0, 65535)) {
          tables_.SetFontCodePage(parameter);
        }
        break;

      // colour table
      case K::Red:
      case K::Green:
      case K::Blue:
        if (destination == TDestination::ColorTable && check_.Accept(parameter, 0, 255)) {
          tables_.SetColorComponent(keyword == K::Red ? 'r' : keyword == K::Green ? 'g' : 'b', parameter);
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
        if (check_.Accept(parameter, 0, kMaxHalfPoints)) {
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
        if (!check_.Accept(parameter, 0, 65535)) break;
        if (destination == TDestination::FontTable) {
          tables_.StartFont(parameter);
        } else {
          chars.font = parameter;
        }
        break;
      case K::FontSize:
        if (!hasParameter) {
          chars.halfPoints = kDefaultHalfPoints;
        } else if (check_.Accept(parameter, 1, kMaxHalfPoints)) {
          chars.halfPoints = parameter;
        }
        break;
      case K::ForeColor:
        if (check_.Accept(parameter, 0, limits_.maxColors)) chars.foreColor = parameter;
        break;
      case K::BackColor:
        if (check_.Accept(parameter, 0, limits_.maxColors)) chars.backColor = parameter;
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
        if (check_.AcceptTwips(parameter)) para.leftIndent = parameter;
        break;
      case K::RightIndent:
        if (check_.AcceptTwips(parameter)) para.rightIndent = parameter;
        break;
      case K::FirstIndent:
        if (check_.AcceptTwips(parameter)) para.firstIndent = parameter;
        break;
      case K::SpaceBefore:
        if (check_.Accept(parameter, 0, kMaxTwips)) para.spaceBefore = parameter;
        break;
      case K::SpaceAfter:
        if (check_.Accept(parameter, 0, kMaxTwips)) para.spaceAfter = parameter;
        break;
      case K::LineSpacing:
        if (check_.AcceptTwips(parameter)) para.lineSpacing = parameter;
        break;
      case K::LineMultiple:
        para.lineMultiple = on;
        break;
      case K::ParagraphShading:
        if (check_.Accept(parameter, 0, limits_.maxColors)) para.backColor = parameter;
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
        if (check_.Accept(parameter, 0, kMaxTwips)) {
          if (static_cast<int>(para.tabs.size()) < limits_.maxTabStops) {
            para.tabs.push_back({parameter, para.nextTabType});
          } else {
            check_.Damage();
          }
        }
        para.nextTabType = QTextOption::LeftTab;
        break;
      case K::BarTab:
        para.nextTabType = QTextOption::LeftTab;  // a vertical bar, not a stop
        break;
      case K::DefaultTab:
        if (check_.Accept(parameter, 1, kMaxTwips)) formats_.SetDefaultTab(parameter);
        break;

      // tables
      case K::InTable:
        para.inTable = true;
        para.nesting = std::max(para.nesting, 1);
        break;
      case K::NestingLevel:
        if (check_.Accept(parameter, 0, kMaxNesting)) {
          para.nesting = parameter;
          para.inTable = parameter > 0;
        }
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
      // lists
      case K::ListText:
        state.label = true;
        break;

      // footnotes and pictures
      case K::FootnoteMark:
        if (destination == TDestination::Text) EmitText(QString::number(++footnotes_));
        break;
      case K::Field:
        // The field's group: its instruction and its result follow in it.
        if (destination == TDestination::Text && (fields_.empty() || fields_.back().depth < stack_.size())) {
          fields_.push_back({stack_.size(), shown_, {}, {}});
        }
        break;
      case K::FieldInstruction:
        // Read inside the field's group only; anywhere else it is skipped.
        state.destination = !fields_.empty() && fields_.back().depth < stack_.size() ? TDestination::FieldInstruction
                                                                                    : TDestination::Skip;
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
        if (destination == TDestination::Picture && check_.Accept(parameter, 0, 1000000)) {
          (keyword == K::PictureWidth ? picture_.width : picture_.height) = parameter;
        }
        break;
      case K::PictureGoalWidth:
      case K::PictureGoalHeight:
        if (destination == TDestination::Picture && check_.Accept(parameter, 0, kMaxTwips)) {
          (keyword == K::PictureGoalWidth ? picture_.goalWidth : picture_.goalHeight) = parameter;
        }
        break;
      case K::PictureScaleX:
      case K::PictureScaleY:
        if (destination == TDestination::Picture && check_.Accept(parameter, 1, 10000)) {
          (keyword == K::PictureScaleX ? picture_.scaleX : picture_.scaleY) = parameter;
        }
        break;

      // characters
      case K::Unicode:
        // A signed 16-bit value: negative values stand for 32768 to 65535.
        if (check_.Accept(parameter, -32768, 65535)) {
          EmitUnicode(static_cast<char16_t>(parameter < 0 ? parameter + 65536 : parameter));
          skipChars_ = state.unicodeSkip;
        }
        break;
      case K::UnicodeSkip:
        if (!hasParameter) {
          state.unicodeSkip = 1;
        } else if (check_.Accept(parameter, 0, 255)) {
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
    lists_.EndDestination(closed.destination, State().destination, State().para);
    switch (closed.destination) {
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

  TDecoding CurrentDecoding() { return tables_.DecodingOf(State().chars.font); }
  // Where bytes read in the current font's code page or symbols.
  static bool ReadsCharacters(TDestination destination) {
    return destination == TDestination::Text || destination == TDestination::FieldInstruction;
  }

  // --- characters, by destination

  // A byte of text (\'hh or an 8-bit character), read in the current font.
  void EmitByte(uint8_t byte) {
    switch (State().destination) {
      case TDestination::Text:
      case TDestination::FieldInstruction: {
        const TDecoding decoding = CurrentDecoding();
        if (decoding.symbol != TSymbolFont::None) {
          EmitSymbol(byte, decoding.symbol);
        } else {
          EmitChar((*decoding.table)[byte]);
        }
        break;
      }
      case TDestination::FontTable: {
        tables_.FontNameChar(tables_.FontNameByte(byte));
        break;
      }
      case TDestination::LevelText:
      case TDestination::NumberingText:
        lists_.AddPiece({TLabelPiece::TKind::Byte, byte});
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
    if (ReadsCharacters(destination) && IsSymbolPrivateUse(ch)) {
      const TSymbolFont symbol = CurrentDecoding().symbol;
      EmitSymbol(static_cast<uint8_t>(ch & 0xFF), symbol == TSymbolFont::None ? TSymbolFont::Symbol : symbol);
      return;
    }
    EmitChar(ch);
  }

  void EmitSymbol(uint8_t code, TSymbolFont font) {
    const char16_t mapped = SymbolToUnicode(font, code);
    EmitChar(mapped ? mapped : char16_t{0xFFFD});
  }

  void EmitChar(char16_t ch) {
    switch (State().destination) {
      case TDestination::Text:
        TextChar(ch);
        break;
      case TDestination::FontTable:
        tables_.FontNameChar(ch);
        break;
      case TDestination::ColorTable:
        tables_.ColorTableChar(ch);
        break;
      case TDestination::LevelText:
      case TDestination::NumberingText:
        lists_.AddPiece({TLabelPiece::TKind::Char, ch});
        break;
      case TDestination::FieldInstruction:
        if (!fields_.empty() && fields_.back().instruction.size() < kMaxFieldInstruction) {
          fields_.back().instruction.append(QChar(ch));
          fields_.back().chars.push_back(State().chars);
        }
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
    ++shown_;
    if (!key.label && !paragraphHasText_) {
      paragraphHasText_ = true;
      firstTextChars_ = key.chars;
    }
    paragraphHasContent_ = true;
    if (unit == u'\t') paragraphHasTab_ = true;
  }

  void FlushRun() {
    if (run_.isEmpty()) return;
    paragraph_.runs.push_back({run_, formats_.CharFormat(runKey_.chars), runKey_.label});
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
    paragraph.format = formats_.BlockFormat(para, paragraphHasTab_);
    paragraph.markFormat = formats_.CharFormat(State().chars);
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
    if (builder_.InTable()) builder_.EndRow(rows_.Row());
  }

  // The label of a numbered paragraph, when the document did not spell it
  // out: from the list table or the older paragraph numbering.
  void AddListLabel(const TParaProps& para) {
    TLabel label;
    if (!lists_.NextLabel(para, label)) return;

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
    runs.insert(runs.begin(), TRun{text, formats_.CharFormat(key.chars), true});
    paragraphHasContent_ = true;
  }

  // A label's pieces as characters: bytes read in the label's font, symbol
  // codes as the characters they picture.
  QString LabelText(const TLabel& label) {
    const TDecoding decoding = tables_.DecodingOf(label.font >= 0 ? label.font : State().chars.font);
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
      if (image.isNull()) check_.Damage();  // data that do not decode, or beyond the limits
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
    ++shown_;
  }

  // --- fields

  // The field's group closed.  Its result is what it shows; an equation
  // whose writer left the result empty (latex2rtf's formulas) shows the text
  // of its instruction, raised and lowered where it says.
  void EndField() {
    const TOpenField field = std::move(fields_.back());
    fields_.pop_back();
    if (shown_ != field.shownAtStart || State().destination != TDestination::Text) return;
    const TCharProps outside = State().chars;
    for (const TEquationChar& c : EquationText(field.instruction)) {
      TCharProps chars = field.chars[static_cast<size_t>(c.from)];
      if (c.vertical != TVertical::Normal) chars.vertical = c.vertical;
      State().chars = chars;
      TextChar(c.ch);
    }
    State().chars = outside;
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

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  QTextDocument& document_;
  const TRtfReadLimits& limits_;
  TParameterCheck check_;

  std::vector<TGroupState> stack_;
  int overflow_ = 0;   // groups open beyond the depth limit
  int skipChars_ = 0;  // fallback characters of a \u still to skip
  char16_t pendingHigh_ = 0;

  // what the document declares
  TDocumentTables tables_;
  TFormats formats_;
  TRowDefinitionReader rows_;
  TListReader lists_;
  int paperWidth_ = 12240;  // RTF's defaults: a US Letter page with margins of an inch and a quarter
  int marginLeft_ = 1800;
  int marginRight_ = 1800;
  int footnotes_ = 0;

  // fields open around the text being read, innermost last
  struct TOpenField {
    size_t depth;           // the size of the group stack in the field's group
    uint64_t shownAtStart;  // shown_ when the field began
    QString instruction;
    std::vector<TCharProps> chars;  // each instruction character's formatting
  };
  std::vector<TOpenField> fields_;
  uint64_t shown_ = 0;  // characters and pictures the document shows so far

  // pictures
  TPictureProps picture_;
  QByteArray pictureData_;
  int pictureNibble_ = -1;
  int decodedPictures_ = 0;
  std::map<std::pair<int, int>, QString> placeholders_;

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
