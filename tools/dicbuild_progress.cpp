/*
 * Keeps one line of standard error up to date by returning to its start and printing over it.
 * Begin sets up a step and draws it at zero, Advance redraws it, and End wipes it; Begin and the
 * destructor also call End.
 */
#include "tools/dicbuild_progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kBarWidth = 30;

bool StandardErrorIsTerminal() {
  const char* term = std::getenv("TERM");
  return isatty(STDERR_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0);
}

}  // namespace

TProgressBar::TProgressBar(bool enabled) : enabled_(enabled && StandardErrorIsTerminal()) {}

TProgressBar::~TProgressBar() { End(); }

void TProgressBar::Begin(std::string label, size_t total) {
  End();
  label_ = std::move(label);
  total_ = total;
  // No real permille is -1, so the first Draw of a step is not skipped as unchanged.
  shown_permille_ = -1;
  Draw(0);
}

void TProgressBar::Advance(size_t done) { Draw(done); }

void TProgressBar::End() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

void TProgressBar::Draw(size_t done) {
  if (!enabled_) return;
  if (total_ == 0) {  // a step that cannot be counted: its name alone
    if (drawn_) return;
    std::fprintf(stderr, "\r%s...\033[K", label_.c_str());
    std::fflush(stderr);
    drawn_ = true;
    return;
  }
  // Keeps permille at 1000 or less, so the filled part stays within the bar.
  if (done > total_) done = total_;
  // A thousandth of the way is the smallest change worth a redraw.
  const int permille = static_cast<int>(done * 1000 / total_);
  if (permille == shown_permille_ && done != total_) return;
  shown_permille_ = permille;
  char bar[kBarWidth + 1];
  // For example, 109 of 218 gives permille 500: 15 of the 30 cells and 50 %.
  const int filled = permille * kBarWidth / 1000;
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  std::fprintf(stderr, "\r%-26s [%s] %3d %%  %zu/%zu\033[K", label_.c_str(), bar, permille / 10, done, total_);
  std::fflush(stderr);
  drawn_ = true;
}
