// What the window asks of the application object beyond Qt's own: the
// application title, letting pending work on screen happen inside a
// handler, pausing with the screen kept painted, and the hourglass.
#pragma once

#include <QString>

// The application's title (the text under which the desktop knows the
// program); the window sets it at start-up.
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

// Lets pending painting, layout, timers and sockets run.  The user's input
// waits for the handler to end, so that a key typed meanwhile cannot start
// a second handler in the middle of the first one.
void ProcessMessages();

// Blocks the handler for `milliseconds` while the screen stays painted; the
// user's input waits until the pause ends.
void Pause(int milliseconds);

// The hourglass for the life of the object.
class TWaitCursor {
 public:
  TWaitCursor();
  ~TWaitCursor();
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};
