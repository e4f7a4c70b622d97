// The program's icon in the desktop's notification area.
//
// While active the icon shows in the tray with its hint (lines ended by
// "\r\n" as the dictionary writes them) and its menu on a right click; a
// double click calls OnDblClick.  The tray host reports a double click as a
// first click and then a double click: only the double click counts.
//
// Hiding the application hides its main window and with it its taskbar
// button; showing it brings both back, restored and in front.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

class QMenu;
class QWidget;

class TTrayIcon : public QObject {
 public:
  explicit TTrayIcon(QObject* parent = nullptr);

  bool Active() const { return active_; }
  void SetActive(bool active);
  const QString& Hint() const { return hint_; }
  void SetHint(const QString& hint);
  void SetIcon(const QIcon& icon);
  void SetPopupMenu(QMenu* menu);

  std::function<void()> OnDblClick;

  // Where the icon is on the screen (empty while not shown).
  QRect Geometry() const { return tray_.geometry(); }
  bool Available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

  static void HideApplication(QWidget& mainWindow);
  static void ShowApplication(QWidget& mainWindow);

 private:
  QSystemTrayIcon tray_;
  QString hint_;
  bool active_ = false;
};
