// Reading the RTF articles of a dictionary as the article view shows them.
//
// Each article is read by the article view's own RTF reader, and its plain
// text is the text the view shows (RtfPlainText: what TDblClickRichEdit's
// Text() answers for the same bytes): the words the builder indexes are
// then exactly the words a reader sees, can double-click and finds
// highlighted.
//
// An article goes into the dictionary only when
//   - its file can be read, is at most 16 MiB (what the view reads) and is
//     an RTF document ("{\rtf") that the view reads whole: no group left
//     open, no bad \' escape, nothing beyond the view's limits, no text
//     after the document's end;
//   - its text is Windows-1252 without control characters (TAB and line
//     breaks aside) and without optional hyphens (dicbuild_sources.h);
//   - it begins with its term (the headword, followed by the two blanks
//     before the grammar, or by the end of the line);
//   - every term its "Voir aussi : " paragraph lists is a term of the list;
//   - no word is longer than the word table's 60 characters.
// Each fault is reported with the article's file and the line of the RTF
// where it lies.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/dicbuild_sources.h"

class TArticleReader {
 public:
  // `termList` names the list in reports of missing articles; `knownTerms`
  // are the terms that cross-references may name.
  TArticleReader(std::string termList, const std::set<std::string>& knownTerms);

  struct TArticle {
    std::string Rtf;   // the file's bytes
    std::string Text;  // the view's plain text, Windows-1252, lines ended by CR LF
  };
  // The term's article, or nullopt with its faults appended to `problems`.
  std::optional<TArticle> Read(const TTermSource& term, std::vector<TSourceProblem>& problems);

 private:
  class TCheck;
  std::string term_list_;
  const std::set<std::string>& known_terms_;
};
