// Where the shell's input lines come from: a stream (standard input that is
// not a terminal, a script of .read, the text of -c), or the terminal
// through the line editor (terminal_reader.h).
#pragma once

#include <istream>
#include <memory>
#include <sstream>
#include <string>

struct TInputLine {
  enum class TKind { Line, Cancelled, End };
  TKind Kind = TKind::End;
  std::string Text;  // without the line break
};

class TLineSource {
 public:
  virtual ~TLineSource() = default;
  // The next line; the prompt matters only to a terminal.
  virtual TInputLine ReadLine(const std::string& prompt) = 0;
  // The lines of statements that ran, for a history (nothing by default).
  virtual void Remember(const std::string& text) { (void)text; }
};

class TStreamLineSource : public TLineSource {
 public:
  explicit TStreamLineSource(std::istream& in) : in_(in) {}
  TInputLine ReadLine(const std::string&) override {
    TInputLine line;
    if (std::getline(in_, line.Text)) line.Kind = TInputLine::TKind::Line;
    return line;
  }

 private:
  std::istream& in_;
};

class TTextLineSource : public TLineSource {
 public:
  explicit TTextLineSource(const std::string& text) : stream_(text), lines_(stream_) {}
  TInputLine ReadLine(const std::string& prompt) override { return lines_.ReadLine(prompt); }

 private:
  std::istringstream stream_;
  TStreamLineSource lines_;
};
