/*
 * Wraps the system tray icon, forwarding double clicks to a callback, and hides or restores the
 * main window.
 */
#include "app/platform/tray_icon.h"

#include <QMenu>
#include <QWidget>

TTrayIcon::TTrayIcon(QObject* parent) : QObject(parent), tray_(this) {
  connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // The callback is tested at each click, so it may be set late or left empty.
    if (reason == QSystemTrayIcon::DoubleClick && OnDblClick) OnDblClick();
  });
}

void TTrayIcon::SetActive(bool active) {
  active_ = active;
  tray_.setVisible(active);
}

void TTrayIcon::SetHint(const QString& hint) {
  hint_ = hint;
  // Only the tooltip's copy is changed; Hint() keeps the "\r\n".
  tray_.setToolTip(QString(hint).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void TTrayIcon::SetIcon(const QIcon& icon) { tray_.setIcon(icon); }

void TTrayIcon::SetPopupMenu(QMenu* menu) { tray_.setContextMenu(menu); }

void TTrayIcon::HideApplication(QWidget& mainWindow) { mainWindow.hide(); }

void TTrayIcon::ShowApplication(QWidget& mainWindow) {
  // show() alone would leave a minimized window minimized.
  if (mainWindow.isMinimized()) mainWindow.showNormal();
  else mainWindow.show();
  mainWindow.raise();
  mainWindow.activateWindow();
}
