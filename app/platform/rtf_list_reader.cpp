/*
 * Builds the list table, its overrides and the \pn numbering from control words, then draws
 * paragraph labels from them. The parser offers words to Apply, which moves the group into a new
 * destination or fills the object being built, while the characters of label texts gather in
 * pieces_. When the group closes, EndDestination stores what was gathered, so an override reaches
 * the table only then. NextLabel moves the counters on and therefore has to run once per
 * paragraph, in document order.
 */
#include "app/platform/rtf_list_reader.h"

namespace rtf_detail {

// A word found in the wrong destination usually changes nothing but still answers true, which
// keeps the parser from handling it. Font answers false there, because the parser has its own uses
// for it.
bool TListReader::Apply(TKeyword keyword, int parameter, TDestination& destination, TParaProps& para) {
  using K = TKeyword;
  using D = TDestination;
  switch (keyword) {
    // the list table
    case K::ListTable:
      destination = D::ListTable;
      return true;
    case K::List:
      if (destination != D::ListTable) return true;
      destination = D::List;
      currentList_ = lists_.AddList();
      if (!currentList_) check_.Damage();
      return true;
    case K::ListId:
      if (destination == D::List && currentList_) currentList_->id = parameter;
      if (destination == D::ListOverride) override_.listId = parameter;
      return true;
    case K::ListLevel:
      if (destination != D::List) return true;
      destination = D::ListLevel;
      // Null when the list was refused or already has nine levels; the words of that level are
      // then read and dropped.
      currentLevel_ = currentList_ ? lists_.AddLevel(*currentList_) : nullptr;
      return true;
    case K::Font:
      if (destination != D::ListLevel) return false;  // a font of the text or of the font table
      if (currentLevel_ && check_.Accept(parameter, 0, 65535)) currentLevel_->font = parameter;
      return true;
    case K::LevelNumberFormat:
      if (destination == D::ListLevel && currentLevel_ && check_.Accept(parameter, 0, 255)) {
        currentLevel_->style = NumberStyleOfNfc(parameter);
      }
      return true;
    case K::LevelStartAt:
      if (!check_.Accept(parameter, -32768, 32767)) return true;
      if (destination == D::ListLevel && currentLevel_) currentLevel_->startAt = parameter;
      // The restart word must come first in the group. levels already counts this group, so the
      // second one has levels 2 and stores its start under the zero-based level 1.
      if (destination == D::OverrideLevel && override_.restart) {
        override_.startAt.emplace_back(override_.levels - 1, parameter);
      }
      return true;
    case K::LevelFollow:
      if (destination == D::ListLevel && currentLevel_ && check_.Accept(parameter, 0, 2)) {
        currentLevel_->follow = parameter == 0   ? TLabelFollow::Tab
                                : parameter == 1 ? TLabelFollow::Space
                                                 : TLabelFollow::Nothing;
      }
      return true;
    case K::LevelText:
      if (destination != D::ListLevel) return true;
      destination = D::LevelText;
      // pieces_ also serves the texts of \pn, so what an earlier group left is dropped before this
      // one fills it.
      pieces_.clear();
      return true;

    // the overrides that paragraphs name
    case K::ListOverrideTable:
      destination = D::ListOverrideTable;
      return true;
    case K::ListOverride:
      if (destination != D::ListOverrideTable) return true;
      destination = D::ListOverride;
      override_ = TOverridePending{};
      return true;
    case K::OverrideLevel:
      if (destination != D::ListOverride) return true;
      destination = D::OverrideLevel;
      ++override_.levels;
      // Each level group has to ask for its own restart; the flag of the one before must not carry
      // over.
      override_.restart = false;
      return true;
    case K::OverrideStartAt:
      if (destination == D::OverrideLevel) override_.restart = true;
      return true;

    // the paragraph's list and level
    case K::ListOverrideNumber:
      if (!check_.Accept(parameter, 0, 65535)) return true;
      if (destination == D::ListOverride) override_.number = parameter;
      if (destination == D::Text) para.listOverride = parameter;
      return true;
    case K::ListLevelNumber:
      if (destination == D::Text && check_.Accept(parameter, 0, TListTable::kLevels - 1)) para.listLevel = parameter;
      return true;

    // the older paragraph numbering
    case K::Numbering:
      if (destination != D::Text) return true;
      destination = D::Numbering;
      numbering_ = TParagraphNumbering{};
      return true;
    case K::NumberingLevel:
      if (destination == D::Numbering && check_.Accept(parameter, 1, 9)) {
        numbering_.kind = TParagraphNumbering::TKind::Outline;
        numbering_.outlineLevel = parameter;
      }
      return true;
    case K::NumberingBullet:
      if (destination == D::Numbering) numbering_.kind = TParagraphNumbering::TKind::Bullet;
      return true;
    case K::NumberingBody:
      if (destination == D::Numbering) numbering_.kind = TParagraphNumbering::TKind::Body;
      return true;
    case K::NumberingContinue:
      if (destination == D::Numbering) numbering_.kind = TParagraphNumbering::TKind::Continue;
      return true;
    case K::NumberingDecimal:
      if (destination == D::Numbering) numbering_.style = TNumberStyle::Decimal;
      return true;
    case K::NumberingUpperRoman:
      if (destination == D::Numbering) numbering_.style = TNumberStyle::UpperRoman;
      return true;
    case K::NumberingLowerRoman:
      if (destination == D::Numbering) numbering_.style = TNumberStyle::LowerRoman;
      return true;
    case K::NumberingUpperLetter:
      if (destination == D::Numbering) numbering_.style = TNumberStyle::UpperLetter;
      return true;
    case K::NumberingLowerLetter:
      if (destination == D::Numbering) numbering_.style = TNumberStyle::LowerLetter;
      return true;
    case K::NumberingStart:
      if (destination == D::Numbering && check_.Accept(parameter, 0, 32767)) numbering_.startAt = parameter;
      return true;
    case K::NumberingFont:
      if (destination == D::Numbering && check_.Accept(parameter, 0, 65535)) numbering_.font = parameter;
      return true;
    case K::NumberingTextBefore:
    case K::NumberingTextAfter:
      if (destination != D::Numbering) return true;
      destination = D::NumberingText;
      // Both words open the same destination, so this flag tells EndDestination which side of the
      // number the text belongs to.
      numberingTextAfter_ = keyword == K::NumberingTextAfter;
      pieces_.clear();
      return true;
    default:
      return false;
  }
}

void TListReader::EndDestination(TDestination closed, TDestination parent, TParaProps& para) {
  switch (closed) {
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
      // The override has to exist before its starts are set, as SetOverrideStart ignores a number
      // it does not find. Without \ls the number stays 0, which NextLabel never looks up.
      lists_.AddOverride(override_.listId, override_.number);
      for (const auto& [level, start] : override_.startAt) lists_.SetOverrideStart(override_.number, level, start);
      break;
    case TDestination::Numbering:
      if (parent == TDestination::Text) {
        // The \pn group's own copy of the paragraph went with the group, so the numbering is
        // written to the paragraph around it.
        para.numbered = true;
        para.numbering = numbering_;
      }
      break;
    case TDestination::NumberingText:
      if (pieces_.size() > TListTable::kMaxLabelPieces) pieces_.resize(TListTable::kMaxLabelPieces);
      (numberingTextAfter_ ? numbering_.after : numbering_.before) = pieces_;
      break;
    default:
      break;
  }
}

// \leveltext: a length, then that many characters, the bytes below 10 being
// placeholders for the numbers of levels.
void TListReader::SetLevelText(TListLevel& level) {
  level.text.clear();
  // Set even for an empty pattern, so that the label comes out empty instead of falling back to
  // the number alone.
  level.hasText = true;
  if (pieces_.empty()) return;
  const size_t length = pieces_.front().value;
  // The first piece is the length and is not stored. With bytes 2 and 0 followed by the characters
  // '.' and ';', length is 2, byte 0 becomes the placeholder of level 0, '.' is kept, and the loop
  // stops before ';'.
  for (size_t i = 1; i < pieces_.size() && level.text.size() < length; ++i) {
    TLabelPiece piece = pieces_[i];
    if (piece.kind == TLabelPiece::TKind::Byte && piece.value < TListTable::kLevels) {
      piece.kind = TLabelPiece::TKind::Level;
    } else if (piece.kind == TLabelPiece::TKind::Char && piece.value == u';') {
      break;
    }
    level.text.push_back(piece);
    if (level.text.size() >= TListTable::kMaxLabelPieces) break;
  }
}

bool TListReader::NextLabel(const TParaProps& para, TLabel& label) {
  if (para.listOverride == 0 && !para.numbered) {
    // A plain paragraph ends the run of \pn numbers; the list table's counters stay, so a list can
    // continue after it.
    paragraphNumbers_.Interrupt();
    return false;
  }
  // The list table goes first, and \pn is asked only when it gives no label, so a paragraph with
  // both does not move both counters.
  bool numbered = para.listOverride > 0 && lists_.Next(para.listOverride, para.listLevel, label);
  if (!numbered && para.numbered) numbered = paragraphNumbers_.Next(para.numbering, label);
  return numbered;
}

}  // namespace rtf_detail
