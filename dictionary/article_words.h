// The words of an article's text, as the word table `fts` indexes them.
//
// The text is the article's plain text as the article view shows it
// (Windows-1252, lines ended by CR LF).  A word ends at a blank, a tab, a
// line break and at ! ( ) , . : ; [ ]; the apostrophe ends a word too,
// except inside the Breton letter c'h (c or C before it, h or H after it:
// "l'écran" gives "l" and "écran", "c'hoari" stays whole).  Punctuation left
// at either end of a piece (« » " ? / … – — - + = * % < >) is dropped, and a
// piece without a letter or digit is no word.  These are the word ends the
// article view uses for the word under the mouse and for highlighting, so
// every indexed word can be searched from the article and highlighted in it.
//
// The builder of the dictionary counts these words into `fts`; anything that
// must agree with `fts` (a search checked against the articles themselves)
// takes the words from here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Where one word lies in the text (bytes).
struct TArticleWordSpan {
  size_t Offset = 0;
  size_t Length = 0;
};

// The words of a text, in order, with repetitions.
std::vector<TArticleWordSpan> ArticleWordSpans(std::string_view text);
std::vector<std::string> ArticleWords(std::string_view text);

// Letters and digits of Windows-1252 (Unicode's letters and numbers): the
// ASCII ones, ƒ Š Œ Ž š œ ž Ÿ, ª µ º, the superscript digits and the
// fractions, and À to ÿ except × and ÷.
bool IsWordLetterOrDigit(unsigned char c);
