// TStatementSplitter: cuts the shell's input into SQL statements.
//
// Input comes a line at a time (from a terminal, a script or -c); a
// statement ends at a ";" that stands outside quotes and comments, so that
// a statement may run over several lines and a line may hold several
// statements.  The splitter knows what the engine's lexer knows: strings in
// single or double quotes (a doubled quote stands for one), names in
// [brackets] or `back quotes` (a backslash escapes the next character),
// "--" comments to the end of the line and /* block */ comments.
//
// Each statement keeps the line and column (1-based, in characters of the
// whole input) of its first character, so that the engine's positions,
// which count from the start of the text it was given, can be told as
// positions in the input.  A statement made only of blanks and comments is
// dropped.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

struct TStatement {
  std::string Text;  // without the closing ";"
  int Line = 1;
  int Column = 1;
};

class TStatementSplitter {
 public:
  // One line of input, without its line break.
  void AddLine(std::string_view line);
  bool HasStatement() const { return !ready_.empty(); }
  TStatement TakeStatement();
  // Whether a statement has begun and not ended (the shell then shows its
  // continuation prompt).
  bool InStatement() const { return has_tokens_ || state_ != TState::Code; }
  // Whether nothing at all is pending, not even a comment.
  bool Empty() const { return current_.empty() && ready_.empty(); }
  // The statement left without a closing ";" at the end of the input.
  std::optional<TStatement> Finish();
  // Forgets what was typed since the last complete statement.
  void Discard();
  // The line the next AddLine is.
  int NextLine() const { return line_; }
  void SetNextLine(int line) { line_ = line; }

 private:
  enum class TState { Code, SingleQuote, DoubleQuote, Bracket, BackQuote, BlockComment };
  void Append(char c, int column);
  void EndStatement();

  TState state_ = TState::Code;
  std::string current_;
  bool has_tokens_ = false;
  int start_line_ = 1;
  int start_column_ = 1;
  int line_ = 1;
  std::deque<TStatement> ready_;
};
