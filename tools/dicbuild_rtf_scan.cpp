/*
 * Walks an RTF document once from front to back, noting each token's offset and group depth, and
 * stops at the first fault. The other two functions work on the result: ClosedPrefix turns a token
 * number into a shorter well-formed document, and LineOfOffset turns a byte offset into a line
 * number for messages.
 */
#include "tools/dicbuild_rtf_scan.h"

#include <cctype>
#include <cstdint>

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

class TScanner {
 public:
  explicit TScanner(std::string_view rtf) : rtf_(rtf) {}

  TRtfScan Run() {
    while (pos_ < rtf_.size() && scan_.Fault.empty()) {
      // Once the outer group has closed, only blanks may follow, and they are not recorded as
      // tokens.
      if (scan_.End != std::string::npos) {
        if (!IsBlank(rtf_[pos_])) Fail(pos_, "text after the end of the document, which the article view does not show");
        ++pos_;
        continue;
      }
      // The depth is taken before the byte is handled: the outer { has depth 0 and its matching }
      // has depth 1, which is the number of braces ClosedPrefix must add.
      scan_.Tokens.push_back({pos_, static_cast<int>(open_.size())});
      switch (rtf_[pos_]) {
        case '{':
          open_.push_back(pos_++);
          break;
        case '}':
          if (open_.empty()) {
            Fail(pos_, "a } that closes no group");
            break;
          }
          ++pos_;
          open_.pop_back();
          if (open_.empty()) scan_.End = pos_;
          break;
        case '\\':
          Control();
          break;
        default:
          Text();
          break;
      }
    }
    // The input ran out before the outer group closed. The offset reported is that of the
    // innermost group still open.
    if (scan_.Fault.empty() && scan_.End == std::string::npos) {
      if (open_.empty())
        Fail(0, "the document holds no group");
      else
        Fail(open_.back(), "the group opened here is never closed (the file ends inside it)");
    }
    return std::move(scan_);
  }

 private:
  void Control() {
    const size_t start = pos_++;
    if (pos_ >= rtf_.size()) return Fail(start, "the file ends inside a control word");
    const char c = rtf_[pos_];
    if (c == '\'') {
      if (pos_ + 2 >= rtf_.size() || !IsHex(rtf_[pos_ + 1]) || !IsHex(rtf_[pos_ + 2]))
        return Fail(start, "\\' must be followed by two hexadecimal digits");
      pos_ += 3;
      return;
    }
    if (!IsLetter(c)) {
      ++pos_;  // a control symbol: \\ \{ \} \~ \- \* ...
      return;
    }
    const size_t name = pos_;
    while (pos_ < rtf_.size() && IsLetter(rtf_[pos_])) ++pos_;
    const std::string_view word = rtf_.substr(name, pos_ - name);
    bool negative = false;
    if (pos_ < rtf_.size() && rtf_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    int64_t parameter = 0;
    bool hasParameter = false;
    while (pos_ < rtf_.size() && IsDigit(rtf_[pos_])) {
      // Further digits are still consumed, but the value stops growing once it reaches 2^40, so a
      // long run of digits cannot overflow it.
      if (parameter < (int64_t{1} << 40)) parameter = parameter * 10 + (rtf_[pos_] - '0');
      hasParameter = true;
      ++pos_;
    }
    // Takes one space at most; a second one is text.
    if (pos_ < rtf_.size() && rtf_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word
    if (word == "bin" && hasParameter && !negative && parameter > 0) {
      // Comparing with the bytes left avoids a sum that could wrap. The data is skipped unread, so
      // braces inside it do not count as groups.
      if (static_cast<uint64_t>(parameter) > rtf_.size() - pos_) return Fail(start, "\\bin data runs past the end of the file");
      pos_ += static_cast<size_t>(parameter);
    }
  }

  // A run of text up to the next special byte or line end, so that a token
  // never spans two lines.
  void Text() {
    const char first = rtf_[pos_++];
    // A line end is a token of its own.
    if (first == '\r' || first == '\n') return;
    while (pos_ < rtf_.size()) {
      const char c = rtf_[pos_];
      if (c == '{' || c == '}' || c == '\\' || c == '\r' || c == '\n') break;
      ++pos_;
    }
  }

  void Fail(size_t offset, std::string message) {
    if (!scan_.Fault.empty()) return;
    scan_.Fault = std::move(message);
    scan_.FaultOffset = offset;
  }

  std::string_view rtf_;
  size_t pos_ = 0;
  std::vector<size_t> open_;  // offsets of the open groups' braces
  TRtfScan scan_;
};

}  // namespace

TRtfScan ScanRtf(std::string_view rtf) { return TScanner(rtf).Run(); }

std::string ClosedPrefix(std::string_view rtf, const TRtfScan& scan, size_t token) {
  // A token number past the end stands for the whole document, returned unchanged.
  if (token >= scan.Tokens.size()) return std::string(rtf);
  const TRtfToken& t = scan.Tokens[token];
  std::string prefix(rtf.substr(0, t.Offset));
  // In "{a{b}}" token 3 is the b, at offset 3 and depth 2, so the result is "{a{" plus "}}".
  prefix.append(static_cast<size_t>(t.Depth), '}');
  return prefix;
}

int LineOfOffset(std::string_view text, size_t offset) {
  int line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
    } else if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) {
      ++line;
    }
  }
  return line;
}
