// TTerminalLineSource: lines typed on the terminal, through libedit.
//
// Emacs-style editing and a history kept in ~/.abssql_history (or the file
// ABSSQL_HISTORY names), readable by its owner only.  Lines that mention a
// password never enter it.  Ctrl+C while typing drops the line (and the
// statement begun on earlier lines): the terminal hands it over as a key
// instead of a signal while a line is edited.  Ctrl+D on an empty line ends
// the input.
#pragma once

#include <string>

#include "tools/abssql/line_source.h"

struct editline;
struct history;

class TTerminalLineSource : public TLineSource {
 public:
  TTerminalLineSource();
  ~TTerminalLineSource() override;
  TTerminalLineSource(const TTerminalLineSource&) = delete;
  TTerminalLineSource& operator=(const TTerminalLineSource&) = delete;

  TInputLine ReadLine(const std::string& prompt) override;
  void Remember(const std::string& text) override;

  // Whether a line may go into the history (not when it names a password).
  static bool MayRemember(const std::string& text);

 private:
  static char* Prompt(editline* el);
  static unsigned char Cancel(editline* el, int key);

  editline* el_ = nullptr;
  history* history_ = nullptr;
  std::string history_file_;
  std::string prompt_;
  bool cancelled_ = false;
};
