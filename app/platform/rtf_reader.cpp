#include "app/platform/rtf_reader.h"

#include <QStringDecoder>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>

#include "app/platform/rtf_encoding.h"
#include "app/platform/rtf_parser.h"

namespace {

constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// Replaces the content of a document as one edit block, without undo history.
// The document's resources (the pictures of the previous article) go too.
//
// A view's layout would lay the whole new text out at once when the edit
// block ends, which for a long article takes longer than reading it; with a
// null page size the layout stands still, and giving the size back makes it
// lay the document out as a new one: the first screen at once, the rest in
// the background.
class TDocumentRewrite {
 public:
  explicit TDocumentRewrite(QTextDocument& document)
      : document_(document), undo_(document.isUndoRedoEnabled()), pageSize_(document.pageSize()), cursor_(&document) {
    if (undo_) document_.setUndoRedoEnabled(false);
    document_.clear();
    cursor_ = QTextCursor(&document_);
    cursor_.beginEditBlock();
    document_.setPageSize(QSizeF(0, 0));  // a null size: the layout waits
    cursor_.setBlockFormat(QTextBlockFormat());
    cursor_.setBlockCharFormat(QTextCharFormat());
    cursor_.setCharFormat(QTextCharFormat());
  }
  ~TDocumentRewrite() {
    cursor_.endEditBlock();
    document_.setPageSize(pageSize_);
    if (undo_) document_.setUndoRedoEnabled(true);
  }
  TDocumentRewrite(const TDocumentRewrite&) = delete;
  TDocumentRewrite& operator=(const TDocumentRewrite&) = delete;

  QTextCursor& Cursor() { return cursor_; }

 private:
  QTextDocument& document_;
  bool undo_;
  QSizeF pageSize_;
  QTextCursor cursor_;
};

bool StartsWithByteOrderMark(const uint8_t* data, size_t size) {
  return size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
}

// Text that is not RTF: UTF-8 when it says so with a byte order mark or when
// it is valid UTF-8 that uses more than ASCII, else Windows-1252.
QString DecodePlainText(const uint8_t* data, size_t size) {
  const bool marked = StartsWithByteOrderMark(data, size);
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const bool ascii = std::all_of(data, data + size, [](uint8_t c) { return c < 0x80; });
  if (marked || !ascii) {
    // Stateless: a sequence cut short by the end is an error, not held back.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);  // drops the byte order mark
    QString text = decoder(bytes);
    if (marked || !decoder.hasError()) return text;
  }
  const rtf_detail::TByteTable& table = rtf_detail::Windows1252Table();
  QString text;
  text.reserve(static_cast<qsizetype>(size));
  for (size_t i = 0; i < size; ++i) text.append(QChar(table[data[i]]));
  return text;
}

void ReadPlainText(const uint8_t* data, size_t size, QTextCursor& cursor) {
  QString text = DecodePlainText(data, size);
  qsizetype kept = 0;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 && u != u'\r' && u != u'\n' && u != u'\t') continue;
    // Characters the document gives a meaning of its own (objects, frames).
    const bool reserved = u == QChar::ObjectReplacementCharacter || u == 0xFDD0 || u == 0xFDD1;
    text[kept++] = reserved ? QChar(QChar::ReplacementCharacter) : c;
  }
  text.truncate(kept);
  // The cursor turns CR LF, LF and CR into paragraph breaks.
  cursor.insertText(text);
}

}  // namespace

char16_t Windows1252ToUnicode(uint8_t byte) { return rtf_detail::Windows1252Table()[byte]; }

bool IsRtf(const QByteArray& bytes) {
  const QByteArrayView view(bytes);
  return view.startsWith("{\\rtf") || (view.startsWith(kUtf8ByteOrderMark) && view.sliced(3).startsWith("{\\rtf"));
}

TRtfReadResult ReadRtf(const QByteArray& bytes, QTextDocument& document, const TRtfReadLimits& limits) {
  TRtfReadResult result;
  size_t size = static_cast<size_t>(bytes.size());
  if (limits.maxBytes >= 0 && static_cast<int64_t>(size) > limits.maxBytes) {
    size = static_cast<size_t>(limits.maxBytes);
    result.damaged = true;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());

  TDocumentRewrite rewrite(document);
  const size_t start = StartsWithByteOrderMark(data, size) ? 3 : 0;
  result.rtf = IsRtf(bytes) && size >= start + 5;
  if (!result.rtf) {
    ReadPlainText(data, size, rewrite.Cursor());
    return result;
  }
  if (rtf_detail::ParseRtf(data + start, size - start, rewrite.Cursor(), limits)) result.damaged = true;
  return result;
}

TDocumentText DocumentText(const QTextDocument& document) {
  TDocumentText result;
  result.text.reserve(document.characterCount());
  // The reader's tables stand in the root frame, one after the other; a block
  // inside one learns its cell from the table (cells of a row are joined by a
  // tab), a block outside any needs no look-up.
  const QList<QTextFrame*> frames = document.rootFrame()->childFrames();
  qsizetype frame = 0;
  const QTextTable* previousTable = nullptr;
  int previousRow = -1;
  int previousColumn = -1;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const int position = block.position();
    while (frame < frames.size() && frames[frame]->lastPosition() < position) ++frame;
    const QTextTable* table = nullptr;
    int row = -1;
    int column = -1;
    if (frame < frames.size() && frames[frame]->firstPosition() <= position) {
      table = qobject_cast<const QTextTable*>(document.frameAt(position));
      if (table) {
        const QTextTableCell cell = table->cellAt(position);
        row = cell.row();
        column = cell.column();
      }
    }
    if (block != document.begin()) {
      if (table && table == previousTable && row == previousRow && column != previousColumn) {
        result.text += u'\t';
      } else {
        result.text += u"\r\n";
        result.lineBreaks.push_back(position - 1);
      }
    }
    previousTable = table;
    previousRow = row;
    previousColumn = column;
    const QString text = block.text();
    qsizetype from = 0;
    for (qsizetype i = text.indexOf(QChar::LineSeparator); i >= 0; i = text.indexOf(QChar::LineSeparator, from)) {
      result.text.append(QStringView(text).mid(from, i - from));
      result.text += u"\r\n";
      result.lineBreaks.push_back(position + static_cast<int>(i));
      from = i + 1;
    }
    result.text.append(QStringView(text).mid(from));
  }
  return result;
}

QString RtfPlainText(const QByteArray& bytes, TRtfReadResult* result, const TRtfReadLimits& limits) {
  QTextDocument document;
  const TRtfReadResult read = ReadRtf(bytes, document, limits);
  if (result) *result = read;
  return DocumentText(document).text;
}
