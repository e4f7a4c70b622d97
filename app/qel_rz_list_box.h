// TQelRzListBox: the term lists of the window (the index and the search
// results).
//
// A list of fixed-height items (14 pixels) whose owner draws them: for each
// visible item the list prepares a canvas (its font, its background brush
// and font colour, HighlightColor and HighlightTextColor for the selected
// item) and calls OnDrawItem, then draws the focus rectangle when
// ShowFocusRect asks for it.
//
// Incremental search: printable characters typed in the list are added to
// a search text, and the first item that begins with it (without regard to
// case, from the top) is selected and reported by OnMatch; when none does,
// the list beeps, keeps its selection, and forgets the character, so that
// the next key goes on from what matched.  The search text is forgotten
// 1500 ms after the last key, and by the arrow and page keys and a mouse
// click.  Backspace takes the last character back (when that empties the
// text, the first item is selected and reported by OnClick); Escape clears
// the selection.
//
// OnClick reports the user's selection of an item: a click on an item (the
// selected one included) and a move by the arrow, page, Home and End keys.
// A click below the last item changes nothing and reports nothing.
#pragma once

#include <QColor>
#include <QFont>
#include <QListView>
#include <QTimer>

#include <functional>

#include "app/term_list_model.h"

class QPainter;

// What the draw handler paints with: the painter, and the brush and font
// colour the list chose for the item (the handler may change them).
struct TListCanvas {
  QPainter& painter;
  QColor brushColor;
  QColor fontColor;
};

enum TOwnerDrawState : unsigned {
  odSelected = 1,
  odFocused = 2,
};

class TQelRzListBox : public QListView {
 public:
  static constexpr int kItemHeight = 14;
  static constexpr int kSearchResetMs = 1500;

  explicit TQelRzListBox(QWidget* parent = nullptr);

  TTermListModel& Items() { return model_; }
  const TTermListModel& Items() const { return model_; }
  int Count() const { return model_.Count(); }

  // The selected item, or -1.
  int ItemIndex() const;
  // Selects an item (scrolled into view) or, for -1, nothing; reports nothing.
  void SetItemIndex(int index);

  // Whether the item's TermRef marks a main entry.
  bool IsMainEntry(int index) const;

  QColor HighlightColor() const { return highlightColor_; }
  void SetHighlightColor(const QColor& color);
  QColor HighlightTextColor() const { return highlightTextColor_; }
  void SetHighlightTextColor(const QColor& color);
  bool ShowFocusRect() const { return showFocusRect_; }
  void SetShowFocusRect(bool show);

  std::function<void(TQelRzListBox& list, int index, const QRect& rect, TListCanvas& canvas, unsigned state)>
      OnDrawItem;
  std::function<void(TQelRzListBox& list)> OnClick;
  std::function<void(TQelRzListBox& list)> OnMatch;
  // Sounds the beep of a key that matches nothing (the desktop's bell by
  // default).
  std::function<void()> Beep;

  const QString& SearchText() const { return searchText_; }
  int BeepCount() const { return beepCount_; }

  // The list's height for a height the layout offers: whole items only.
  int IntegralHeight(int height) const;

  // Paints one item as the list does (also for tests).
  void DrawItem(QPainter& painter, int index, const QRect& rect, unsigned state);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyboardSearch(const QString& search) override;

 private:
  void Search(const QString& text);
  void ResetSearch();
  void Click();

  TTermListModel model_;
  QColor highlightColor_;
  QColor highlightTextColor_;
  bool showFocusRect_ = false;
  QString searchText_;
  QTimer searchReset_;
  int beepCount_ = 0;
};
