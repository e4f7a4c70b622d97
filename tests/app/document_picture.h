// A compact picture of a QTextDocument for the reader's tests.
//
// Top-level blocks and tables stand on their own lines.  A block is written
// "{attrs}" (non-default paragraph format) followed by its runs, "[attrs|text]"
// for runs with a non-default character format; line separators show as
// <line>, tabs as <tab>, pictures as <image WxH> or <placeholder WxH>.  Tab
// stops show as tabs=P1,P2,P3+N: the first three positions in pixels (with r,
// c or d for right, centre and decimal stops) and how many follow.  A table is
// "<table RxC>" then its rows "| cell | cell |", a cell's blocks joined by " / "
// and a merged cell followed by (rows x columns).
#pragma once

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextImageFormat>
#include <QTextTable>

#include <cstdio>
#include <string>

namespace document_picture {

// %g drops trailing zeros and keeps six significant digits, so 20.0 is written "20" and 12.5 stays
// "12.5". Expected strings in tests must use this form.
inline std::string Number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

// Puts a space before the item unless it is the first, so an attribute list has no leading or
// trailing blank and an empty one stays empty.
inline void Add(std::string& s, const std::string& a) { s += (s.empty() ? "" : " ") + a; }

// Five left stops at 48, 96, 144, 192 and 240 give "48,96,144+2". A left stop has no letter, and
// the "+N" part is missing when there are three or fewer.
inline std::string TabStops(const QList<QTextOption::Tab>& tabs) {
  std::string out;
  for (qsizetype i = 0; i < tabs.size() && i < 3; ++i) {
    if (i > 0) out += ",";
    out += Number(tabs[i].position);
    if (tabs[i].type == QTextOption::RightTab) out += "r";
    if (tabs[i].type == QTextOption::CenterTab) out += "c";
    if (tabs[i].type == QTextOption::DelimiterTab) out += "d";
  }
  if (tabs.size() > 3) out += "+" + std::to_string(tabs.size() - 3);
  return out;
}

// Attributes come out in a fixed order and defaults are left out, so an ordinary left-aligned
// paragraph yields an empty string, for which DescribeBlock writes no braces.
inline std::string BlockAttributes(const QTextBlockFormat& bf) {
  std::string attrs;
  if (bf.alignment() & Qt::AlignRight) Add(attrs, "qr");
  if (bf.alignment() & Qt::AlignHCenter) Add(attrs, "qc");
  if (bf.alignment() & Qt::AlignJustify) Add(attrs, "qj");
  if (bf.leftMargin() != 0) Add(attrs, "li=" + Number(bf.leftMargin()));
  if (bf.rightMargin() != 0) Add(attrs, "ri=" + Number(bf.rightMargin()));
  if (bf.textIndent() != 0) Add(attrs, "fi=" + Number(bf.textIndent()));
  if (bf.topMargin() != 0) Add(attrs, "sb=" + Number(bf.topMargin()));
  if (bf.bottomMargin() != 0) Add(attrs, "sa=" + Number(bf.bottomMargin()));
  if (bf.lineHeightType() != QTextBlockFormat::SingleHeight) {
    // Height and type are both needed, because the number's unit depends on the type: 150 percent
    // proportional spacing reads "sl=150/1".
    Add(attrs, "sl=" + Number(bf.lineHeight()) + "/" + std::to_string(bf.lineHeightType()));
  }
  if (bf.background().style() != Qt::NoBrush) Add(attrs, "bg=" + bf.background().color().name().toStdString());
  if (!bf.tabPositions().isEmpty()) Add(attrs, "tabs=" + TabStops(bf.tabPositions()));
  return attrs;
}

inline std::string CharAttributes(const QTextCharFormat& f) {
  std::string attrs;
  // Any weight from Bold upwards shows as "b", so heavier weights look the same here.
  if (f.fontWeight() >= QFont::Bold) Add(attrs, "b");
  if (f.fontItalic()) Add(attrs, "i");
  switch (f.underlineStyle()) {
    case QTextCharFormat::SingleUnderline: Add(attrs, "u"); break;
    case QTextCharFormat::DotLine: Add(attrs, "u."); break;
    case QTextCharFormat::DashUnderline: Add(attrs, "u-"); break;
    case QTextCharFormat::WaveUnderline: Add(attrs, "u~"); break;
    // No underline and the underline styles not listed above both leave no trace in the picture.
    default: break;
  }
  if (f.fontStrikeOut()) Add(attrs, "s");
  if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript) Add(attrs, "sup");
  if (f.verticalAlignment() == QTextCharFormat::AlignSubScript) Add(attrs, "sub");
  if (f.fontCapitalization() == QFont::AllUppercase) Add(attrs, "caps");
  if (f.fontCapitalization() == QFont::SmallCaps) Add(attrs, "scaps");
  // A size of 12 counts as the default: a run set to 12 points looks the same as one without a
  // size.
  if (f.hasProperty(QTextFormat::FontPointSize) && f.fontPointSize() != 12) Add(attrs, "pt=" + Number(f.fontPointSize()));
  const QStringList families = f.fontFamilies().toStringList();
  if (!families.isEmpty()) Add(attrs, "f=" + families.join(",").toStdString());
  // The brush style tells an unset colour from a chosen one, so explicit black still appears as
  // "fg=#000000".
  if (f.foreground().style() != Qt::NoBrush) Add(attrs, "fg=" + f.foreground().color().name().toStdString());
  if (f.background().style() != Qt::NoBrush) Add(attrs, "bg=" + f.background().color().name().toStdString());
  return attrs;
}

// A centred paragraph with a bold second word reads "{qc}un [b|deux]". Runs follow each other
// without a separator.
inline std::string DescribeBlock(const QTextBlock& block) {
  std::string out;
  const std::string battrs = BlockAttributes(block.blockFormat());
  if (!battrs.empty()) out += "{" + battrs + "}";
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    const QTextCharFormat f = fragment.charFormat();
    if (f.isImageFormat()) {
      const QTextImageFormat image = f.toImageFormat();
      const bool placeholder = image.name().startsWith(QStringLiteral("rtf-placeholder:"));
      // Neighbouring pictures with the same format share one fragment, each taking one character
      // of it. The fragment length is therefore the number of pictures to write.
      for (qsizetype i = 0; i < fragment.length(); ++i) {
        out += std::string(placeholder ? "<placeholder " : "<image ") + Number(image.width()) + "x" +
               Number(image.height()) + ">";
      }
      // A picture's character attributes are not shown, and its object character must not reach
      // the text below.
      continue;
    }
    QString shown = fragment.text();
    shown.replace(QChar::LineSeparator, QStringLiteral("<line>"));
    shown.replace(u'\t', QStringLiteral("<tab>"));
    const std::string attrs = CharAttributes(f);
    const std::string text = shown.toStdString();
    out += attrs.empty() ? text : "[" + attrs + "|" + text + "]";
  }
  return out;
}

inline std::string DescribeTable(const QTextTable& table) {
  std::string out = "<table " + std::to_string(table.rows()) + "x" + std::to_string(table.columns()) + ">";
  for (int r = 0; r < table.rows(); ++r) {
    out += "\n|";
    for (int c = 0; c < table.columns(); ++c) {
      const QTextTableCell cell = table.cellAt(r, c);
      // cellAt() returns the same merged cell for every position it covers, with row() and
      // column() naming its top left corner. Skipping the others writes it once: a 1x2 table
      // merged into one cell reads "| text (1x2) |" in its row.
      if (cell.row() != r || cell.column() != c) continue;  // covered by a merged cell
      std::string content;
      for (auto it = cell.begin(); !it.atEnd(); ++it) {
        // The separator depends on the content so far, so empty blocks at the start of a cell
        // leave no mark, while an empty block after text adds a trailing " / ".
        if (!content.empty()) content += " / ";
        content += DescribeBlock(it.currentBlock());
      }
      out += " " + content;
      if (cell.rowSpan() > 1 || cell.columnSpan() > 1) {
        out += " (" + std::to_string(cell.rowSpan()) + "x" + std::to_string(cell.columnSpan()) + ")";
      }
      out += " |";
    }
  }
  return out;
}

// Entry point for the tests: walks the root frame in document order and hands tables to
// DescribeTable and paragraphs to DescribeBlock.
inline std::string Describe(const QTextDocument& document) {
  std::string out;
  bool first = true;
  const QTextFrame* root = document.rootFrame();
  for (auto it = root->begin(); !it.atEnd(); ++it) {
    // A flag is used instead of testing whether out is empty, because an empty first paragraph
    // writes nothing yet must keep its own line: an empty paragraph followed by "a" gives a
    // newline and then "a".
    if (!first) out += "\n";
    first = false;
    // The iterator stands either on a child frame or on a block, and currentFrame() is null for a
    // block. A frame that is not a table becomes "<frame>" without its contents.
    if (const QTextFrame* child = it.currentFrame()) {
      const auto* table = qobject_cast<const QTextTable*>(child);
      out += table ? DescribeTable(*table) : std::string("<frame>");
    } else {
      out += DescribeBlock(it.currentBlock());
    }
  }
  return out;
}

}  // namespace document_picture
