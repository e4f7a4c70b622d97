// Reading an article's rich text (RTF) into a QTextDocument.
//
// The articles are stored as RTF documents in Windows-1252 bytes.  The reader
// understands what a word processor writes for such text:
//   - groups, which scope the character and paragraph state;
//   - the header (\rtf1, \ansi, \ansicpg, \deff), the font table (names,
//     families, charsets) and the colour table;
//   - character formatting: \plain, \b, \i, \ul and its variants, \ulnone,
//     \strike, \super, \sub, \nosupersub, \caps, \scaps, \v (hidden), \f, \fs,
//     \cf, \cb, \highlight, \chcbpat;
//   - paragraphs: \par, \pard, \line, \tab, \page, \ql, \qr, \qc, \qj, \li, \ri,
//     \fi, \sb, \sa, \sl with \slmult, tab stops (\tx, \tqr, \tqc, \tqdec); table
//     cells and rows show as tab-separated lines;
//   - characters: \'hh in Windows-1252, \uN with the \ucN fallback skipped,
//     \~, \-, \_, \{, \}, \\, \emdash, \endash, \bullet, \lquote, \rquote,
//     \ldblquote, \rdblquote and the special spaces;
//   - ignorable destinations (\* and the known ones: \stylesheet, \info, \pict,
//     \object, headers, footers, footnotes, field instructions...) are skipped,
//     \bin data included.
// Everything else is ignored, as RTF asks of a reader that does not know a
// control word.  Every 8-bit character is read as Windows-1252, whatever code
// page the header names: that is the one code page of the dictionary.
//
// Bytes that do not begin with "{\rtf" are shown as plain Windows-1252 text,
// CR LF, LF or CR ending a line.
//
// Damaged or hostile input is bounded (TRtfReadLimits): the bytes read, the
// nesting depth (groups deeper than the limit are skipped), control word
// lengths and parameters (saturated), font and colour tables, tab stops.  A
// damaged document (truncated, unbalanced, beyond a limit) shows what could be
// read; reading never fails.
//
// The document is replaced as one edit block, so that a view showing it lays it
// out once.  Paragraph breaks become blocks, \line a line separator (U+2028)
// inside the block.  Lengths in twips become pixels at 96 dots per inch.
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
