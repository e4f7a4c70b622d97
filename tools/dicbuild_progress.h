// A progress bar on the terminal, for work that takes a while.
//
//   Reading articles  [##########..........]  52 %  113/218
//
// It is drawn on standard error only when that is a terminal (not when the
// output goes to a log or a build system), redrawn when the shown figures
// change, and cleared at the end of each step so that the lines that follow
// start clean.
#pragma once

#include <cstddef>
#include <string>

class TProgressBar {
 public:
  // Draws only when `enabled` and standard error is a terminal.
  explicit TProgressBar(bool enabled);
  ~TProgressBar();
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  // A step of `total` units; 0 for a step that cannot be counted, shown by
  // its label alone.
  void Begin(std::string label, size_t total);
  void Advance(size_t done);
  // Clears the bar.
  void End();

 private:
  void Draw(size_t done);

  bool enabled_;
  bool drawn_ = false;
  std::string label_;
  size_t total_ = 0;
  int shown_permille_ = -1;
};
