// The database engine's dialogs, as Qt widgets: the password dialog that
// asks for the password of an encrypted file, and the wait dialog that
// shows the progress of long work.  The engine itself knows no window
// system; InstallEngineDialogs makes these its default handlers
// (DefaultDatabaseHandlers, engine/components/database.h), together with
// message boxes for its questions.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class TABSDatabase;

// "Database authentication": a name label, "Password:", an edit that shows
// "*" for every character, "OK" and "Cancel".
class TABSPassDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TABSPassDialog(QWidget* parent = nullptr);

  // Asks for the database's password (the edit starts empty); true when the
  // user confirmed, the text then stored in the database's Password.  Cancel
  // leaves Password as it was.
  bool Execute(TABSDatabase& database);

  QLabel* NameLabel;
  QLabel* PasswordLabel;
  QLineEdit* PasswordEdit;
  QPushButton* OkButton;
  QPushButton* CancelButton;
};

// "Please Wait...": a message, a progress bar, "Abort" and "Background
// Mode".  It shows itself only when the work takes longer than half a
// second and is not past half-way by then; while it shows, the other
// windows of the application are disabled.
class TfrmWait : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmWait(QWidget* parent = nullptr);
  ~TfrmWait() override;

  // Sets the message, clears the abort request and starts the 500 ms timer.
  void Start(const QString& message);
  // Sets the bar and lets the window system work; false once "Abort" was pressed.
  bool Progress(int percent);
  // Hides and closes the dialog, which then frees itself.
  void Finish();

  bool AbortRequested() const { return abort_requested_; }
  QLabel* MessageLabel;
  QProgressBar* ProgressBar;
  QPushButton* AbortButton;
  QPushButton* BackgroundButton;
  QTimer ShowTimer;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void reject() override;

 private:
  void TimerFired();
  void GoToBackground();
  void ApplicationStateChanged(Qt::ApplicationState state);
  void EnableOtherWindows();

  QString message_;
  bool abort_requested_ = false;
  bool finished_ = false;
  bool in_background_ = false;
  std::vector<QPointer<QWidget>> disabled_;
  QPointer<QWidget> active_before_;
  QMetaObject::Connection restore_connection_;
};

// Makes the dialogs above and message boxes the engine's default handlers.
void InstallEngineDialogs();
