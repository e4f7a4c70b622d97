// The sources of a dictionary: the term list and where its articles are.
//
// The term list is the file data/terms.tsv describes (data/README.md):
// Windows-1252 text, a header row "id_term<TAB>main<TAB>term<TAB>rtf", then
// one row per term, lines ended by CR LF (a lone LF is taken too), cells
// separated by one TAB.  Each row gives
//   id_term  the article's number, 0 to 2147483647, unique;
//   main     1 for a main entry, 0 for a secondary one (the program reads
//            only the lowest bit, so other numbers are kept as given);
//   term     the term as the index shows it: 1 to 120 characters, unique,
//            without blanks around it or control characters;
//   rtf      the article's file, relative to the term list's folder, that
//            folder or below (no absolute path, no "..").
// The rows go into the dictionary in the file's order, which is the order
// the program shows them in.
//
// Every fault is reported with its file and line; reading goes on after a
// fault so that one run reports them all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

// One fault of the sources: "FILE:LINE: message".  Line 0 means the file
// as a whole.
struct TSourceProblem {
  std::string File;
  int Line = 0;
  std::string Message;
  std::string Text() const;
};

struct TTermSource {
  int Line = 0;  // the row's line in the term list
  int32_t Id = 0;
  int32_t Main = 0;
  std::string Term;               // Windows-1252
  std::string ArticleName;        // the rtf cell as written (Windows-1252)
  std::filesystem::path Article;  // where it is
};

struct TTermList {
  std::filesystem::path File;
  std::vector<TTermSource> Terms;
  // Every well-formed term a row names, the rows with other faults
  // included: what cross-references may name without a second report.
  std::set<std::string> Named;
};

// The term list at `file` (a folder means its terms.tsv); the faults found
// are appended to `problems`, and rows with a fault are left out.
TTermList ReadTermList(const std::filesystem::path& file, std::vector<TSourceProblem>& problems);

// The first character of a Windows-1252 text that a dictionary text may not
// hold: a control character other than TAB, DEL, one of the five bytes the
// code page leaves undefined (0x81 0x8D 0x8F 0x90 0x9D) or the optional
// hyphen 0xAD (invisible, and ignored by the engine's comparisons, so that
// a word holding one would not be found as it reads).  npos when none.
size_t FindForbiddenCharacter(std::string_view text);
// What is wrong with character `c` of that kind, for a message.
std::string ForbiddenCharacterText(unsigned char c);

// A name of the folder tree as the file system spells it (UTF-8) from its
// Windows-1252 form.
std::filesystem::path PathFromAnsi(std::string_view ansi);
