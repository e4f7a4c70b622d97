// The term lists: how the window draws their items (the main-entry bullet
// and the colours of a selected row), their incremental search with its
// timing and beep, and what clicks and keys report.
#include "app/qel_rz_list_box.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QTest>

#include <memory>

#include "app/main_window.h"
#include "app/splash.h"
#include "fake_store.h"
#include "message_box_catcher.h"
#include "test_application.h"
#include "test_util.h"

namespace {

// The colours of a drawn row: those found in the bullet's place and in the
// text's place, and the background.
struct TRowColours {
  QColor background;
  QSet<QRgb> bullet;
  QSet<QRgb> text;
};

// Whether some pixel is `colour` laid over `background` with a coverage of
// at least a third (glyphs are drawn antialiased).
bool Shows(const QSet<QRgb>& pixels, QColor background, QRgb colour) {
  // A pixel drawn with coverage t is background + t * (colour - background) in each channel, so
  // the channels must agree on t. Black at half coverage over white gives 128, 128, 128: measured
  // against dark blue 0x000033, red says 0.50 but blue says 0.62, and the pixel is refused.
  for (QRgb p : pixels) {
    if (p == background.rgb()) continue;
    const int channels[3][3] = {{qRed(p), background.red(), qRed(colour)},
                                {qGreen(p), background.green(), qGreen(colour)},
                                {qBlue(p), background.blue(), qBlue(colour)}};
    double coverage = -1;
    bool fits = true;
    for (const auto& c : channels) {
      const int span = c[2] - c[1];
      if (span == 0) {
        // With equal channel values in colour and background no coverage can be worked out, so the
        // pixel just has to keep that value, give or take rounding.
        fits = fits && std::abs(c[0] - c[1]) <= 2;
        continue;
      }
      const double t = double(c[0] - c[1]) / span;
      if (coverage < 0) coverage = t;
      // The difference in coverage is turned back into channel steps, so the tolerance is 3 steps
      // whatever the span.
      fits = fits && std::abs(t - coverage) * std::abs(span) <= 3;
    }
    // Faint pixels fit too many colours: black at 5 % over white is less than 3 steps away from
    // dark blue. The lower bound leaves them out; the upper one allows for rounding.
    if (fits && coverage >= 0.33 && coverage <= 1.01) return true;
  }
  return false;
}

TRowColours DrawRow(TQelRzListBox& list, int index, bool selected) {
  const QRect rect(0, 0, 160, TQelRzListBox::kItemHeight);
  QImage image(rect.size(), QImage::Format_RGB32);
  // Grey is neither of the backgrounds the cases expect, so a row that failed to paint its own
  // background would show.
  image.fill(Qt::gray);
  {
    // The inner block destroys the painter, which ends the drawing before the pixels are read.
    QPainter painter(&image);
    list.DrawItem(painter, index, rect, selected ? unsigned{odSelected} : 0u);
  }
  // Column 13 lies between the bullet's columns (0 to 11) and the text's (from 16), so the pixel
  // there is taken as the background.
  TRowColours colours{image.pixelColor(13, 1), {}, {}};
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < 12; ++x) colours.bullet.insert(image.pixel(x, y));
    for (int x = 16; x < image.width(); ++x) colours.text.insert(image.pixel(x, y));
  }
  return colours;
}

// The window can only be built once the application exists, so it is held by pointer and made in
// SetUp. Members are destroyed in reverse order, so the window goes before the store and the
// directory it was built from.
class TermListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    // The tests count on these positions: items 1 to 3 begin with "ord", in mixed case, and part
    // ways only at later letters; items 0, 2 and 3 are main entries.
    store.terms = {{"adenvel", 1, true, Article("a")},   {"Ordiner", 2, false, Article("b")},
                   {"ordinal", 3, true, Article("c")},   {"ordinateur", 4, true, Article("d")},
                   {"urzhiataer", 5, false, Article("e")}};
    window = std::make_unique<TfrmMain>(store, QString::fromStdString(dir.File("termaveg")));
    list = window->lstTerm;
    std::string error;
    store.LoadTermIndex(list->Items(), error);
    // The handlers are set once the list is filled, so the counters reflect what a test does
    // itself.
    list->Beep = [this] { ++beeps; };
    list->OnMatch = [this](TQelRzListBox&) { ++matches; };
    list->OnClick = [this](TQelRzListBox&) { ++clicks; };
    store.opened = true;  // for the first showing
  }

  TTempDir dir;
  TFakeStore store;
  std::unique_ptr<TfrmMain> window;
  TQelRzListBox* list = nullptr;
  int beeps = 0, matches = 0, clicks = 0;
};

TEST_F(TermListTest, MainEntriesShowTheBullet) {
  // The bullet colours are unlike each other and unlike both term colours, so a bullet painted in
  // the wrong one cannot pass.
  const QRgb listText = qRgb(0xC0, 0x00, 0xC0);
  QPalette palette = list->palette();
  palette.setColor(QPalette::Text, listText);
  list->setPalette(palette);
  const QRgb highlightText = qRgb(0x00, 0x80, 0x00);
  list->SetHighlightTextColor(QColor::fromRgb(highlightText));
  const QRgb black = qRgb(0, 0, 0), darkBlue = qRgb(0x00, 0x00, 0x33);

  struct Case {
    int index;
    bool selected;
    QColor background;
    // qRgb sets the alpha byte to 0xFF, so even black is not 0 and the value is free to mean none.
    QRgb bullet;  // 0: no bullet
    QRgb text;
  } cases[] = {
      {0, false, Qt::white, listText, black},        // main entry: the bullet in the list's colour
      {0, true, Qt::yellow, highlightText, black},   // selected: the bullet takes the highlight text colour
      {1, false, Qt::white, 0, darkBlue},            // other entries: no bullet, dark blue
      {1, true, Qt::yellow, 0, darkBlue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "item " << c.index << (c.selected ? " selected" : ""));
    const TRowColours row = DrawRow(*list, c.index, c.selected);
    EXPECT_EQ(row.background, c.background);
    EXPECT_TRUE(Shows(row.text, row.background, c.text)) << "the term's colour";
    // The other kind of entry's colour must be absent, which shows that the two kinds really
    // differ.
    EXPECT_FALSE(Shows(row.text, row.background, c.text == black ? darkBlue : black));
    if (c.bullet) EXPECT_TRUE(Shows(row.bullet, row.background, c.bullet)) << "the bullet";
    else EXPECT_EQ(row.bullet, QSet<QRgb>{row.background.rgb()}) << "nothing before the term";
  }
}

TEST_F(TermListTest, IncrementalSearchSelectsBeepsAndForgets) {
  list->SetItemIndex(0);
  QTest::keyClicks(list, QStringLiteral("ORD"));
  EXPECT_EQ(list->ItemIndex(), 1) << "the first item that begins with the text, in any case";
  EXPECT_EQ(list->SearchText(), QStringLiteral("ORD"));
  // Each of the three keys reports a match, although the selection stays on item 1 after the
  // first.
  EXPECT_EQ(matches, 3);
  QTest::keyClicks(list, QStringLiteral("ina"));
  // "ORDi" and "ORDin" still fit Ordiner; the final "a" moves on to ordinal.
  EXPECT_EQ(list->ItemIndex(), 2);
  QTest::keyClick(list, Qt::Key_X);
  EXPECT_EQ(beeps, 1) << "nothing begins with ordinax";
  EXPECT_EQ(list->ItemIndex(), 2) << "the selection stays";
  // The refused x is not kept, so the t that follows makes "ORDinat" and finds ordinateur.
  EXPECT_EQ(list->SearchText(), QStringLiteral("ORDina"));
  QTest::keyClick(list, Qt::Key_T);
  EXPECT_EQ(list->ItemIndex(), 3) << "the search goes on from what matched";
  EXPECT_EQ(beeps, 1);

  // Taking back the t searches again with the shorter text and returns to its first match, item 2.
  QTest::keyClick(list, Qt::Key_Backspace);
  EXPECT_EQ(list->SearchText(), QStringLiteral("ORDina"));
  EXPECT_EQ(list->ItemIndex(), 2);
  QTest::qWait(TQelRzListBox::kSearchResetMs + 300);
  EXPECT_EQ(list->SearchText(), QString()) << "forgotten 1500 ms after the last key";
  // Had the old text been kept, "ORDinau" would match nothing and the selection would not move.
  QTest::keyClick(list, Qt::Key_U);
  EXPECT_EQ(list->ItemIndex(), 4) << "a new search from the top";
}

TEST_F(TermListTest, SearchTextIsKeptBetweenQuickKeys) {
  QTest::keyClick(list, Qt::Key_O);
  QTest::qWait(TQelRzListBox::kSearchResetMs / 2);
  QTest::keyClick(list, Qt::Key_R);
  // The two waits add up to the whole reset time, counted from the O. The text survives only
  // because the R started the time again, of which half has passed.
  QTest::qWait(TQelRzListBox::kSearchResetMs / 2);
  EXPECT_EQ(list->SearchText(), QStringLiteral("or")) << "each key restarts the 1500 ms";
  QTest::keyClick(list, Qt::Key_D);
  EXPECT_EQ(list->SearchText(), QStringLiteral("ord"));
}

TEST_F(TermListTest, KeysThatEndTheSearch) {
  QTest::keyClicks(list, QStringLiteral("or"));
  QTest::keyClick(list, Qt::Key_Backspace);
  QTest::keyClick(list, Qt::Key_Backspace);
  EXPECT_EQ(list->ItemIndex(), 0) << "an emptied text selects the first item";
  // The one click comes from the emptied text; the search keys and the first Backspace reported
  // none.
  EXPECT_EQ(clicks, 1) << "and loads it";
  QTest::keyClicks(list, QStringLiteral("or"));
  // The search for "or" had selected item 1, so Down goes to item 2, and it drops the search text
  // as well.
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->SearchText(), QString());
  EXPECT_EQ(list->ItemIndex(), 2);
  EXPECT_EQ(clicks, 2) << "a move by key loads the article";
  QTest::keyClick(list, Qt::Key_Escape);
  EXPECT_EQ(list->ItemIndex(), -1) << "Escape clears the selection";
  QTest::keyClick(list, Qt::Key_Backspace);
  EXPECT_EQ(clicks, 2) << "Backspace without a search text does nothing";
}

TEST_F(TermListTest, ClickBelowTheLastItemChangesNothing) {
  window->show();
  // The list must be shown and laid out before visualRect gives the place where the row really is.
  QCoreApplication::processEvents();
  list->SetItemIndex(1);
  const QRect last = list->visualRect(list->Items().index(list->Count() - 1));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, last.bottom() + 20));
  EXPECT_EQ(list->ItemIndex(), 1);
  EXPECT_EQ(clicks, 0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, last.center());
  EXPECT_EQ(list->ItemIndex(), list->Count() - 1);
  EXPECT_EQ(clicks, 1);
  // The selection does not change here, so the report must come from the click and not from a
  // change of selection.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, last.center());
  EXPECT_EQ(clicks, 2) << "a click on the selected item loads it again";
}

TEST(SplashTest, LoadStepPausesAfterTheIndexOnly) {
  TestApplication();
  TFakeStore store;
  store.opened = true;
  store.terms = {{"adenvel", 1, true, Article("a")}, {"bit", 2, false, Article("b")}};
  TQelRzListBox list;
  TfrmSplash splash;
  QElapsedTimer clock;
  clock.start();
  splash.LoadStep(store, list);
  EXPECT_GE(clock.elapsed(), TfrmSplash::kIndexPauseMs);
  EXPECT_EQ(list.Count(), 2);

  store.indexError = "Error while opening query\r\nSELECT term, id_term, main FROM term\r\n\r\n\r\nbroken";
  // An error box blocks LoadStep in its own event loop. The catcher has to exist before the call,
  // so that its timer can fire in that loop and press the first button.
  TMessageBoxCatcher catcher;
  clock.restart();
  splash.LoadStep(store, list);
  EXPECT_LT(clock.elapsed(), TfrmSplash::kIndexPauseMs / 2) << "no pause after a failed load";
  EXPECT_EQ(catcher.Box().title, QStringLiteral("Erreur"));
  // The line ends of the store's message arrive in the box as single line feeds.
  EXPECT_EQ(catcher.Box().text, QStringLiteral("Error while opening query\nSELECT term, id_term, main FROM term\n\n\nbroken"));
  EXPECT_EQ(list.Count(), 2) << "what was loaded stays";

  store.opened = false;
  clock.restart();
  splash.LoadStep(store, list);
  EXPECT_LT(clock.elapsed(), TfrmSplash::kIndexPauseMs / 2) << "no database, no pause";
  EXPECT_EQ(splash.lblVersion->text(), QStringLiteral("Version 1.0")) << "replaced when shown";
  splash.show();
  EXPECT_EQ(splash.lblVersion->text(), QStringLiteral("Version 1.1.0.2"));
  // Checked after show(), because no child counts as visible while its window is hidden.
  EXPECT_FALSE(splash.btnOK->isVisible());
}

}  // namespace
