/*
 * Splits SQL text into commands and tokens when the lexer is constructed, then serves as a cursor
 * over the result. The nested tokenizer walks the text once, opens a command at its first token
 * and settles a token's final type, keyword id or parameter value in Finish. Errors in the text
 * therefore surface from the constructor, not while a parser reads. Afterwards current_command_
 * selects a command, and that command's CurrentToken the place in it. Reading outside the tokens
 * gives a ttNone token instead of an error, so a parser can save a position, try a rule and go
 * back.
 */
#include "engine/sql/lexer.h"

#include "engine/core/variant.h"
#include "engine/foundation/errors.h"
#include "engine/sql/sql_params.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Characters that always start a token of their own.
bool IsDelimiter(char c) {
  // '+' and '-' are left out because they may belong to an exponent, as in 1E-5; StartsToken
  // decides about them from the token that is open.
  switch (c) {
    case '>':
    case '<':
    case '=':
    case '(':
    case ')':
    case ',':
    case '/':
    case '*':
    case ':':
    case '?':
    case '|': return true;
    default: return false;
  }
}
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// A sign reaches this test only right after an E, since StartsToken has already made other signs
// tokens of their own.
bool IsNumberChar(char c) { return IsDigit(c) || c == '.' || c == 'E' || c == 'e' || c == '+' || c == '-'; }

}  // namespace

// One pass over the text, as a small state machine: the token being read
// stays open until a blank, a delimiter or the end of its command finishes it.
class TABSLexer::TTokenizer {
 public:
  TTokenizer(TABSLexer& lexer) : lexer_(lexer), text_(lexer.sql_text_) {}

  void Run() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      // A ';' or comment mark inside quotes never gets here: ReadQuoted consumes its whole
      // literal.
      if (c == ';') {
        EndCommand();
        Consume(c);
        continue;
      }
      if (c == '-' && Next() == '-') {
        SkipLineComment();
        continue;
      }
      if (c == '/' && Next() == '*') {
        SkipBlockComment();
        continue;
      }
      bool blank = IsBlank(c);
      // Finishing first clears open_, so StartsToken answers false for the blank and it is merely
      // consumed below.
      if (open_ && blank) Finish();
      if (StartsToken(c, blank)) {
        Finish();
        // StartToken consumes its own characters, so the loop goes on without Consume.
        StartToken(c);
        continue;
      }
      if (open_ && !blank) Append(c);
      Consume(c);
    }
    EndCommand();
  }

 private:
  char Next() const { return pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0'; }
  TToken& Open() { return lexer_.commands_.back().Tokens.back(); }
  bool OpenIsNumber() { return open_ && (Open().TokenType == ttInteger || Open().TokenType == ttFloat); }
  bool OpenIsLoneDot() { return open_ && Open().TokenType == ttDot; }
  bool OpenIsWord() { return open_ && Open().TokenType == ttWord; }

  // Line and column of every character read outside quotes and comments.
  void Track(char c) {
    // A '\r' takes no column, so both kinds of line end give the same positions; a tab counts as
    // one column.
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if (c != '\r') {
      ++column_;
    }
  }
  void Consume(char c) {
    Track(c);
    previous_ = c;
    ++pos_;
  }

  void SkipLineComment() {
    // Comments separate tokens like blanks do.
    Finish();
    // Counted here because the loop below skips the characters without calling Track.
    ++line_;
    column_ = 1;
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    if (pos_ < text_.size()) ++pos_;
    previous_ = ' ';
  }

  void SkipBlockComment() {
    Finish();
    column_ += 2;
    pos_ += 2;
    while (pos_ < text_.size()) {
      if (text_[pos_] == '*' && Next() == '/') {
        column_ += 2;
        pos_ += 2;
        break;
      }
      // Line breaks inside the comment still count, which keeps the positions of later tokens
      // right.
      Track(text_[pos_]);
      ++pos_;
    }
    previous_ = ' ';
  }

  bool StartsToken(char c, bool blank) {
    if (!open_) return !blank;
    if (blank) return false;
    if (IsDelimiter(c)) return true;
    // A dot continues an open number, so 1.5 is one token while t.x becomes three.
    if (c == '.' && !OpenIsNumber()) return true;
    // A dot is left open so that a digit can turn it into a number like .5; anything else makes it
    // a separator.
    if (OpenIsLoneDot() && !IsDigit(c)) return true;
    if (OpenIsWord() && (c == '+' || c == '-')) return true;
    // 1-5 gives 1, - and 5, but in 1E-5 previous_ is 'E' and the sign stays in the number.
    if (OpenIsNumber() && (c == '+' || c == '-') && previous_ != 'E' && previous_ != 'e') return true;
    return false;
  }

  void Append(char c) {
    TToken& token = Open();
    if (token.TokenType == ttInteger || token.TokenType == ttFloat) {
      if (!IsNumberChar(c))
        RaiseABSError(30062, "Invalid numeric symbol '%s' at line %d, column %d", std::string(1, c), line_, column_);
    } else if (token.TokenType == ttDot && IsDigit(c)) {
      token.TokenType = ttInteger;  // ".5"
    }
    token.Text.push_back(c);
  }

  void StartToken(char c) {
    // The command is added with its first token, so ";;" or a trailing ';' leaves no empty command
    // behind.
    if (!command_open_) {
      lexer_.AddCommand();
      command_open_ = true;
    }
    TToken token;
    token.Text = std::string(1, c);
    token.Line = line_;
    token.Column = column_;
    lexer_.AddToken(token);
    open_ = true;
    char n = Next();
    // A colon directly before a quote or bracket begins a parameter with a quoted name, as in :[my
    // name].
    if (c == '\'' || c == '"' || c == '[' || c == '`' || (c == ':' && (n == '\'' || n == '"' || n == '['))) {
      ReadQuoted(c);
      return;
    }
    if ((c == 'x' || c == 'X') && n == '\'') {
      ReadBlobLiteral();
      return;
    }
    TToken& t = Open();
    switch (c) {
      case '(':
        t.TokenType = ttOpenParen;
        ++depth_;
        open_line_ = line_;
        open_column_ = column_;
        break;
      case ')':
        t.TokenType = ttCloseParen;
        --depth_;
        close_line_ = line_;
        close_column_ = column_;
        break;
      case '.': t.TokenType = ttDot; break;
      case ',': t.TokenType = ttComma; break;
      default: t.TokenType = IsDigit(c) ? ttInteger : ttWord; break;
    }
    // Words, numbers, a dot, ':' and '?' stay open, because later characters may still belong to
    // them.
    bool finish = c == '(' || c == ')' || c == ',' || c == '-' || c == '+' || c == '*' || c == '/' || c == '=' ||
                  c == '|' || c == '<' || c == '>';
    // For ||, <=, <> and >= the first character is consumed here; c then holds the second, which
    // the common Consume below passes.
    if ((c == '|' && n == '|') || (c == '<' && (n == '=' || n == '>')) || (c == '>' && n == '=')) {
      t.Text.push_back(n);
      Consume(c);
      c = n;
    }
    Consume(c);
    if (finish) Finish();
  }

  // From the opening character to the closing one (or the end of the text).
  void ReadQuoted(char opening) {
    TToken& token = Open();
    quote_line_ = line_;
    quote_column_ = column_;
    // Stays set if the text ends before the closing character; EndCommand then raises 30061 with
    // the opening position saved here.
    unterminated_ = true;
    token.Text.clear();
    const bool backQuoted = opening == '`';
    char quote = opening;
    if (opening == ':') {
      token.Text = ":";
      Consume(opening);
      quote = text_[pos_];
    }
    // A quoted parameter name stays a ttWord with its colon in front, which is how Finish knows to
    // pass it to ResolveParameter.
    token.TokenType = opening == ':' || quote == '`' ? ttWord : quote == '[' ? ttBracketName : ttString;
    const char closing = quote == '[' ? ']' : quote;
    Consume(quote);
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (backQuoted && c == '\\' && pos_ + 1 < text_.size()) {
        ++pos_;
        ++column_;
        c = text_[pos_];
      }
      if (c == closing) {
        // A doubled closing character stands for itself: 'it''s' reads as it's, and ]] inside
        // brackets as one ].
        if (Next() == closing) {
          token.Text.push_back(c);
          pos_ += 2;
          column_ += 2;
          continue;
        }
        unterminated_ = false;
        Consume(c);
        break;
      }
      token.Text.push_back(c);
      Consume(c);
    }
    const bool name = token.TokenType == ttBracketName || backQuoted;
    Finish();
    // Finish looks a back-quoted name up like any other word; resetting the id keeps it from
    // matching a specific keyword in IsKeyword.
    if (name) Open().KeywordId = kNoKeyword;
  }

  // x'...' or X'...': pairs of hexadecimal digits, each pair one byte.  A
  // digit that is not hexadecimal is refused where it stands, an odd count
  // where the literal begins: half a byte has no value.
  void ReadBlobLiteral() {
    TToken& token = Open();
    token.TokenType = ttBlob;
    token.Text.clear();
    quote_line_ = line_;
    quote_column_ = column_;
    unterminated_ = true;
    Consume(text_[pos_]);  // x
    Consume(text_[pos_]);  // '
    int digits = 0;
    unsigned high = 0;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\'') {
        unterminated_ = false;
        Consume(c);
        break;
      }
      int value = HexValue(c);
      if (value < 0)
        RaiseABSError(30109, "Invalid hexadecimal digit '%s' in BLOB literal at line %d, column %d",
                      std::string(1, c), line_, column_);
      // The high digit comes first: in x'4A' the 4 is kept in high, then A gives 4 << 4 | 10 = 74,
      // one byte.
      if (++digits % 2 == 1)
        high = static_cast<unsigned>(value);
      else
        token.Text.push_back(static_cast<char>(high << 4 | static_cast<unsigned>(value)));
      Consume(c);
    }
    // An unterminated literal skips this check, leaving the error to EndCommand.
    if (!unterminated_ && digits % 2 != 0)
      RaiseABSError(30111, "BLOB literal with an odd number of hexadecimal digits at line %d, column %d",
                    quote_line_, quote_column_);
    Finish();
  }

  // Does nothing when no token is open, so callers need not check. Strings, blobs, bracket names
  // and punctuation keep the type they were given.
  void Finish() {
    if (!open_) return;
    open_ = false;
    TToken& token = Open();
    if (token.TokenType == ttInteger) {
      // .5 and 1E5 are collected as ttInteger and become ttFloat here.
      if (token.Text.find('.') != std::string::npos || token.Text.find_first_of("Ee") != std::string::npos)
        token.TokenType = ttFloat;
    } else if (token.TokenType == ttWord && token.Text.size() > 0 &&
               (token.Text[0] == '?' || (token.Text[0] == ':' && token.Text.size() > 1))) {
      ResolveParameter(token);
    } else if (token.TokenType == ttWord) {
      // Operators such as <= are ttWord too and go through the same lookup.
      int32_t id = FindKeyword(token.Text);
      if (id > 0) {
        token.TokenType = ttKeyword;
        token.KeywordId = static_cast<uint16_t>(id);
      }
    }
  }

  void ResolveParameter(TToken& token) {
    const TABSVariant* value = nullptr;
    if (token.Text[0] == ':') {
      token.Text.erase(0, 1);
      if (lexer_.params_) value = lexer_.params_->FindParam(token.Text);
    } else {
      // Positions count from 0 but names from 1, so the first '?' is Param1. The count runs on
      // across commands: in "SELECT ?; SELECT ?" the second is Param2.
      if (lexer_.params_) value = lexer_.params_->Items(positional_);
      token.Text = "Param" + std::to_string(positional_ + 1);
      ++positional_;
    }
    token.TokenType = ttParameter;
    if (!value) RaiseABSError(30358, "Value for parameter '%s' not found", token.Text);
    // Each value is held by its own pointer, so the address given to the token stays valid as the
    // list grows. It lives no longer than the lexer's list.
    lexer_.param_values_.push_back(std::make_unique<TABSVariant>(*value));
    token.ParamValue = lexer_.param_values_.back().get();
  }

  void EndCommand() {
    Finish();
    command_open_ = false;
    // Parentheses must balance within one command. They are checked before quotes, so ('abc raises
    // 30059, not 30061.
    if (depth_ > 0) RaiseABSError(30059, "Missing symbol ')' at line %d, column %d", open_line_, open_column_);
    if (depth_ < 0)
      RaiseABSError(30060, "Unexpected symbol ')' found at line %d, column %d", close_line_, close_column_);
    if (unterminated_) RaiseABSError(30061, "Unterminated string at line %d, column %d", quote_line_, quote_column_);
    previous_ = ' ';
  }

  TABSLexer& lexer_;
  const std::string& text_;
  size_t pos_ = 0;
  int32_t line_ = 1, column_ = 1;
  bool open_ = false, command_open_ = false;
  int32_t depth_ = 0;
  int32_t open_line_ = 0, open_column_ = 0, close_line_ = 0, close_column_ = 0;
  int32_t quote_line_ = 0, quote_column_ = 0;
  bool unterminated_ = false;
  char previous_ = ' ';
  int32_t positional_ = 0;
};

TABSLexer::TABSLexer(std::string_view sqlText, const TABSSQLParams* params) : sql_text_(sqlText), params_(params) {
  TTokenizer(*this).Run();
  for (TSQLCommand& command : commands_) command.CurrentToken = 0;
}

TABSLexer::~TABSLexer() = default;

const TSQLCommand* TABSLexer::Current() const {
  if (current_command_ < 0 || current_command_ >= CommandCount()) return nullptr;
  return &commands_[static_cast<size_t>(current_command_)];
}

TSQLCommand* TABSLexer::Current() {
  if (current_command_ < 0 || current_command_ >= CommandCount()) return nullptr;
  return &commands_[static_cast<size_t>(current_command_)];
}

bool TABSLexer::NextCommand() {
  // Stops one past the last command, where Current returns nullptr; further calls keep answering
  // false.
  if (current_command_ < CommandCount()) ++current_command_;
  return current_command_ < CommandCount();
}

TToken TABSLexer::TokenAt(int32_t index) const {
  const TSQLCommand* command = Current();
  if (command && index >= 0 && index < command->TokenCount()) return command->Tokens[static_cast<size_t>(index)];
  TToken none;
  // Placed on the last token, so that a message about a missing token
  // points near where it was expected.
  if (command && !command->Tokens.empty()) {
    none.Line = command->Tokens.back().Line;
    none.Column = command->Tokens.back().Column;
  }
  return none;
}

bool TABSLexer::GetCurrentToken(TToken& token) const {
  token = TokenAt(GetPosition());
  return token.TokenType != ttNone;
}

bool TABSLexer::GetNextToken(TToken& token) {
  // The position may run past the last token; TokenAt answers ttNone there.
  if (TSQLCommand* command = Current()) ++command->CurrentToken;
  return GetCurrentToken(token);
}

bool TABSLexer::LookAheadToken(TToken& token) const {
  token = TokenAt(GetPosition() + 1);
  return token.TokenType != ttNone;
}

int32_t TABSLexer::GetPosition() const {
  const TSQLCommand* command = Current();
  return command ? command->CurrentToken : 0;
}

bool TABSLexer::SetPosition(int32_t index) {
  TSQLCommand* command = Current();
  // A negative index leaves the position as it was. One past the end is stored although the result
  // is false, so a position saved at the end can be restored.
  if (!command || index < 0) return false;
  command->CurrentToken = index;
  return index < command->TokenCount();
}

bool TABSLexer::SetPositionAndGetToken(int32_t index, TToken& token) {
  // After a refused index this reads the token at the old position.
  SetPosition(index);
  return GetCurrentToken(token);
}

void TABSLexer::AddCommand() { commands_.emplace_back(); }

void TABSLexer::AddToken(const TToken& token) {
  if (commands_.empty()) AddCommand();
  // Open() in the tokenizer looks at the last command, so while tokenizing no earlier command may
  // be the current one.
  TSQLCommand* command = Current();
  (command ? *command : commands_.back()).Tokens.push_back(token);
}

bool TABSLexer::IsKeyword(const TToken& token, uint16_t keywordId) {
  // Passing kNoKeyword asks whether the token is a keyword at all.
  return token.TokenType == ttKeyword && (token.KeywordId == keywordId || keywordId == kNoKeyword);
}
