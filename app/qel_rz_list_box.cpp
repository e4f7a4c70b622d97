/*
 * Turns a Qt list view into a single-selection list whose owner paints the rows and whose typed
 * keys search it. Qt asks the delegate for each row, and the delegate passes it to DrawItem, which
 * picks the colours and calls the owner's handler or draws the plain text. Key and mouse presses
 * enter through the event overrides, which move the selection and then report it through OnClick
 * or OnMatch. The search text, its timer and the selection must stay in step, so mouse presses,
 * navigation keys and Escape drop the text first. SetItemIndex itself touches neither the text nor
 * the timer.
 */
#include "app/qel_rz_list_box.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>

namespace {

// Hands every item to its list's owner draw.
class TOwnerDrawDelegate final : public QStyledItemDelegate {
 public:
  // The list becomes the delegate's parent and deletes it, so the pointer made in the list's
  // constructor needs no other owner.
  explicit TOwnerDrawDelegate(TQelRzListBox& list) : QStyledItemDelegate(&list), list_(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Only these two flags reach the owner: a selected row with the focus gives 1 | 2 = 3.
    unsigned state = 0;
    if (option.state & QStyle::State_Selected) state |= odSelected;
    if (option.state & QStyle::State_HasFocus) state |= odFocused;
    list_.DrawItem(*painter, index.row(), option.rect, state);
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return QSize(list_.viewport()->width(), TQelRzListBox::kItemHeight);
  }

 private:
  TQelRzListBox& list_;
};

bool IsNavigationKey(int key) {
  switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      return true;
    default:
      return false;
  }
}

}  // namespace

TQelRzListBox::TQelRzListBox(QWidget* parent)
    : QListView(parent),
      highlightColor_(QApplication::palette().color(QPalette::Highlight)),
      highlightTextColor_(QApplication::palette().color(QPalette::HighlightedText)) {
  // setModel also creates the selection model, which ItemIndex and SetItemIndex use without a null
  // check.
  setModel(&model_);
  setItemDelegate(new TOwnerDrawDelegate(*this));
  // Holds because sizeHint gives each row the same height; it lets the view measure one row
  // instead of all of a long list.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::StyledPanel);
  // Each start() on a running timer restarts it, so the interval counts from the last search key
  // and not from the first.
  searchReset_.setSingleShot(true);
  searchReset_.setInterval(kSearchResetMs);
  connect(&searchReset_, &QTimer::timeout, this, [this] { searchText_.clear(); });
  Beep = [] { QApplication::beep(); };
}

int TQelRzListBox::ItemIndex() const {
  // Reads the selection, not Qt's current index: the two are separate, and a row can be current
  // without being selected.
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  return selected.isEmpty() ? -1 : selected.first().row();
}

void TQelRzListBox::SetItemIndex(int index) {
  // An index out of range acts like -1. clearSelection leaves the current index alone, so it is
  // reset separately, with NoUpdate to keep that step from selecting something.
  if (index < 0 || index >= Count()) {
    selectionModel()->clearSelection();
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    return;
  }
  const QModelIndex item = model_.index(index);
  selectionModel()->setCurrentIndex(item, QItemSelectionModel::ClearAndSelect);
  scrollTo(item);
}

bool TQelRzListBox::IsMainEntry(int index) const {
  // The range test must come first, because Ref uses at(), which throws on a bad index.
  return index >= 0 && index < Count() && UnpackTermRef(model_.Ref(index)).Main;
}

void TQelRzListBox::SetHighlightColor(const QColor& color) {
  highlightColor_ = color;
  viewport()->update();
}

void TQelRzListBox::SetHighlightTextColor(const QColor& color) {
  highlightTextColor_ = color;
  viewport()->update();
}

void TQelRzListBox::SetShowFocusRect(bool show) {
  showFocusRect_ = show;
  viewport()->update();
}

int TQelRzListBox::IntegralHeight(int height) const {
  const int frame = 2 * frameWidth();
  // Integer division drops the partial row. With a frame of 1 pixel a side, 110 gives (110 - 2) /
  // 14 = 7 rows and returns 2 + 98 = 100. A height too small for one row still gives one.
  const int items = std::max(1, (height - frame) / kItemHeight);
  return frame + items * kItemHeight;
}

void TQelRzListBox::DrawItem(QPainter& painter, int index, const QRect& rect, unsigned state) {
  // The save and restore pair keeps the handler's pen, font and other painter changes from leaking
  // into the next row.
  painter.save();
  painter.setFont(font());
  TListCanvas canvas{painter, palette().color(QPalette::Base), palette().color(QPalette::Text)};
  const bool valid = index >= 0 && index < Count();
  if (valid && (state & odSelected)) {
    canvas.brushColor = highlightColor_;
    canvas.fontColor = highlightTextColor_;
  }
  // The owner's handler sees only valid rows; an index out of range gets just the background.
  if (!valid || !OnDrawItem) {
    painter.fillRect(rect, canvas.brushColor);
    if (valid) {
      painter.setPen(canvas.fontColor);
      painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, model_.Text(index));
    }
  } else {
    OnDrawItem(*this, index, rect, canvas, state);
  }
  // Drawn after the handler, so it lies on top of the row and uses the brush colour the handler
  // may have changed.
  if (valid && (state & odFocused) && showFocusRect_) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect;
    focus.backgroundColor = canvas.brushColor;
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
  }
  painter.restore();
}

void TQelRzListBox::Click() {
  if (OnClick) OnClick(*this);
}

void TQelRzListBox::ResetSearch() {
  searchText_.clear();
  searchReset_.stop();
}

// The text is stored only after a match, so a failed key leaves both text and selection as they
// were. With "ab" stored, a failed "abx" keeps "ab", and a following "c" searches for "abc".
void TQelRzListBox::Search(const QString& text) {
  const int found = model_.FindItem(text);
  if (found < 0) {
    ++beepCount_;
    if (Beep) Beep();
    return;
  }
  searchText_ = text;
  SetItemIndex(found);
  if (OnMatch) OnMatch(*this);
}

void TQelRzListBox::keyboardSearch(const QString&) {
  // The list's own incremental search (keyPressEvent) replaces Qt's.
}

void TQelRzListBox::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Shift is left out on purpose of the test: capitals must still count as typed text.
  const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (IsNavigationKey(key)) {
    ResetSearch();
    // Comparing before and after keeps a key that moves nothing, such as Up on the first row, from
    // being reported.
    const int before = ItemIndex();
    QListView::keyPressEvent(event);
    if (ItemIndex() != before && ItemIndex() >= 0) Click();
    return;
  }
  if (key == Qt::Key_Escape) {
    ResetSearch();
    SetItemIndex(-1);
    event->accept();
    return;
  }
  if (key == Qt::Key_Backspace && !command) {
    event->accept();
    if (searchText_.isEmpty()) return;
    searchReset_.start();
    // The shorter text is searched from the top again, so going from "abc" to "ab" may move the
    // selection up to an earlier row.
    const QString shorter = searchText_.left(searchText_.size() - 1);
    if (shorter.isEmpty()) {
      searchText_.clear();
      if (Count() > 0) {
        SetItemIndex(0);
        Click();
      }
      return;
    }
    Search(shorter);
    return;
  }
  const QString typed = event->text();
  // Enter and Tab carry control characters, which isPrint rejects, so they fall through to the
  // base class. A space counts as printable and joins the search.
  if (!command && typed.size() == 1 && typed.at(0).isPrint()) {
    event->accept();
    searchReset_.start();
    Search(searchText_ + typed);
    return;
  }
  QListView::keyPressEvent(event);
}

void TQelRzListBox::mousePressEvent(QMouseEvent* event) {
  ResetSearch();
  const QModelIndex item = indexAt(event->position().toPoint());
  if (!item.isValid()) {
    // Below the last item: the selection stays, nothing is loaded.
    setFocus(Qt::MouseFocusReason);
    event->accept();
    return;
  }
  // The base class moves the selection first, so a handler that reads ItemIndex sees the clicked
  // row. Other buttons reach the base class but are not reported.
  QListView::mousePressEvent(event);
  if (event->button() == Qt::LeftButton) Click();
}

void TQelRzListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click selects what the first one did.
  event->accept();
}
