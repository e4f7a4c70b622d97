// The search page, and the searches started from the article (double click
// and context menu).
#include <QAction>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>

#include "app/dbl_click_rich_edit.h"
#include "app/formatter.h"
#include "app/main_window.h"
#include "app/platform/ansi_text.h"
#include "app/platform/application.h"
#include "app/platform/message_box.h"
#include "app/qel_rz_list_box.h"
#include "app/rich_edit_article_view.h"
#include "app/window_texts.h"

// Enter in the search box starts the search; other keys pass unchanged. The caller gets a null
// character back through the reference in place of the Enter.
void TfrmMain::txtTokenKeyPress(QChar& key) {
  if (key != QLatin1Char('\r')) return;
  key = QChar();
  actSearchExecute();
}

// The inner block ends the update scope once the article is emptied, before the text is even
// checked, so a search that is refused or fails leaves no old article on screen.
void TfrmMain::actSearchExecute() {
  {
    TDblClickRichEdit::TUpdateScope update(*re);
    re->Clear();
  }
  SetStatus(QString());
  const QString text = TrimBlanks(txtToken->text());
  if (HoldsBlank(text)) {
    SetStatus(BlankInSearchText(), Qt::red);
    return;
  }
  std::string error;
  int32_t matchCount = 0;
  int result;
  {
    // The block ends the hourglass before MessageDlg can open. The call also fills FoundTokens,
    // which lstTermRClick uses later for the highlighting.
    TWaitCursor hourglass;
    result = dm_.SearchArticles(QStringToAnsi(text), FoundTokens, error, lstTermR->Items(), matchCount);
  }
  if (result == kStoreFailed) {
    MessageDlg(BoxParent(), AnsiToQString(error), TMsgDlgType::Error, mbOK);
    return;
  }
  // Not found does not return: the match count and the list are still looked at, and the first row
  // is selected and loaded only when the list has rows.
  if (result == kStoreNotFound)
    SetStatus(NotFoundInDictionaryText(text), Qt::red);
  if (matchCount > kSearchRowLimit) SetStatus(MatchCountText(matchCount, kSearchRowLimit), Qt::black);
  if (lstTermR->Count() > 0) {
    lstTermR->SetItemIndex(0);
    lstTermRClick();
    lstTermR->setFocus();
  }
}

void TfrmMain::lstTermRClick() {
  ProcessMessages();
  // Read after the pending events have run, so that it is the selection current at the moment of
  // loading; a negative index means no row.
  const int index = lstTermR->ItemIndex();
  if (index < 0) return;
  std::string error;
  if (dm_.LoadArticle(UnpackTermRef(lstTermR->Items().Ref(index)).IdTerm, *articleView_, error) != kStoreOK) {
    MessageDlg(BoxParent(), AnsiToQString(error), TMsgDlgType::Error, mbOK);
    return;
  }
  // FoundTokens still holds the words of the last search, so an article picked later from the list
  // is marked as well, not just the first one.
  for (const std::string& token : FoundTokens) HighlightWord(*re, AnsiToQString(token));
  re->viewport()->update();
  lstTermR->setFocus();
}

void TfrmMain::lstTermRMatch() { lstTermRClick(); }

void TfrmMain::ArticleDblClick() {
  CaretWord = TrimBlanks(re->GetWordAtCaret());
  if (!CaretWord.isEmpty()) actSearchArticlesExecute();
}

void TfrmMain::popRePopup() { popRePopupAt(QCursor::pos()); }

void TfrmMain::popRePopupAt(const QPoint& mouse) {
  // The caret moves to the character under the mouse first, because GetWordAtCaret reads the word
  // from there; a negative position leaves the caret where it was.
  const int position = re->CharFromPos(re->viewport()->mapFromGlobal(mouse));
  if (position >= 0) re->SetSelStart(position);
  ProcessMessages();
  CaretWord = TrimBlanks(re->GetWordAtCaret());
  const bool word = !CaretWord.isEmpty();
  if (word) {
    actSearchIndex->setText(QStringLiteral("Rechercher ") + Quoted(CaretWord) + QStringLiteral(" dans l'index"));
    actSearchArticles->setText(QStringLiteral("Rechercher ") + Quoted(CaretWord) +
                               QStringLiteral(" dans les articles"));
  }
  actSearchIndex->setVisible(word);
  actSearchArticles->setVisible(word);
}

void TfrmMain::actSearchIndexExecute() {
  const int found = lstTerm->Items().FindItem(CaretWord);
  if (found < 0) {
    SetStatus(NotInIndexText(CaretWord), Qt::black);
    return;
  }
  ShowPage(kIndexPage);
  ProcessMessages();
  lstTerm->SetItemIndex(found);
  ProcessMessages();
  lstTermClick();
}

void TfrmMain::actSearchArticlesExecute() {
  // The word travels through the search box: actSearchExecute reads txtToken, not CaretWord.
  txtToken->setText(LowerCaseAZ(CaretWord));
  ShowPage(kSearchPage);
  ProcessMessages();
  actSearchExecute();
}

void TfrmMain::RzPageControl1Change() { SetStatus(QString()); }
