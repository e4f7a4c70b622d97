/*
 * Keeps the definitions and counters behind list labels and turns numbers into label characters.
 * TListTable is filled while the tables are read; its Next then goes from an override to its list,
 * advances the level's counter and writes out the pattern. TParagraphNumberingCounters holds
 * counters only, since \pn numbering brings its definition with each paragraph. Both Next methods
 * can move a counter, so an extra call can skip a number.
 */
#include "app/platform/rtf_lists.h"

#include <algorithm>

namespace rtf_detail {

namespace {

// Numbers too large for Roman numerals or letters are written in digits.
constexpr int kMaxRoman = 3999;
// Eight letters reach 208, written as eight z; 209 would need nine and comes out in digits.
constexpr int kMaxLetterRepeat = 8;

// Takes the largest value that still fits, again and again: 1994 gives m, cm, xc, iv. FormatNumber
// keeps number within 1 to 3999; zero or less would give an empty text.
QString Roman(int number, bool upper) {
  static constexpr struct {
    int value;
    const char* digits;
  } kRoman[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  QString text;
  for (const auto& r : kRoman) {
    while (number >= r.value) {
      text += QLatin1String(r.digits);
      number -= r.value;
    }
  }
  return upper ? text.toUpper() : text;
}

// a ... z, then aa ... zz, then aaa ...: the letter repeats.
QString Letters(int number, bool upper) {
  // Needs a number of at least 1. For 28, repeat is 27 / 26 + 1 = 2 and the letter is 27 % 26 = 1
  // place after a, which gives bb.
  const int repeat = (number - 1) / 26 + 1;
  if (repeat > kMaxLetterRepeat) return QString::number(number);
  const QChar letter(static_cast<char16_t>((upper ? u'A' : u'a') + (number - 1) % 26));
  return QString(repeat, letter);
}

void AppendText(TLabelText& label, const QString& text) {
  for (QChar c : text) label.push_back({TLabelPiece::TKind::Char, c.unicode()});
}

}  // namespace

TNumberStyle NumberStyleOfNfc(int nfc) {
  switch (nfc) {
    case 1:
      return TNumberStyle::UpperRoman;
    case 2:
      return TNumberStyle::LowerRoman;
    case 3:
      return TNumberStyle::UpperLetter;
    case 4:
      return TNumberStyle::LowerLetter;
    case 22:
      return TNumberStyle::DecimalZero;
    case 23:
      return TNumberStyle::Bullet;
    case 255:
      return TNumberStyle::None;
    default:
      return TNumberStyle::Decimal;  // decimal, ordinal, cardinal and the East Asian styles
  }
}

// Start values may be zero or negative, which Roman numerals and letters cannot show, so those
// fall back to digits.
QString FormatNumber(int number, TNumberStyle style) {
  const bool small = number >= 1 && number <= kMaxRoman;
  switch (style) {
    case TNumberStyle::Decimal:
      return QString::number(number);
    case TNumberStyle::DecimalZero:
      return number >= 0 && number < 10 ? QStringLiteral("0") + QString::number(number) : QString::number(number);
    case TNumberStyle::UpperRoman:
      return small ? Roman(number, true) : QString::number(number);
    case TNumberStyle::LowerRoman:
      return small ? Roman(number, false) : QString::number(number);
    case TNumberStyle::UpperLetter:
      return number >= 1 ? Letters(number, true) : QString::number(number);
    case TNumberStyle::LowerLetter:
      return number >= 1 ? Letters(number, false) : QString::number(number);
    case TNumberStyle::Bullet:
    case TNumberStyle::None:
      return {};
  }
  return {};
}

// --- list table

TList* TListTable::AddList() {
  if (lists_.size() >= kMaxLists) return nullptr;
  TList& list = lists_.emplace_back();
  list.levels.reserve(kLevels);  // never reallocated: the reader keeps a pointer to the level it fills
  return &list;
}

TListLevel* TListTable::AddLevel(TList& list) {
  // The cap matches the capacity AddList reserved; a tenth level could move the others and leave
  // the reader's pointer dangling.
  if (static_cast<int>(list.levels.size()) >= kLevels) return nullptr;
  return &list.levels.emplace_back();
}

void TListTable::AddOverride(int listId, int override) {
  if (overrides_.size() >= kMaxOverrides && !overrides_.count(override)) return;
  overrides_[override].listId = listId;
}

void TListTable::SetOverrideStart(int override, int levelIndex, int startAt) {
  auto it = overrides_.find(override);
  if (it == overrides_.end() || levelIndex < 0 || levelIndex >= kLevels) return;
  it->second.startAt[levelIndex] = startAt;
}

const TList* TListTable::FindList(int id) const {
  // The last definition of an id wins, as with every table of the document.
  for (auto it = lists_.rbegin(); it != lists_.rend(); ++it) {
    if (it->id == id) return &*it;
  }
  return nullptr;
}

bool TListTable::Next(int override, int level, TLabel& label) {
  auto found = overrides_.find(override);
  if (found == overrides_.end()) return false;
  const TList* list = FindList(found->second.listId);
  if (!list || list->levels.empty()) return false;
  // A level deeper than the list defines uses the last one it has, and counts with it.
  level = std::clamp(level, 0, static_cast<int>(list->levels.size()) - 1);

  auto startOf = [&](int l) {
    auto start = found->second.startAt.find(l);
    return start != found->second.startAt.end() ? start->second : list->levels[l].startAt;
  };
  // Counters belong to the override, not to the list, so two overrides of one list count
  // separately.
  TCounters& counters = counters_[override];
  counters.value[level] = counters.started[level] ? counters.value[level] + 1 : startOf(level);
  counters.started[level] = true;
  // Deeper levels begin again at their start: after 2.1 and 2.2, a paragraph numbered 3 makes the
  // next one below it 3.1.
  for (int deeper = level + 1; deeper < kLevels; ++deeper) counters.started[deeper] = false;

  const TListLevel& definition = list->levels[level];
  label = TLabel{};
  label.font = definition.font;
  label.follow = definition.follow;
  if (!definition.hasText) {
    // No pattern: the number alone, followed by a full stop when it is one.
    const QString number = FormatNumber(counters.value[level], definition.style);
    AppendText(label.text, number.isEmpty() ? number : number + u'.');
    if (definition.style == TNumberStyle::Bullet) label.text.push_back({TLabelPiece::TKind::Char, 0x2022});
    return true;
  }
  for (const TLabelPiece& piece : definition.text) {
    if (piece.kind != TLabelPiece::TKind::Level) {
      label.text.push_back(piece);
      continue;
    }
    const int l = piece.value;
    if (l >= static_cast<int>(list->levels.size())) continue;
    // A level that is not started shows its start value without being marked as started. A list
    // that opens at its second level can thus read 1.1, and a first-level paragraph after it still
    // gets 1.
    const int value = counters.started[l] ? counters.value[l] : startOf(l);
    AppendText(label.text, FormatNumber(value, list->levels[l].style));
  }
  if (label.text.size() > kMaxLabelPieces) label.text.resize(kMaxLabelPieces);
  return true;
}

// --- older paragraph numbering

bool TParagraphNumberingCounters::Next(const TParagraphNumbering& numbering, TLabel& label) {
  using TKind = TParagraphNumbering::TKind;
  label = TLabel{};
  label.font = numbering.font;
  // No counter moves and no run ends here, so the numbering goes on after a continuation
  // paragraph.
  if (numbering.kind == TKind::Continue) return false;
  label.text = numbering.before;
  if (numbering.kind == TKind::Bullet) {
    if (label.text.empty()) label.text.push_back({TLabelPiece::TKind::Char, 0x2022});
  } else {
    const int slot = numbering.kind == TKind::Outline ? std::clamp(numbering.outlineLevel, 1, kSlots - 1) : 0;
    value_[slot] = started_[slot] ? value_[slot] + 1 : numbering.startAt;
    started_[slot] = true;
    // Outline level 2 restarts levels 3 to 9, while a body number, in slot 0, leaves the outline
    // levels alone.
    for (int deeper = slot + 1; slot > 0 && deeper < kSlots; ++deeper) started_[deeper] = false;
    AppendText(label.text, FormatNumber(value_[slot], numbering.style));
  }
  label.text.insert(label.text.end(), numbering.after.begin(), numbering.after.end());
  if (label.text.size() > TListTable::kMaxLabelPieces) label.text.resize(TListTable::kMaxLabelPieces);
  return true;
}

void TParagraphNumberingCounters::Interrupt() {
  // The old values may stay, because a slot that is not started takes startAt next time.
  for (bool& started : started_) started = false;
}

}  // namespace rtf_detail
