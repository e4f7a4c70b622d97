/*
 * Wraps Qt's application object: the title is kept as a dynamic property on qApp, and both waiting
 * functions run events with user input excluded.
 */
#include "app/platform/application.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QTimer>
#include <QVariant>

namespace {
constexpr const char* kTitleProperty = "termavegApplicationTitle";
}

void SetApplicationTitle(const QString& title) { qApp->setProperty(kTitleProperty, title); }

QString ApplicationTitle() { return qApp->property(kTitleProperty).toString(); }

void ProcessMessages() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

void Pause(int milliseconds) {
  QEventLoop loop;
  // The timer's quit is delivered by the loop below, which ends the pause.
  QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Qt stacks override cursors, so nested hourglasses need strictly paired set and restore calls.
TWaitCursor::TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }

TWaitCursor::~TWaitCursor() { QApplication::restoreOverrideCursor(); }
