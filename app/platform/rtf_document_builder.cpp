#include "app/platform/rtf_document_builder.h"

#include <QTextLength>
#include <QTextTable>
#include <QTextTableCell>
#include <QTextTableCellFormat>
#include <QTextTableFormat>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace rtf_detail {

namespace {

constexpr double kTwipsPerPixel = 15.0;
constexpr int kDefaultCellWidth = 1440;  // a cell that no \cellx describes: one inch
constexpr int kMinCellWidth = 15;        // one pixel
constexpr int kEdgeTolerance = 30;       // cell edges of different rows this close are one column edge
constexpr int kSpanningTenths = 9;       // a table this share of the page's text wide spans the page

double Pixels(int twips) { return twips / kTwipsPerPixel; }

// A cell of the grid: where it lies and what it holds.
struct TPlacedCell {
  int row = 0;
  int firstColumn = 0;
  int endColumn = 0;  // exclusive
  int rowSpan = 1;
  std::vector<TParagraph>* content = nullptr;
  const TCellDef* def = nullptr;  // nullptr: a cell no \cellx describes
  bool absorbed = false;          // merged into another cell
  TPlacedCell* origin = nullptr;  // the cell a vertical merge goes into
};

QTextFrameFormat::BorderStyle QtBorderStyle(TBorderStyle style) {
  switch (style) {
    case TBorderStyle::Double:
      return QTextFrameFormat::BorderStyle_Double;
    case TBorderStyle::Dotted:
      return QTextFrameFormat::BorderStyle_Dotted;
    case TBorderStyle::Dashed:
      return QTextFrameFormat::BorderStyle_Dashed;
    case TBorderStyle::None:
      return QTextFrameFormat::BorderStyle_None;
    case TBorderStyle::Solid:
      break;
  }
  return QTextFrameFormat::BorderStyle_Solid;
}

// One side of a cell: its own border when written, else the row's.
struct TSide {
  double width = 0;
  QTextFrameFormat::BorderStyle style = QTextFrameFormat::BorderStyle_None;
  QBrush brush;
};
TSide SideOf(const TBorder& own, const TBorder& row) {
  const TBorder& border = own.set ? own : row;
  TSide side;
  if (!border.set || border.style == TBorderStyle::None) return side;
  side.style = QtBorderStyle(border.style);
  side.width = std::max(1.0, std::round(Pixels(border.width)));
  if (border.style == TBorderStyle::Double) side.width = std::max(3.0, side.width);
  side.brush = QBrush(border.color.isValid() ? border.color : QColor(Qt::black));
  return side;
}

bool HasText(const std::vector<TParagraph>& paragraphs) {
  for (const TParagraph& paragraph : paragraphs) {
    for (const TRun& run : paragraph.runs) {
      if (!run.text.isEmpty()) return true;
    }
  }
  return false;
}

void Absorb(std::vector<TParagraph>& into, std::vector<TParagraph>& from) {
  if (!HasText(from)) return;
  for (TParagraph& paragraph : from) into.push_back(std::move(paragraph));
  from.clear();
}

// Stretches the cells of each row over the columns that neither a cell of the
// row nor a cell merged down from above covers: a row shorter than the table,
// or starting further right, would otherwise hold empty cells that no one
// wrote, and their breaks would show in the plain text as stray tabs.  A cell
// spanning several rows keeps its columns; a gap beside one (that no cell of
// its row can reach) joins the cell above it, when that cell covers just it.
void StretchOverGaps(std::vector<std::vector<TPlacedCell>>& grid, int columns) {
  const size_t rows = grid.size();
  const size_t width = static_cast<size_t>(columns);
  // The cell that covers each place of the grid, nullptr where none does.
  std::vector<std::vector<TPlacedCell*>> owner(rows, std::vector<TPlacedCell*>(width, nullptr));
  auto own = [&owner](size_t r, int first, int end, TPlacedCell* cell) {
    for (int c = first; c < end; ++c) owner[r][static_cast<size_t>(c)] = cell;
  };
  for (size_t r = 0; r < rows; ++r) {
    for (TPlacedCell& cell : grid[r]) {
      if (cell.absorbed) continue;
      for (size_t below = r; below < std::min(rows, r + static_cast<size_t>(cell.rowSpan)); ++below) {
        own(below, cell.firstColumn, cell.endColumn, &cell);
      }
    }
  }
  for (size_t r = 0; r < rows; ++r) {
    std::vector<TPlacedCell*>& row = owner[r];
    // Rightwards first: gaps after a cell join it, the row's end the last.
    for (TPlacedCell& cell : grid[r]) {
      if (cell.absorbed || cell.rowSpan != 1) continue;
      while (cell.endColumn < columns && !row[static_cast<size_t>(cell.endColumn)]) {
        row[static_cast<size_t>(cell.endColumn++)] = &cell;
      }
    }
    // Then leftwards: what is left lies before the row's first cell.
    for (TPlacedCell& cell : grid[r]) {
      if (cell.absorbed || cell.rowSpan != 1) continue;
      while (cell.firstColumn > 0 && !row[static_cast<size_t>(cell.firstColumn - 1)]) {
        row[static_cast<size_t>(--cell.firstColumn)] = &cell;
      }
    }
    // Then downwards, for gaps between cells that span rows.
    if (r == 0) continue;
    for (int c = 0; c < columns;) {
      if (row[static_cast<size_t>(c)]) {
        ++c;
        continue;
      }
      int end = c;
      while (end < columns && !row[static_cast<size_t>(end)]) ++end;
      TPlacedCell* above = owner[r - 1][static_cast<size_t>(c)];
      if (above && above->firstColumn == c && above->endColumn == end &&
          static_cast<size_t>(above->row + above->rowSpan) == r) {
        ++above->rowSpan;
        own(r, c, end, above);
      }
      c = end;
    }
  }
}

}  // namespace

TDocumentBuilder::TDocumentBuilder(QTextCursor& cursor, const TRowDef& rowDef, const TBuilderLimits& limits)
    : cursor_(cursor), rowDef_(rowDef), limits_(limits) {}

void TDocumentBuilder::WriteParagraph(QTextCursor& cursor, TParagraph& paragraph, bool& fresh, bool cell) {
  if (fresh) {
    cursor.setBlockFormat(paragraph.format);
    // The first block of a table cell carries the cell's format (borders,
    // spans) in the same place: the mark's format is only merged into it.
    if (cell) {
      cursor.mergeBlockCharFormat(paragraph.markFormat);
    } else {
      cursor.setBlockCharFormat(paragraph.markFormat);
    }
    fresh = false;
  } else {
    cursor.insertBlock(paragraph.format, paragraph.markFormat);
  }
  for (const TRun& run : paragraph.runs) cursor.insertText(run.text, run.format);
}

void TDocumentBuilder::AddParagraph(TParagraph&& paragraph) {
  if (InTable()) EndTable();
  WriteParagraph(cursor_, paragraph, fresh_, false);
}

void TDocumentBuilder::AddCellParagraph(TParagraph&& paragraph) { cell_.push_back(std::move(paragraph)); }

void TDocumentBuilder::EndCell() {
  row_.cells.push_back(std::move(cell_));
  cell_.clear();
}

void TDocumentBuilder::EndRow(const TRowDef& def) {
  if (!cell_.empty()) EndCell();
  row_.def = def;
  rows_.push_back(std::move(row_));
  row_ = TRow{};
}

void TDocumentBuilder::Finish() {
  if (InTable()) EndTable();
}

void TDocumentBuilder::EndTable() {
  // A row that never saw its \row ends with the definition in force.
  if (!cell_.empty() || !row_.cells.empty()) EndRow(rowDef_);
  if (!rows_.empty()) WriteTable();
  rows_.clear();
}

void TDocumentBuilder::WriteTable() {
  // The column edges: every cell edge of every row, edges closer than the
  // tolerance counting as one.
  std::vector<std::vector<std::pair<int, int>>> spans(rows_.size());  // each cell's left and right edge
  std::vector<int> edges;
  for (size_t r = 0; r < rows_.size(); ++r) {
    TRow& row = rows_[r];
    // LibreOffice ends a row that holds a nested table with one \cell more
    // than the row defines: an empty cell beyond the definitions is none.
    while (!row.def.cells.empty() && row.cells.size() > row.def.cells.size() && !HasText(row.cells.back())) {
      row.cells.pop_back();
    }
    const size_t count = std::max(row.cells.size(), row.def.cells.size());
    row.cells.resize(count);
    int x = row.def.left;
    for (size_t c = 0; c < count; ++c) {
      int right = c < row.def.cells.size() ? row.def.cells[c].right : x + kDefaultCellWidth;
      right = std::max(right, x + kMinCellWidth);
      spans[r].emplace_back(x, right);
      edges.push_back(x);
      edges.push_back(right);
      x = right;
    }
  }
  std::sort(edges.begin(), edges.end());
  std::vector<int> columnEdges;
  for (int edge : edges) {
    if (columnEdges.empty() || edge - columnEdges.back() > kEdgeTolerance) columnEdges.push_back(edge);
  }
  const int columns = static_cast<int>(columnEdges.size()) - 1;
  const int rows = static_cast<int>(rows_.size());
  if (columns < 1 || columns > limits_.maxColumns ||
      static_cast<int64_t>(rows) * columns > limits_.maxCells - cellsWritten_) {
    WriteRowsAsText();
    return;
  }
  auto nearestEdge = [&columnEdges](int x) {
    const auto it = std::lower_bound(columnEdges.begin(), columnEdges.end(), x - kEdgeTolerance);
    return static_cast<int>(std::min<ptrdiff_t>(it - columnEdges.begin(), static_cast<ptrdiff_t>(columnEdges.size()) - 1));
  };

  // Place every cell on the grid, then merge.
  std::vector<std::vector<TPlacedCell>> grid(rows_.size());
  for (int r = 0; r < rows; ++r) {
    TRow& row = rows_[r];
    int end = 0;
    for (size_t c = 0; c < row.cells.size(); ++c) {
      TPlacedCell cell;
      cell.row = r;
      cell.content = &row.cells[c];
      cell.def = c < row.def.cells.size() ? &row.def.cells[c] : nullptr;
      cell.firstColumn = std::max(nearestEdge(spans[r][c].first), end);
      cell.endColumn = std::max(nearestEdge(spans[r][c].second), cell.firstColumn + 1);
      if (cell.firstColumn >= columns) {
        // No room left in the row (edges that fold onto each other).
        if (!grid[r].empty()) Absorb(*grid[r].back().content, *cell.content);
        continue;
      }
      cell.endColumn = std::min(cell.endColumn, columns);
      end = cell.endColumn;
      grid[r].push_back(cell);
    }
  }
  for (int r = 0; r < rows; ++r) {
    TPlacedCell* left = nullptr;
    for (TPlacedCell& cell : grid[r]) {
      if (cell.def && cell.def->mergeContinue && left) {
        left->endColumn = cell.endColumn;
        Absorb(*left->content, *cell.content);
        cell.absorbed = true;
        continue;
      }
      if (cell.def && cell.def->vmergeContinue && r > 0) {
        for (TPlacedCell& above : grid[r - 1]) {
          if (above.firstColumn != cell.firstColumn || above.endColumn != cell.endColumn) continue;
          TPlacedCell* origin = above.absorbed ? above.origin : &above;
          if (!origin) break;
          origin->rowSpan = r - origin->row + 1;
          Absorb(*origin->content, *cell.content);
          cell.absorbed = true;
          cell.origin = origin;
          break;
        }
        if (cell.absorbed) continue;
      }
      left = &cell;
    }
  }
  StretchOverGaps(grid, columns);

  QTextTableFormat format;
  format.setBorder(0);
  format.setBorderCollapse(true);
  format.setCellSpacing(0);
  format.setCellPadding(0);
  const TRowDef& first = rows_.front().def;
  format.setAlignment(first.alignment);
  if (first.alignment == Qt::AlignLeft) format.setLeftMargin(std::max(0.0, Pixels(columnEdges.front())));
  // A table about as wide as the page's text, or wider, was meant to span
  // it: its columns keep their proportions and the table fills the view.
  // A narrower table keeps its columns' widths.
  const int tableWidth = columnEdges.back() - columnEdges.front();
  const bool spansThePage = pageTextWidth_ > 0 && tableWidth * 10 >= pageTextWidth_ * kSpanningTenths;
  QList<QTextLength> widths;
  for (int c = 0; c < columns; ++c) {
    const int width = columnEdges[c + 1] - columnEdges[c];
    widths.append(spansThePage ? QTextLength(QTextLength::PercentageLength, 100.0 * width / tableWidth)
                               : QTextLength(QTextLength::FixedLength, Pixels(width)));
  }
  format.setColumnWidthConstraints(widths);
  if (spansThePage) {
    format.setLeftMargin(0);
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
  }

  QTextTable* table = cursor_.insertTable(rows, columns, format);
  cellsWritten_ += rows * columns;
  for (int r = 0; r < rows; ++r) {
    for (const TPlacedCell& cell : grid[r]) {
      if (cell.absorbed) continue;
      const int columnSpan = cell.endColumn - cell.firstColumn;
      if (columnSpan > 1 || cell.rowSpan > 1) table->mergeCells(r, cell.firstColumn, cell.rowSpan, columnSpan);
    }
  }
  for (int r = 0; r < rows; ++r) {
    const TRowDef& def = rows_[r].def;
    const bool firstRow = r == 0;
    for (const TPlacedCell& cell : grid[r]) {
      if (cell.absorbed) continue;
      const bool lastRow = r + cell.rowSpan == rows;
      const TCellDef none;
      const TCellDef& own = cell.def ? *cell.def : none;
      QTextTableCellFormat cellFormat;
      const TSide top = SideOf(own.borderTop, firstRow ? def.borderTop : def.borderInner);
      const TSide bottom = SideOf(own.borderBottom, lastRow ? def.borderBottom : def.borderInner);
      const TSide left = SideOf(own.borderLeft, cell.firstColumn == 0 ? def.borderLeft : def.borderInnerVertical);
      const TSide right =
          SideOf(own.borderRight, cell.endColumn == columns ? def.borderRight : def.borderInnerVertical);
      cellFormat.setTopBorder(top.width);
      cellFormat.setTopBorderStyle(top.style);
      cellFormat.setTopBorderBrush(top.brush);
      cellFormat.setBottomBorder(bottom.width);
      cellFormat.setBottomBorderStyle(bottom.style);
      cellFormat.setBottomBorderBrush(bottom.brush);
      cellFormat.setLeftBorder(left.width);
      cellFormat.setLeftBorderStyle(left.style);
      cellFormat.setLeftBorderBrush(left.brush);
      cellFormat.setRightBorder(right.width);
      cellFormat.setRightBorderStyle(right.style);
      cellFormat.setRightBorderBrush(right.brush);
      const int gap = std::max(def.gap, 0);
      const int padLeft = own.paddingLeft >= 0 ? own.paddingLeft : def.paddingLeft >= 0 ? def.paddingLeft : gap;
      const int padRight = own.paddingRight >= 0 ? own.paddingRight : def.paddingRight >= 0 ? def.paddingRight : gap;
      cellFormat.setLeftPadding(Pixels(padLeft));
      cellFormat.setRightPadding(Pixels(padRight));
      cellFormat.setTopPadding(1);
      cellFormat.setBottomPadding(1);
      if (own.background.isValid()) cellFormat.setBackground(own.background);
      if (own.verticalAlignment == Qt::AlignVCenter) cellFormat.setVerticalAlignment(QTextCharFormat::AlignMiddle);
      if (own.verticalAlignment == Qt::AlignBottom) cellFormat.setVerticalAlignment(QTextCharFormat::AlignBottom);

      QTextTableCell tableCell = table->cellAt(r, cell.firstColumn);
      tableCell.setFormat(cellFormat);
      QTextCursor cellCursor = tableCell.firstCursorPosition();
      bool fresh = true;
      for (TParagraph& paragraph : *cell.content) WriteParagraph(cellCursor, paragraph, fresh, true);
    }
  }
  cursor_.movePosition(QTextCursor::End);
  fresh_ = true;
}

// A table beyond the limits: each row one paragraph, cells separated by tabs,
// the paragraphs of a cell by line breaks.
void TDocumentBuilder::WriteRowsAsText() {
  damaged_ = true;
  for (TRow& row : rows_) {
    TParagraph line;
    // Runs of one format join, separators taking the format before them: a
    // row of thousands of cells is a handful of runs, not thousands.
    auto append = [&line](const QString& text, const QTextCharFormat* format) {
      if (!line.runs.empty() && (!format || line.runs.back().format == *format)) {
        line.runs.back().text += text;
      } else {
        line.runs.push_back({text, format ? *format : QTextCharFormat(), false});
      }
    };
    bool firstCell = true;
    for (TCell& cell : row.cells) {
      if (!firstCell) append(QStringLiteral("\t"), nullptr);
      bool firstParagraph = true;
      for (TParagraph& paragraph : cell) {
        if (firstCell && firstParagraph) {
          line.format = paragraph.format;
          line.markFormat = paragraph.markFormat;
        }
        if (!firstParagraph) append(QString(QChar::LineSeparator), nullptr);
        for (const TRun& run : paragraph.runs) append(run.text, &run.format);
        firstParagraph = false;
      }
      firstCell = false;
    }
    WriteParagraph(cursor_, line, fresh_, false);
  }
}

}  // namespace rtf_detail
