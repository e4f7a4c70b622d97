// A window into the running program for its end-to-end tests.
//
// The tests drive the real program on a real (virtual) display with the
// keyboard and the mouse, and read back what it shows through this hook:
// when the environment names a socket path in TERMAVEG_TEST_HOOK, the
// program listens there and answers each request line with one line of
// JSON.  Without that variable nothing listens; the hook only reads.
//
// Requests:
//   state            the window, its controls, the tray icon, the open
//                    message box or splash (and how long the last splash
//                    was on screen), the article's text and the spans
//                    marked bold red (positions of its plain text);
//   char N           where character N of the article is on the screen;
//   item LIST N      where item N of lstTerm or lstTermR is on the screen.
//
// The hook listens from before the main window is made, so that the tests
// can watch the splash; until the window is attached, `state` tells only
// what is on screen.
#pragma once

#include <QObject>

#include <memory>

class TfrmMain;

class TTestHook {
 public:
  virtual ~TTestHook() = default;
  // The window whose state the hook reports from now on (null: none).
  virtual void Attach(TfrmMain* window) = 0;
};

// The hook, when the environment asks for one; else null.
std::unique_ptr<TTestHook> StartTestHookIfAsked();
