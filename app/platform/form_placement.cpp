/*
 * Keeps a window's frame position and client size in an ini file between runs. IniFileFor chooses
 * the file, Key builds the entry names that Restore and Save share, and Restore accepts a
 * placement only as a whole. Position and size are saved in the same terms in which move and
 * resize take them, so a saved window comes back where it was.
 */
#include "app/platform/form_placement.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>

TFormPlacement::TFormPlacement(QWidget& form, QString iniFileName, QString section, QString path)
    : form_(form), iniFileName_(std::move(iniFileName)), section_(std::move(section)), path_(std::move(path)) {}

QString TFormPlacement::IniFileFor(const QString& programDirectory, const QString& systemTree) {
  const QString name = QStringLiteral("ini.ini");
  const QFileInfo directory(programDirectory);
  const QString tree = QDir(systemTree).canonicalPath();
  // Canonical paths resolve symbolic links, so a link that leads into the system tree counts as
  // installed. The added '/' keeps /usr2/app from matching /usr, while /usr/share/app does match.
  const QString folder = directory.canonicalFilePath();
  // A file written there by root would outlive the package's removal.
  const bool installed = !tree.isEmpty() && (folder == tree || folder.startsWith(tree + QLatin1Char('/')));
  if (directory.isDir() && directory.isWritable() && !installed) return QDir(programDirectory).filePath(name);
  QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return QDir(config).filePath(QStringLiteral("termaveg/") + name);
}

QString TFormPlacement::Key(const char* name) const {
  // QSettings writes the '/' inside a section's key as '\' in an ini file.
  QString path = path_;
  // With the default section and path, the name "Left" gives dic/frmMain/Left.
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return section_ + QLatin1Char('/') + path + QLatin1String(name);
}

bool TFormPlacement::Restore() {
  QSettings settings(iniFileName_, QSettings::IniFormat);
  bool ok[4] = {};
  const int left = settings.value(Key("Left")).toInt(&ok[0]);
  const int top = settings.value(Key("Top")).toInt(&ok[1]);
  const int width = settings.value(Key("Width")).toInt(&ok[2]);
  const int height = settings.value(Key("Height")).toInt(&ok[3]);
  // A missing or non-numeric value fails its toInt, and one failure among the four rejects the
  // whole placement before the window is touched.
  if (!(ok[0] && ok[1] && ok[2] && ok[3]) || width <= 0 || height <= 0) return false;
  const QRect placed(left, top, width, height);
  bool shown = false;
  // One shared pixel with the usable area of any screen is enough.
  for (const QScreen* screen : QGuiApplication::screens()) shown = shown || screen->availableGeometry().intersects(placed);
  if (!shown) return false;
  form_.resize(width, height);
  form_.move(left, top);
  return true;
}

void TFormPlacement::Save() {
  QDir().mkpath(QFileInfo(iniFileName_).absolutePath());
  QSettings settings(iniFileName_, QSettings::IniFormat);
  // A maximised or minimised window keeps the place it will come back to.
  const bool aside = form_.isMaximized() || form_.isMinimized();
  const QRect normal = aside ? form_.normalGeometry() : form_.geometry();
  // normalGeometry leaves out the frame, but move positions the frame, so its offset is
  // subtracted. Example: client corner (108,130) and frame (100,100) give (8,30); a normal corner
  // of (308,230) is saved as (300,200).
  const QPoint decoration = form_.geometry().topLeft() - form_.pos();
  const QPoint frame = aside ? normal.topLeft() - decoration : form_.pos();
  settings.setValue(Key("Left"), frame.x());
  settings.setValue(Key("Top"), frame.y());
  settings.setValue(Key("Width"), normal.width());
  settings.setValue(Key("Height"), normal.height());
  settings.sync();
}
