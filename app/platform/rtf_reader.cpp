#include "app/platform/rtf_reader.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QTextTable>

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Windows-1252 differs from Latin-1 only in 0x80 to 0x9F.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Lengths in twips (1/1440 inch) become document pixels at 96 dots per inch.
constexpr double kTwipsPerPixel = 15.0;
constexpr int kMaxTwips = 31680;        // 22 inches, the largest page length a word processor offers
constexpr int kDefaultHalfPoints = 24;  // 12 points, the size RTF assumes without \fs
constexpr int kMaxHalfPoints = 3276;    // 1638 points
constexpr size_t kMaxKeywordLength = 32;
constexpr int kMaxParameterDigits = 10;
constexpr int64_t kMaxParameter = 2147483647;
constexpr size_t kFormatCacheSize = 32;

enum class TDestination : uint8_t { Text, FontTable, ColorTable, Skip };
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

struct TTabStop {
  int twips;
  QTextOption::TabType type;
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
  QTextOption::TabType nextTabType = QTextOption::LeftTab;
  std::vector<TTabStop> tabs;
};

struct TGroupState {
  TCharProps chars;
  TParaProps para;
  TDestination destination = TDestination::Text;
  int unicodeSkip = 1;  // \uc: fallback characters that follow each \u
};

struct TFontEntry {
  QString name;
  QFont::StyleHint hint = QFont::AnyStyle;
  int charset = 0;
};

enum class TKeyword : uint8_t {
  Unknown,
  // header and destinations
  Deff, FontTable, ColorTable, SkippedDestination,
  // font table
  FontFamilyNil, FontFamilyRoman, FontFamilySwiss, FontFamilyModern, FontFamilyScript, FontFamilyDecor,
  FontFamilyTech, FontCharset,
  // colour table
  Red, Green, Blue,
  // character formatting
  Plain, Bold, Italic, Underline, UnderlineDotted, UnderlineDashed, UnderlineWave, UnderlineNone, Strike,
  Super, Sub, NoSuperSub, Caps, SmallCaps, Hidden, Font, FontSize, ForeColor, BackColor,
  // paragraphs
  Par, Pard, Line, Tab, AlignLeft, AlignRight, AlignCenter, AlignJustify, LeftIndent, RightIndent,
  FirstIndent, SpaceBefore, SpaceAfter, LineSpacing, LineMultiple, TabRight, TabCenter, TabDecimal,
  TabPosition,
  // characters
  Unicode, UnicodeSkip, Binary, EmDash, EnDash, Bullet, LeftQuote, RightQuote, LeftDoubleQuote,
  RightDoubleQuote, EmSpace, EnSpace, QuarterEmSpace, ZeroWidthJoiner, ZeroWidthNonJoiner, LeftToRightMark,
  RightToLeftMark,
};

const std::unordered_map<std::string_view, TKeyword>& Keywords() {
  using K = TKeyword;
  static const std::unordered_map<std::string_view, TKeyword> table = [] {
    std::unordered_map<std::string_view, TKeyword> t = {
        {"deff", K::Deff}, {"fonttbl", K::FontTable}, {"colortbl", K::ColorTable},
        {"fnil", K::FontFamilyNil}, {"froman", K::FontFamilyRoman}, {"fswiss", K::FontFamilySwiss},
        {"fmodern", K::FontFamilyModern}, {"fscript", K::FontFamilyScript}, {"fdecor", K::FontFamilyDecor},
        {"ftech", K::FontFamilyTech}, {"fbidi", K::FontFamilyNil}, {"fcharset", K::FontCharset},
        {"red", K::Red}, {"green", K::Green}, {"blue", K::Blue},
        {"plain", K::Plain}, {"b", K::Bold}, {"i", K::Italic},
        {"ul", K::Underline}, {"ulw", K::Underline}, {"uldb", K::Underline}, {"ulth", K::Underline},
        {"uld", K::UnderlineDotted}, {"ulthd", K::UnderlineDotted},
        {"uldash", K::UnderlineDashed}, {"uldashd", K::UnderlineDashed}, {"uldashdd", K::UnderlineDashed},
        {"ulldash", K::UnderlineDashed}, {"ulthdash", K::UnderlineDashed}, {"ulthdashd", K::UnderlineDashed},
        {"ulthdashdd", K::UnderlineDashed}, {"ulthldash", K::UnderlineDashed},
        {"ulwave", K::UnderlineWave}, {"ulhwave", K::UnderlineWave}, {"ululdbwave", K::UnderlineWave},
        {"ulnone", K::UnderlineNone}, {"strike", K::Strike}, {"striked", K::Strike},
        {"super", K::Super}, {"sub", K::Sub}, {"nosupersub", K::NoSuperSub},
        {"caps", K::Caps}, {"scaps", K::SmallCaps}, {"v", K::Hidden},
        {"f", K::Font}, {"fs", K::FontSize}, {"cf", K::ForeColor},
        {"cb", K::BackColor}, {"highlight", K::BackColor}, {"chcbpat", K::BackColor},
        {"par", K::Par}, {"page", K::Par}, {"row", K::Par}, {"pard", K::Pard}, {"line", K::Line},
        {"tab", K::Tab}, {"cell", K::Tab}, {"nestcell", K::Tab},
        {"ql", K::AlignLeft}, {"qr", K::AlignRight}, {"qc", K::AlignCenter}, {"qj", K::AlignJustify},
        {"qd", K::AlignJustify},
        {"li", K::LeftIndent}, {"lin", K::LeftIndent}, {"ri", K::RightIndent}, {"rin", K::RightIndent},
        {"fi", K::FirstIndent}, {"sb", K::SpaceBefore}, {"sa", K::SpaceAfter},
        {"sl", K::LineSpacing}, {"slmult", K::LineMultiple},
        {"tqr", K::TabRight}, {"tqc", K::TabCenter}, {"tqdec", K::TabDecimal},
        {"tx", K::TabPosition}, {"tb", K::TabPosition},
        {"u", K::Unicode}, {"uc", K::UnicodeSkip}, {"bin", K::Binary},
        {"emdash", K::EmDash}, {"endash", K::EnDash}, {"bullet", K::Bullet},
        {"lquote", K::LeftQuote}, {"rquote", K::RightQuote},
        {"ldblquote", K::LeftDoubleQuote}, {"rdblquote", K::RightDoubleQuote},
        {"emspace", K::EmSpace}, {"enspace", K::EnSpace}, {"qmspace", K::QuarterEmSpace},
        {"zwj", K::ZeroWidthJoiner}, {"zwnj", K::ZeroWidthNonJoiner},
        {"ltrmark", K::LeftToRightMark}, {"rtlmark", K::RightToLeftMark},
    };
    // Destinations whose text is not part of the article: document
    // information, styles, pictures, embedded objects, page furniture,
    // notes, field instructions, index entries, lists and revision tables.
    static constexpr std::string_view kSkipped[] = {
        "stylesheet", "info", "pict", "object", "objdata", "header", "headerl", "headerr", "headerf",
        "footer", "footerl", "footerr", "footerf", "footnote", "annotation", "atnid", "atnauthor",
        "atndate", "atnref", "atntime", "atrfstart", "atrfend", "fldinst", "xe", "tc", "txe", "rxe",
        "template", "revtbl", "listtable", "listoverridetable", "pn", "pnseclvl", "themedata",
        "colorschememapping", "datastore", "latentstyles", "xmlnstbl", "filetbl", "rsidtbl", "mmathPr",
        "generator", "userprops", "docvar", "ftnsep", "ftnsepc", "ftncn", "aftnsep", "aftnsepc", "aftncn",
        "falt", "panose", "nonshppict", "shp", "shpinst", "sp", "sn", "sv", "pgdsctbl", "fchars", "lchars",
        "bkmkstart", "bkmkend", "comment", "private",
    };
    for (std::string_view name : kSkipped) t.emplace(name, K::SkippedDestination);
    return t;
  }();
  return table;
}

TKeyword FindKeyword(std::string_view name) {
  const auto& table = Keywords();
  auto it = table.find(name);
  return it == table.end() ? TKeyword::Unknown : it->second;
}

bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
int ClampTwips(int twips) { return std::clamp(twips, -kMaxTwips, kMaxTwips); }
double TwipsToPixels(int twips) { return twips / kTwipsPerPixel; }

// Replaces the content of a document as one edit block, without undo history.
class TDocumentRewrite {
 public:
  explicit TDocumentRewrite(QTextDocument& document)
      : document_(document), undo_(document.isUndoRedoEnabled()), cursor_(&document) {
    if (undo_) document_.setUndoRedoEnabled(false);
    cursor_.beginEditBlock();
    cursor_.select(QTextCursor::Document);
    cursor_.removeSelectedText();
    cursor_.setBlockFormat(QTextBlockFormat());
    cursor_.setBlockCharFormat(QTextCharFormat());
    cursor_.setCharFormat(QTextCharFormat());
  }
  ~TDocumentRewrite() {
    cursor_.endEditBlock();
    if (undo_) document_.setUndoRedoEnabled(true);
  }
  TDocumentRewrite(const TDocumentRewrite&) = delete;
  TDocumentRewrite& operator=(const TDocumentRewrite&) = delete;

  QTextCursor& Cursor() { return cursor_; }

 private:
  QTextDocument& document_;
  bool undo_;
  QTextCursor cursor_;
};

// Reads one RTF document, from its opening brace to the brace that closes it,
// into the document under rewrite.
class TRtfParser {
 public:
  TRtfParser(const uint8_t* data, size_t size, QTextCursor& cursor, const TRtfReadLimits& limits)
      : data_(data), size_(size), cursor_(cursor), limits_(limits) {}

  // Answers true when the input was damaged.
  bool Run() {
    Parse();
    Finish();
    return damaged_;
  }

 private:
  TGroupState& State() { return stack_.back(); }
  bool Skipping() const { return overflow_ > 0 || stack_.back().destination == TDestination::Skip; }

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
    } else {
      TGroupState copy = stack_.back();
      stack_.push_back(std::move(copy));
    }
  }

  // Answers true when the document's outer group closed.
  bool CloseGroup() {
    skipChars_ = 0;
    if (overflow_ > 0) {
      --overflow_;
      return false;
    }
    if (stack_.size() == 1) return true;  // the outer state stays for Finish
    stack_.pop_back();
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
      if (byte >= 0) EmitChar(Windows1252ToUnicode(static_cast<uint8_t>(byte)));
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
      case '*':
        // An ignorable destination: the reader knows none of them.
        State().destination = TDestination::Skip;
        break;
      case '\r':
      case '\n':
        EndParagraph();  // a backslash before a line end is \par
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
      if (digits > kMaxParameterDigits || value > kMaxParameter) value = kMaxParameter;
      parameter = static_cast<int>(negative ? -value : value);
      hasParameter = true;
    }
    if (pos_ < size_ && data_[pos_] == ' ') ++pos_;  // the delimiting space belongs to the word

    if (name.size() > kMaxKeywordLength) return;  // no control word is that long
    const TKeyword keyword = FindKeyword(name);
    if (keyword == TKeyword::Binary) {
      // Binary data may hold any byte, braces included: step over it.
      const int64_t count = hasParameter && parameter > 0 ? parameter : 0;
      pos_ += static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(size_ - pos_)));
      if (skipChars_ > 0) --skipChars_;
      return;
    }
    if (Skipping()) return;
    if (skipChars_ > 0) {
      --skipChars_;
      return;
    }
    Apply(keyword, hasParameter, parameter);
  }

  void ReadText() {
    if (Skipping()) {
      while (pos_ < size_ && !IsSpecial(data_[pos_])) ++pos_;
      return;
    }
    while (pos_ < size_ && !IsSpecial(data_[pos_])) {
      const uint8_t c = data_[pos_++];
      if (skipChars_ > 0) {
        --skipChars_;
        continue;
      }
      if (c == '\t') {
        EmitChar(u'\t');
      } else if (c >= 0x20) {
        EmitChar(Windows1252ToUnicode(c));
      }
    }
  }

  static bool IsSpecial(uint8_t c) { return c == '{' || c == '}' || c == '\\' || c == '\r' || c == '\n'; }

  void Apply(TKeyword keyword, bool hasParameter, int parameter) {
    using K = TKeyword;
    const bool on = !hasParameter || parameter != 0;
    TGroupState& state = State();
    TCharProps& chars = state.chars;
    TParaProps& para = state.para;
    switch (keyword) {
      case K::Unknown:
        break;
      case K::Deff:
        defaultFont_ = hasParameter ? parameter : 0;
        formatCache_.clear();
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

      case K::FontFamilyNil:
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
      case K::FontFamilyTech:
        SetFontHint(QFont::AnyStyle);
        break;
      case K::FontCharset:
        if (state.destination == TDestination::FontTable && currentFont_) currentFont_->charset = parameter;
        break;

      case K::Red:
      case K::Green:
      case K::Blue:
        if (state.destination == TDestination::ColorTable) {
          const int value = std::clamp(parameter, 0, 255);
          if (keyword == K::Red) colorPending_.red = value;
          if (keyword == K::Green) colorPending_.green = value;
          if (keyword == K::Blue) colorPending_.blue = value;
          colorPending_.set = true;
        }
        break;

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
        if (state.destination == TDestination::FontTable) {
          StartFont(hasParameter ? parameter : 0);
        } else {
          chars.font = hasParameter ? std::max(parameter, 0) : 0;
        }
        break;
      case K::FontSize:
        chars.halfPoints = hasParameter && parameter > 0 ? std::min(parameter, kMaxHalfPoints) : kDefaultHalfPoints;
        break;
      case K::ForeColor:
        chars.foreColor = std::max(parameter, 0);
        break;
      case K::BackColor:
        chars.backColor = std::max(parameter, 0);
        break;

      case K::Par:
        EndParagraph();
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
        para.leftIndent = ClampTwips(parameter);
        break;
      case K::RightIndent:
        para.rightIndent = ClampTwips(parameter);
        break;
      case K::FirstIndent:
        para.firstIndent = ClampTwips(parameter);
        break;
      case K::SpaceBefore:
        para.spaceBefore = std::clamp(parameter, 0, kMaxTwips);
        break;
      case K::SpaceAfter:
        para.spaceAfter = std::clamp(parameter, 0, kMaxTwips);
        break;
      case K::LineSpacing:
        para.lineSpacing = ClampTwips(parameter);
        break;
      case K::LineMultiple:
        para.lineMultiple = on;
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
        if (static_cast<int>(para.tabs.size()) < limits_.maxTabStops) {
          para.tabs.push_back({std::clamp(parameter, 0, kMaxTwips), para.nextTabType});
        } else {
          damaged_ = true;
        }
        para.nextTabType = QTextOption::LeftTab;
        break;

      case K::Unicode: {
        // A signed 16-bit value: negative values stand for 32768 to 65535.
        int code = parameter < 0 ? parameter + 65536 : parameter;
        if (code < 0 || code > 0xFFFF) code = 0xFFFD;
        EmitChar(static_cast<char16_t>(code));
        skipChars_ = state.unicodeSkip;
        break;
      }
      case K::UnicodeSkip:
        state.unicodeSkip = hasParameter ? std::max(parameter, 0) : 1;
        break;
      case K::Binary:
        break;  // handled where the control word is read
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

  // --- font and colour tables

  void StartFont(int number) {
    fontClosed_ = false;
    formatCache_.clear();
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
      formatCache_.clear();
    }
  }

  void FontNameChar(char16_t ch) {
    if (!currentFont_ || fontClosed_) return;
    if (ch == u';') {
      fontClosed_ = true;
      currentFont_->name = currentFont_->name.trimmed();
      return;
    }
    if (ch < 0x20) return;
    if (currentFont_->name.size() < limits_.maxFontNameLength) currentFont_->name.append(QChar(ch));
    formatCache_.clear();
  }

  void ColorTableChar(char16_t ch) {
    if (ch != u';') return;
    formatCache_.clear();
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

  // --- text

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
      case TDestination::Skip:
        break;
    }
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
    AppendUnit(ch);
  }

  void FlushLoneSurrogate() {
    if (!pendingHigh_) return;
    pendingHigh_ = 0;
    AppendUnit(0xFFFD);
  }

  void AppendUnit(char16_t unit) {
    OpenPendingParagraph();
    if (run_.isEmpty()) {
      runProps_ = State().chars;
    } else if (!(State().chars == runProps_)) {
      FlushRun();
      runProps_ = State().chars;
    }
    run_.append(QChar(unit));
    paragraphHasText_ = true;
  }

  void FlushRun() {
    if (run_.isEmpty()) return;
    cursor_.insertText(run_, CharFormat(runProps_));
    run_.clear();
  }

  // A paragraph mark ends the paragraph it closes; the next one opens only
  // when something follows, so that a document ending in \par has no empty
  // last paragraph.
  void EndParagraph() {
    if (State().destination != TDestination::Text) return;
    FlushLoneSurrogate();
    OpenPendingParagraph();
    FlushRun();
    cursor_.setBlockFormat(BlockFormat(State().para));
    // An empty paragraph's height comes from its own character format.
    if (!paragraphHasText_) cursor_.setBlockCharFormat(CharFormat(State().chars));
    paragraphPending_ = true;
  }

  void OpenPendingParagraph() {
    if (!paragraphPending_) return;
    paragraphPending_ = false;
    paragraphHasText_ = false;
    cursor_.insertBlock(QTextBlockFormat(), CharFormat(State().chars));
  }

  void Finish() {
    if (!stack_.empty() && overflow_ == 0 && State().destination == TDestination::Text) FlushLoneSurrogate();
    pendingHigh_ = 0;
    FlushRun();
    if (!paragraphPending_ && !stack_.empty()) {
      cursor_.setBlockFormat(BlockFormat(State().para));
      if (!paragraphHasText_) cursor_.setBlockCharFormat(CharFormat(State().chars));
    }
  }

  // Runs repeat a handful of formats; handing the document the same shared
  // format object spares it building and hashing a new one for every run.
  QTextCharFormat CharFormat(const TCharProps& props) {
    for (const auto& [cachedProps, format] : formatCache_) {
      if (cachedProps == props) return format;
    }
    QTextCharFormat format = BuildCharFormat(props);
    if (formatCache_.size() < kFormatCacheSize) formatCache_.emplace_back(props, format);
    return format;
  }

  QTextCharFormat BuildCharFormat(const TCharProps& props) const {
    QTextCharFormat format;
    auto font = fonts_.find(props.font < 0 ? defaultFont_ : props.font);
    if (font != fonts_.end() && !font->second.name.isEmpty()) {
      format.setFontFamilies(QStringList{font->second.name.trimmed()});
      format.setFontStyleHint(font->second.hint);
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

  static QTextBlockFormat BlockFormat(const TParaProps& para) {
    QTextBlockFormat format;
    format.setAlignment(para.alignment);
    format.setLeftMargin(TwipsToPixels(para.leftIndent));
    format.setRightMargin(TwipsToPixels(para.rightIndent));
    format.setTextIndent(TwipsToPixels(para.firstIndent));
    format.setTopMargin(TwipsToPixels(para.spaceBefore));
    format.setBottomMargin(TwipsToPixels(para.spaceAfter));
    if (para.lineSpacing > 0 && para.lineMultiple) {
      format.setLineHeight(para.lineSpacing * 100.0 / 240.0, QTextBlockFormat::ProportionalHeight);
    } else if (para.lineSpacing > 0) {
      format.setLineHeight(TwipsToPixels(para.lineSpacing), QTextBlockFormat::MinimumHeight);
    } else if (para.lineSpacing < 0) {
      format.setLineHeight(TwipsToPixels(-para.lineSpacing), QTextBlockFormat::FixedHeight);
    }
    if (!para.tabs.empty()) {
      QList<QTextOption::Tab> tabs;
      tabs.reserve(static_cast<qsizetype>(para.tabs.size()));
      for (const TTabStop& tab : para.tabs) {
        tabs.append(QTextOption::Tab(TwipsToPixels(tab.twips), tab.type,
                                     tab.type == QTextOption::DelimiterTab ? QChar(u',') : QChar()));
      }
      format.setTabPositions(tabs);
    }
    return format;
  }

  struct TColorPending {
    int red = 0;
    int green = 0;
    int blue = 0;
    bool set = false;
  };

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  QTextCursor& cursor_;
  const TRtfReadLimits& limits_;
  bool damaged_ = false;

  std::vector<TGroupState> stack_;
  int overflow_ = 0;    // groups open beyond the depth limit
  int skipChars_ = 0;   // fallback characters of a \u still to skip
  char16_t pendingHigh_ = 0;

  std::map<int, TFontEntry> fonts_;
  TFontEntry* currentFont_ = nullptr;
  bool fontClosed_ = false;
  int defaultFont_ = 0;
  std::vector<std::optional<QColor>> colors_;
  TColorPending colorPending_;

  std::vector<std::pair<TCharProps, QTextCharFormat>> formatCache_;  // cleared when a table changes

  QString run_;
  TCharProps runProps_;
  bool paragraphPending_ = false;
  bool paragraphHasText_ = false;
};

void ReadPlainText(const uint8_t* data, size_t size, QTextCursor& cursor) {
  QString text;
  text.reserve(static_cast<qsizetype>(size));
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    if (c == '\r' || c == '\n' || c == '\t' || c >= 0x20) text.append(QChar(Windows1252ToUnicode(c)));
  }
  // The cursor turns CR LF, LF and CR into paragraph breaks.
  cursor.insertText(text);
}

}  // namespace

char16_t Windows1252ToUnicode(uint8_t byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kWindows1252High[byte - 0x80];
  return byte;
}

bool IsRtf(const QByteArray& bytes) { return bytes.startsWith("{\\rtf"); }

TRtfReadResult ReadRtf(const QByteArray& bytes, QTextDocument& document, const TRtfReadLimits& limits) {
  TRtfReadResult result;
  size_t size = static_cast<size_t>(bytes.size());
  if (limits.maxBytes >= 0 && static_cast<int64_t>(size) > limits.maxBytes) {
    size = static_cast<size_t>(limits.maxBytes);
    result.damaged = true;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());

  TDocumentRewrite rewrite(document);
  result.rtf = IsRtf(bytes) && size >= 5;
  if (!result.rtf) {
    ReadPlainText(data, size, rewrite.Cursor());
    return result;
  }
  TRtfParser parser(data, size, rewrite.Cursor(), limits);
  if (parser.Run()) result.damaged = true;
  return result;
}

TDocumentText DocumentText(const QTextDocument& document) {
  TDocumentText result;
  result.text.reserve(document.characterCount());
  // The cell a block lies in, if any: cells of one row are joined by a tab.
  struct TCellPlace {
    const QTextTable* table = nullptr;
    int row = -1;
    int column = -1;
  };
  auto placeOf = [&document](const QTextBlock& block) {
    TCellPlace place;
    place.table = qobject_cast<const QTextTable*>(document.frameAt(block.position()));
    if (place.table) {
      const QTextTableCell cell = place.table->cellAt(block.position());
      place.row = cell.row();
      place.column = cell.column();
    }
    return place;
  };
  TCellPlace previous;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const TCellPlace place = placeOf(block);
    if (block != document.begin()) {
      const bool nextCell = place.table && place.table == previous.table && place.row == previous.row &&
                            place.column != previous.column;
      if (nextCell) {
        result.text += u'\t';
      } else {
        result.text += u"\r\n";
        result.lineBreaks.push_back(block.position() - 1);
      }
    }
    previous = place;
    const QString text = block.text();
    qsizetype from = 0;
    for (qsizetype i = text.indexOf(QChar::LineSeparator); i >= 0; i = text.indexOf(QChar::LineSeparator, from)) {
      result.text.append(QStringView(text).mid(from, i - from));
      result.text += u"\r\n";
      result.lineBreaks.push_back(block.position() + static_cast<int>(i));
      from = i + 1;
    }
    result.text.append(QStringView(text).mid(from));
  }
  return result;
}

QString RtfPlainText(const QByteArray& bytes, TRtfReadResult* result, const TRtfReadLimits& limits) {
  QTextDocument document;
  const TRtfReadResult read = ReadRtf(bytes, document, limits);
  if (result) *result = read;
  return DocumentText(document).text;
}
