// The program's icon (window, tray, About), in every size drawn for it
// (app/icons/, compiled into the program).
#pragma once

#include <QIcon>

QIcon ProgramIcon();
