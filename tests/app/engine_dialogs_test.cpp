// The engine's password and wait dialogs, and the password dialog asked by a
// database component once installed as the default handler.
#include "app/platform/engine_dialogs.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include "engine/components/database.h"
#include "engine/components/local_session.h"
#include "test_application.h"
#include "test_util.h"

namespace {

// Runs `step` on the dialog that `exec` shows next.
template <typename Dialog>
void WhenShown(std::function<void(Dialog&)> step) {
  QTimer::singleShot(0, [step] {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<Dialog*>(window); dialog && dialog->isVisible()) return step(*dialog);
    ADD_FAILURE() << "no dialog showed";
  });
}

TEST(EngineDialogsTest, ThePasswordDialogStoresWhatWasTypedOnlyOnOk) {
  TestApplication();
  TABSDatabase db;
  db.SetPassword("before");
  TABSPassDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "Database authentication");
  EXPECT_EQ(dialog.size(), QSize(216, 118));
  EXPECT_EQ(dialog.PasswordLabel->text(), "Password:");
  EXPECT_EQ(dialog.PasswordEdit->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.PasswordEdit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter), '*');
  EXPECT_TRUE(dialog.OkButton->isDefault());
  dialog.PasswordEdit->setText("left over");
  WhenShown<TABSPassDialog>([](TABSPassDialog& d) {
    EXPECT_TRUE(d.PasswordEdit->text().isEmpty()) << "the edit is emptied when the dialog opens";
    EXPECT_TRUE(d.NameLabel->text().isEmpty());
    d.PasswordEdit->insert(QString::fromUtf8("kuzh\xC3\xA9"));
    d.CancelButton->click();
  });
  EXPECT_FALSE(dialog.Execute(db));
  EXPECT_EQ(db.Password(), "before");
  WhenShown<TABSPassDialog>([](TABSPassDialog& d) {
    d.PasswordEdit->insert(QString::fromUtf8("kuzh\xC3\xA9"));
    QTest::keyClick(d.PasswordEdit, Qt::Key_Return);
  });
  EXPECT_TRUE(dialog.Execute(db));
  EXPECT_EQ(db.Password(), "kuzh\xE9") << "stored in Windows-1252";
}

TEST(EngineDialogsTest, TheInstalledDialogAsksForThePasswordOfAnEncryptedFile) {
  TestApplication();
  TABSDatabaseHandlers saved = DefaultDatabaseHandlers();
  InstallEngineDialogs();
  TTempDir dir;
  std::string file = dir.File("secret.abs");
  {
    TABSLocalSession creator;
    creator.DatabaseFileName = file;
    creator.Password.Password = "kuzh";
    creator.Password.CipherCode = 1;
    creator.CreateDatabase();
  }
  TABSDatabase db;
  db.SetDatabaseName("dbSecret");
  db.SetDatabaseFileName(file);
  WhenShown<TABSPassDialog>([](TABSPassDialog& d) {
    QTest::keyClicks(d.PasswordEdit, "kuzh");
    d.OkButton->click();
  });
  db.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(db.Password(), "kuzh");
  db.Close();
  DefaultDatabaseHandlers() = saved;
}

TEST(EngineDialogsTest, TheWaitDialogShowsOnlyForLongWorkAndDisablesTheOtherWindows) {
  TestApplication();
  QMainWindow main;
  main.show();
  struct Case {
    int progressBeforeTimer;
    bool shows;
  } cases[] = {{10, true}, {60, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progressBeforeTimer);
    QPointer<TfrmWait> wait = new TfrmWait();
    EXPECT_EQ(wait->windowTitle(), "Please Wait...");
    EXPECT_EQ(wait->size(), QSize(312, 118));
    EXPECT_EQ(wait->MessageLabel->text(), "Wait...");
    wait->Start("Copy Table...");
    EXPECT_EQ(wait->MessageLabel->text(), "Copy Table...");
    EXPECT_TRUE(wait->Progress(c.progressBeforeTimer));
    EXPECT_FALSE(wait->isVisible()) << "nothing shows before half a second";
    QTest::qWait(700);
    EXPECT_EQ(wait->isVisible(), c.shows);
    EXPECT_EQ(main.isEnabled(), !c.shows);
    if (c.shows) {
      wait->AbortButton->click();
      EXPECT_FALSE(wait->Progress(70)) << "Abort stops the work";
    }
    wait->Finish();
    EXPECT_TRUE(main.isEnabled());
    QTest::qWait(10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(wait.isNull()) << "a finished dialog frees itself";
  }
}

}  // namespace
