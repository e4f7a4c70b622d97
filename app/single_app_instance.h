// One running copy of the program per user.
//
// The first instance listens on a local socket named after the program
// ("TrmVeg") in the user's private runtime folder (mode 0700, so no other
// user can reach it or take the name); a later instance finds it there,
// asks it to come forward, and ends.  The first instance keeps the socket
// until the program ends.
//
// Coming forward, in the first instance: a minimised main window is
// restored; then the window the user last worked in (an open dialog, else
// the main window) is brought to the front if it is visible and enabled.
// A window hidden in the tray stays hidden.
#pragma once

#include <QString>

#include <functional>

// True when another instance already runs (it was asked to come forward
// when `activate` is true).  False when this process is the first: it
// then keeps listening, unless `closeAtOnce` is true.  Raises
// std::runtime_error with "Cannot create file mapping" when the socket can
// neither be reached nor made.
bool CheckSingleInstance(const QString& name, bool activate, bool closeAtOnce);

// What the first instance does when a later one asks it to come forward
// (nothing until the main window sets it).
void SetActivationHandler(std::function<void()> handler);

// The socket's full path for a name.
QString SingleInstanceSocketPath(const QString& name);

// Stops listening (the end of the program does it too).
void CloseSingleInstance();

// Brings the application forward as described above.
class QWidget;
void BringApplicationForward(QWidget& mainWindow);
