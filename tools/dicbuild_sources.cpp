/*
 * Turns the tab-separated term list into checked rows, appending each fault to the caller's vector
 * instead of throwing. ReadTermList picks the file and TTermListReader loads it whole, refuses
 * UTF-8, checks the header and passes every later non-empty line to Row. Row checks the cells one
 * by one against tables of the ids and terms seen so far, so duplicates are found across the file.
 * The character check and path conversion at the end are used by Row and open to other callers.
 */
#include "tools/dicbuild_sources.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "tools/dictionary_writer.h"
#include "tools/text_encoding.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "id_term\tmain\tterm\trtf";

// A number of 0 to 2147483647 written with digits only.
std::optional<int32_t> CellNumber(std::string_view cell) {
  // Ten digits are enough for 2147483647 and cannot overflow the 64-bit value. Leading zeros count
  // towards the ten: 0000000007 is 7, but one more zero is refused.
  if (cell.empty() || cell.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : cell) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Empty cells are kept, so n tabs always give n + 1 cells, and a trailing tab gives an empty last
// one. The views point into the line's own storage.
std::vector<std::string_view> Cells(std::string_view line) {
  std::vector<std::string_view> cells;
  for (size_t tab; (tab = line.find('\t')) != std::string_view::npos; line.remove_prefix(tab + 1))
    cells.push_back(line.substr(0, tab));
  cells.push_back(line);
  return cells;
}

// Whether the text holds a multi-byte UTF-8 sequence: a term list saved as
// UTF-8 instead of Windows-1252 reads as "Ã©" for "é", which is valid
// Windows-1252 and would go into the dictionary unnoticed.
bool LooksLikeUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte says how many continuation bytes (10xxxxxx) must follow. UTF-8 "é" is C3 A9:
    // C3 asks for one and A9 is one, so it matches. Windows-1252 "é" is E9, which asks for two,
    // and plain letters after it do not qualify.
    const size_t more = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    // C0 and C1 would start over-long forms, which no UTF-8 writer makes.
    if (more == 0 || c == 0xC0 || c == 0xC1 || i + more >= text.size()) continue;
    bool sequence = true;
    for (size_t k = 1; sequence && k <= more; ++k) sequence = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (sequence) return true;
  }
  return false;
}

// Why an article path may not be used, or empty.  The path comes from the
// term list: it must not reach outside the list's folder.
std::string ArticlePathFault(std::string_view name) {
  if (name.empty()) return "no article file given";
  const fs::path path = PathFromAnsi(name);
  if (path.is_absolute() || name.front() == '/') return "article path " + std::string(name) + " is absolute";
  // Whole path components are compared, so "a..b.rtf" passes while "x/../y.rtf" is refused.
  for (const fs::path& part : path)
    if (part == "..") return "article path " + std::string(name) + " leaves the term list's folder (..)";
  return {};
}

// Good for one Read, which moves the collected names out. The problems vector is held by reference
// and must outlive the reader.
class TTermListReader {
 public:
  TTermListReader(const fs::path& file, std::vector<TSourceProblem>& problems)
      : file_(file), name_(file.string()), problems_(problems) {}

  TTermList Read() {
    TTermList list;
    list.File = file_;
    std::string text;
    // After a failed load the caller gets a list with its File set and no terms; the fault is in
    // the problems vector.
    if (!Load(text)) return list;
    if (LooksLikeUtf8(text)) {
      // One report for the file: every accented row would say the same.
      Problem(FirstUtf8Line(text), "the term list is UTF-8; it must be Windows-1252");
      return list;
    }
    size_t start = 0;
    for (int line = 1; start < text.size(); ++line) {
      size_t end = text.find('\n', start);
      const bool last = end == std::string::npos;
      // The last line may lack its line end: start then moves past the text and the loop stops. A
      // file that does end with LF gives no extra empty line.
      if (last) end = text.size();
      std::string_view row(text.data() + start, end - start);
      if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
      start = end + 1;
      if (line == 1) {
        // A wrong header is reported, but the rows below it are still read and checked.
        if (row != kHeader) Problem(1, "the first line must be the header id_term<TAB>main<TAB>term<TAB>rtf");
        continue;
      }
      if (row.empty()) {
        Problem(line, "empty line");
        continue;
      }
      if (std::optional<TTermSource> term = Row(line, row)) list.Terms.push_back(std::move(*term));
    }
    // The loop never ran for an empty file, so the missing header has to be reported here.
    if (text.empty()) Problem(0, "the file is empty: the first line must be the header");
    list.Named = std::move(named_);
    return list;
  }

 private:
  bool Load(std::string& text) {
    std::error_code error;
    if (!fs::exists(file_, error)) {
      Problem(0, "no such file");
      return false;
    }
    if (!fs::is_regular_file(file_, error)) {
      Problem(0, "not a regular file");
      return false;
    }
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream content;
    // Copying an empty file sets the fail bit of content, not of in, so an empty file loads as
    // empty text and Read reports it.
    if (in) content << in.rdbuf();
    if (!in || in.bad()) {
      Problem(0, std::string("cannot read: ") + std::strerror(errno));
      return false;
    }
    text = content.str();
    return true;
  }

  int FirstUtf8Line(const std::string& text) {
    int line = 1;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++line)
      if (LooksLikeUtf8(std::string_view(text).substr(start, end - start))) return line;
    // The sequence was found in the whole text and cannot span an LF, so if no earlier line holds
    // it, it is on the last one.
    return line;
  }

  // Goes on to the next cell after a fault, so one row can report several. Only a wrong number of
  // cells ends the check at once, since the cells could not be told apart.
  std::optional<TTermSource> Row(int line, std::string_view row) {
    const std::vector<std::string_view> cells = Cells(row);
    if (cells.size() != 4) {
      Problem(line, "expected 4 cells separated by tabs (id_term, main, term, rtf), found " +
                        std::to_string(cells.size()));
      return std::nullopt;
    }
    bool good = true;
    TTermSource term;
    term.Line = line;
    if (std::optional<int32_t> id = CellNumber(cells[0])) {
      term.Id = *id;
      // emplace keeps the first entry, so a third use of an id also points to the first line. An
      // id is claimed here even if the row is dropped later for another fault.
      auto [it, fresh] = idLines_.emplace(*id, line);
      if (!fresh) {
        Problem(line, "duplicate id_term " + std::string(cells[0]) + " (first on line " + std::to_string(it->second) + ")");
        good = false;
      }
    } else {
      Problem(line, "id_term " + Quoted(cells[0]) + " is not a number from 0 to 2147483647");
      good = false;
    }
    if (std::optional<int32_t> main = CellNumber(cells[1])) {
      term.Main = *main;
    } else {
      Problem(line, "main " + Quoted(cells[1]) + " is not 0 or 1");
      good = false;
    }
    term.Term = cells[2];
    if (std::string fault = TermFault(term.Term); !fault.empty()) {
      Problem(line, fault);
      good = false;
    } else {
      // Done before the duplicate check and whatever the other cells hold, so a dropped row's term
      // still counts as named.
      named_.insert(term.Term);
      auto [it, fresh] = termLines_.emplace(term.Term, line);
      if (!fresh) {
        Problem(line, "duplicate term " + Quoted(term.Term) + " (first on line " + std::to_string(it->second) + ")");
        good = false;
      }
    }
    term.ArticleName = cells[3];
    if (std::string fault = ArticlePathFault(term.ArticleName); !fault.empty()) {
      Problem(line, fault);
      good = false;
    } else if (size_t bad = FindForbiddenCharacter(term.ArticleName); bad != std::string::npos) {
      Problem(line, "article path: " + ForbiddenCharacterText(static_cast<unsigned char>(term.ArticleName[bad])));
      good = false;
    } else {
      // Set only when the cell passed both checks; the path is taken from the term list's folder,
      // not the working directory.
      term.Article = file_.parent_path() / PathFromAnsi(term.ArticleName);
    }
    if (!good) return std::nullopt;
    return term;
  }

  // Gives the first fault only. The empty case must come first, because front() and back() need at
  // least one character.
  static std::string TermFault(const std::string& term) {
    if (term.empty()) return "empty term";
    // The same constant sizes the term column in the database, where SetString would raise on a
    // longer value.
    if (term.size() > static_cast<size_t>(dictionary_schema::kTermSize))
      return "term " + Quoted(term) + " is longer than " + std::to_string(dictionary_schema::kTermSize) + " characters";
    if (term.front() == ' ' || term.back() == ' ') return "blanks around the term " + Quoted(term);
    // FindForbiddenCharacter lets line ends pass, so they are refused here. A lone CR inside a row
    // can get this far, since rows are split at LF.
    for (char c : term)
      if (c == '\r' || c == '\n') return "line break inside the term " + Quoted(term);
    if (size_t bad = FindForbiddenCharacter(term); bad != std::string::npos)
      return "term " + Quoted(term) + ": " + ForbiddenCharacterText(static_cast<unsigned char>(term[bad]));
    return {};
  }

  // A cell for a message, in the terminal's UTF-8.
  static std::string Quoted(std::string_view cell) { return "\"" + AnsiToUtf8(cell) + "\""; }

  void Problem(int line, std::string message) { problems_.push_back({name_, line, std::move(message)}); }

  fs::path file_;
  std::string name_;
  std::vector<TSourceProblem>& problems_;
  std::map<int32_t, int> idLines_;
  std::map<std::string, int> termLines_;
  std::set<std::string> named_;
};

}  // namespace

std::string TSourceProblem::Text() const {
  return Line > 0 ? File + ":" + std::to_string(Line) + ": " + Message : File + ": " + Message;
}

TTermList ReadTermList(const fs::path& file, std::vector<TSourceProblem>& problems) {
  std::error_code error;
  // With the error code, a path that does not exist does not throw; it is taken as a file and the
  // reader reports it missing.
  const fs::path list = fs::is_directory(file, error) ? file / "terms.tsv" : file;
  return TTermListReader(list, problems).Read();
}

size_t FindForbiddenCharacter(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and match none of the tests
    // below.
    const auto c = static_cast<unsigned char>(text[i]);
    const bool control = (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F;
    const bool undefined = c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
    if (control || undefined || c == 0xAD) return i;
  }
  return std::string_view::npos;
}

// Expects a byte that FindForbiddenCharacter stopped at; any other byte would be described as a
// control character.
std::string ForbiddenCharacterText(unsigned char c) {
  char code[8];
  std::snprintf(code, sizeof code, "0x%02X", c);
  if (c == 0xAD) return "an optional hyphen (0xAD), invisible and ignored when words are compared";
  if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D)
    return std::string("byte ") + code + " is outside Windows-1252";
  return std::string("control character ") + code;
}

fs::path PathFromAnsi(std::string_view ansi) { return fs::path(AnsiToUtf8(ansi)); }
