// The index page: drawing the term lists and loading the article of the
// term the user picked.
#include <QPainter>

#include "app/main_window.h"
#include "app/dbl_click_rich_edit.h"
#include "app/platform/ansi_text.h"
#include "app/platform/application.h"
#include "app/platform/message_box.h"
#include "app/qel_rz_list_box.h"
#include "app/rich_edit_article_view.h"

namespace {

// The bullet of a main entry (0x95 in Windows-1252).
const QString kBullet = QString(QChar(0x2022));
// The text colour of the entries that are not main entries: a very dark blue.
const QColor kSecondaryEntryColor(0x00, 0x00, 0x33);

void DrawTermItem(TQelRzListBox& list, int index, const QRect& rect, TListCanvas& canvas) {
  QPainter& painter = canvas.painter;
  painter.fillRect(rect, canvas.brushColor);
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
  if (list.IsMainEntry(index)) {
    painter.setPen(canvas.fontColor);
    painter.drawText(rect.adjusted(2, 0, 0, 0), flags, kBullet);
    canvas.fontColor = Qt::black;
  } else {
    canvas.fontColor = kSecondaryEntryColor;
  }
  painter.setPen(canvas.fontColor);
  painter.drawText(rect.adjusted(16, 0, 0, 0), flags, list.Items().Text(index));
}

}  // namespace

void TfrmMain::lstTermDrawItem(TQelRzListBox& list, int index, const QRect& rect, TListCanvas& canvas, unsigned) {
  DrawTermItem(list, index, rect, canvas);
}

void TfrmMain::lstTermRDrawItem(TQelRzListBox& list, int index, const QRect& rect, TListCanvas& canvas, unsigned) {
  DrawTermItem(list, index, rect, canvas);
}

void TfrmMain::lstTermClick() {
  const int index = lstTerm->ItemIndex();
  if (index < 0) return;
  const int32_t idTerm = UnpackTermRef(lstTerm->Items().Ref(index)).IdTerm;
  ProcessMessages();
  std::string error;
  if (dm_.LoadArticle(idTerm, *articleView_, error) != kStoreOK) {
    MessageDlg(BoxParent(), AnsiToQString(error), TMsgDlgType::Error, mbOK);
    return;
  }
  lstTerm->setFocus();
  re->viewport()->update();
}

void TfrmMain::lstTermMatch() { lstTermClick(); }
