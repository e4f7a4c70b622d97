/*
 * Lets tests read the running window's state and find screen points through a local socket.
 * StartTestHookIfAsked makes the server only when an environment variable gives a socket path, and
 * Attach later hands it the main window. A request is one line of text, "state", "char" with a
 * text position or "item" with a list name and row, and its answer is one line of compact JSON.
 * Before a window is attached, each request gets the start-up answer instead. The helpers read
 * live widgets, so all of this must run on the GUI thread.
 */
#include "app/test_hook.h"

#include <QAbstractButton>
#include <QAction>
#include <QElapsedTimer>
#include <QEvent>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <algorithm>

#include "app/dbl_click_rich_edit.h"
#include "app/main_window.h"
#include "app/platform/ansi_text.h"
#include "app/platform/application.h"
#include "app/platform/rtf_reader.h"
#include "app/platform/tray_icon.h"
#include "app/qel_rz_list_box.h"
#include "app/splash.h"

namespace {

QJsonArray RectJson(const QRect& r) { return QJsonArray{r.x(), r.y(), r.width(), r.height()}; }

QJsonArray GlobalRect(const QWidget& widget) {
  return RectJson(QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()));
}

// Here "rect" is the viewport in screen coordinates, and "top" is the row at its upper left
// corner, -1 when no row is there.
QJsonObject ListJson(TQelRzListBox& list, bool withItems) {
  const int index = list.ItemIndex();
  QJsonObject json{
      {"count", list.Count()},
      {"index", index},
      {"text", index >= 0 ? list.Items().Text(index) : QString()},
      {"main", list.IsMainEntry(index)},
      {"search", list.SearchText()},
      {"beeps", list.BeepCount()},
      {"rect", GlobalRect(*list.viewport())},
      {"top", list.indexAt(QPoint(1, 1)).row()},
  };
  if (withItems) {
    QJsonArray items;
    // The cap bounds the size of the answer; "count" still gives the full number of rows.
    for (int i = 0; i < std::min(list.Count(), 200); ++i) items.append(list.Items().Text(i));
    json["items"] = items;
  }
  return json;
}

// The plain-text position of a document position: every line break before
// it counts two characters in the plain text.
int PlainPosition(const std::vector<int>& breaks, int documentPos) {
  // lower_bound counts the breaks strictly before the position, so the breaks must be in ascending
  // order. With breaks at 5 and 9, position 5 stays 5, 6 becomes 7 and 10 becomes 12.
  return documentPos + static_cast<int>(std::lower_bound(breaks.begin(), breaks.end(), documentPos) - breaks.begin());
}

int DocumentPosition(const std::vector<int>& breaks, int plainPos) {
  // The inverse of PlainPosition: it takes one off for each break that lies before plainPos. With
  // breaks at 5 and 9, 12 goes back to 10. A position in the middle of a break, such as 6, gives
  // the break itself, 5.
  int pos = plainPos;
  for (int b : breaks) {
    if (PlainPosition(breaks, b) >= plainPos) break;
    --pos;
  }
  return pos;
}

// The spans of the article shown bold and red, merged where they touch.
QJsonArray MarkedSpans(TDblClickRichEdit& view) {
  const TDocumentText text = DocumentText(*view.document());
  QJsonArray spans;
  int lastEnd = -1;
  for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat format = fragment.charFormat();
      // Both marks are required: text that is only bold or only red is not reported.
      if (format.fontWeight() < QFont::Bold || format.foreground().color() != QColor(Qt::red)) continue;
      const int start = PlainPosition(text.lineBreaks, fragment.position());
      const int end = PlainPosition(text.lineBreaks, fragment.position() + fragment.length());
      // Qt splits a run wherever some format detail changes, so touching pieces are joined: [10,
      // 4] followed by 14 to 17 becomes [10, 7]. Pieces in different blocks stay apart, because
      // the block separator between them takes up a position.
      if (start == lastEnd && !spans.isEmpty()) {
        QJsonArray last = spans.last().toArray();
        spans.removeLast();
        spans.append(QJsonArray{last[0], end - last[0].toInt()});
      } else {
        spans.append(QJsonArray{start, end - start});
      }
      lastEnd = end;
    }
  }
  return spans;
}

QJsonValue ModalJson() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal) return QJsonValue::Null;
  // className names the nearest class that declares Q_OBJECT, so a modal TfrmSplash appears here
  // as QDialog.
  QJsonObject json{{"class", modal->metaObject()->className()},
                   {"name", modal->objectName()},
                   {"title", modal->windowTitle()},
                   {"rect", RectJson(modal->frameGeometry())}};
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    json["text"] = box->text();
    QJsonArray buttons;
    for (QAbstractButton* button : box->buttons()) buttons.append(button->text());
    json["buttons"] = buttons;
  }
  return json;
}

QJsonValue SplashJson() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // TfrmSplash declares no Q_OBJECT, so qobject_cast cannot tell it from other dialogs.
    auto* splash = dynamic_cast<TfrmSplash*>(widget);
    if (!splash || !splash->isVisible()) continue;
    return QJsonObject{{"version", splash->lblVersion->text()},
                       {"ok", splash->btnOK->isVisible()},
                       {"rect", RectJson(splash->frameGeometry())},
                       {"modal", splash->isModal()}};
  }
  return QJsonValue::Null;
}

QJsonArray TabRects(QTabWidget& pages) {
  QJsonArray rects;
  QTabBar& bar = *pages.tabBar();
  for (int i = 0; i < bar.count(); ++i) {
    const QRect r = bar.tabRect(i);
    // tabRect is relative to the tab bar, so its corner is mapped to the screen while its size is
    // kept.
    rects.append(RectJson(QRect(bar.mapToGlobal(r.topLeft()), r.size())));
  }
  return rects;
}

// How long the last splash that went away was on screen: the tests cannot
// see the pause from outside without sampling it.
class TSplashWatch final : public QObject {
 public:
  // A filter on the application object sees the events of its widgets, so the watch must exist
  // before the splash is shown for its time to be measured.
  TSplashWatch() { qApp->installEventFilter(this); }
  qint64 LastShownMs() const { return lastShownMs_; }

 private:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The cheap type test comes first, because this runs for each event the application delivers.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && dynamic_cast<TfrmSplash*>(watched)) {
      // One timer serves every splash, and a new Show restarts it. A Hide with no Show before it
      // leaves the last value, -1 at first.
      if (event->type() == QEvent::Show) shown_.start();
      else if (shown_.isValid()) lastShownMs_ = shown_.elapsed();
    }
    // Returning false lets the event go on to its receiver; true would swallow it.
    return false;
  }

  QElapsedTimer shown_;
  qint64 lastShownMs_ = -1;
};

// The key names are the protocol a client reads, so renaming one changes the answer for it. Of the
// two lists, only lstTermR sends its item texts.
QJsonObject StateJson(TfrmMain& w) {
  QJsonArray popItems;
  for (QAction* action : w.popRe->actions()) popItems.append(QJsonObject{{"text", action->text()}, {"visible", action->isVisible()}});
  QJsonArray tokens;
  for (const std::string& token : w.FoundTokens) tokens.append(AnsiToQString(token));
  QWidget* focus = QApplication::focusWidget();
  return QJsonObject{
      {"shown", w.Shown()},
      {"visible", w.isVisible()},
      {"minimized", w.isMinimized()},
      {"active", w.isActiveWindow()},
      {"title", w.windowTitle()},
      {"applicationTitle", ApplicationTitle()},
      {"frame", RectJson(w.frameGeometry())},
      {"geometry", RectJson(w.geometry())},
      {"devicePixelRatio", w.devicePixelRatioF()},
      {"tray", QJsonObject{{"active", w.JvTrayIcon1->Active()},
                           {"available", w.JvTrayIcon1->Available()},
                           {"hint", w.JvTrayIcon1->Hint()},
                           {"rect", RectJson(w.JvTrayIcon1->Geometry())},
                           {"menu", w.Montrermasquer1->text()}}},
      {"page", w.RzPageControl1->currentIndex()},
      {"tabs", GlobalRect(*w.RzPageControl1)},
      {"tabRects", TabRects(*w.RzPageControl1)},
      {"focus", focus ? focus->objectName() : QString()},
      {"lstTerm", ListJson(*w.lstTerm, false)},
      {"lstTermR", ListJson(*w.lstTermR, true)},
      {"txtToken", QJsonObject{{"text", w.txtToken->text()}, {"rect", GlobalRect(*w.txtToken)}}},
      {"status", QJsonObject{{"text", w.RzStatusPane1->text()}, {"color", w.StatusColor().name()}}},
      {"version", w.RzVersionInfoStatus1->text()},
      {"article", QJsonObject{{"text", w.re->Text()},
                              {"marked", MarkedSpans(*w.re)},
                              {"selStart", w.re->SelStart()},
                              {"rect", GlobalRect(*w.re->viewport())}}},
      {"caretWord", w.CaretWord},
      {"foundTokens", tokens},
      {"popRe", QJsonObject{{"visible", w.popRe->isVisible()}, {"items", popItems}}},
      {"modal", ModalJson()},
      {"splash", SplashJson()},
      {"helpFile", w.HelpFilePath()},
      {"iniFile", w.IniFileName()},
  };
}

QJsonObject CharJson(TfrmMain& w, int plainPos) {
  TDblClickRichEdit& view = *w.re;
  const TDocumentText text = DocumentText(*view.document());
  QTextCursor cursor(view.document());
  // characterCount includes the final block separator, so the last valid cursor position is one
  // less. Clamping gives an out-of-range request the nearest valid position, where setPosition
  // would refuse it.
  cursor.setPosition(std::clamp(DocumentPosition(text.lineBreaks, plainPos), 0, view.document()->characterCount() - 1));
  const QRect left = view.cursorRect(cursor);
  cursor.movePosition(QTextCursor::NextCharacter);
  const QRect right = view.cursorRect(cursor);
  // Aims at the middle of the character: edges at 100 and 108 give 104. When the next position is
  // on another line its edge is of no use, and a point 3 pixels in is taken.
  const int x = right.y() == left.y() ? (left.x() + right.x()) / 2 : left.x() + 3;
  const QPoint local(x, left.center().y());
  const QPoint global = view.viewport()->mapToGlobal(local);
  // Nothing is scrolled into view, so "inside" tells the client whether the point can be clicked
  // as things stand.
  return QJsonObject{{"x", global.x()}, {"y", global.y()}, {"inside", view.viewport()->rect().contains(local)}};
}

QJsonObject ItemJson(TfrmMain& w, const QString& name, int index) {
  // Names other than "lstTermR" select lstTerm.
  TQelRzListBox* list = name == QLatin1String("lstTermR") ? w.lstTermR : w.lstTerm;
  // A row that does not exist gives an invalid index and an empty rectangle, so "inside" is false.
  // For an existing row it is true as soon as some part of the row shows, while CharJson tests the
  // point itself.
  const QRect r = list->visualRect(list->Items().index(index));
  const QPoint global = list->viewport()->mapToGlobal(r.center());
  return QJsonObject{{"x", global.x()},
                     {"y", global.y()},
                     {"rect", RectJson(QRect(list->viewport()->mapToGlobal(r.topLeft()), r.size()))},
                     {"inside", list->viewport()->rect().intersects(r)}};
}

QJsonObject StartingJson() { return QJsonObject{{"shown", false}, {"starting", true}, {"splash", SplashJson()}, {"modal", ModalJson()}}; }

class TSocketTestHook final : public TTestHook {
 public:
  explicit TSocketTestHook(const QString& path) {
    // A socket file left by a run that ended abruptly would make listen fail, so it is removed
    // first. The access option must also be set before listen to take effect.
    QLocalServer::removeServer(path);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // A failure is only logged: the program goes on without a working hook.
    if (!server_.listen(path)) qWarning("test hook: cannot listen on %s", qPrintable(path));
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] { Accept(); });
  }
  // The window is not owned, and requests use the pointer directly, so it must be set back to null
  // before the window is destroyed.
  void Attach(TfrmMain* window) override { window_ = window; }

 private:
  void Accept() {
    while (QLocalSocket* client = server_.nextPendingConnection()) {
      QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      QObject::connect(client, &QLocalSocket::readyRead, client, [this, client] { Serve(*client); });
      // Data may have arrived before readyRead was connected, and no signal would come for it, so
      // what is waiting is served at once.
      Serve(*client);
    }
  }
  void Serve(QLocalSocket& client) {
    // An incomplete line stays in the buffer until the rest arrives; several lines received
    // together are answered in order.
    while (client.canReadLine()) {
      // value() gives an empty string for a missing word and toInt turns that into 0, so "char"
      // alone asks for position 0.
      const QStringList words = QString::fromUtf8(client.readLine()).trimmed().split(QLatin1Char(' '));
      QJsonObject answer;
      if (!window_) answer = StartingJson();
      else if (words.value(0) == QLatin1String("state")) answer = StateJson(*window_);
      else if (words.value(0) == QLatin1String("char")) answer = CharJson(*window_, words.value(1).toInt());
      else if (words.value(0) == QLatin1String("item")) answer = ItemJson(*window_, words.value(1), words.value(2).toInt());
      else answer = QJsonObject{{"error", QStringLiteral("unknown request")}};
      // Start-up answers carry the splash time too, so a client can read it before the window is
      // attached.
      if (!window_ || words.value(0) == QLatin1String("state")) answer["lastSplashMs"] = splashes_.LastShownMs();
      client.write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
      // Pushes the answer out now instead of waiting for the event loop to come round.
      client.flush();
    }
  }

  TfrmMain* window_ = nullptr;
  QLocalServer server_;
  TSplashWatch splashes_;
};

}  // namespace

// The result is null when the variable is unset or empty. Otherwise the caller owns the hook, and
// destroying it closes the socket.
std::unique_ptr<TTestHook> StartTestHookIfAsked() {
  const QString path = qEnvironmentVariable("TERMAVEG_TEST_HOOK");
  if (path.isEmpty()) return nullptr;
  return std::make_unique<TSocketTestHook>(path);
}
