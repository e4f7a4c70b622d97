#include "tools/abssql/terminal_reader.h"

#include <histedit.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "tools/abssql/interrupt.h"

namespace {

constexpr int kHistorySize = 1000;

std::string HistoryFileName() {
  if (const char* file = std::getenv("ABSSQL_HISTORY")) return file;
  if (const char* home = std::getenv("HOME")) return std::string(home) + "/.abssql_history";
  return {};
}

}  // namespace

TTerminalLineSource::TTerminalLineSource() {
  el_ = el_init("abssql", stdin, stdout, stderr);
  el_set(el_, EL_CLIENTDATA, this);
  el_set(el_, EL_EDITOR, "emacs");
  el_set(el_, EL_PROMPT, &TTerminalLineSource::Prompt);
  // While a line is edited Ctrl+C is a key of its own (it drops the line);
  // between lines it stays the signal that stops a running statement.
  el_set(el_, EL_SETTY, "-d", "-isig", nullptr);
  el_set(el_, EL_ADDFN, "abssql-cancel", "drop the line being typed", &TTerminalLineSource::Cancel);
  el_set(el_, EL_BIND, "^C", "abssql-cancel", nullptr);
  history_ = history_init();
  HistEvent event;
  history(history_, &event, H_SETSIZE, kHistorySize);
  history(history_, &event, H_SETUNIQUE, 1);
  el_set(el_, EL_HIST, history, history_);
  history_file_ = HistoryFileName();
  if (!history_file_.empty()) history(history_, &event, H_LOAD, history_file_.c_str());
}

TTerminalLineSource::~TTerminalLineSource() {
  HistEvent event;
  if (!history_file_.empty()) {
    // The history holds what was typed: for the owner's eyes only.
    const mode_t before = ::umask(077);
    history(history_, &event, H_SAVE, history_file_.c_str());
    ::umask(before);
    ::chmod(history_file_.c_str(), 0600);
  }
  history_end(history_);
  el_end(el_);
}

char* TTerminalLineSource::Prompt(editline* el) {
  void* data = nullptr;
  el_get(el, EL_CLIENTDATA, &data);
  return static_cast<TTerminalLineSource*>(data)->prompt_.data();
}

unsigned char TTerminalLineSource::Cancel(editline* el, int) {
  void* data = nullptr;
  el_get(el, EL_CLIENTDATA, &data);
  static_cast<TTerminalLineSource*>(data)->cancelled_ = true;
  std::fputs("^C", stdout);
  return CC_NEWLINE;
}

TInputLine TTerminalLineSource::ReadLine(const std::string& prompt) {
  prompt_ = prompt;
  cancelled_ = false;
  // A Ctrl+C from before this line was asked for belonged to what ran then;
  // one typed once the line is entered stops its statements, however soon
  // after the Enter key it comes.
  ClearInterrupt();
  int count = 0;
  const char* text = el_gets(el_, &count);
  TInputLine line;
  if (!text || count <= 0) {
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return line;  // Ctrl+D or the end of the input
  }
  line.Text.assign(text, static_cast<size_t>(count));
  while (!line.Text.empty() && (line.Text.back() == '\n' || line.Text.back() == '\r')) line.Text.pop_back();
  line.Kind = cancelled_ ? TInputLine::TKind::Cancelled : TInputLine::TKind::Line;
  return line;
}

bool TTerminalLineSource::MayRemember(const std::string& text) {
  std::string upper(text.size(), ' ');
  std::transform(text.begin(), text.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper.find("PASSWORD") == std::string::npos && upper.find_first_not_of(" \t") != std::string::npos;
}

void TTerminalLineSource::Remember(const std::string& text) {
  if (!MayRemember(text)) return;
  HistEvent event;
  history(history_, &event, H_ENTER, text.c_str());
}
