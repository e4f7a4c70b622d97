/*
 * Collects the control words that describe a table row into one row definition. Cell words fill a
 * pending cell, which is appended to the row when its right edge arrives; row words write to the
 * row directly. Border words work in two steps: one opens a border of the pending cell or of the
 * row, and the style, width and colour words that follow change whichever border is open. Numbers
 * pass through the shared parameter check, which drops a bad value and marks the document as
 * damaged.
 */
#include "app/platform/rtf_row_definition.h"

namespace rtf_detail {

namespace {

// Right edges accepted beyond this many in one row add no cell and mark the document as damaged.
constexpr int kMaxCellDefinitions = 256;
constexpr int kThickBorderTwips = 30;  // \brdrth without a width
// A row may run past the page: LibreOffice writes cell edges up to 65534
// twips for tables it was given no page width for.  Such a table is shown
// spanning the view, so its edges only need to keep their proportions.
constexpr int kMaxCellEdgeTwips = 65535;

TBorderStyle BorderStyleOf(TKeyword keyword) {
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

}  // namespace

// Clears what an earlier description left in this border, then makes it the target of the
// following border words. The pointer refers into `cell_` or `row_`, so it must be dropped
// whenever either is replaced.
void TRowDefinitionReader::StartBorder(TBorder& border) {
  border = TBorder{};
  // Stays true even when the style becomes None, so a border switched off differs from one never
  // mentioned.
  border.set = true;
  border.style = TBorderStyle::Solid;  // until the style's control word says otherwise
  border_ = &border;
}

// An index without an entry in the colour table gives an invalid QColor, meaning no colour.
QColor TRowDefinitionReader::ColorOf(int index) const {
  const QColor* color = tables_.Color(index);
  return color ? *color : QColor();
}

// The result tells whether the word belongs to row definitions, not whether it took effect: a
// rejected parameter still returns true.
bool TRowDefinitionReader::Apply(TKeyword keyword, int parameter) {
  using K = TKeyword;
  switch (keyword) {
    case K::RowDefaults:
      row_ = TRowDef{};
      cell_ = TCellDef{};
      border_ = nullptr;
      return true;
    case K::CellRight:
      if (!check_.Accept(parameter, -kMaxCellEdgeTwips, kMaxCellEdgeTwips)) return true;
      if (static_cast<int>(row_.cells.size()) < kMaxCellDefinitions) {
        // The edge completes the cell: top border, \brdrs, \cellx1440, \cellx2880 gives a bordered
        // cell ending at 1440 and a plain one ending at 2880.
        cell_.right = parameter;
        row_.cells.push_back(cell_);
      } else {
        check_.Damage();
      }
      cell_ = TCellDef{};
      // Otherwise a stray style or width word would alter the next cell's border.
      border_ = nullptr;
      return true;
    case K::RowLeft:
      if (check_.AcceptTwips(parameter)) row_.left = parameter;
      return true;
    case K::RowGap:
      if (check_.Accept(parameter, 0, kMaxTwips)) row_.gap = parameter;
      return true;
    case K::RowAlignLeft:
      row_.alignment = Qt::AlignLeft;
      return true;
    case K::RowAlignCenter:
      row_.alignment = Qt::AlignHCenter;
      return true;
    case K::RowAlignRight:
      row_.alignment = Qt::AlignRight;
      return true;
    case K::RowPaddingLeft:
      if (check_.Accept(parameter, 0, kMaxTwips)) row_.paddingLeft = parameter;
      return true;
    case K::RowPaddingRight:
      if (check_.Accept(parameter, 0, kMaxTwips)) row_.paddingRight = parameter;
      return true;
    case K::CellPaddingLeft:
      if (check_.Accept(parameter, 0, kMaxTwips)) cell_.paddingLeft = parameter;
      return true;
    case K::CellPaddingRight:
      if (check_.Accept(parameter, 0, kMaxTwips)) cell_.paddingRight = parameter;
      return true;
    case K::CellBorderTop:
      StartBorder(cell_.borderTop);
      return true;
    case K::CellBorderLeft:
      StartBorder(cell_.borderLeft);
      return true;
    case K::CellBorderBottom:
      StartBorder(cell_.borderBottom);
      return true;
    case K::CellBorderRight:
      StartBorder(cell_.borderRight);
      return true;
    case K::RowBorderTop:
      StartBorder(row_.borderTop);
      return true;
    case K::RowBorderLeft:
      StartBorder(row_.borderLeft);
      return true;
    case K::RowBorderBottom:
      StartBorder(row_.borderBottom);
      return true;
    case K::RowBorderRight:
      StartBorder(row_.borderRight);
      return true;
    case K::RowBorderInner:
      StartBorder(row_.borderInner);
      return true;
    case K::RowBorderInnerVertical:
      StartBorder(row_.borderInnerVertical);
      return true;
    case K::ParagraphBorder:
      // Closing the open border keeps the style words that follow from changing a cell or row
      // border.
      border_ = nullptr;  // paragraph borders are not shown
      return true;
    case K::BorderSingle:
    case K::BorderThick:
    case K::BorderDouble:
    case K::BorderDotted:
    case K::BorderDashed:
    case K::BorderNone:
      if (!border_) return true;
      border_->style = BorderStyleOf(keyword);
      // A nonzero width given earlier is kept, and a later \brdrw replaces this default.
      if (keyword == K::BorderThick && border_->width == 0) border_->width = kThickBorderTwips;
      return true;
    case K::BorderWidth:
      // The range check runs first, so a bad width counts as damage even with no border open.
      if (check_.Accept(parameter, 0, kMaxTwips) && border_) border_->width = parameter;
      return true;
    case K::BorderColor:
      if (check_.Accept(parameter, 0, maxColors_) && border_) border_->color = ColorOf(parameter);
      return true;
    case K::CellShading:
      if (check_.Accept(parameter, 0, maxColors_)) cell_.background = ColorOf(parameter);
      return true;
    case K::CellMergeFirst:
      cell_.mergeFirst = true;
      return true;
    case K::CellMerge:
      cell_.mergeContinue = true;
      return true;
    case K::CellVerticalMergeFirst:
      cell_.vmergeFirst = true;
      return true;
    case K::CellVerticalMerge:
      cell_.vmergeContinue = true;
      return true;
    case K::CellAlignTop:
      cell_.verticalAlignment = Qt::AlignTop;
      return true;
    case K::CellAlignCenter:
      cell_.verticalAlignment = Qt::AlignVCenter;
      return true;
    case K::CellAlignBottom:
      cell_.verticalAlignment = Qt::AlignBottom;
      return true;
    default:
      return false;
  }
}

}  // namespace rtf_detail
