// TfrmSplash: the splash shown while the term index loads, and the About
// box (the same form with its OK button shown).
//
// A borderless form of 494 x 404, centred on the screen: a picture larger
// than the form and clipped by it, a thin frame around the whole form, a
// navy frame behind the title, the title "Termaveg", the subtitle
// "Dictionnaire de l'informatique", the version, "Editions Kelvor", and the
// OK button of the About box.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class TDictionaryStore;
class TQelRzListBox;
class TShape;

class TfrmSplash : public QDialog {
 public:
  static constexpr int kClientWidth = 494;
  static constexpr int kClientHeight = 404;
  static constexpr int kIndexPauseMs = 2000;

  explicit TfrmSplash(QWidget* parent = nullptr);

  // The load step of the start-up: with the database open, loads the term
  // index into `list` and keeps the splash on screen for 2000 ms; a failed
  // load is shown in an error box, without the pause.
  void LoadStep(TDictionaryStore& store, TQelRzListBox& list);

  QLabel* img;
  QLabel* lblVersion;
  QLabel* Label3;
  TShape* Shape1;
  TShape* Shape2;
  QLabel* Label1;
  QLabel* Label2;
  QPushButton* btnOK;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  void FormClose();
  void btnOKClick();
};

// "Version " and the program's file version.
QString VersionText();
