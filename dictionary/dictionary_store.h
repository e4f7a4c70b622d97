// What the dictionary window asks of its data: the interface of the data
// module (data_module.h) as the window sees it.
//
// The window fills its term lists and its article view through the two
// small targets below, so that the data side needs no window library, and
// it holds the store by this interface, so that its tests can hand it a
// store of their own making.  Every operation answers a result code and,
// on failure, a composed text; none raises.
//
// Texts are Windows-1252 bytes, as the database holds them (terms, tokens,
// error texts, the failure texts of the open).  DatabasePath is a file
// name in the file system's own encoding.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "dictionary/term_ref.h"

class TABSStream;

// The items of a term list: a text per item and the item's TermRef.
class TTermItems {
 public:
  virtual ~TTermItems() = default;
  virtual void Clear() = 0;
  // Between BeginUpdate and EndUpdate the list is not repainted per item.
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void Add(const std::string& term, TermRef ref) = 0;
  // An article a search found, with the occurrences of the found words in
  // it; a list that shows no counts takes it as Add.
  virtual void AddFound(const std::string& term, TermRef ref, int32_t occurrences) {
    (void)occurrences;
    Add(term, ref);
  }
};

// The article view: shows an article's RTF read from a stream.
class TArticleView {
 public:
  virtual ~TArticleView() = default;
  virtual void Clear() = 0;
  // Reads the stream from its position to its end; a stream error escapes
  // before the view changes.
  virtual void LoadRichText(TABSStream& stream) = 0;
};

// The `token` values of a search: sorted, without duplicates.
using TFoundTokens = std::set<std::string>;

// The result of an operation: 0 success; -1 failure, with the error text;
// -2 (SearchArticles only) no word matches the search text.
inline constexpr int kStoreOK = 0;
inline constexpr int kStoreFailed = -1;
inline constexpr int kStoreNotFound = -2;

class TDictionaryStore {
 public:
  virtual ~TDictionaryStore() = default;

  // The database file's full path, whether it opened, and why it did not
  // (empty, DatabaseNotFoundText or DatabaseDefectiveText).  They never
  // change after the store is made.
  virtual const std::string& DatabasePath() const = 0;
  virtual bool DatabaseOpened() const = 0;
  virtual const std::string& OpenErrorText() const = 0;

  // Fills `items` with every term, in the order the table delivers them.
  virtual int LoadTermIndex(TTermItems& items, std::string& errorText) = 0;
  // Shows the article of `idTerm` in `view` (emptied on failure).
  virtual int LoadArticle(int32_t idTerm, TArticleView& view, std::string& errorText) = 0;
  // Searches the articles for `searchText` (trimmed, without blanks; `*`
  // stands for any run of characters): `tokens` receives the matching
  // words, `items` the terms of the articles holding them, most occurrences
  // first, `matchCount` how many rows of the word table match (only the
  // first 100 are read).
  virtual int SearchArticles(const std::string& searchText, TFoundTokens& tokens, std::string& errorText,
                             TTermItems& items, int32_t& matchCount) = 0;
};

// The two reasons the database did not open, kept in OpenErrorText; the
// window tells them apart to choose its message.
inline constexpr const char* DatabaseNotFoundText =
    "La base de donn\xE9"
    "es n'a pas \xE9t\xE9 trouv\xE9"
    "e.\r\nL'installation de l'application est d\xE9"
    "fectueuse.";
inline constexpr const char* DatabaseDefectiveText =
    "Erreur d'initialisation de l'application.\r\nBase de donn\xE9"
    "es d\xE9"
    "fectueuse.";
