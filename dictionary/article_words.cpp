#include "dictionary/article_words.h"

#include <algorithm>

namespace {

bool IsWordEnd(unsigned char c) {
  switch (c) {
    case '\t': case '\n': case '\r': case ' ': case '!': case '(': case ')':
    case ',': case '.': case ':': case ';': case '[': case ']':
      return true;
    default:
      return false;
  }
}

// « » " ? / … – — - + = * % < > in Windows-1252.
bool IsEdgePunctuation(unsigned char c) {
  switch (c) {
    case 0xAB: case 0xBB: case '"': case '?': case '/': case 0x85: case 0x96: case 0x97:
    case '-': case '+': case '=': case '*': case '%': case '<': case '>':
      return true;
    default:
      return false;
  }
}

bool IsCh(char before, char after) { return (before == 'c' || before == 'C') && (after == 'h' || after == 'H'); }

// The word of the piece text[begin, end), if it holds one.
void AddPiece(std::string_view text, size_t begin, size_t end, std::vector<TArticleWordSpan>& words) {
  while (begin < end && IsEdgePunctuation(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && IsEdgePunctuation(static_cast<unsigned char>(text[end - 1]))) --end;
  const std::string_view word = text.substr(begin, end - begin);
  if (std::any_of(word.begin(), word.end(), [](char c) { return IsWordLetterOrDigit(static_cast<unsigned char>(c)); }))
    words.push_back({begin, end - begin});
}

}  // namespace

bool IsWordLetterOrDigit(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  switch (c) {
    case 0x83: case 0x8A: case 0x8C: case 0x8E: case 0x9A: case 0x9C: case 0x9E: case 0x9F:
    case 0xAA: case 0xB2: case 0xB3: case 0xB5: case 0xB9: case 0xBA: case 0xBC: case 0xBD: case 0xBE:
      return true;
    default:
      return c >= 0xC0 && c != 0xD7 && c != 0xF7;
  }
}

std::vector<TArticleWordSpan> ArticleWordSpans(std::string_view text) {
  std::vector<TArticleWordSpan> words;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    bool end = i == text.size() || IsWordEnd(static_cast<unsigned char>(text[i]));
    if (!end && text[i] == '\'') end = !(i > 0 && i + 1 < text.size() && IsCh(text[i - 1], text[i + 1]));
    if (!end) continue;
    AddPiece(text, start, i, words);
    start = i + 1;
  }
  return words;
}

std::vector<std::string> ArticleWords(std::string_view text) {
  std::vector<std::string> words;
  for (const TArticleWordSpan& span : ArticleWordSpans(text)) words.emplace_back(text.substr(span.Offset, span.Length));
  return words;
}
