// The article view: a read-only rich-text view that shows an article's RTF,
// raises OnDblClick on a double click, and answers the word under the caret.
//
// Plain text and positions.  The view's plain text (Text) ends every line with
// carriage return plus line feed, both at a paragraph break and at a line
// break inside a paragraph, and nothing follows the last line; the cells of a
// table row are separated by a tab, a picture is one character (U+FFFC) and a
// list label is its own text (DocumentText in the RTF reader).  Every position
// the view takes or answers (SelStart, SelLength, LineIndex, LineFromChar,
// CharFromPos) counts characters of that plain text, so a position found by
// searching Text selects exactly that text.  A position that falls between
// the carriage return and the line feed of a break counts as the end of its
// line.  Lines are the lines of the plain text: where the window wraps them
// does not change a word under the caret.
//
// Selection.  The selection is the view's own; changing it from code never
// scrolls the view.  While the view has no focus its selection is not shown
// (HideSelection, on by default), so that marked words keep their colours.
//
// Bulk updates.  Changes between BeginUpdate and EndUpdate (or inside a
// TUpdateScope) are laid out and painted once, at the end: the part in sight
// at once, the rest of a long article in the background.  Attributes given to
// a selection inside an update reach the document when the selection moves or
// the update ends.
#pragma once

#include <QByteArray>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>

#include <functional>
#include <memory>
#include <vector>

#include "app/platform/rtf_reader.h"

class QColor;
class TABSStream;

// Character styles that SetSelStyle sets; the others are cleared.
enum : unsigned {
  kFontBold = 1,
  kFontItalic = 2,
  kFontUnderline = 4,
  kFontStrikeOut = 8,
};
using TFontStyles = unsigned;

class TDblClickRichEdit : public QTextEdit {
  Q_OBJECT

 public:
  explicit TDblClickRichEdit(QWidget* parent = nullptr);
  ~TDblClickRichEdit() override;

  // Raised by a double click with the left button, after the caret moved to
  // the character under the pointer and the word there (if any) was selected.
  std::function<void(QObject* sender)> OnDblClick;

  // --- content

  // Shows the RTF document read from the stream's position to its end (plain
  // text when it is not RTF).  A stream error escapes before the view changes.
  TRtfReadResult LoadRichText(TABSStream& stream);
  TRtfReadResult LoadRichText(const QByteArray& rtf);
  // Empties the view.
  void Clear();

  // The plain text: lines joined by "\r\n", a table row's cells by a tab.
  QString Text() const;
  int TextLength() const;

  // --- lines of the plain text

  int LineCount() const;
  // The line that holds a position (a position past the end: the last line),
  // or -1 for a negative position.
  int LineFromChar(int pos) const;
  // The position of a line's first character, or -1 when there is no such line.
  int LineIndex(int line) const;
  // A line's text without its line break (empty when there is no such line).
  QString Line(int line) const;

  // --- selection, in plain-text positions

  int SelStart() const;
  // Puts the caret at a position (clamped to the text) and empties the selection.
  void SetSelStart(int pos);
  int SelLength() const;
  // Selects `length` characters from SelStart.
  void SetSelLength(int length);
  QString SelText() const;
  // Attributes of the selected characters (nothing without a selection).
  void SetSelTextColor(const QColor& color);
  void SetSelStyle(TFontStyles styles);

  bool HideSelection() const { return hideSelection_; }
  void SetHideSelection(bool hide);

  // The word around the caret (selection start), or empty.
  QString GetWordAtCaret() const;

  // The position of the character under a point of the viewport, or -1 when
  // the view is empty.  Right of a line's text it is the line's end.
  int CharFromPos(const QPoint& viewportPoint) const;

  // --- bulk updates

  void BeginUpdate();
  void EndUpdate();

  class TUpdateScope {
   public:
    explicit TUpdateScope(TDblClickRichEdit& view) : view_(view) { view_.BeginUpdate(); }
    ~TUpdateScope() { view_.EndUpdate(); }
    TUpdateScope(const TUpdateScope&) = delete;
    TUpdateScope& operator=(const TUpdateScope&) = delete;

   private:
    TDblClickRichEdit& view_;
  };

  // The context menu shown on a right click instead of the standard one; its
  // aboutToShow signal lets the owner prepare it.  Not owned.
  void SetPopupMenu(QMenu* menu) { popupMenu_ = menu; }
  QMenu* PopupMenu() const { return popupMenu_; }

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  class TLayoutPause;

  // The plain text and where its lines lie in the document, rebuilt when the
  // document changed.
  struct TLineMap {
    QString text;                 // Text()
    std::vector<int> breaks;      // document positions of the line breaks
    std::vector<int> lineStarts;  // plain-text position of each line's first character
    int documentLength = 0;       // document positions, the final block end excluded
    int blockCount = 0;
  };
  const TLineMap& Lines() const;
  void InvalidateLines() { linesValid_ = false; }
  int ToPlain(int documentPos) const;
  int ToDocument(int plainPos) const;
  int LineDocumentStart(int line) const;
  int LineDocumentEnd(int line) const;

  void MergeIntoSelection(const QTextCharFormat& format);
  void ApplyPendingFormat();
  // Shows the selection, or only the caret while it is hidden.
  void ShowSelection();
  void AdoptWidgetCursor();
  void ResetAfterLoad();

  QTextCursor selection_;
  bool hideSelection_ = true;
  bool showingSelection_ = false;  // the view itself is moving the widget's cursor

  int updateDepth_ = 0;
  QTextCursor updateCursor_;
  std::unique_ptr<TLayoutPause> updatePause_;  // the layout waits for the update's end
  bool selectionPending_ = false;  // the selection changed during a bulk update
  QTextCharFormat pendingFormat_;  // attributes given to the selection during a bulk update
  bool formatPending_ = false;

  QPointer<QMenu> popupMenu_;

  mutable TLineMap lines_;
  mutable bool linesValid_ = false;
};
