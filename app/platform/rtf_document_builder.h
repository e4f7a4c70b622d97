// Writing what the RTF reader read into a QTextDocument: paragraphs one after
// the other, and table rows gathered until their table ends, because a
// table's columns are known only once every row is (rows of one table may
// divide it differently).
#pragma once

#include <vector>

#include <QColor>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

namespace rtf_detail {

// A run of characters of one format; a picture is one U+FFFC of an image format.
struct TRun {
  QString text;
  QTextCharFormat format;
  bool label = false;  // the paragraph's list label, as the document spelled it
};

struct TParagraph {
  QTextBlockFormat format;
  QTextCharFormat markFormat;  // the paragraph mark's: the height of an empty paragraph
  std::vector<TRun> runs;
};

enum class TBorderStyle : uint8_t { None, Solid, Double, Dotted, Dashed };

struct TBorder {
  TBorderStyle style = TBorderStyle::None;
  int width = 0;     // twips; 0: the thinnest line
  QColor color;      // invalid: automatic (black)
  bool set = false;  // written for this side
};

struct TCellDef {
  int right = 0;  // \cellx: the cell's right edge, twips from the row's origin
  TBorder borderTop, borderLeft, borderBottom, borderRight;
  QColor background;
  Qt::Alignment verticalAlignment = Qt::AlignTop;
  bool mergeFirst = false;      // \clmgf: first of horizontally merged cells
  bool mergeContinue = false;   // \clmrg: merged into the cell on its left
  bool vmergeFirst = false;     // \clvmgf
  bool vmergeContinue = false;  // \clvmrg: merged into the cell above
  int paddingLeft = -1;         // twips; -1: the row's
  int paddingRight = -1;
};

struct TRowDef {
  int left = 0;          // \trleft
  int gap = 0;           // \trgaph: half the space between cells' texts
  int paddingLeft = -1;  // \trpaddl, twips; -1: the gap
  int paddingRight = -1;
  Qt::Alignment alignment = Qt::AlignLeft;
  // \trbrdrt, \trbrdrl, \trbrdrb, \trbrdrr, and between rows and cells \trbrdrh, \trbrdrv
  TBorder borderTop, borderLeft, borderBottom, borderRight, borderInner, borderInnerVertical;
  std::vector<TCellDef> cells;
};

struct TBuilderLimits {
  int maxColumns = 63;     // a table's columns
  int maxCells = 50000;    // table cells in the whole document
};

class TDocumentBuilder {
 public:
  // Writes at `cursor`, which stands in an empty document.  `rowDef` is the
  // reader's current row definition, used when a row ends without \row.
  TDocumentBuilder(QTextCursor& cursor, const TRowDef& rowDef, const TBuilderLimits& limits);

  // A paragraph outside any table (an open table ends before it).
  void AddParagraph(TParagraph&& paragraph);
  // A paragraph of the current table cell.
  void AddCellParagraph(TParagraph&& paragraph);
  // The current cell ends (\cell); the current row (\row), with its definition.
  void EndCell();
  void EndRow(const TRowDef& def);
  // The document ends: an open table is written.
  void Finish();

  // The width of the page's text (\paperw less \margl and \margr), twips: a
  // table that spans it spans the view, whatever the view's width.
  void SetPageTextWidth(int twips) { pageTextWidth_ = twips; }

  bool InTable() const { return !rows_.empty() || !row_.cells.empty() || !cell_.empty(); }
  // True when a limit cut a table short (its rest is written as text).
  bool Damaged() const { return damaged_; }

 private:
  using TCell = std::vector<TParagraph>;
  struct TRow {
    TRowDef def;
    std::vector<TCell> cells;
  };

  void WriteParagraph(QTextCursor& cursor, TParagraph& paragraph, bool& fresh, bool cell);
  void EndTable();
  void WriteTable();
  void WriteRowsAsText();

  QTextCursor& cursor_;
  const TRowDef& rowDef_;
  TBuilderLimits limits_;
  bool fresh_ = true;  // the cursor stands in an empty block the next paragraph fills
  int pageTextWidth_ = 12240 - 2 * 1800;  // RTF's default page and margins
  bool damaged_ = false;
  int cellsWritten_ = 0;

  std::vector<TRow> rows_;
  TRow row_;
  TCell cell_;
};

}  // namespace rtf_detail
