#include "app/program_icon.h"

// The icons are compiled into the window's static library; naming them here
// keeps the linker from leaving them out.
static void LinkIcons() { Q_INIT_RESOURCE(icons); }

QIcon ProgramIcon() {
  static const bool linked = (LinkIcons(), true);
  (void)linked;
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/termaveg-%1.png").arg(size), QSize(size, size));
  return icon;
}
