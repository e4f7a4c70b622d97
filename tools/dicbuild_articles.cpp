/*
 * Checks one article at a time and yields its bytes together with the plain text the view shows,
 * or appends the faults found. Read first tests the file itself and blames the term list's line;
 * TCheck then works on the loaded bytes and blames a line of the article. Its first steps stop at
 * a fault because the later ones need readable text, while the checks of headword, references and
 * word lengths all run before the article is refused. A place in the text is traced to its line by
 * searching over prefixes of the scanned tokens.
 */
#include "tools/dicbuild_articles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <QByteArray>
#include <QString>

#include "app/platform/rtf_reader.h"
#include "dictionary/article_words.h"
#include "engine/core/code_page.h"
#include "tools/dicbuild_rtf_scan.h"
#include "tools/dictionary_writer.h"
#include "tools/text_encoding.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSeeAlso = "Voir aussi : ";

QByteArray Bytes(std::string_view s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

std::string CodePointText(char16_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

}  // namespace

// The checks of one article, with the way back from a place in its text to
// a line of its file.
class TArticleReader::TCheck {
 public:
  TCheck(TArticleReader& reader, const TTermSource& term, std::string rtf, std::vector<TSourceProblem>& problems)
      : reader_(reader), term_(term), file_(term.Article.string()), rtf_(std::move(rtf)), problems_(problems) {}

  std::optional<TArticle> Run() {
    if (!IsRtf(Bytes(rtf_))) return Fail(1, "not an RTF document: it must begin with {\\rtf");
    scan_ = ScanRtf(rtf_);
    if (!scan_.Fault.empty()) return Fail(LineOfOffset(rtf_, scan_.FaultOffset), scan_.Fault);
    QString text;
    if (ViewText(rtf_, text)) {
      return Fail(LineOfOffset(rtf_, FirstDamagedToken()),
                  "the article view cannot read the RTF from here on (groups nested too deep, or more fonts, "
                  "colours or tab stops than it takes)");
    }
    std::string ansi;
    if (!ToAnsi(text, ansi)) return std::nullopt;
    CheckHeadword(ansi);
    CheckCrossReferences(ansi);
    CheckWordLengths(ansi);
    if (failed_) return std::nullopt;
    // The move empties rtf_, which the line searches read, so Run can be called only once per
    // object.
    return TArticle{std::move(rtf_), std::move(ansi)};
  }

 private:
  // The view's text of a document; answers whether the view found it damaged.
  static bool ViewText(const std::string& rtf, QString& text) {
    TRtfReadResult result;
    text = RtfPlainText(Bytes(rtf), &result);
    return result.damaged;
  }

  // The offset of the token after which the view first counts the document
  // as damaged (damage, once counted, stays counted in longer prefixes).
  size_t FirstDamagedToken() {
    QString ignored;
    // Both bounds count tokens. With eight tokens and damage first showing in a prefix of five,
    // the middles are 4, 6 and 5, and the answer is Tokens[4]. The full count is not tested, as
    // Run calls this only for a damaged document.
    size_t low = 1, high = scan_.Tokens.size();  // the answer lies in [low, high]
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (ViewText(ClosedPrefix(rtf_, scan_, middle), ignored))
        high = middle;
      else
        low = middle + 1;
    }
    return scan_.Tokens.empty() ? 0 : scan_.Tokens[low - 1].Offset;
  }

  // The line of the file whose token brought the character at `position`
  // of the view's text.
  int LineOfText(size_t position) {
    QString prefixText;
    // Finds the shortest prefix whose text is longer than `position`. The bound one past the token
    // count is the answer when no prefix is that long, as for position 0 of an empty text, and is
    // then cut back to the last token.
    size_t low = 1, high = scan_.Tokens.size() + 1;  // the whole document holds it
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      ViewText(ClosedPrefix(rtf_, scan_, middle), prefixText);
      if (static_cast<size_t>(prefixText.size()) > position)
        high = middle;
      else
        low = middle + 1;
    }
    if (scan_.Tokens.empty()) return 1;
    return LineOfOffset(rtf_, scan_.Tokens[std::min(low, scan_.Tokens.size()) - 1].Offset);
  }

  // The view's text in Windows-1252, or false after reporting the first
  // character that the dictionary cannot store.
  bool ToAnsi(const QString& text, std::string& ansi) {
    // One UTF-16 unit becomes one byte, so an offset in `ansi` is also an offset in the view's
    // text; the calls of LineOfText rely on this.
    ansi.resize(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
      const char16_t c = text[i].unicode();
      const uint8_t b = WideCharToAnsi(c);
      // A question mark stands for a character with no equivalent, so one that is really in the
      // text must be let through.
      if (b == '?' && c != u'?') {
        Fail(LineOfText(static_cast<size_t>(i)), "character " + CodePointText(c) + " is outside Windows-1252");
        return false;
      }
      ansi[static_cast<size_t>(i)] = static_cast<char>(b);
    }
    if (size_t bad = FindForbiddenCharacter(ansi); bad != std::string::npos) {
      Fail(LineOfText(bad), ForbiddenCharacterText(static_cast<unsigned char>(ansi[bad])) + " in the text");
      return false;
    }
    return true;
  }

  void CheckHeadword(const std::string& text) {
    // For the term chat, "chat  n.m." passes and "chaton  n.m." fails, because there "on" follows
    // the term. The minimum below keeps substr from throwing when the text is shorter than the
    // term.
    const std::string& term = term_.Term;
    // The headword, then two blanks and the grammar, or nothing more.
    const std::string_view after = std::string_view(text).substr(std::min(term.size(), text.size()));
    const bool begins = text.compare(0, term.size(), term) == 0 &&
                        (after.empty() || after.starts_with("  ") || after.starts_with("\r\n"));
    if (begins) return;
    const std::string firstLine = text.substr(0, text.find("\r\n"));
    Fail(LineOfText(0), "the article begins with \"" + AnsiToUtf8(firstLine.substr(0, 60)) +
                            "\", not with its term \"" + AnsiToUtf8(term) + "\"");
  }

  // "Voir aussi : a, b c, d." names the terms a, "b c" and d.
  void CheckCrossReferences(const std::string& text) {
    for (size_t line = 0; line < text.size();) {
      size_t end = text.find("\r\n", line);
      if (end == std::string::npos) end = text.size();
      if (text.compare(line, kSeeAlso.size(), kSeeAlso) == 0) {
        std::string_view list(text.data() + line + kSeeAlso.size(), end - line - kSeeAlso.size());
        while (!list.empty() && (list.back() == '.' || list.back() == ' ')) list.remove_suffix(1);
        // `at` follows each item's offset in the whole text: in the example above, as the first
        // line, the list starts at 13, and skipping "a, " and "b c, " moves it to 16 and 21.
        size_t at = line + kSeeAlso.size();
        for (;;) {
          const size_t comma = list.find(", ");
          const std::string item(list.substr(0, comma));
          if (!item.empty() && !reader_.known_terms_.count(item))
            Fail(LineOfText(at), "cross-reference to \"" + AnsiToUtf8(item) + "\", which is no term of the list");
          if (comma == std::string_view::npos) break;
          list.remove_prefix(comma + 2);
          at += comma + 2;
        }
      }
      line = end + 2;
    }
  }

  void CheckWordLengths(const std::string& text) {
    const auto limit = static_cast<size_t>(dictionary_schema::kTokenSize);
    for (const TArticleWordSpan& word : ArticleWordSpans(text)) {
      // A word of exactly the limit fits. Only the first longer one is reported, as the return
      // below ends the loop.
      if (word.Length <= limit) continue;
      Fail(LineOfText(word.Offset), "the word \"" + AnsiToUtf8(text.substr(word.Offset, word.Length)) +
                                        "\" is longer than the " + std::to_string(limit) +
                                        " characters the word table holds");
      return;
    }
  }

  std::nullopt_t Fail(int line, std::string message) {
    problems_.push_back({file_, line, std::move(message)});
    failed_ = true;
    return std::nullopt;
  }

  TArticleReader& reader_;
  const TTermSource& term_;
  std::string file_;
  std::string rtf_;
  std::vector<TSourceProblem>& problems_;
  TRtfScan scan_;
  bool failed_ = false;
};

// The set is held by reference, so the caller must keep it alive as long as the reader.
TArticleReader::TArticleReader(std::string termList, const std::set<std::string>& knownTerms)
    : term_list_(std::move(termList)), known_terms_(knownTerms) {}

std::optional<TArticleReader::TArticle> TArticleReader::Read(const TTermSource& term,
                                                             std::vector<TSourceProblem>& problems) {
  const std::string name = AnsiToUtf8(term.ArticleName);
  auto listFault = [&](const std::string& message) {
    problems.push_back({term_list_, term.Line, "article " + name + ": " + message});
    return std::nullopt;
  };
  std::error_code error;
  // The overload with an error code does not throw, so a missing file becomes a reported fault and
  // the caller can go on to the next term.
  const fs::file_status status = fs::status(term.Article, error);
  if (!fs::exists(status)) return listFault("no such file");
  if (!fs::is_regular_file(status)) return listFault("not a regular file");
  const auto limit = static_cast<uintmax_t>(TRtfReadLimits{}.maxBytes);
  const uintmax_t size = fs::file_size(term.Article, error);
  if (!error && size > limit)
    return listFault("larger than the " + std::to_string(limit >> 20) + " MiB the article view reads");
  std::ifstream in(term.Article, std::ios::binary);
  std::ostringstream content;
  if (in) content << in.rdbuf();
  // An empty file gets past this test, because inserting no characters marks `content` as failed
  // and not `in`; Run then refuses it as no RTF document.
  if (!in || in.bad()) return listFault(std::string("cannot be read: ") + std::strerror(errno));
  return TCheck(*this, term, content.str(), problems).Run();
}
