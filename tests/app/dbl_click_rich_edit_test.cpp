/*
 * Checks a rich-text view whose selection and caret positions count characters of its plain text,
 * where a line break takes two (\r\n), while Qt's document counts one. Tests load RTF, drive the
 * view by plain position through SetSelStart and SetSelLength, and compare the result with Text()
 * or with the underlying QTextDocument. Helpers that take a document position therefore differ
 * from the view's own calls by one for every break before the point. Tests that click or scroll
 * must load and then show the view first, since pixel coordinates depend on a finished layout.
 */
#include "app/dbl_click_rich_edit.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <QTextCharFormat>
#include <QTextDocument>

#include "app/formatter.h"
#include "engine/foundation/errors.h"
#include "engine/pages/stream.h"
#include "test_application.h"

namespace {

// GoogleTest builds a new fixture for each test, so a test starts with a fresh view and inherits
// no selection, highlight or bulk-update depth from another.
class DblClickRichEditTest : public ::testing::Test {
 protected:
  void Load(const char* rtf) { view_.LoadRichText(QByteArray(rtf)); }

  // The format of the character at a document position.
  QTextCharFormat FormatAt(int documentPos) const {
    // QTextCursor::charFormat() describes the character before the cursor, so the cursor has to
    // end at documentPos + 1 to report on documentPos. On a paragraph separator that lands at the
    // start of the next block, where Qt answers with the first character of that block if it has
    // one.
    QTextCursor cursor(view_.document());
    cursor.setPosition(documentPos);
    cursor.setPosition(documentPos + 1, QTextCursor::KeepAnchor);
    return cursor.charFormat();
  }
  bool Marked(int documentPos) const {
    // Weight and colour must both match: text that is bold in the RTF itself but not red does not
    // count as marked.
    const QTextCharFormat f = FormatAt(documentPos);
    return f.fontWeight() == QFont::Bold && f.foreground().style() != Qt::NoBrush &&
           f.foreground().color() == QColor(Qt::red);
  }

  // The middle of the character at a document position, in viewport coordinates.
  QPoint CharacterCentre(int documentPos) const {
    QTextCursor before(view_.document());
    before.setPosition(documentPos);
    QTextCursor after(view_.document());
    after.setPosition(documentPos + 1);
    // The midpoint of the gaps before and after the character gives its centre. This holds as long
    // as both gaps lie on the same visual line, so callers pick characters that no break or wrap
    // follows.
    const QRect left = view_.cursorRect(before);
    const QRect right = view_.cursorRect(after);
    return QPoint((left.x() + right.x()) / 2, left.center().y());
  }

  void Show() {
    view_.resize(400, 300);
    view_.show();
    // Handles the pending show and resize events, so that cursorRect() and the scroll bar range
    // reflect the 400 x 300 size.
    QCoreApplication::processEvents();
  }

  QApplication& application_ = TestApplication();  // before any widget
  TDblClickRichEdit view_;
};

TEST_F(DblClickRichEditTest, PlainTextCountsABreakAsTwoCharacters) {
  Load(R"({\rtf1 premier\par second mot})");
  ASSERT_EQ(view_.Text(), QStringLiteral("premier\r\nsecond mot"));
  EXPECT_EQ(view_.TextLength(), 19);

  // PosWholeWord counts from 1 and SetSelStart from 0, hence the p - 1 below. "premier" is 7
  // characters and the break 2, so "second " fills 9 to 15 and "mot" starts at 16, which is 17
  // counted from 1.
  const int p = PosWholeWord(view_.Text(), QStringLiteral("mot"), 1, kSearchWholeWord);
  ASSERT_EQ(p, 17);
  view_.SetSelStart(p - 1);
  view_.SetSelLength(3);
  EXPECT_EQ(view_.SelText(), QStringLiteral("mot"));
  EXPECT_EQ(view_.SelStart(), 16);
  EXPECT_EQ(view_.SelLength(), 3);
}

TEST_F(DblClickRichEditTest, LineBreaksInsideAParagraphCountAsTwoToo) {
  Load(R"({\rtf1 un\line deux\par trois})");
  ASSERT_EQ(view_.Text(), QStringLiteral("un\r\ndeux\r\ntrois"));

  // "un" plus break is 4, "deux" plus break is 6, so "trois" starts at 10.
  view_.SetSelStart(10);
  view_.SetSelLength(5);
  EXPECT_EQ(view_.SelText(), QStringLiteral("trois"));

  // A selection across a break holds the break as the plain text does.
  view_.SetSelStart(0);
  view_.SetSelLength(6);
  EXPECT_EQ(view_.SelText(), QStringLiteral("un\r\nde"));
  EXPECT_EQ(view_.SelLength(), 6);

  // Between carriage return and line feed is the end of the line.
  view_.SetSelStart(3);
  // Position 3 is the \n after "un"; it snaps back to 2, the end of the line, because the document
  // has no place between the two characters. A start beyond the text is cut to the text length.
  EXPECT_EQ(view_.SelStart(), 2);
  view_.SetSelStart(999);
  EXPECT_EQ(view_.SelStart(), view_.TextLength());
}

TEST_F(DblClickRichEditTest, TheReadersPlainTextIsTheViewsText) {
  const QByteArray rtf(R"({\rtf1 un\line deux\par {\b trois}\tab quatre\par\par cinq})");
  view_.LoadRichText(rtf);
  TRtfReadResult result;
  // RtfPlainText works from the bytes without a view, so this ties two separate paths to the same
  // string. If they drifted apart, positions found in the reader's text would select the wrong
  // characters in the view.
  EXPECT_EQ(RtfPlainText(rtf, &result), view_.Text());
  EXPECT_EQ(view_.Text(), QStringLiteral("un\r\ndeux\r\ntrois\tquatre\r\n\r\ncinq"));
  EXPECT_TRUE(result.rtf);
  EXPECT_FALSE(result.damaged);
}

// An article with what word processors write: a generated list label, a
// table, a picture.  Each counts in the positions as the characters Text()
// shows, so a word found in Text() is the word the view selects and marks.
constexpr char kRichArticle[] =
    "{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset2 Symbol;}}\\f0 Urzhiataer\\par"
    "{\\*\\pn\\pnlvlblt\\pnf1{\\pntxtb\\'b7}}\\li360\\fi-360 un octet\\par\\pard"
    "\\trowd\\cellx1500\\cellx3000\\intbl octet\\cell bit\\cell\\row"
    "\\trowd\\cellx1500\\cellx3000\\intbl c'hoari\\par ur\\cell\\cell\\row\\pard "
    "image {\\pict\\wmetafile8\\picwgoal300\\pichgoal300 00} octet fin}";

TEST_F(DblClickRichEditTest, TablesPicturesAndLabelsCountAsTextShowsThem) {
  Load(kRichArticle);
  const QString text = view_.Text();
  EXPECT_EQ(text, RtfPlainText(QByteArray(kRichArticle)));
  // The label is a bullet and a tab, cells of a row are parted by a tab, a row ends like a line,
  // and the picture is the single character U+FFFC. The empty second cell of the last row still
  // leaves its tab after "ur". The first "octet" thus starts at 10 + 2 + 2 + 3 = 17.
  EXPECT_EQ(text.toStdString(), QStringLiteral("Urzhiataer\r\n\u2022\tun octet\r\noctet\tbit\r\nc'hoari\r\nur\t\r\nimage \uFFFC octet fin").toStdString());
  EXPECT_EQ(view_.TextLength(), text.size());

  // Every occurrence found in the plain text selects that text in the document.
  for (const QString& word : {QStringLiteral("octet"), QStringLiteral("bit"), QStringLiteral("ur"),
                              QStringLiteral("fin"), QStringLiteral("c'hoari")}) {
    // The search resumes just behind the previous match: "octet" found at 18 (counted from 1)
    // continues from 23. A result of 0 means no further match and ends the loop.
    for (int p = PosWholeWord(text, word, 1, kSearchWholeWord); p > 0;
         p = PosWholeWord(text, word, p + static_cast<int>(word.size()), kSearchWholeWord)) {
      view_.SetSelStart(p - 1);
      view_.SetSelLength(static_cast<int>(word.size()));
      EXPECT_EQ(view_.SelStart(), p - 1) << word.toStdString();
      EXPECT_EQ(view_.SelLength(), word.size()) << word.toStdString();
      EXPECT_EQ(view_.textCursor().selectedText(), QString()) << "the selection stays hidden";
      // Showing the selection hands it to the widget's own cursor, which lets the document confirm
      // which characters were chosen. It is hidden again afterwards because the next pass expects
      // an empty cursor first.
      view_.SetHideSelection(false);
      EXPECT_EQ(view_.textCursor().selectedText(), word) << word.toStdString() << " at " << p;
      view_.SetHideSelection(true);
    }
  }

  // The lines are those of the plain text: a table row is one line.
  EXPECT_EQ(view_.LineCount(), 6);
  EXPECT_EQ(view_.Line(2), QStringLiteral("octet\tbit"));
  EXPECT_EQ(view_.Line(5), QStringLiteral("image \uFFFC octet fin"));
  const int bit = static_cast<int>(text.indexOf(QStringLiteral("bit")));
  // The caret is put inside "bit", inside "c'hoari" behind its apostrophe, and on the first letter
  // of "fin"; in all three cases the whole word comes back.
  view_.SetSelStart(bit + 1);
  EXPECT_EQ(view_.GetWordAtCaret(), QStringLiteral("bit"));
  view_.SetSelStart(static_cast<int>(text.indexOf(QStringLiteral("c'hoari"))) + 3);
  EXPECT_EQ(view_.GetWordAtCaret(), QStringLiteral("c'hoari"));
  view_.SetSelStart(static_cast<int>(text.indexOf(QStringLiteral("fin"))));
  EXPECT_EQ(view_.GetWordAtCaret(), QStringLiteral("fin"));
}

TEST_F(DblClickRichEditTest, HighlightingMarksTheWordsInCellsAndAfterPictures) {
  Load(kRichArticle);
  HighlightWord(view_, QStringLiteral("octet"));
  // Found in the document itself, independently of the plain text's positions.
  int found = 0;
  // Passing the last hit back to find() continues behind its selection; a null cursor means there
  // are no more hits. The positions here are document positions, which is what Marked() expects.
  for (QTextCursor hit = view_.document()->find(QStringLiteral("octet")); !hit.isNull();
       hit = view_.document()->find(QStringLiteral("octet"), hit)) {
    ++found;
    for (int pos = hit.selectionStart(); pos < hit.selectionEnd(); ++pos) EXPECT_TRUE(Marked(pos)) << pos;
    EXPECT_FALSE(Marked(hit.selectionEnd())) << hit.selectionEnd();
  }
  // Guards the loop above, which would pass without checking anything if find() matched nothing.
  // The three hits are in the list item, the first table row and after the picture.
  EXPECT_EQ(found, 3);
  QTextCursor bit = view_.document()->find(QStringLiteral("bit"));
  EXPECT_FALSE(Marked(bit.selectionStart()));
}

TEST_F(DblClickRichEditTest, DoubleClickInATableCellTakesItsWord) {
  Load(kRichArticle);
  Show();
  QString word;
  // The word is read inside the handler, so this also requires the caret to have moved to the
  // clicked word before OnDblClick runs.
  view_.OnDblClick = [&](QObject*) { word = view_.GetWordAtCaret(); };
  const QTextCursor bit = view_.document()->find(QStringLiteral("bit"));
  QTest::mouseDClick(view_.viewport(), Qt::LeftButton, {}, CharacterCentre(bit.selectionStart() + 1));
  EXPECT_EQ(word, QStringLiteral("bit"));
  EXPECT_EQ(view_.SelText(), QStringLiteral("bit"));
}

TEST_F(DblClickRichEditTest, LinesOfThePlainText) {
  Load(R"({\rtf1 un\line deux\par trois})");
  EXPECT_EQ(view_.LineCount(), 3);
  const int starts[] = {0, 4, 10, -1};
  for (int line = 0; line < 4; ++line) EXPECT_EQ(view_.LineIndex(line), starts[line]) << line;
  const struct {
    int pos;
    int line;
  } fromChar[] = {{-1, -1}, {0, 0}, {2, 0}, {3, 0}, {4, 1}, {9, 1}, {10, 2}, {15, 2}, {99, 2}};
  for (const auto& c : fromChar) EXPECT_EQ(view_.LineFromChar(c.pos), c.line) << c.pos;
  EXPECT_EQ(view_.Line(0), QStringLiteral("un"));
  EXPECT_EQ(view_.Line(1), QStringLiteral("deux"));
  EXPECT_EQ(view_.Line(2), QStringLiteral("trois"));
  EXPECT_EQ(view_.Line(3), QString());
}

TEST_F(DblClickRichEditTest, EmptyView) {
  Load(R"({\rtf1 quelque chose\par})");
  view_.Clear();
  EXPECT_EQ(view_.Text(), QString());
  EXPECT_EQ(view_.TextLength(), 0);
  // An empty text still has one line.
  EXPECT_EQ(view_.LineCount(), 1);
  EXPECT_EQ(view_.GetWordAtCaret(), QString());
  view_.SetSelStart(5);
  view_.SetSelLength(3);
  // Start and length are both cut to the empty text, so neither call leaves a selection outside
  // it.
  EXPECT_EQ(view_.SelStart(), 0);
  EXPECT_EQ(view_.SelText(), QString());
}

TEST_F(DblClickRichEditTest, HighlightWordMarksWholeWordsOnly) {
  Load(R"({\rtf1 octets, octet. l'octet})");
  HighlightWord(view_, QStringLiteral("octet"));
  // "octets" at 0 to 5 merely begins with the word and stays plain. The matches are 8 to 12 and,
  // since the apostrophe in "l'octet" ends a word, 17 to 21.
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(Marked(i)) << i;
  for (int i = 8; i < 13; ++i) EXPECT_TRUE(Marked(i)) << i;
  EXPECT_FALSE(Marked(13));
  EXPECT_FALSE(Marked(16));
  for (int i = 17; i < 22; ++i) EXPECT_TRUE(Marked(i)) << i;
  // The last match is left selected once highlighting is done.
  EXPECT_EQ(view_.SelStart(), 17);
  EXPECT_EQ(view_.SelLength(), 5);
}

TEST_F(DblClickRichEditTest, HighlightWordAcrossParagraphsSetsTheStyleToBold) {
  // "Octet" opens the text, "octet" ends it, in the second paragraph.
  Load(R"({\rtf1 Octet un\par deux {\i\ul octet}})");
  HighlightWord(view_, QStringLiteral("octet"));
  // The capital in "Octet" does not prevent a match, so the highlight search ignores case.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Marked(i)) << i;
  EXPECT_FALSE(Marked(5));
  EXPECT_FALSE(Marked(9));  // "deux": document position 9 is the second paragraph's start
  for (int i = 14; i < 19; ++i) {
    EXPECT_TRUE(Marked(i)) << i;
    // Marking replaces the character style with bold instead of adding to it, so the italic and
    // underline from the RTF are gone.
    EXPECT_FALSE(FormatAt(i).fontItalic()) << i;
    EXPECT_FALSE(FormatAt(i).fontUnderline()) << i;
  }
  EXPECT_EQ(view_.SelText(), QStringLiteral("octet"));
}

TEST_F(DblClickRichEditTest, HighlightWordOfNothingMarksNothing) {
  Load(R"({\rtf1 un deux})");
  // An empty search word must end without marking; a word that is absent must also leave no
  // selection.
  HighlightWord(view_, QString());
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(Marked(i)) << i;
  HighlightWord(view_, QStringLiteral("trois"));
  EXPECT_EQ(view_.SelLength(), 0);
}

TEST_F(DblClickRichEditTest, TheSelectionIsHiddenWithoutFocus) {
  Load(R"({\rtf1 un octet})");
  HighlightWord(view_, QStringLiteral("octet"));
  EXPECT_EQ(view_.SelLength(), 5);
  // The view keeps its selection apart from the widget's cursor: SelLength() still answers 5 while
  // the cursor shows nothing. SetHideSelection(false) brings the two together.
  EXPECT_FALSE(view_.textCursor().hasSelection());
  view_.SetHideSelection(false);
  EXPECT_TRUE(view_.textCursor().hasSelection());
  EXPECT_EQ(view_.SelText(), QStringLiteral("octet"));
}

TEST_F(DblClickRichEditTest, ASelectionMadeInABulkUpdateShowsAtItsEnd) {
  Load(R"({\rtf1 un octet})");
  view_.SetHideSelection(false);
  {
    TDblClickRichEdit::TUpdateScope update(view_);
    view_.SetSelStart(3);
    view_.SetSelLength(5);
    // Inside the scope the view's own values change at once, but the widget's cursor is not
    // touched until the scope closes, even with hiding switched off.
    EXPECT_EQ(view_.SelText(), QStringLiteral("octet"));
    EXPECT_FALSE(view_.textCursor().hasSelection());
  }
  EXPECT_EQ(view_.textCursor().selectedText(), QStringLiteral("octet"));
}

TEST_F(DblClickRichEditTest, GetWordAtCaret) {
  Load(R"({\rtf1 le c'hoari bras.\par l'octet})");
  // The character at the caret decides, so a caret right behind a word (2, 15, 25) finds none. The
  // apostrophe belongs to the word in "c'hoari" but divides "l'octet": 18 gives "l", 19 nothing
  // and 20 "octet".
  const struct {
    int caret;
    const char* expected;
  } cases[] = {
      {0, "le"}, {2, ""}, {6, "c'hoari"}, {15, ""}, {16, ""}, {18, "l"}, {19, ""}, {20, "octet"}, {25, ""},
  };
  for (const auto& c : cases) {
    view_.SetSelStart(c.caret);
    EXPECT_EQ(view_.GetWordAtCaret(), QString::fromUtf8(c.expected)) << c.caret;
  }
}

TEST_F(DblClickRichEditTest, DoubleClickTakesTheWordUnderThePointer) {
  Load(R"({\rtf1 le c'hoari bras.})");
  Show();
  int clicks = 0;
  QObject* sender = nullptr;
  view_.OnDblClick = [&](QObject* s) {
    ++clicks;
    sender = s;
  };

  // Character 6 is the "o" of "c'hoari", so the word has to be extended to both sides, across the
  // apostrophe.
  QTest::mouseDClick(view_.viewport(), Qt::LeftButton, {}, CharacterCentre(6));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(sender, &view_);
  EXPECT_EQ(view_.GetWordAtCaret(), QStringLiteral("c'hoari"));
  EXPECT_EQ(view_.SelText(), QStringLiteral("c'hoari"));

  // On the blank between two words there is no word.
  QTest::mouseDClick(view_.viewport(), Qt::LeftButton, {}, CharacterCentre(2));
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(view_.GetWordAtCaret(), QString());

  // Right of the text: the end of the line, no word either.
  const int y = CharacterCentre(0).y();
  // 16 is the length of "le c'hoari bras.", one past its last character.
  EXPECT_EQ(view_.CharFromPos(QPoint(view_.viewport()->width() - 5, y)), 16);
}

TEST_F(DblClickRichEditTest, CharFromPosAnswersTheCharacterNotTheNearestGap) {
  Load(R"({\rtf1 abc\par defg})");
  Show();
  for (int pos : {0, 1, 2}) EXPECT_EQ(view_.CharFromPos(CharacterCentre(pos)), pos);
  // "defg" starts at document position 4, plain position 5.
  EXPECT_EQ(view_.CharFromPos(CharacterCentre(4)), 5);
  // "g" is document position 7 and plain position 8, the one break before it adding one.
  EXPECT_EQ(view_.CharFromPos(CharacterCentre(7)), 8);
}

TEST_F(DblClickRichEditTest, SelectingFromCodeDoesNotScroll) {
  std::string rtf = "{\\rtf1 ";
  for (int i = 0; i < 200; ++i) rtf += "ligne\\par ";
  rtf += "fin}";
  Load(rtf.c_str());
  Show();
  // Without something to scroll, the final check for a scroll value of 0 would prove nothing.
  ASSERT_GT(view_.verticalScrollBar()->maximum(), 0);
  view_.SetSelStart(view_.TextLength() - 3);
  view_.SetSelLength(3);
  EXPECT_EQ(view_.SelText(), QStringLiteral("fin"));
  EXPECT_EQ(view_.verticalScrollBar()->value(), 0);
}

TEST_F(DblClickRichEditTest, BulkUpdatesNest) {
  view_.BeginUpdate();
  view_.BeginUpdate();
  view_.EndUpdate();
  // Two begins and one end leave one update open, so painting stays off until the matching
  // EndUpdate.
  EXPECT_FALSE(view_.viewport()->updatesEnabled());
  Load(R"({\rtf1 pendant\par la mise})");  // loading inside a bulk update
  EXPECT_EQ(view_.Text(), QStringLiteral("pendant\r\nla mise"));
  view_.EndUpdate();
  EXPECT_TRUE(view_.viewport()->updatesEnabled());
  EXPECT_EQ(view_.SelStart(), 0);  // the caret stands at the start of what was loaded
  EXPECT_EQ(view_.textCursor().position(), 0);
  view_.EndUpdate();  // one too many does nothing
  EXPECT_TRUE(view_.viewport()->updatesEnabled());
}

// Reports an end at 100, so that it appears to hold data, and then fails on the first read.
class TFailingStream : public TABSStream {
 public:
  int64_t Read(void*, int64_t) override { RaiseABSError(20001, "Damaged block"); }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, TABSSeekOrigin origin) override { return origin == TABSSeekOrigin::End ? 100 : 0; }
  void SetSize(int64_t) override {}
};

// A memory stream that fails a read at its end, as a compressed BLOB
// stream does.
class TStrictEndStream : public TABSMemoryStream {
 public:
  int64_t Read(void* buffer, int64_t count) override {
    // Reading at the end raises an error where a plain memory stream would not, so a loader that
    // reads on until it gets nothing back fails here. It has to stop at the stream's size.
    if (GetPosition() >= GetSize()) RaiseABSError(10090, "Cannot read from stream. ReadSize = %d", count);
    return TABSMemoryStream::Read(buffer, count);
  }
};

TEST_F(DblClickRichEditTest, LoadsFromAStreamPosition) {
  TABSMemoryStream stream;
  const QByteArray bytes("xx{\\rtf1 depuis le flux}");
  stream.Write(bytes.constData(), bytes.size());
  stream.SetPosition(2);
  // Loading begins at the current position, so the leading "xx" is skipped and the bytes start
  // with the RTF header.
  const TRtfReadResult result = view_.LoadRichText(stream);
  EXPECT_TRUE(result.rtf);
  EXPECT_EQ(view_.Text(), QStringLiteral("depuis le flux"));

  TStrictEndStream strict;
  const QByteArray whole("{\\rtf1 jusqu'au bout}");
  strict.Write(whole.constData(), whole.size());
  strict.SetPosition(0);
  view_.LoadRichText(strict);
  EXPECT_EQ(view_.Text(), QStringLiteral("jusqu'au bout")) << "nothing is read beyond the stream's end";

  // A stream error escapes before the view changes.
  TFailingStream failing;
  // The text loaded before must survive the exception, which means reading has to finish before
  // the view is cleared.
  EXPECT_THROW(view_.LoadRichText(failing), EABSException);
  EXPECT_EQ(view_.Text(), QStringLiteral("jusqu'au bout"));
}

}  // namespace
