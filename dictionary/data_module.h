// TDM: the data module, the one place where the dictionary touches its
// database.
//
// It opens `db.abs` in the program's directory when it is made, and then
// loads the term index, loads one article into the article view, and
// searches the articles through the word table `fts` (search_text.h for
// the match clause, article_tally.h for the ranking).  It owns the database
// component and the dataset it reads through, all naming the database
// "dbDic" of the default session; every operation starts by closing the
// dataset an earlier one may have left open and closes it again on success.
//
// No error escapes: the open records its failure in OpenErrorText, and
// every operation turns an error into its result code and a text composed
// as the window shows it ("Error while opening query\r\n" and the statement,
// "Record id_term = 17 not found in table \"term\"", ...).  The statements
// named in those texts are the ones of statements.h, run through the query
// component ABSqry; the terms of the found articles are looked up by key
// on the article index through the table component ABStb.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dictionary/dictionary_store.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"

class TDM final : public TDictionaryStore {
 public:
  // The database name the components share.
  static constexpr const char* kDatabaseName = "dbDic";
  static constexpr const char* kDatabaseFileName = "db.abs";

  // Opens directory + databaseFileName, "db.abs" in the program's directory
  // unless told otherwise (the directory ends with its path separator; one
  // is added when it does not).
  explicit TDM(const std::string& programDirectory, const std::string& databaseFileName = kDatabaseFileName);
  ~TDM() override;
  TDM(const TDM&) = delete;
  TDM& operator=(const TDM&) = delete;

  const std::string& DatabasePath() const override { return database_path_; }
  bool DatabaseOpened() const override { return database_opened_; }
  const std::string& OpenErrorText() const override { return open_error_text_; }

  int LoadTermIndex(TTermItems& items, std::string& errorText) override;
  int LoadArticle(int32_t idTerm, TArticleView& view, std::string& errorText) override;
  int SearchArticles(const std::string& searchText, TFoundTokens& tokens, std::string& errorText, TTermItems& items,
                     int32_t& matchCount) override;

  // The components, configured as the dictionary needs them.
  TABSDatabase ABSdb;
  TABSTable ABStb;
  TABSQuery ABSqry;

 private:
  void DataModuleCreate(const std::string& programDirectory, const std::string& databaseFileName);
  // Closes ABSqry, gives it `sql` as its one line and opens it.
  void OpenQuery(const std::string& sql);

  std::string database_path_;
  bool database_opened_ = false;
  std::string open_error_text_;
};
