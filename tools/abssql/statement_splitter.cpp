#include "tools/abssql/statement_splitter.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Columns count characters: the bytes that continue a UTF-8 sequence take none.
bool StartsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

void TStatementSplitter::Append(char c, int column) {
  if (current_.empty()) {
    if (IsBlank(c)) return;  // a statement starts at its first character
    start_line_ = line_;
    start_column_ = column;
  }
  current_ += c;
}

void TStatementSplitter::EndStatement() {
  if (has_tokens_) ready_.push_back({current_, start_line_, start_column_});
  current_.clear();
  has_tokens_ = false;
}

void TStatementSplitter::AddLine(std::string_view line) {
  int column = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (StartsCharacter(c)) ++column;
    const char next = i + 1 < line.size() ? line[i + 1] : '\0';
    switch (state_) {
      case TState::Code:
        if (c == ';') {
          EndStatement();
          continue;
        }
        if (c == '-' && next == '-') {
          // The comment is kept in the text (the lexer skips it) up to the line's end.
          if (!current_.empty()) current_.append(line.substr(i));
          i = line.size();
          continue;
        }
        if (c == '/' && next == '*') {
          state_ = TState::BlockComment;
          Append(c, column);
          Append(next, column + 1);
          ++i;
          ++column;
          continue;
        }
        if (!IsBlank(c)) has_tokens_ = true;
        if (c == '\'') state_ = TState::SingleQuote;
        else if (c == '"') state_ = TState::DoubleQuote;
        else if (c == '[') state_ = TState::Bracket;
        else if (c == '`') state_ = TState::BackQuote;
        Append(c, column);
        break;
      case TState::BlockComment:
        Append(c, column);
        if (c == '*' && next == '/') {
          Append(next, column + 1);
          ++i;
          ++column;
          state_ = TState::Code;
        }
        break;
      case TState::BackQuote:
        Append(c, column);
        if (c == '\\' && i + 1 < line.size()) {
          Append(next, column + 1);
          ++i;
          if (StartsCharacter(next)) ++column;
        } else if (c == '`') {
          state_ = TState::Code;
        }
        break;
      default: {
        // A doubled closing quote stands for one and leaves the quote open:
        // seen as a close and an immediate re-open, the state ends the same.
        const char closing = state_ == TState::SingleQuote ? '\'' : state_ == TState::DoubleQuote ? '"' : ']';
        Append(c, column);
        if (c == closing) state_ = TState::Code;
        if (c == closing && closing != ']' && next == closing) {
          Append(next, column + 1);
          ++i;
          ++column;
          state_ = closing == '\'' ? TState::SingleQuote : TState::DoubleQuote;
        } else if (c == ']' && closing == ']' && next == ']') {
          Append(next, column + 1);
          ++i;
          ++column;
          state_ = TState::Bracket;
        }
        break;
      }
    }
  }
  // The line break belongs to the statement only once it has begun.
  if (!current_.empty()) current_ += '\n';
  ++line_;
}

TStatement TStatementSplitter::TakeStatement() {
  TStatement statement = std::move(ready_.front());
  ready_.pop_front();
  return statement;
}

std::optional<TStatement> TStatementSplitter::Finish() {
  std::optional<TStatement> rest;
  if (has_tokens_) {
    while (!current_.empty() && IsBlank(current_.back())) current_.pop_back();
    rest = TStatement{current_, start_line_, start_column_};
  }
  current_.clear();
  has_tokens_ = false;
  state_ = TState::Code;
  return rest;
}

void TStatementSplitter::Discard() {
  current_.clear();
  has_tokens_ = false;
  state_ = TState::Code;
  ready_.clear();
}
