// Answers the message box a handler opens, so that a test can run the
// handler and then read what the box said.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <memory>

struct TCaughtBox {
  QString title;
  QString text;
  QStringList buttons;
  bool shown = false;
};

class TMessageBoxCatcher {
 public:
  // Clicks the button whose text is `answer` (the first button when empty)
  // of the next box that opens.
  explicit TMessageBoxCatcher(QString answer = {}) : answer_(std::move(answer)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start();
  }
  const TCaughtBox& Box() const { return box_; }

 private:
  void Answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box_.shown) return;
    box_.shown = true;
    box_.title = box->windowTitle();
    box_.text = box->text();
    QAbstractButton* chosen = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      box_.buttons << button->text();
      if (!chosen && (answer_.isEmpty() || button->text() == answer_)) chosen = button;
    }
    if (chosen) chosen->click();
    timer_.stop();
  }

  QString answer_;
  QTimer timer_;
  TCaughtBox box_;
};
