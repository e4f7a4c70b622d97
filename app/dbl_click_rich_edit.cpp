#include "app/dbl_click_rich_edit.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

#include "app/article_bytes.h"
#include "app/formatter.h"

namespace {


// Sets the widget's cursor without the scrolling that QTextEdit does to keep
// the caret in sight.
void SetCursorInPlace(QTextEdit& edit, const QTextCursor& cursor) {
  const int horizontal = edit.horizontalScrollBar()->value();
  const int vertical = edit.verticalScrollBar()->value();
  edit.setTextCursor(cursor);
  edit.horizontalScrollBar()->setValue(horizontal);
  edit.verticalScrollBar()->setValue(vertical);
}

}  // namespace

// Holds a document's layout still: with a null page size the layout neither
// lays out nor answers where text stands.  When the size comes back the
// layout lays the document out as a new one, the part in sight at once and
// the rest in the background.  Long articles need it twice: the text written
// where the widget's caret stands drags the caret's anchor to the end, and
// putting the caret back at the start would have the widget lay out the
// whole article to repaint that old selection; and changes spread over the
// article (the marks of a search) would be laid out all at once when they end.
class TDblClickRichEdit::TLayoutPause {
 public:
  explicit TLayoutPause(QTextDocument& document) : document_(document), pageSize_(document.pageSize()) {
    document_.setPageSize(QSizeF(0, 0));
  }
  ~TLayoutPause() { document_.setPageSize(pageSize_); }
  TLayoutPause(const TLayoutPause&) = delete;
  TLayoutPause& operator=(const TLayoutPause&) = delete;

 private:
  QTextDocument& document_;
  QSizeF pageSize_;
};

TDblClickRichEdit::TDblClickRichEdit(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setAcceptRichText(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  selection_ = QTextCursor(document());
  connect(document(), &QTextDocument::contentsChange, this, [this](int, int, int) { InvalidateLines(); });
  connect(this, &QTextEdit::cursorPositionChanged, this, [this] { AdoptWidgetCursor(); });
  connect(this, &QTextEdit::selectionChanged, this, [this] { AdoptWidgetCursor(); });
}

TDblClickRichEdit::~TDblClickRichEdit() = default;

// --- content

TRtfReadResult TDblClickRichEdit::LoadRichText(TABSStream& stream) { return LoadRichText(ReadArticleBytes(stream)); }

TRtfReadResult TDblClickRichEdit::LoadRichText(const QByteArray& rtf) {
  formatPending_ = false;  // for a selection of the text that goes
  pendingFormat_ = QTextCharFormat();
  TLayoutPause pause(*document());
  InvalidateLines();
  const TRtfReadResult result = ReadRtf(rtf, *document());
  ResetAfterLoad();
  return result;
}

void TDblClickRichEdit::Clear() {
  formatPending_ = false;
  pendingFormat_ = QTextCharFormat();
  TLayoutPause pause(*document());
  InvalidateLines();
  ReadRtf(QByteArray(), *document());
  ResetAfterLoad();
}

void TDblClickRichEdit::ResetAfterLoad() {
  InvalidateLines();
  selection_ = QTextCursor(document());
  // The widget's caret, dragged along by the text written, goes back to the
  // start, also inside a bulk update (while the layout waits, that is cheap).
  showingSelection_ = true;
  SetCursorInPlace(*this, selection_);
  showingSelection_ = false;
  ShowSelection();
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
}

QString TDblClickRichEdit::Text() const { return Lines().text; }

int TDblClickRichEdit::TextLength() const {
  return static_cast<int>(Lines().text.size());
}

// --- line map

const TDblClickRichEdit::TLineMap& TDblClickRichEdit::Lines() const {
  const QTextDocument* doc = document();
  const int documentLength = doc->characterCount() - 1;
  if (linesValid_ && lines_.documentLength == documentLength && lines_.blockCount == doc->blockCount()) {
    return lines_;
  }
  TDocumentText plain = DocumentText(*doc);
  lines_.text = std::move(plain.text);
  lines_.breaks = std::move(plain.lineBreaks);
  lines_.lineStarts.assign(1, 0);
  for (size_t k = 0; k < lines_.breaks.size(); ++k) {
    // Break k stands at plain position breaks[k] + k and is two characters long.
    lines_.lineStarts.push_back(lines_.breaks[k] + static_cast<int>(k) + 2);
  }
  lines_.documentLength = documentLength;
  lines_.blockCount = doc->blockCount();
  linesValid_ = true;
  return lines_;
}

int TDblClickRichEdit::ToPlain(int documentPos) const {
  const TLineMap& map = Lines();
  const auto before = std::lower_bound(map.breaks.begin(), map.breaks.end(), documentPos) - map.breaks.begin();
  return documentPos + static_cast<int>(before);
}

int TDblClickRichEdit::LineDocumentStart(int line) const {
  const TLineMap& map = Lines();
  return line == 0 ? 0 : map.breaks[line - 1] + 1;
}

int TDblClickRichEdit::LineDocumentEnd(int line) const {
  const TLineMap& map = Lines();
  return line < static_cast<int>(map.breaks.size()) ? map.breaks[line] : map.documentLength;
}

int TDblClickRichEdit::ToDocument(int plainPos) const {
  const int line = LineFromChar(std::max(plainPos, 0));
  const int offset = std::max(plainPos, 0) - Lines().lineStarts[line];
  const int start = LineDocumentStart(line);
  return start + std::min(offset, LineDocumentEnd(line) - start);
}

int TDblClickRichEdit::LineCount() const { return static_cast<int>(Lines().lineStarts.size()); }

int TDblClickRichEdit::LineFromChar(int pos) const {
  if (pos < 0) return -1;
  const std::vector<int>& starts = Lines().lineStarts;
  return static_cast<int>(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
}

int TDblClickRichEdit::LineIndex(int line) const {
  if (line < 0 || line >= LineCount()) return -1;
  return Lines().lineStarts[line];
}

QString TDblClickRichEdit::Line(int line) const {
  if (line < 0 || line >= LineCount()) return {};
  const TLineMap& map = Lines();
  const int start = map.lineStarts[line];
  const int end = line + 1 < LineCount() ? map.lineStarts[line + 1] - 2 : static_cast<int>(map.text.size());
  return map.text.mid(start, end - start);
}

// --- selection

int TDblClickRichEdit::SelStart() const { return ToPlain(selection_.selectionStart()); }

void TDblClickRichEdit::SetSelStart(int pos) {
  ApplyPendingFormat();
  selection_.setPosition(ToDocument(pos));
  ShowSelection();
}

int TDblClickRichEdit::SelLength() const { return ToPlain(selection_.selectionEnd()) - SelStart(); }

void TDblClickRichEdit::SetSelLength(int length) {
  ApplyPendingFormat();
  const int start = SelStart();
  selection_.setPosition(ToDocument(start));
  selection_.setPosition(ToDocument(start + std::max(length, 0)), QTextCursor::KeepAnchor);
  ShowSelection();
}

QString TDblClickRichEdit::SelText() const { return Text().mid(SelStart(), SelLength()); }

void TDblClickRichEdit::SetSelTextColor(const QColor& color) {
  QTextCharFormat format;
  format.setForeground(color);
  MergeIntoSelection(format);
}

void TDblClickRichEdit::SetSelStyle(TFontStyles styles) {
  QTextCharFormat format;
  format.setFontWeight((styles & kFontBold) ? QFont::Bold : QFont::Normal);
  format.setFontItalic((styles & kFontItalic) != 0);
  format.setFontUnderline((styles & kFontUnderline) != 0);
  format.setFontStrikeOut((styles & kFontStrikeOut) != 0);
  MergeIntoSelection(format);
}

// Inside a bulk update the attributes given to one selection are merged into
// the document together, once, when the selection moves or the update ends:
// marking a found word (colour, then style) changes the document once.
void TDblClickRichEdit::MergeIntoSelection(const QTextCharFormat& format) {
  if (!selection_.hasSelection()) return;
  pendingFormat_.merge(format);
  formatPending_ = true;
  if (updateDepth_ == 0) ApplyPendingFormat();
}

void TDblClickRichEdit::ApplyPendingFormat() {
  if (!formatPending_) return;
  formatPending_ = false;
  if (selection_.hasSelection()) {
    // The first change of a bulk update holds the layout until its end.
    if (updateDepth_ > 0 && !updatePause_) updatePause_ = std::make_unique<TLayoutPause>(*document());
    selection_.mergeCharFormat(pendingFormat_);
  }
  pendingFormat_ = QTextCharFormat();
}

void TDblClickRichEdit::SetHideSelection(bool hide) {
  hideSelection_ = hide;
  ShowSelection();
}

void TDblClickRichEdit::ShowSelection() {
  // Inside a bulk update the widget's cursor follows once, at the end: moving
  // it makes the widget lay out the text up to the caret.
  if (updateDepth_ > 0) {
    selectionPending_ = true;
    return;
  }
  selectionPending_ = false;
  const QTextCursor current = textCursor();
  QTextCursor shown = selection_;
  if (hideSelection_ && !hasFocus()) {
    // Nothing of the selection is seen, and a caret is drawn only with the
    // focus: the widget's cursor stays where it is, only without a
    // selection.  (Moving it to a word far down a long article would have
    // the widget lay out everything before that word.)  It follows the
    // selection when the view gets the focus.
    if (!current.hasSelection()) return;
    shown = current;
    shown.clearSelection();
  }
  if (current.position() == shown.position() && current.anchor() == shown.anchor()) return;
  showingSelection_ = true;
  SetCursorInPlace(*this, shown);
  showingSelection_ = false;
}

// The user moved the caret or selected text: that is the selection now.
void TDblClickRichEdit::AdoptWidgetCursor() {
  if (showingSelection_) return;
  const QTextCursor current = textCursor();
  // Without the focus the user moves no caret: a caret that moves then (the
  // document changed under it) is no change of the selection.
  const bool hiddenCaret = hideSelection_ && !hasFocus() && !current.hasSelection();
  if (!hiddenCaret) selection_ = current;
}

void TDblClickRichEdit::focusInEvent(QFocusEvent* event) {
  QTextEdit::focusInEvent(event);
  ShowSelection();
}

void TDblClickRichEdit::focusOutEvent(QFocusEvent* event) {
  QTextEdit::focusOutEvent(event);
  // The selection stays visible while the view's own context menu is open.
  if (event->reason() != Qt::PopupFocusReason) ShowSelection();
}

// --- words

QString TDblClickRichEdit::GetWordAtCaret() const {
  const int caret = SelStart();
  if (caret < 0) return {};
  const int line = LineFromChar(caret);
  if (line < 0 || line >= LineCount()) return {};
  return WordAt(Line(line), caret - LineIndex(line));
}

int TDblClickRichEdit::CharFromPos(const QPoint& viewportPoint) const {
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  const QPointF point = QPointF(viewportPoint) + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
  const int nearest = layout->hitTest(point, Qt::FuzzyHit);
  if (nearest < 0) return -1;
  const QTextBlock block = document()->findBlock(nearest);
  const QTextLayout* textLayout = block.layout();
  if (!textLayout || textLayout->lineCount() == 0) return ToPlain(block.position());

  // The hit test answers the nearest boundary between characters; the
  // character under the point is what a word is taken from.  The block's
  // origin is in document coordinates, which for a table cell's block adds
  // the table's and the cell's positions to the block layout's own.
  const QPointF inBlock = point - layout->blockBoundingRect(block).topLeft();
  int lineNumber = 0;
  while (lineNumber + 1 < textLayout->lineCount() && inBlock.y() >= textLayout->lineAt(lineNumber).rect().bottom()) {
    ++lineNumber;
  }
  const QTextLine line = textLayout->lineAt(lineNumber);
  int offset;
  if (inBlock.x() > line.x() + line.naturalTextWidth()) {
    // Right of the text: the line's end, which is its last character when the
    // line wraps and the block's end otherwise.
    const bool lastLine = lineNumber + 1 == textLayout->lineCount();
    offset = line.textStart() + line.textLength() - (lastLine ? 0 : 1);
  } else {
    offset = line.xToCursor(inBlock.x(), QTextLine::CursorOnCharacter);
  }
  return ToPlain(block.position() + std::clamp(offset, 0, block.length() - 1));
}

// --- events

void TDblClickRichEdit::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QTextEdit::mouseDoubleClickEvent(event);
    return;
  }
  event->accept();
  const int pos = CharFromPos(event->position().toPoint());
  if (pos >= 0) {
    const int line = LineFromChar(pos);
    const TWordSpan word = WordSpanAt(Line(line), pos - LineIndex(line));
    SetSelStart(word.length > 0 ? LineIndex(line) + word.start : pos);
    SetSelLength(word.length);
  }
  if (OnDblClick) OnDblClick(this);
}

void TDblClickRichEdit::contextMenuEvent(QContextMenuEvent* event) {
  if (!popupMenu_) {
    QTextEdit::contextMenuEvent(event);
    return;
  }
  event->accept();
  popupMenu_->exec(event->globalPos());
}

// --- bulk updates

void TDblClickRichEdit::BeginUpdate() {
  if (updateDepth_++ > 0) return;
  viewport()->setUpdatesEnabled(false);
  updateCursor_ = QTextCursor(document());
  updateCursor_.beginEditBlock();
}

void TDblClickRichEdit::EndUpdate() {
  if (updateDepth_ == 0 || --updateDepth_ > 0) return;
  // The changes held back until now move the widget's cursor and report it;
  // during the update only the view's own calls changed the selection, so
  // those reports are not the user's and are not adopted.
  ApplyPendingFormat();
  const int scrolled = verticalScrollBar()->value();
  showingSelection_ = true;
  updateCursor_.endEditBlock();
  showingSelection_ = false;
  updateCursor_ = QTextCursor();
  if (selectionPending_) ShowSelection();
  updatePause_.reset();
  // What is in sight is laid out again before anything else, so that the
  // view stays where it was.
  document()->documentLayout()->hitTest(QPointF(0, scrolled + viewport()->height()), Qt::FuzzyHit);
  verticalScrollBar()->setValue(scrolled);
  viewport()->setUpdatesEnabled(true);
  viewport()->update();
}
