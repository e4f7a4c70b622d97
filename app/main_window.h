// TfrmMain: the dictionary's main window.
//
// On the left a two-page panel: "&Index", the alphabetical index of terms
// (lstTerm), and "&Recherche", the search box (txtToken, btnSearch) over the
// terms whose articles hold the searched word (lstTermR).  On the right the
// article of the selected term (re).  Under them the status bar with the
// search messages and the version.  The window hides to a tray icon
// instead of closing; bringing it back with text on the clipboard searches
// the articles for that text.  Its menus and shortcuts quit (Ctrl+Q, after
// asking), show the search page (Ctrl+R), open the help file (F1) and the
// About box.
//
// The controls keep their designed places and sizes (device-independent
// pixels, so that the window scales on HiDPI screens) and their anchors.
// Every handler runs on the user-interface thread and goes to the data
// module synchronously.
//
// The implementation is split by what the user works with:
//   main_window.cpp         the controls, start-up and the end;
//   main_window_index.cpp   the index page and the drawing of both lists;
//   main_window_search.cpp  the search page and the searches from the article;
//   main_window_tray.cpp    the tray icon, the actions, help, About, placement.
#pragma once

#include <QColor>
#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>

#include "dictionary/dictionary_store.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QTabWidget;
class QToolButton;
class TAnchorLayout;
class TDblClickRichEdit;
class TFormPlacement;
struct TListCanvas;
class TQelRzListBox;
class TRichEditArticleView;
class TTrayIcon;

class TfrmMain : public QMainWindow {
 public:
  // The client area's design size, below the menu bar.
  static constexpr int kClientWidth = 709;
  static constexpr int kClientHeight = 449;
  // Where the window opens when no placement is stored.
  static constexpr int kDesignLeft = 241;
  static constexpr int kDesignTop = 187;
  // The result list reads at most this many words of a search.
  static constexpr int kSearchRowLimit = 100;

  // `programPath`: the program's own file; the help file and the placement
  // file are found beside it.
  TfrmMain(TDictionaryStore& dm, const QString& programPath, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // --- controls (names of the design)
  QWidget* Client;
  QTabWidget* RzPageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  TQelRzListBox* lstTerm;
  TQelRzListBox* lstTermR;
  TDblClickRichEdit* re = nullptr;
  QLineEdit* txtToken;
  QToolButton* btnSearch;
  QWidget* RzStatusBar1;
  QLabel* RzStatusPane1;
  QLabel* RzVersionInfoStatus1;
  QMenu* popRe;
  QMenu* PopupMenu1;
  QAction* Montrermasquer1;
  TTrayIcon* JvTrayIcon1;

  QAction* actSearch;
  QAction* actSearchIndex;
  QAction* actSearchArticles;
  QAction* actMasquerMontrer;
  QAction* actQuitter;
  QAction* actPanneauRecherche;
  QAction* actHelp;
  QAction* actAbout;

  // --- window state
  TFoundTokens FoundTokens;
  QString CaretWord;

  // --- start-up and end (main_window.cpp)
  void FormCreate();
  void FormShow();
  void FormDestroy();
  void FormResize();

  // --- index page (main_window_index.cpp)
  void lstTermDrawItem(TQelRzListBox& list, int index, const QRect& rect, TListCanvas& canvas, unsigned state);
  void lstTermClick();
  void lstTermMatch();

  // --- search page and the article (main_window_search.cpp)
  void txtTokenKeyPress(QChar& key);
  void actSearchExecute();
  void lstTermRClick();
  void lstTermRMatch();
  void lstTermRDrawItem(TQelRzListBox& list, int index, const QRect& rect, TListCanvas& canvas, unsigned state);
  void ArticleDblClick();
  void popRePopup();
  // The same for the mouse at a point of the screen.
  void popRePopupAt(const QPoint& mouse);
  void actSearchIndexExecute();
  void actSearchArticlesExecute();
  void RzPageControl1Change();

  // --- tray, actions, help, About (main_window_tray.cpp)
  // Answers whether the window may close: only when the program ends.
  bool FormCloseQuery();
  void JvTrayIcon1DblClick();
  void actMasquerMontrerExecute();
  void actMasquerMontrerUpdate();
  void actQuitterExecute();
  void actPanneauRechercheExecute();
  void actHelpExecute();
  void actAboutExecute();

  // The status bar's message and its colour.
  void SetStatus(const QString& text, const QColor& color = Qt::black);
  QColor StatusColor() const { return statusColor_; }
  // The help file: the program's path with the extension ".chm".
  QString HelpFilePath() const;
  const QString& IniFileName() const;
  // Whether the first showing of the window has run FormShow.
  bool Shown() const { return formShown_; }

  // Ends the message loop and with it the program (tests watch it instead).
  std::function<void()> TerminateApplication;

  static constexpr int kIndexPage = 0;
  static constexpr int kSearchPage = 1;
  // Shows a page from the program (the user's switches run RzPageControl1Change).
  void ShowPage(int page);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CreateActions();
  void CreateMenus();
  void CreateControls();
  // The window the message boxes belong to (none while hidden in the tray).
  QWidget* BoxParent();
  // Ends the message loop and with it the program.
  void Terminate();

  TDictionaryStore& dm_;
  QString programPath_;
  std::unique_ptr<TRichEditArticleView> articleView_;
  std::unique_ptr<TFormPlacement> JvFormStorage1;
  TAnchorLayout* clientLayout_ = nullptr;
  TAnchorLayout* searchPageLayout_ = nullptr;
  QColor statusColor_ = Qt::black;
  bool formShown_ = false;
  bool terminating_ = false;
  bool pageByProgram_ = false;
};
