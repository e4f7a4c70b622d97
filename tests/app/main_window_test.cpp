// The main window's handlers over a store of the test's making: the index
// click, the search and its messages, the marking of found words, the
// searches from the article, the tray restore with the clipboard, the
// quit question, help, the failure messages of the start.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QUrl>

#include <memory>

#include "app/dbl_click_rich_edit.h"
#include "app/platform/application.h"
#include "app/platform/tray_icon.h"
#include "app/qel_rz_list_box.h"
#include "fake_store.h"
#include "message_box_catcher.h"
#include "test_application.h"
#include "test_util.h"

namespace {

// The spans of the view's plain text shown bold and red.  The articles of
// these tests are one line, so plain-text and document positions agree.
std::vector<std::pair<int, int>> Marked(TDblClickRichEdit& view) {
  std::vector<std::pair<int, int>> spans;
  const QString text = view.Text();
  for (int i = 0; i < text.size(); ++i) {
    QTextCursor cursor(view.document());
    cursor.setPosition(i + 1);  // the format of the character before the position
    const QTextCharFormat format = cursor.charFormat();
    const bool marked = format.fontWeight() >= QFont::Bold && format.foreground().color() == QColor(Qt::red);
    if (!marked) continue;
    if (!spans.empty() && spans.back().first + spans.back().second == i) ++spans.back().second;
    else spans.push_back({i, 1});
  }
  return spans;
}

// Receives the files the window hands to the desktop.
class TOpenedFiles : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    store.terms = {
        {"adenvel", 1, true, Article("adenvel renommer")},
        {"bit", 2, true, Article("octets, octet. l'octet")},
        {"c'hoari", 3, true, Article("le c'hoari bras")},
        {"c'hoari video", 4, false, Article("un octet")},
        {"ordiner", 5, false, Article("urzhiataer")},
        {"Ordinal", 6, true, Article("niver")},
    };
    programPath = dir.File("termaveg");
    window = std::make_unique<TfrmMain>(store, QString::fromStdString(programPath));
    window->TerminateApplication = [this] { ++terminations; };
    std::string error;
    store.LoadTermIndex(window->lstTerm->Items(), error);
    store.loaded.clear();
    // Made without the database (no splash pause), shown with it.
    store.opened = true;
  }
  void TearDown() override { QGuiApplication::clipboard()->clear(); }

  QString Status() const { return window->RzStatusPane1->text(); }
  void Search(const QString& text) {
    window->txtToken->setText(text);
    window->actSearchExecute();
  }

  TTempDir dir;
  std::string programPath;
  TFakeStore store;
  std::unique_ptr<TfrmMain> window;
  int terminations = 0;
};

TEST_F(MainWindowTest, TitleTrayHintAndVersion) {
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Termaveg Kelvor"));
  EXPECT_EQ(ApplicationTitle(), QStringLiteral("Dictionnaire de l'informatique\r\nTermaveg"));
  EXPECT_EQ(window->JvTrayIcon1->Hint(), ApplicationTitle());
  EXPECT_TRUE(window->JvTrayIcon1->Active());
  EXPECT_EQ(window->RzVersionInfoStatus1->text(), QStringLiteral("Version 1.1.0.2"));
  EXPECT_EQ(window->RzPageControl1->tabText(0), QStringLiteral("&Index"));
  EXPECT_EQ(window->RzPageControl1->tabText(1), QStringLiteral("&Recherche"));
  EXPECT_EQ(window->actQuitter->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_EQ(window->actPanneauRecherche->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
  EXPECT_EQ(window->actHelp->shortcut(), QKeySequence(Qt::Key_F1));
}

TEST_F(MainWindowTest, DesignedPlacesAndAnchors) {
  window->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(window->Client->size(), QSize(TfrmMain::kClientWidth, TfrmMain::kClientHeight));
  EXPECT_EQ(window->re->geometry(), QRect(196, 27, 502, 397));
  EXPECT_EQ(window->RzPageControl1->geometry(), QRect(8, 6, 184, 421));
  EXPECT_EQ(window->RzStatusBar1->geometry(), QRect(0, 430, 709, 19));
  window->resize(window->width() + 100, window->height() + 50);
  QCoreApplication::processEvents();
  EXPECT_EQ(window->re->geometry(), QRect(196, 27, 602, 447)) << "anchored on all sides";
  EXPECT_EQ(window->RzPageControl1->geometry(), QRect(8, 6, 184, 471)) << "anchored left, top and bottom";
  EXPECT_EQ(window->RzStatusBar1->geometry(), QRect(0, 480, 809, 19));
  const int listHeight = window->lstTerm->height() - 2 * window->lstTerm->frameWidth();
  EXPECT_EQ(listHeight % TQelRzListBox::kItemHeight, 0) << "whole items only";
}

TEST_F(MainWindowTest, IndexClickLoadsTheArticle) {
  window->lstTermClick();
  EXPECT_TRUE(store.loaded.empty()) << "nothing selected, nothing loaded";
  window->lstTerm->SetItemIndex(2);
  window->lstTermClick();
  EXPECT_EQ(store.loaded, std::vector<int32_t>{3});
  EXPECT_EQ(window->re->Text(), QStringLiteral("le c'hoari bras"));

  store.terms[1].id = 99;  // the article of "bit" is gone
  window->lstTerm->SetItemIndex(1);
  TMessageBoxCatcher catcher;
  window->lstTermClick();
  EXPECT_EQ(catcher.Box().title, QStringLiteral("Erreur"));
  EXPECT_EQ(catcher.Box().text, QStringLiteral("Record id_term = 2 not found in table \"term\""));
  EXPECT_EQ(catcher.Box().buttons, QStringList{QStringLiteral("OK")});
  EXPECT_EQ(window->re->Text(), QString()) << "a failed load leaves the view empty";
  EXPECT_EQ(window->lstTerm->ItemIndex(), 1) << "the selection stays";
}

TEST_F(MainWindowTest, SearchMessages) {
  struct Case {
    QString typed;
    int32_t count;  // -1: nothing found
    QString status;
    QColor color;
    std::string sent;  // "-" when the store is not asked
  } cases[] = {
      {QStringLiteral("deux mots"), 0, QStringLiteral("Veuillez entrer une expression ne comportant aucun espace."),
       Qt::red, "-"},
      {QStringLiteral("  octet  "), 1, QString(), Qt::black, "octet"},
      {QStringLiteral("\toctet "), 1, QString(), Qt::black, "octet"},
      {QStringLiteral("xyz"), -1, QStringLiteral("\"xyz\" n'a pas été trouvé dans le dictionnaire."), Qt::red, "xyz"},
      {QString(), -1, QStringLiteral("\"\" n'a pas été trouvé dans le dictionnaire."), Qt::red, ""},
      {QStringLiteral("Été"), 1, QString(), Qt::black, "\xC9t\xE9"},
      {QStringLiteral("o*"), 250,
       QStringLiteral("Le nombre de mots trouvés répondant à ce critère s'élève à 250. Seuls les 100 premiers ont "
                      "été retenus."),
       Qt::black, "o*"},
      {QStringLiteral("oc*"), 100, QString(), Qt::black, "oc*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    store.searches.clear();
    if (c.count < 0) store.search = nullptr;
    else store.Finds({2, 4}, {"octet"}, c.count);
    window->lstTermR->Items().Clear();
    window->lstTermR->Items().AddText(QStringLiteral("from before"), 0);
    Search(c.typed);
    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(window->StatusColor(), c.color);
    if (c.sent == "-") {
      EXPECT_TRUE(store.searches.empty());
      EXPECT_EQ(window->lstTermR->Items().Text(0), QStringLiteral("from before")) << "the result list stays";
      continue;
    }
    ASSERT_EQ(store.searches.size(), 1u);
    EXPECT_EQ(store.searches[0], c.sent);
    if (c.count >= 0) {
      EXPECT_EQ(window->lstTermR->ItemIndex(), 0) << "the first result is shown";
      EXPECT_EQ(window->re->Text(), QStringLiteral("octets, octet. l'octet"));
    } else {
      EXPECT_EQ(window->lstTermR->Count(), 0);
    }
  }
}

TEST_F(MainWindowTest, SearchErrorIsShownInABox) {
  store.search = [](const std::string&, TFoundTokens&, std::string& error, TTermItems&, int32_t&) {
    error = "Error while opening query\r\nSELECT ...";
    return kStoreFailed;
  };
  TMessageBoxCatcher catcher;
  Search(QStringLiteral("octet"));
  EXPECT_EQ(catcher.Box().title, QStringLiteral("Erreur"));
  EXPECT_EQ(catcher.Box().text, QStringLiteral("Error while opening query\nSELECT ..."));
  EXPECT_EQ(Status(), QString());
}

TEST_F(MainWindowTest, FoundWordsAreMarkedWholeWordsOnly) {
  store.terms[1].rtf = Article("octets, octet. l'octet");
  store.terms[3].rtf = Article("un Octet");
  store.Finds({2, 4}, {"Octet", "octet"});
  Search(QStringLiteral("octet"));
  EXPECT_EQ(Marked(*window->re), (std::vector<std::pair<int, int>>{{8, 5}, {17, 5}}))
      << "not octets; the octet after the apostrophe; the word at the very end";
  window->lstTermR->SetItemIndex(1);
  window->lstTermRClick();
  EXPECT_EQ(Marked(*window->re), (std::vector<std::pair<int, int>>{{3, 5}}));
}

TEST_F(MainWindowTest, DoubleClickOnAWordSearchesIt) {
  store.terms[1].rtf = Article("octets, Octet. l'octet");
  window->lstTerm->SetItemIndex(1);
  window->lstTermClick();
  store.Finds({2}, {"octet"});
  window->re->SetSelStart(7);  // the blank after the comma
  window->ArticleDblClick();
  EXPECT_TRUE(store.searches.empty()) << "a blank starts nothing";
  window->re->SetSelStart(10);  // inside Octet
  window->ArticleDblClick();
  EXPECT_EQ(window->CaretWord, QStringLiteral("Octet"));
  EXPECT_EQ(window->txtToken->text(), QStringLiteral("octet"));
  EXPECT_EQ(window->RzPageControl1->currentIndex(), TfrmMain::kSearchPage);
  EXPECT_EQ(store.searches, std::vector<std::string>{"octet"});
}

TEST_F(MainWindowTest, ContextMenuNamesTheWordUnderTheMouse) {
  window->show();
  QCoreApplication::processEvents();
  window->lstTerm->SetItemIndex(2);
  window->lstTermClick();  // "le c'hoari bras"
  // The middle of a character of the one-line article, on the screen.
  auto pointAt = [&](int position) {
    QTextCursor before(window->re->document()), after(window->re->document());
    before.setPosition(position);
    after.setPosition(position + 1);
    const QRect a = window->re->cursorRect(before), b = window->re->cursorRect(after);
    return window->re->viewport()->mapToGlobal(QPoint((a.x() + b.x()) / 2, a.center().y()));
  };
  window->popRePopupAt(pointAt(4));
  EXPECT_EQ(window->CaretWord, QStringLiteral("c'hoari"));
  EXPECT_TRUE(window->actSearchIndex->isVisible());
  EXPECT_EQ(window->actSearchIndex->text(), QStringLiteral("Rechercher \"c'hoari\" dans l'index"));
  EXPECT_TRUE(window->actSearchArticles->isVisible());
  EXPECT_EQ(window->actSearchArticles->text(), QStringLiteral("Rechercher \"c'hoari\" dans les articles"));

  window->actSearchIndexExecute();
  EXPECT_EQ(window->RzPageControl1->currentIndex(), TfrmMain::kIndexPage);
  EXPECT_EQ(window->lstTerm->ItemIndex(), 2) << "the first term that begins with the word";

  window->popRePopupAt(pointAt(2));
  EXPECT_EQ(window->CaretWord, QString());
  EXPECT_FALSE(window->actSearchIndex->isVisible()) << "a blank hides both items";
  EXPECT_FALSE(window->actSearchArticles->isVisible());

  window->CaretWord = QStringLiteral("bras");
  window->actSearchIndexExecute();
  EXPECT_EQ(Status(), QStringLiteral("\"bras\" ne figure pas dans l'index."));
  EXPECT_EQ(window->StatusColor(), QColor(Qt::black));
  window->ShowPage(TfrmMain::kSearchPage);
  EXPECT_EQ(Status(), QStringLiteral("\"bras\" ne figure pas dans l'index.")) << "the program's own switch";
  window->RzPageControl1->findChild<QTabBar*>()->setCurrentIndex(TfrmMain::kIndexPage);
  EXPECT_EQ(Status(), QString()) << "the user's switch empties the status";
}

TEST_F(MainWindowTest, ComingBackFromTheTraySearchesTheClipboard) {
  store.Finds({2}, {"octet"});
  struct Case {
    QString clipboard;
    std::vector<std::string> searches;
    QString status;
  } cases[] = {
      {QStringLiteral("Octet"), {"octet"}, QString()},
      {QStringLiteral("deux Mots"), {}, QStringLiteral("Veuillez entrer une expression ne comportant aucun espace.")},
      {QString(), {}, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clipboard.toStdString());
    store.searches.clear();
    window->SetStatus(QString());
    window->hide();
    if (c.clipboard.isEmpty()) QGuiApplication::clipboard()->clear();
    else QGuiApplication::clipboard()->setText(c.clipboard);
    window->actMasquerMontrerExecute();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(store.searches, c.searches);
    EXPECT_EQ(Status(), c.status);
    if (!c.clipboard.isEmpty()) {
      EXPECT_EQ(window->txtToken->text(), c.clipboard.toLower()) << "lowered, not trimmed";
      EXPECT_EQ(window->RzPageControl1->currentIndex(), TfrmMain::kSearchPage);
    }
    window->actMasquerMontrerUpdate();
    EXPECT_EQ(window->Montrermasquer1->text(), QStringLiteral("Masquer"));
  }
}

TEST_F(MainWindowTest, QuitAsksFirst) {
  TMessageBoxCatcher no(QStringLiteral("&Non"));
  window->actQuitterExecute();
  EXPECT_EQ(no.Box().title, QStringLiteral("Information"));
  EXPECT_EQ(no.Box().text, QStringLiteral("Quitter le dictionnaire Kelvor de l'informatique ?"));
  EXPECT_EQ(no.Box().buttons, (QStringList{QStringLiteral("&Oui"), QStringLiteral("&Non")}));
  EXPECT_TRUE(window->JvTrayIcon1->Active()) << "No changes nothing";
  EXPECT_FALSE(window->FormCloseQuery());

  TMessageBoxCatcher yes(QStringLiteral("&Oui"));
  window->actQuitterExecute();
  EXPECT_FALSE(window->JvTrayIcon1->Active()) << "the icon leaves the tray";
  EXPECT_TRUE(window->FormCloseQuery()) << "the window may close now";
  EXPECT_EQ(terminations, 1) << "the program ends";
}

TEST_F(MainWindowTest, HelpFileOpenedOrMissing) {
  const QString help = QString::fromStdString(dir.File("termaveg.chm"));
  EXPECT_EQ(window->HelpFilePath(), help);
  TMessageBoxCatcher missing;
  window->actHelpExecute();
  EXPECT_EQ(missing.Box().title, QStringLiteral("Avertissement"));
  EXPECT_EQ(missing.Box().text, QStringLiteral("Le fichier d'aide\n\"") + help + QStringLiteral("\"\nn'a pas été trouvé."));

  QFile(help).open(QIODevice::WriteOnly);
  TOpenedFiles opened;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
  window->actHelpExecute();
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(help)});
}

TEST_F(MainWindowTest, StartFailuresNameTheFile) {
  struct Case {
    std::string error;
    QString message;
  } cases[] = {
      {DatabaseNotFoundText,
       QStringLiteral("Le fichier\n    \"/nowhere/db.abs\"\ndes données du dictionnaire est manquant.")},
      {DatabaseDefectiveText, QStringLiteral("Erreur d'initialisation de l'application.\nLe fichier\n    "
                                             "\"/nowhere/db.abs\"\ndes données du dictionnaire est défectueux.")},
  };
  store.opened = false;
  for (const Case& c : cases) {
    store.openError = c.error;
    TMessageBoxCatcher catcher;
    window->FormShow();
    EXPECT_EQ(catcher.Box().title, QStringLiteral("Erreur"));
    EXPECT_EQ(catcher.Box().text, c.message);
    EXPECT_FALSE(window->JvTrayIcon1->Active()) << "the icon leaves the tray";
    EXPECT_TRUE(window->FormCloseQuery());
  }
  EXPECT_EQ(terminations, 2) << "the program ends after each message";
}

TEST_F(MainWindowTest, FirstShowingLoadsTheFirstArticle) {
  window->FormShow();
  EXPECT_EQ(window->lstTerm->ItemIndex(), 0);
  EXPECT_EQ(store.loaded, std::vector<int32_t>{1});
  EXPECT_EQ(window->re->Text(), QStringLiteral("adenvel renommer"));
}

TEST_F(MainWindowTest, CloseHidesAndPlacementIsKept) {
  window->move(300, 200);
  window->resize(750, 520);
  window->show();
  EXPECT_FALSE(window->close()) << "closing only hides";
  window.reset();
  TFakeStore other;
  TfrmMain again(other, QString::fromStdString(programPath));
  EXPECT_EQ(again.size(), QSize(750, 520));
  EXPECT_EQ(again.pos(), QPoint(300, 200));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.File("ini.ini"))));
}

}  // namespace

#include "main_window_test.moc"
