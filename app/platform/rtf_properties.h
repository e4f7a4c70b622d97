// What the RTF reader keeps for each group: the character and paragraph
// properties control words set, and the check of their parameters.
#pragma once

#include <QTextOption>

#include <cstdint>
#include <vector>

#include "app/platform/rtf_lists.h"

namespace rtf_detail {

// Lengths in twips (1/1440 inch) become document pixels at 96 dots per inch.
constexpr double kTwipsPerPixel = 15.0;
constexpr int kMaxTwips = 31680;        // 22 inches, the largest page length a word processor offers
constexpr int kDefaultHalfPoints = 24;  // 12 points, the size RTF assumes without \fs
constexpr int kMaxHalfPoints = 3276;    // 1638 points
constexpr int kDefaultTabTwips = 720;   // RTF's default tab distance without \deftab

inline double TwipsToPixels(int twips) { return twips / kTwipsPerPixel; }

// Where the text of a group goes.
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
  FieldInstruction,  // \fldinst: kept for the field it belongs to, never shown as such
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

// A parameter out of any sensible range drops its control word and counts
// the document as damaged.
class TParameterCheck {
 public:
  // True when `value` lies in [low, high]; else the document is damaged.
  bool Accept(int value, int low, int high) {
    if (value >= low && value <= high) return true;
    damaged_ = true;
    return false;
  }
  bool AcceptTwips(int value) { return Accept(value, -kMaxTwips, kMaxTwips); }
  void Damage() { damaged_ = true; }
  bool Damaged() const { return damaged_; }

 private:
  bool damaged_ = false;
};

}  // namespace rtf_detail
