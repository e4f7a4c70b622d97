// Reading an article's rich text (RTF) into a QTextDocument.
//
// The dictionary's articles are RTF documents in Windows-1252 bytes, written
// by word processors.  The reader understands what they write:
//   - groups, which scope the character and paragraph state;
//   - the header (\rtf1, \ansi, \ansicpg, \deff, \deftab), the font table
//     (names, families, charsets, code pages) and the colour table;
//   - character formatting: \plain, \b, \i, \ul and its variants, \ulnone,
//     \strike, \super, \sub, \up, \dn, \nosupersub, \caps, \scaps, \v (hidden),
//     \f, \fs, \cf, \cb, \highlight, \chcbpat;
//   - paragraphs: \par, \pard, \line, \tab, \page, \ql, \qr, \qc, \qj, \li, \ri,
//     \fi, \sb, \sa, \sl with \slmult, \cbpat, tab stops (\tx, \tqr, \tqc, \tqdec)
//     measured from the paragraph's left edge, with a stop at the left indent
//     of a hanging indent and default stops every \deftab;
//   - tables (\trowd, \cellx, \intbl, \cell, \row, cell borders, shading,
//     merged cells) as QTextTable; tables nested in a cell are shown flat;
//   - list labels: those spelled out (\listtext, \pntext), else those of the
//     list table (\ls, \ilvl) or of the older paragraph numbering (\pn);
//   - footnote marks (\chftn; the notes themselves are not shown);
//   - pictures (\pict with \pngblip or \jpegblip, inside \*\shppict too) as
//     images of their size; other picture kinds as a placeholder of their size;
//   - characters: \'hh and 8-bit text in the code page of their font's charset
//     or of \ansicpg (Windows-1252 unless said otherwise; single-byte code pages
//     through ICU), the characters of symbol fonts (Symbol, Wingdings) as their
//     Unicode forms, \uN with the \ucN fallback skipped, \~, \-, \_, \{, \}, \\,
//     \emdash, \endash, \bullet, \lquote, \rquote, \ldblquote, \rdblquote and the
//     special spaces;
//   - ignorable destinations (\* and the known ones: \stylesheet, \info,
//     headers, footers, footnotes, field instructions...) are skipped, \bin data
//     included.
// Everything else is ignored, as RTF asks of a reader that does not know a
// control word.
//
// Bytes that do not begin with "{\rtf" are shown as plain text: UTF-8 when
// they begin with its byte order mark or are valid UTF-8 with at least one
// multi-byte character, else Windows-1252; CR LF, LF or CR end a line.
//
// Damaged or hostile input is bounded (TRtfReadLimits): the bytes read, the
// nesting depth (groups deeper than the limit are skipped), control word
// lengths, the font, colour and list tables, tab stops, table columns and
// cells, pictures.  A parameter out of any sensible range (a length beyond 22
// inches, a size beyond 1638 points, a number of more than ten digits) is
// ignored.  A damaged document (truncated, unbalanced, beyond a limit, such a
// parameter) shows what could be read; reading never fails.  Indents never put
// text left of the view's edge.
//
// The document is replaced as one edit block, so that a view showing it lays it
// out once.  Paragraph breaks become blocks, \line a line separator (U+2028)
// inside the block, a picture one U+FFFC.  Lengths in twips become pixels at
// 96 dots per inch.
#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>

class QTextDocument;

struct TRtfReadLimits {
  int64_t maxBytes = 16 * 1024 * 1024;  // bytes read from the input; the rest is dropped
  int maxDepth = 256;                   // group nesting depth
  int maxFonts = 4096;                  // entries of the font table
  int maxColors = 4096;                 // entries of the colour table
  int maxFontNameLength = 256;          // characters of a font name
  int maxTabStops = 64;                 // tab stops of one paragraph
  int maxTableColumns = 63;             // columns of one table (beyond: its rows are shown as text)
  int maxTableCells = 50000;            // table cells of the document (beyond: as text)
  int maxPictures = 64;                 // pictures decoded (beyond: placeholders)
  int64_t maxPicturePixels = 4096 * 4096;  // pixels of one picture's data (beyond: a placeholder)
};

struct TRtfReadResult {
  bool rtf = false;      // false: the bytes were not RTF and were read as plain text
  bool damaged = false;  // truncated, unbalanced or beyond a limit: only part was read
};

// Replaces the content of `document` by the document in `bytes`.
TRtfReadResult ReadRtf(const QByteArray& bytes, QTextDocument& document, const TRtfReadLimits& limits = {});

// True when `bytes` begin as an RTF document does ("{\rtf").
bool IsRtf(const QByteArray& bytes);

// The Unicode character of one Windows-1252 byte (the five bytes the code page
// leaves undefined give the C1 controls of the same value).
char16_t Windows1252ToUnicode(uint8_t byte);

// The plain text of a document as the article view shows it: every line ends
// with carriage return plus line feed (between paragraphs and at a line break
// inside one), a table row's cells are separated by a tab, nothing follows the
// last line.  Every other character stands for itself, one for one with the
// document's positions: a picture is U+FFFC, a list label is the label's text.
struct TDocumentText {
  QString text;
  // Document positions of the characters shown as carriage return plus line
  // feed (the block ends and line separators that end a line), ascending.
  std::vector<int> lineBreaks;
};
TDocumentText DocumentText(const QTextDocument& document);

// The plain text (DocumentText) of the document in `bytes`, read as ReadRtf
// reads it: what the article view's Text() shows for those bytes.  Needs no
// application object.  `result`, when given, receives how the read went.
QString RtfPlainText(const QByteArray& bytes, TRtfReadResult* result = nullptr,
                     const TRtfReadLimits& limits = {});
