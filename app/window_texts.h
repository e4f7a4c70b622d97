// The window's own texts that the command-line look-ups print as well, so
// that a user reads the same words in both: the search's messages and the
// failure to open the dictionary.  Line breaks inside a text are CR LF, as
// the window's message boxes have them.
#pragma once

#include <QString>

#include <cstdint>

class TDictionaryStore;

// `text` between double quotes.
QString Quoted(const QString& text);

// `text` without the blanks (and control characters) at both ends.
QString TrimBlanks(const QString& text);

// Whether `text` holds a blank or another character up to U+0020: such a
// text can never be one word of an article.
bool HoldsBlank(const QString& text);

// "Veuillez entrer une expression ne comportant aucun espace."
QString BlankInSearchText();

// The search for `text` found nothing.
QString NotFoundInDictionaryText(const QString& text);

// `text` is no term of the index.
QString NotInIndexText(const QString& text);

// How many words matched; when more than the rows a search reads, that only
// the first of them were kept.
QString MatchCountText(int32_t matchCount, int32_t rowLimit);

// The message of a dictionary that did not open (missing or defective),
// naming the file by its full path.
QString DatabaseOpenFailureText(const TDictionaryStore& store);
