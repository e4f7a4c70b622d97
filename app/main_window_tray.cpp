// The tray icon, the window's close behaviour, the actions of the menus and
// shortcuts, the help file and the About box.
#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>

#include "app/formatter.h"
#include "app/main_window.h"
#include "app/platform/application.h"
#include "app/platform/message_box.h"
#include "app/platform/tray_icon.h"
#include "app/splash.h"
#include "app/window_texts.h"

bool TfrmMain::FormCloseQuery() {
  if (terminating_) return true;
  if (isVisible()) {
    // Without a tray to come back from, the window only goes down to the
    // taskbar, so that the user can still reach it.
    if (JvTrayIcon1->Available()) TTrayIcon::HideApplication(*this);
    else showMinimized();
  }
  return false;
}

void TfrmMain::JvTrayIcon1DblClick() { actMasquerMontrerExecute(); }

void TfrmMain::actMasquerMontrerExecute() {
  if (isVisible()) {
    if (JvTrayIcon1->Available()) TTrayIcon::HideApplication(*this);
    else showMinimized();
    return;
  }
  const QString clipboard = QGuiApplication::clipboard()->text();
  if (!clipboard.isEmpty()) {
    txtToken->setText(LowerCaseAZ(clipboard));
    ShowPage(kSearchPage);
    actSearchExecute();
  }
  TTrayIcon::ShowApplication(*this);
}

void TfrmMain::actMasquerMontrerUpdate() {
  Montrermasquer1->setText(isVisible() ? QStringLiteral("Masquer") : QStringLiteral("Montrer"));
}

void TfrmMain::actQuitterExecute() {
  if (MessageDlg(BoxParent(), QStringLiteral("Quitter le dictionnaire Kelvor de l'informatique ?"),
                 TMsgDlgType::Information, mbYes | mbNo) != TModalResult::Yes)
    return;
  JvTrayIcon1->SetActive(false);
  ProcessMessages();
  Terminate();
}

void TfrmMain::actPanneauRechercheExecute() { ShowPage(kSearchPage); }

QString TfrmMain::HelpFilePath() const {
  const QFileInfo program(programPath_);
  return QDir(program.absolutePath()).filePath(program.completeBaseName() + QStringLiteral(".chm"));
}

void TfrmMain::actHelpExecute() {
  const QString help = HelpFilePath();
  const QString crLf = QStringLiteral("\r\n");
  if (!QFileInfo(help).isFile()) {
    MessageDlg(BoxParent(), QStringLiteral("Le fichier d'aide") + crLf + Quoted(help) + crLf +
                                QStringLiteral("n'a pas été trouvé."),
               TMsgDlgType::Warning, mbOK);
    return;
  }
  // The desktop's own viewer for the file; when the desktop has none, the
  // user learns it rather than seeing nothing happen.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(help)))
    MessageDlg(BoxParent(), QStringLiteral("Le fichier d'aide") + crLf + Quoted(help) + crLf +
                                QStringLiteral("n'a pas pu être ouvert."),
               TMsgDlgType::Warning, mbOK);
}

void TfrmMain::actAboutExecute() {
  auto* about = new TfrmSplash(nullptr);
  about->btnOK->show();
  about->update();
  about->exec();
}
