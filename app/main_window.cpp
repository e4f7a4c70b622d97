// The main window's controls, its start-up (the splash and the term index)
// and its end.
#include "app/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include "app/dbl_click_rich_edit.h"
#include "app/platform/anchors.h"
#include "app/platform/ansi_text.h"
#include "app/platform/application.h"
#include "app/platform/form_placement.h"
#include "app/platform/message_box.h"
#include "app/platform/tray_icon.h"
#include "app/program_icon.h"
#include "app/qel_rz_list_box.h"
#include "app/rich_edit_article_view.h"
#include "app/splash.h"
#include "app/window_texts.h"

namespace {

const QString kCaption = QStringLiteral("Termaveg Kelvor");
const QString kTrayHint = QStringLiteral("Dictionnaire de l'informatique\r\nTermaveg");

// The client size of a tab page, for which the controls on it are placed.
const QSize kPageDesignSize(180, 398);

QFont PixelFont(std::initializer_list<const char*> families, int pixelHeight) {
  QFont font;
  QStringList names;
  for (const char* family : families) names << QString::fromLatin1(family);
  font.setFamilies(names);
  font.setPixelSize(pixelHeight);
  return font;
}

}  // namespace

TfrmMain::TfrmMain(TDictionaryStore& dm, const QString& programPath, QWidget* parent)
    : QMainWindow(parent), dm_(dm), programPath_(programPath) {
  // exit, not quit: quit would first ask the windows to close, and this one
  // refuses (it hides to the tray instead).
  TerminateApplication = [] { QCoreApplication::exit(0); };
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(kCaption);
  setWindowIcon(ProgramIcon());
  setFont(PixelFont({"MS Sans Serif", "Liberation Sans", "DejaVu Sans"}, 11));
  CreateActions();
  CreateControls();
  CreateMenus();
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
  move(kDesignLeft, kDesignTop);
  JvFormStorage1 = std::make_unique<TFormPlacement>(
      *this, TFormPlacement::IniFileFor(QFileInfo(programPath_).absolutePath()));
  JvFormStorage1->Restore();
  FormCreate();
}

TfrmMain::~TfrmMain() { FormDestroy(); }

void TfrmMain::CreateActions() {
  auto make = [this](const char* name, const QString& caption, const QString& hint, void (TfrmMain::*handler)()) {
    auto* action = new QAction(caption, this);
    action->setObjectName(QString::fromLatin1(name));
    if (!hint.isEmpty()) {
      action->setToolTip(hint);
      action->setStatusTip(hint);
    }
    connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    return action;
  };
  actSearch = make("actSearch", QStringLiteral("S"), QStringLiteral("Rechercher dans les articles"),
                   &TfrmMain::actSearchExecute);
  actSearchIndex = make("actSearchIndex", QStringLiteral("Chercher dans l'index"),
                        QStringLiteral("Rechercher dans l'index"), &TfrmMain::actSearchIndexExecute);
  actSearchArticles = make("actSearchArticles", QStringLiteral("Rechercher dans les articles"),
                           QStringLiteral("Rechercher dans les articles"), &TfrmMain::actSearchArticlesExecute);
  actMasquerMontrer = make("actMasquerMontrer", QStringLiteral("Masquer"), {}, &TfrmMain::actMasquerMontrerExecute);
  actQuitter = make("actQuitter", QStringLiteral("Quitter"), {}, &TfrmMain::actQuitterExecute);
  actQuitter->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  actPanneauRecherche = make("actPanneauRecherche", QStringLiteral("&Panneu de recherche"), {},
                             &TfrmMain::actPanneauRechercheExecute);
  actPanneauRecherche->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  actHelp = make("actHelp", QStringLiteral("Sommaire"), QStringLiteral("Aide du dictionnaire"),
                 &TfrmMain::actHelpExecute);
  actHelp->setShortcut(QKeySequence(Qt::Key_F1));
  actAbout = make("actAbout", QStringLiteral("A propos de..."), {}, &TfrmMain::actAboutExecute);
  // The shortcuts work wherever the focus is in the window, menus closed;
  // the search panel's shortcut belongs to no menu.
  for (QAction* action : {actQuitter, actPanneauRecherche, actHelp}) {
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
  }
}

void TfrmMain::CreateMenus() {
  QMenu* files = menuBar()->addMenu(QStringLiteral("&Fichiers"));
  files->addAction(actQuitter);
  QMenu* help = menuBar()->addMenu(QStringLiteral("?"));
  help->addAction(actHelp);
  help->addSeparator();
  help->addAction(actAbout);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  Montrermasquer1 = PopupMenu1->addAction(actMasquerMontrer->text());
  Montrermasquer1->setObjectName(QStringLiteral("Montrermasquer1"));
  connect(Montrermasquer1, &QAction::triggered, actMasquerMontrer, &QAction::trigger);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(actQuitter);
  connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { actMasquerMontrerUpdate(); });

  popRe = new QMenu(this);
  popRe->setObjectName(QStringLiteral("popRe"));
  popRe->addAction(actSearchArticles);
  popRe->addAction(actSearchIndex);
  connect(popRe, &QMenu::aboutToShow, this, [this] { popRePopup(); });

  JvTrayIcon1 = new TTrayIcon(this);
  JvTrayIcon1->setObjectName(QStringLiteral("JvTrayIcon1"));
  JvTrayIcon1->SetIcon(ProgramIcon());
  JvTrayIcon1->SetPopupMenu(PopupMenu1);
  JvTrayIcon1->OnDblClick = [this] { JvTrayIcon1DblClick(); };
}

void TfrmMain::CreateControls() {
  Client = new QWidget(this);
  Client->setObjectName(QStringLiteral("Client"));
  setCentralWidget(Client);
  clientLayout_ = new TAnchorLayout(*Client, QSize(kClientWidth, kClientHeight));
  TAnchorLayout* layout = clientLayout_;
  const QFont listFont = PixelFont({"Arial", "Liberation Sans"}, 11);

  RzPageControl1 = new QTabWidget(Client);
  RzPageControl1->setObjectName(QStringLiteral("RzPageControl1"));
  RzPageControl1->setFocusPolicy(Qt::NoFocus);
  RzPageControl1->tabBar()->setFocusPolicy(Qt::NoFocus);
  RzPageControl1->setStyleSheet(QStringLiteral("QTabBar::tab { height: 19px; padding: 0 6px; }"));
  layout->Place(*RzPageControl1, QRect(8, 6, 184, 421), akLeft | akTop | akBottom);

  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  RzPageControl1->addTab(TabSheet1, QStringLiteral("&Index"));
  RzPageControl1->addTab(TabSheet2, QStringLiteral("&Recherche"));
  RzPageControl1->setCurrentIndex(kIndexPage);
  connect(RzPageControl1, &QTabWidget::currentChanged, this, [this](int) {
    if (!pageByProgram_) RzPageControl1Change();
  });

  auto makeList = [&](QWidget* page, const char* name, QRect place) {
    auto* list = new TQelRzListBox(page);
    list->setObjectName(QString::fromLatin1(name));
    list->setFont(listFont);
    list->SetHighlightColor(Qt::yellow);
    list->SetShowFocusRect(false);
    auto* pageLayout = new TAnchorLayout(*page, kPageDesignSize);
    pageLayout->Place(*list, place, akAll, [list](int height) { return list->IntegralHeight(height); });
    if (page == TabSheet2) searchPageLayout_ = pageLayout;
    return list;
  };
  lstTerm = makeList(TabSheet1, "lstTerm", QRect(7, 4, 166, 382));
  lstTerm->SetHighlightTextColor(palette().color(QPalette::ButtonText));
  lstTerm->OnClick = [this](TQelRzListBox&) { lstTermClick(); };
  lstTerm->OnMatch = [this](TQelRzListBox&) { lstTermMatch(); };

  lstTermR = makeList(TabSheet2, "lstTermR", QRect(7, 32, 166, 354));
  lstTermR->SetHighlightTextColor(Qt::black);
  lstTermR->OnClick = [this](TQelRzListBox&) { lstTermRClick(); };
  lstTermR->OnMatch = [this](TQelRzListBox&) { lstTermRMatch(); };

  txtToken = new QLineEdit(TabSheet2);
  txtToken->setObjectName(QStringLiteral("txtToken"));
  txtToken->setFrame(true);
  searchPageLayout_->Place(*txtToken, QRect(7, 7, 143, 21));
  connect(txtToken, &QLineEdit::returnPressed, this, [this] {
    QChar key = QLatin1Char('\r');
    txtTokenKeyPress(key);
  });

  btnSearch = new QToolButton(TabSheet2);
  btnSearch->setObjectName(QStringLiteral("btnSearch"));
  btnSearch->setDefaultAction(actSearch);
  btnSearch->setFocusPolicy(Qt::TabFocus);
  searchPageLayout_->Place(*btnSearch, QRect(154, 6, 23, 23));
  setTabOrder(txtToken, btnSearch);
  setTabOrder(btnSearch, lstTermR);

  RzStatusBar1 = new QWidget(Client);
  RzStatusBar1->setObjectName(QStringLiteral("RzStatusBar1"));
  layout->Place(*RzStatusBar1, QRect(0, 430, kClientWidth, 19), akLeft | akRight | akBottom);
  RzStatusPane1 = new QLabel(RzStatusBar1);
  RzStatusPane1->setObjectName(QStringLiteral("RzStatusPane1"));
  RzStatusPane1->setGeometry(0, 0, 550, 19);
  RzStatusPane1->setIndent(2);
  RzVersionInfoStatus1 = new QLabel(RzStatusBar1);
  RzVersionInfoStatus1->setObjectName(QStringLiteral("RzVersionInfoStatus1"));
  RzVersionInfoStatus1->setGeometry(550, 0, 150, 19);
  RzVersionInfoStatus1->setIndent(2);
}

void TfrmMain::FormCreate() {
  // The article view, made here as the design has it.
  re = new TDblClickRichEdit(Client);
  re->setObjectName(QStringLiteral("re"));
  clientLayout_->Place(*re, QRect(196, 27, 502, 397), akAll);
  re->setFocusPolicy(Qt::ClickFocus);
  re->setReadOnly(true);
  re->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  re->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  re->OnDblClick = [this](QObject*) { ArticleDblClick(); };
  re->SetPopupMenu(popRe);
  articleView_ = std::make_unique<TRichEditArticleView>(*re);

  RzVersionInfoStatus1->setText(VersionText());

  lstTerm->OnDrawItem = [this](TQelRzListBox& list, int index, const QRect& rect, TListCanvas& canvas,
                               unsigned state) { lstTermDrawItem(list, index, rect, canvas, state); };
  lstTermR->OnDrawItem = [this](TQelRzListBox& list, int index, const QRect& rect, TListCanvas& canvas,
                                unsigned state) { lstTermRDrawItem(list, index, rect, canvas, state); };

  FoundTokens.clear();

  JvTrayIcon1->SetHint(kTrayHint);
  JvTrayIcon1->SetActive(true);
  SetApplicationTitle(JvTrayIcon1->Hint());

  auto* splash = new TfrmSplash(nullptr);
  splash->update();
  splash->show();
  ProcessMessages();
  splash->LoadStep(dm_, *lstTerm);
  splash->hide();
  delete splash;
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  actMasquerMontrerUpdate();
  if (formShown_) return;
  formShown_ = true;
  // FormShow runs once the window is on screen, from the message loop.
  QTimer::singleShot(0, this, [this] { FormShow(); });
}

void TfrmMain::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  actMasquerMontrerUpdate();
}

void TfrmMain::FormShow() {
  if (dm_.DatabaseOpened()) {
    if (lstTerm->Count() > 0) {
      lstTerm->SetItemIndex(0);
      lstTermClick();
    }
    return;
  }
  MessageDlg(BoxParent(), DatabaseOpenFailureText(dm_), TMsgDlgType::Error, mbOK);
  JvTrayIcon1->SetActive(false);
  ProcessMessages();
  Terminate();
}

void TfrmMain::FormDestroy() {
  FoundTokens.clear();
  if (JvFormStorage1) JvFormStorage1->Save();
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

void TfrmMain::FormResize() {
  if (re) re->viewport()->update();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (FormCloseQuery()) event->accept();
  else event->ignore();
}

void TfrmMain::SetStatus(const QString& text, const QColor& color) {
  statusColor_ = color;
  QPalette palette = RzStatusPane1->palette();
  palette.setColor(QPalette::WindowText, color);
  RzStatusPane1->setPalette(palette);
  RzStatusPane1->setText(text);
}

void TfrmMain::ShowPage(int page) {
  pageByProgram_ = true;
  RzPageControl1->setCurrentIndex(page);
  pageByProgram_ = false;
}

QWidget* TfrmMain::BoxParent() { return isVisible() ? this : nullptr; }

void TfrmMain::Terminate() {
  terminating_ = true;
  if (TerminateApplication) TerminateApplication();
}

const QString& TfrmMain::IniFileName() const { return JvFormStorage1->IniFileName(); }
