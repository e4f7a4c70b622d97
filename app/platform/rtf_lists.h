// List labels of an RTF document: the numbers and bullets that stand before
// the paragraphs of a list.
//
// A writer usually spells each label out in a \listtext (or \pntext) group;
// some leave that group empty or write none, and then the label comes from
// the paragraph's numbering properties, in one of two forms:
//   - the list table (\listtable, \listoverridetable): a paragraph names a list
//     override (\lsN) and a level (\ilvlN); the level gives the number style
//     (\levelnfc), the first number (\levelstartat) and a label pattern
//     (\leveltext) whose placeholders stand for the numbers of levels;
//   - the older paragraph numbering (\pn): number style (\pndec, \pnucrm...),
//     first number (\pnstart) and the texts before and after it (\pntxtb,
//     \pntxta), or a bullet (\pnlvlblt).
// Counters follow the document: each numbered paragraph takes the next number
// of its list and level, and the levels below it start again.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include <QString>

namespace rtf_detail {

enum class TNumberStyle : uint8_t { Decimal, DecimalZero, UpperRoman, LowerRoman, UpperLetter, LowerLetter, Bullet, None };

// The number style of a list level's \levelnfcN.
TNumberStyle NumberStyleOfNfc(int nfc);
// A number written in a style ("iv", "D", "07"); empty for bullets and none.
QString FormatNumber(int number, TNumberStyle style);

// One piece of a label as written: a character from \uN or from text, a byte
// from \'hh (read in the label's font once that is known), or the number of
// a level (the placeholders \'00 to \'08 of \leveltext).
struct TLabelPiece {
  enum class TKind : uint8_t { Char, Byte, Level };
  TKind kind = TKind::Char;
  char16_t value = 0;

  bool operator==(const TLabelPiece&) const = default;
};
using TLabelText = std::vector<TLabelPiece>;

// What follows a label before the paragraph's text (\levelfollow).
enum class TLabelFollow : uint8_t { Tab, Space, Nothing };

// A label ready to be shown: its pieces (numbers already written as
// characters), the font its bytes are read in (-1: the paragraph's) and what
// follows it.
struct TLabel {
  TLabelText text;
  int font = -1;
  TLabelFollow follow = TLabelFollow::Tab;
};

struct TListLevel {
  TNumberStyle style = TNumberStyle::Decimal;
  int startAt = 1;
  TLabelText text;  // without its length prefix
  bool hasText = false;
  TLabelFollow follow = TLabelFollow::Tab;
  int font = -1;
};

struct TList {
  int id = 0;
  std::vector<TListLevel> levels;
};

// The list table, the overrides that paragraphs name, and their counters.
class TListTable {
 public:
  static constexpr int kLevels = 9;
  static constexpr size_t kMaxLists = 1024;
  static constexpr size_t kMaxOverrides = 4096;
  static constexpr size_t kMaxLabelPieces = 64;

  // Building, while the tables are read.  Add* answer nullptr beyond the
  // limits above; what they answer stays valid while the table lives.
  TList* AddList();
  TListLevel* AddLevel(TList& list);
  void AddOverride(int listId, int override);
  // An override's own first number for its next level (\lfolevel with
  // \listoverridestartat and \levelstartat).
  void SetOverrideStart(int override, int levelIndex, int startAt);

  // The label of the next paragraph of list override `override` at `level`;
  // false when the document defines no such list.
  bool Next(int override, int level, TLabel& label);

 private:
  struct TOverride {
    int listId = 0;
    std::map<int, int> startAt;  // by level
  };
  struct TCounters {
    int value[kLevels] = {};
    bool started[kLevels] = {};
  };

  const TList* FindList(int id) const;

  std::deque<TList> lists_;  // a deque: the reader keeps pointers to the list it fills
  std::map<int, TOverride> overrides_;
  std::map<int, TCounters> counters_;
};

// The older paragraph numbering of one paragraph (\pn ... ).
struct TParagraphNumbering {
  enum class TKind : uint8_t { Body, Bullet, Outline, Continue };
  TKind kind = TKind::Body;
  int outlineLevel = 1;  // 1 to 9 for TKind::Outline
  TNumberStyle style = TNumberStyle::Decimal;
  int startAt = 1;
  int font = -1;
  TLabelText before;
  TLabelText after;

  bool operator==(const TParagraphNumbering&) const = default;
};

// Counters of the older numbering: numbered paragraphs in a row count on,
// a paragraph without numbering ends the run.
class TParagraphNumberingCounters {
 public:
  // The label of a numbered paragraph; false when it shows none (a
  // continuation paragraph).
  bool Next(const TParagraphNumbering& numbering, TLabel& label);
  // A paragraph without numbering.
  void Interrupt();

 private:
  static constexpr int kSlots = 10;  // body text and nine outline levels
  int value_[kSlots] = {};
  bool started_[kSlots] = {};
};

}  // namespace rtf_detail
