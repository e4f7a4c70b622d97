#include "app/platform/rtf_equation.h"

#include <QChar>
#include <QLatin1StringView>
#include <QString>

#include <utility>

namespace rtf_detail {

namespace {

// Switches inside switches deeper than this are shown as their plain text.
constexpr int kMaxSwitchDepth = 16;

bool IsAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

char16_t ClosingBracket(char16_t open) {
  switch (open) {
    case u'(':
      return u')';
    case u'[':
      return u']';
    case u'{':
      return u'}';
    case u'<':
      return u'>';
    default:
      return open;
  }
}

using TChars = std::vector<TEquationChar>;

// One option of a switch: \up5, \co2, \bc\{ ...
struct TOption {
  QString name;  // lower case
  int number = 0;
  char16_t character = 0;  // the character after \lc, \rc, \bc, \fc, \vc
};

class TEquationReader {
 public:
  explicit TEquationReader(QStringView text) : text_(text) {}

  TChars Read(qsizetype start) {
    pos_ = start;
    TChars out;
    Sequence(out, 0, TVertical::Normal, false);
    while (!out.empty() && out.back().ch == u' ') out.pop_back();
    return out;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  QChar Peek(qsizetype ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : QChar();
  }

  // Text and switches up to the end, or, inside a switch's arguments, up to
  // the separator (',' or ';') or the ')' that ends the argument.
  void Sequence(TChars& out, int depth, TVertical vertical, bool argument) {
    while (!AtEnd()) {
      const QChar c = Peek();
      if (argument && (c == u',' || c == u';' || c == u')')) return;
      if (c == u'\\') {
        if (IsAsciiLetter(Peek(1))) {
          Switch(out, depth, vertical);
          continue;
        }
        // \, \( \\ and the like stand for the character itself.
        ++pos_;
        if (!AtEnd()) {
          Put(out, Peek().unicode(), pos_, vertical);
          ++pos_;
        }
        continue;
      }
      if (argument && c == u'(') {
        // Parentheses inside an argument pair up and are shown.
        Put(out, u'(', pos_++, vertical);
        while (!AtEnd()) {
          Sequence(out, depth, vertical, true);
          if (AtEnd()) break;
          const char16_t end = Peek().unicode();  // , ; or the closing )
          Put(out, end, pos_++, vertical);
          if (end == u')') break;
        }
        continue;
      }
      Put(out, c.unicode(), pos_++, vertical);
    }
  }

  static void Put(TChars& out, char16_t ch, qsizetype from, TVertical vertical) {
    out.push_back({ch, static_cast<int>(from), vertical});
  }

  QString Word() {
    QString word;
    while (!AtEnd() && IsAsciiLetter(Peek())) word += Peek().toLower(), ++pos_;
    return word;
  }

  int Number() {
    int number = 0;
    while (!AtEnd() && IsAsciiDigit(Peek())) {
      if (number < 10000) number = number * 10 + (Peek().unicode() - u'0');
      ++pos_;
    }
    return number;
  }

  void SkipSpaces() {
    while (!AtEnd() && Peek() == u' ') ++pos_;
  }

  std::vector<TOption> Options() {
    std::vector<TOption> options;
    for (;;) {
      SkipSpaces();
      if (Peek() != u'\\' || !IsAsciiLetter(Peek(1))) break;
      ++pos_;
      TOption option;
      option.name = Word();
      option.number = Number();
      const bool takesCharacter = option.name == QLatin1StringView("lc") || option.name == QLatin1StringView("rc") ||
                                  option.name == QLatin1StringView("bc") || option.name == QLatin1StringView("fc") ||
                                  option.name == QLatin1StringView("vc");
      if (takesCharacter && Peek() == u'\\' && pos_ + 1 < text_.size()) {
        option.character = Peek(1).unicode();
        pos_ += 2;
      }
      options.push_back(std::move(option));
    }
    return options;
  }

  // The parenthesised arguments after a switch and its options, if any.
  std::vector<TChars> Arguments(int depth, TVertical vertical) {
    std::vector<TChars> arguments;
    SkipSpaces();
    if (Peek() != u'(') return arguments;
    ++pos_;
    for (;;) {
      TChars argument;
      if (depth >= kMaxSwitchDepth) {
        FlatArgument(argument, vertical);
      } else {
        Sequence(argument, depth + 1, vertical, true);
      }
      arguments.push_back(std::move(argument));
      if (AtEnd()) break;
      const QChar separator = text_[pos_++];
      if (separator == u')') break;
    }
    return arguments;
  }

  // An argument read as text, nested switches and all, so that no input can
  // nest the reading deeper than its limit.
  void FlatArgument(TChars& out, TVertical vertical) {
    int open = 0;
    while (!AtEnd()) {
      const QChar c = Peek();
      if (open == 0 && (c == u',' || c == u';' || c == u')')) return;
      if (c == u'(') ++open;
      if (c == u')') --open;
      if (c != u'\\') Put(out, c.unicode(), pos_, vertical);
      ++pos_;
    }
  }

  static void Append(TChars& out, const TChars& part) { out.insert(out.end(), part.begin(), part.end()); }
  // Raises or lowers what the switch's arguments did not place themselves.
  static void Shift(TChars& part, TVertical inherited, TVertical shifted) {
    for (TEquationChar& c : part) {
      if (c.vertical == inherited) c.vertical = shifted;
    }
  }
  static bool Has(const std::vector<TOption>& options, const char* name, TOption* found = nullptr) {
    for (const TOption& option : options) {
      if (option.name == QLatin1StringView(name)) {
        if (found) *found = option;
        return true;
      }
    }
    return false;
  }

  void Switch(TChars& out, int depth, TVertical vertical) {
    const qsizetype at = pos_++;
    const QString name = Word();
    const std::vector<TOption> options = Options();
    std::vector<TChars> arguments = Arguments(depth, vertical);
    auto put = [&](char16_t ch) { Put(out, ch, at, vertical); };
    auto joined = [&](char16_t separator) {
      for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0 && separator) put(separator);
        Append(out, arguments[i]);
      }
    };
    if (name.size() != 1) {
      joined(0);  // not a switch the equation knows: its arguments side by side
      return;
    }
    TOption option;
    switch (name[0].unicode()) {
      case u's': {
        // One element raised (\up) or lowered (\do); several are stacked,
        // the first above and the last below.
        if (arguments.size() == 1) {
          if (Has(options, "up")) Shift(arguments[0], vertical, TVertical::Super);
          if (Has(options, "do")) Shift(arguments[0], vertical, TVertical::Sub);
        } else if (arguments.size() > 1) {
          Shift(arguments.front(), vertical, TVertical::Super);
          Shift(arguments.back(), vertical, TVertical::Sub);
        }
        joined(0);
        break;
      }
      case u'f':
        joined(u'/');
        break;
      case u'r':
        if (arguments.size() >= 2) {
          Shift(arguments[0], vertical, TVertical::Super);  // the root's degree
          Append(out, arguments[0]);
          put(u'√');
          for (size_t i = 1; i < arguments.size(); ++i) Append(out, arguments[i]);
        } else {
          put(u'√');
          joined(0);
        }
        break;
      case u'b': {
        char16_t left = u'(';
        char16_t right = u')';
        if (Has(options, "bc", &option) && option.character) {
          left = option.character;
          right = ClosingBracket(option.character);
        }
        if (Has(options, "lc", &option) && option.character) left = option.character;
        if (Has(options, "rc", &option) && option.character) right = option.character;
        put(left);
        joined(u',');
        put(right);
        break;
      }
      case u'i': {
        char16_t symbol = u'∫';
        if (Has(options, "su")) symbol = u'∑';
        if (Has(options, "pr")) symbol = u'∏';
        if (Has(options, "fc", &option) && option.character) symbol = option.character;
        if (Has(options, "vc", &option) && option.character) symbol = option.character;
        put(symbol);
        // The lower limit, the upper limit, then what is summed or integrated.
        if (arguments.size() >= 1) Shift(arguments[0], vertical, TVertical::Sub);
        if (arguments.size() >= 2) Shift(arguments[1], vertical, TVertical::Super);
        joined(0);
        break;
      }
      case u'l':
        joined(u',');
        break;
      case u'a':
        joined(u' ');
        break;
      case u'd':
        // A displacement moves what follows: shown as one space forward.
        if (Has(options, "fo", &option) && option.number > 0) put(u' ');
        break;
      default:  // \o overstrikes, \x boxes: the elements themselves
        joined(0);
        break;
    }
  }

  QStringView text_;
  qsizetype pos_ = 0;
};

// Where an equation's switches start: after "EQ" and the spaces that follow.
qsizetype EquationStart(QStringView instruction) {
  qsizetype pos = 0;
  while (pos < instruction.size() && instruction[pos].isSpace()) ++pos;
  if (instruction.size() - pos < 2 || instruction.mid(pos, 2).compare(u"EQ", Qt::CaseInsensitive) != 0) return -1;
  pos += 2;
  if (pos < instruction.size() && !instruction[pos].isSpace() && instruction[pos] != u'\\') return -1;
  while (pos < instruction.size() && instruction[pos].isSpace()) ++pos;
  return pos;
}

}  // namespace

std::vector<TEquationChar> EquationText(QStringView instruction) {
  const qsizetype start = EquationStart(instruction);
  if (start < 0) return {};
  return TEquationReader(instruction).Read(start);
}

}  // namespace rtf_detail
