/*
 * Provides the engine's password, question, information and progress handlers as Qt dialogs. For
 * long work, ProgressStart creates a wait dialog and starts its timer, each Progress call updates
 * the bar and runs the event loop, and ProgressFinish closes it. The work and the dialog share one
 * thread, so the timer, the painting and the buttons only get their turn when events are
 * processed, and Abort is a flag that the next return value of Progress reports.
 */
#include "app/platform/engine_dialogs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <algorithm>

#include "engine/components/database.h"
#include "engine/core/code_page.h"

namespace {

// The password edit shows "*" for every character, whatever the style's own
// mask character is.
class TStarPasswordStyle : public QProxyStyle {
 public:
  // Answers the mask character hint only; the other hints go on to the proxied style.
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

void CentreOnScreen(QWidget& widget) {
  QScreen* screen = widget.screen() ? widget.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  widget.move(area.center() - QPoint(widget.width() / 2, widget.height() / 2));
}

}  // namespace

// --- the password dialog ---------------------------------------------------------

TABSPassDialog::TABSPassDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Database authentication");
  setFixedSize(216, 118);
  NameLabel = new QLabel(this);
  NameLabel->setGeometry(8, 8, 200, 16);
  NameLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  PasswordLabel = new QLabel("Password:", this);
  PasswordLabel->setGeometry(8, 32, 200, 16);
  PasswordEdit = new QLineEdit(this);
  PasswordEdit->setGeometry(8, 50, 200, 22);
  PasswordEdit->setEchoMode(QLineEdit::Password);
  auto* style = new TStarPasswordStyle();
  // QWidget::setStyle does not take ownership, so the edit is made the parent and the style is
  // deleted with it.
  style->setParent(PasswordEdit);
  PasswordEdit->setStyle(style);
  OkButton = new QPushButton("OK", this);
  OkButton->setGeometry(24, 84, 75, 25);
  OkButton->setDefault(true);
  CancelButton = new QPushButton("Cancel", this);
  CancelButton->setGeometry(116, 84, 75, 25);
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Runs modally and touches the database only after OK; on Cancel it returns false before
// SetPassword is reached.
bool TABSPassDialog::Execute(TABSDatabase& database) {
  // Opened from a database component: no name above the edit.
  NameLabel->clear();
  PasswordEdit->clear();
  PasswordEdit->setFocus();
  CentreOnScreen(*this);
  if (exec() != QDialog::Accepted) return false;
  // The engine's texts are Windows-1252.
  database.SetPassword(WideToAnsi(PasswordEdit->text().toStdU16String()));
  return true;
}

// --- the wait dialog -------------------------------------------------------------

TfrmWait::TfrmWait(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Please Wait...");
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(312, 118);
  setCursor(Qt::WaitCursor);
  // The dialog deletes itself on close, so it has to be created with new, as ProgressStart does,
  // and its pointer held in a QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  MessageLabel = new QLabel("Wait...", this);
  MessageLabel->setGeometry(8, 8, 296, 34);
  MessageLabel->setAlignment(Qt::AlignCenter);
  MessageLabel->setWordWrap(true);
  ProgressBar = new QProgressBar(this);
  ProgressBar->setGeometry(8, 48, 296, 18);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  AbortButton = new QPushButton("Abort", this);
  AbortButton->setGeometry(48, 80, 100, 25);
  AbortButton->setDefault(true);
  BackgroundButton = new QPushButton("Background Mode", this);
  BackgroundButton->setGeometry(164, 80, 100, 25);
  // A click only sets the flag; the work goes on until its caller sees false from Progress.
  connect(AbortButton, &QPushButton::clicked, this, [this] { abort_requested_ = true; });
  connect(BackgroundButton, &QPushButton::clicked, this, &TfrmWait::GoToBackground);
  ShowTimer.setSingleShot(true);
  ShowTimer.setInterval(500);
  connect(&ShowTimer, &QTimer::timeout, this, &TfrmWait::TimerFired);
}

// Covers a dialog destroyed while still showing: once this destructor has run, the hideEvent
// override can no longer be reached, and the other windows would stay disabled.
TfrmWait::~TfrmWait() {
  if (restore_connection_) disconnect(restore_connection_);
  EnableOtherWindows();
}

void TfrmWait::Start(const QString& message) {
  message_ = message;
  MessageLabel->setText(message);
  abort_requested_ = false;
  finished_ = false;
  AbortButton->setFocus();
  ShowTimer.start();
}

void TfrmWait::TimerFired() {
  // Work that is past half-way when the timer fires never opens the dialog: a bar at 50 still
  // shows it, one at 51 does not.
  if (finished_ || ProgressBar->value() > 50) return;
  CentreOnScreen(*this);
  show();
}

bool TfrmWait::Progress(int percent) {
  ProgressBar->setValue(std::clamp(percent, 0, 100));
  // Unlike ProcessMessages, this lets user input in, or Abort could not be clicked. The flag is
  // read afterwards, so a click handled here already counts in this return value.
  QCoreApplication::processEvents();
  return !abort_requested_;
}

void TfrmWait::Finish() {
  finished_ = true;
  ShowTimer.stop();
  if (restore_connection_) disconnect(restore_connection_);
  restore_connection_ = {};
  // The order matters: QDialog answers the closing of a visible dialog by calling reject, which
  // here does not hide it, and the close would then be ignored. Hidden first, the dialog does
  // close and is deleted.
  hide();
  close();
}

// Escape arrives here too. It asks for an abort like the button, and the dialog stays until
// Finish, since the work may still be running.
void TfrmWait::reject() { abort_requested_ = true; }

void TfrmWait::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  active_before_ = QApplication::activeWindow();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // Windows that are already disabled are not recorded, so EnableOtherWindows does not enable a
    // window that something else had disabled.
    if (window == this || !window->isEnabled()) continue;
    window->setEnabled(false);
    disabled_.emplace_back(window);
  }
}

void TfrmWait::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // The windows are enabled before one is activated, so that it can take input. The QPointer is
  // null if that window has been destroyed meanwhile.
  EnableOtherWindows();
  if (active_before_) active_before_->activateWindow();
}

void TfrmWait::EnableOtherWindows() {
  for (const QPointer<QWidget>& window : disabled_)
    if (window) window->setEnabled(true);
  disabled_.clear();
}

// The work goes on out of sight; the dialog comes back with the application.
void TfrmWait::GoToBackground() {
  in_background_ = true;
  // Hiding comes first: hideEvent enables the other windows again before they are minimised.
  hide();
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window != this && window->isVisible()) window->showMinimized();
  // The connection is made once and kept for later trips to the background; Finish and the
  // destructor drop it.
  if (!restore_connection_)
    restore_connection_ = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                  &TfrmWait::ApplicationStateChanged);
}

void TfrmWait::ApplicationStateChanged(Qt::ApplicationState state) {
  // Becoming active matters only after GoToBackground and before Finish; other activations of the
  // application are ignored.
  if (state != Qt::ApplicationActive || !in_background_ || finished_) return;
  in_background_ = false;
  Start(message_);
}

// --- the default handlers ---------------------------------------------------------

void InstallEngineDialogs() {
  TABSDatabaseHandlers& handlers = DefaultDatabaseHandlers();
  handlers.Password = [](TABSDatabase& database) {
    TABSPassDialog dialog(QApplication::activeWindow());
    return dialog.Execute(database);
  };
  handlers.Confirm = [](const std::string& text) {
    return QMessageBox::question(QApplication::activeWindow(), QString(), QString::fromLatin1(text.c_str()),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  handlers.Inform = [](const std::string& text) {
    QMessageBox::information(QApplication::activeWindow(), QString(), QString::fromLatin1(text.c_str()));
  };
  // One wait dialog at a time; it frees itself when finished.
  static QPointer<TfrmWait> wait;
  // The handlers share the static pointer without capturing it. A dialog left from earlier work is
  // finished first, and the pointer turns null by itself once its dialog is deleted.
  handlers.ProgressStart = [](const std::string& message) {
    if (wait) wait->Finish();
    wait = new TfrmWait();
    wait->Start(QString::fromLatin1(message.c_str()));
  };
  // Without a dialog the answer is true, so the work carries on.
  handlers.Progress = [](int percent) { return wait ? wait->Progress(percent) : true; };
  handlers.ProgressFinish = [] {
    if (wait) wait->Finish();
  };
}
