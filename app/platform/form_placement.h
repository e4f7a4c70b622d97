// Saving and restoring a window's size and position in an ini file.
//
// The file is `ini.ini` in the program's directory; where that directory is
// not writable, or lies in the system's software tree (/usr: an installed
// program, which root could write to but whose files belong to the package
// manager), it is `ini.ini` in the user's own configuration folder for the
// program.  Inside it the placement is kept in
// the section "dic" under the path "frmMain\": the keys frmMain\Left,
// frmMain\Top (the window's frame position on the desktop), frmMain\Width
// and frmMain\Height (its client size), in device-independent pixels.
// A stored placement that no screen shows any more is ignored.
#pragma once

#include <QString>

class QWidget;

class TFormPlacement {
 public:
  TFormPlacement(QWidget& form, QString iniFileName, QString section = QStringLiteral("dic"),
                 QString path = QStringLiteral("frmMain\\"));

  // The ini file for a program directory, as described above; systemTree
  // is the folder of installed software.
  static QString IniFileFor(const QString& programDirectory, const QString& systemTree = QStringLiteral("/usr"));

  const QString& IniFileName() const { return iniFileName_; }

  // Moves and sizes the window as stored; false (the window untouched)
  // when nothing usable is stored.
  bool Restore();
  void Save();

 private:
  QString Key(const char* name) const;

  QWidget& form_;
  QString iniFileName_;
  QString section_;
  QString path_;
};
