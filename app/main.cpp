// The program's entry: one instance per user, the application title, the
// data module (which opens db.abs beside the program), the main window
// (whose creation shows the splash and loads the term index), the message
// loop.  `termaveg --version` prints the version and ends; --lookup, --search
// and --terms answer on the command line instead (command_line_lookup.h).
#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>

#include "app/command_line_lookup.h"
#include "app/main_window.h"
#include "app/platform/application.h"
#include "app/program_icon.h"
#include "app/single_app_instance.h"
#include "app/test_hook.h"
#include "app/version.h"
#include "dictionary/data_module.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::printf("termaveg %s\n", TERMAVEG_FILE_VERSION);
      return 0;
    }
  }
  if (WantsCommandLineLookup(argc, argv)) {
    // A look-up from the command line: Qt's core only, no window, no display.
    QCoreApplication application(argc, argv);
    return RunCommandLineLookup(argc, argv,
                                QFile::encodeName(QCoreApplication::applicationDirPath() + QLatin1Char('/')).toStdString());
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("termaveg"));
  QApplication::setDesktopFileName(QStringLiteral("termaveg"));
  QApplication::setWindowIcon(ProgramIcon());
  // The window hides to the tray; only Quitter ends the program.
  application.setQuitOnLastWindowClosed(false);

  try {
    if (CheckSingleInstance(QStringLiteral("TrmVeg"), true, false)) return 0;
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, QStringLiteral("Termaveg"), QString::fromUtf8(error.what()));
    return 1;
  }
  SetApplicationTitle(QStringLiteral("Termaveg Kelvor"));
  std::unique_ptr<TTestHook> hook = StartTestHookIfAsked();

  TDM DM(QFile::encodeName(QCoreApplication::applicationDirPath() + QLatin1Char('/')).toStdString());
  TfrmMain frmMain(DM, QCoreApplication::applicationFilePath());
  SetActivationHandler([&frmMain] { BringApplicationForward(frmMain); });
  if (hook) hook->Attach(&frmMain);
  frmMain.show();
  const int result = QApplication::exec();

  SetActivationHandler({});
  if (hook) hook->Attach(nullptr);
  CloseSingleInstance();
  return result;
}
