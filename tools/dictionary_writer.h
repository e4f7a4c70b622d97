// TDictionaryWriter: writes a new dictionary database.
//
// The file holds the two tables the dictionary program reads:
//
//   term  id_term INTEGER, term STRING(120), main INTEGER, rtf BLOB
//         index idx_term_id_article on id_term (the article number that
//         fts.id_articles lists is id_term itself)
//   fts   token STRING(60), tokenna STRING(60), id_articles STRING(250),
//         occurs STRING(250)
//         index idx_fts_tokenna on tokenna, case-sensitive (the search
//         compares tokenna with = and LIKE, which are case-sensitive)
//
// The RTF articles are stored compressed with the chosen code at level 6
// (code 0 stores them plain), in blocks of 102400 bytes.  Rows go in in the order they are added (the
// program shows the term index in table order, so a builder adds the terms
// in the order it wants shown) and become permanent at Commit; rows added
// after the last Commit are lost when the writer is destroyed.
//
// The file is written by one session in single-user mode; nobody else may
// use it meanwhile.  Errors of the engine escape as EABSException; values
// that do not fit the schema raise std::invalid_argument.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/pages/compression.h"
#include "engine/storage/disk_page_manager.h"

struct TFtsRow;

struct TDictionaryFileOptions {
  uint16_t PageSize = 4096;
  uint8_t BlobCompression = kCompressionZlib;
  // What each Commit waits for (disk_page_manager.h).
  TABSDurability Durability = TABSDurability::Full;
  // Readable by the owner only (a file not yet ready for others).
  bool PrivateFile = false;
};

// The schema's names and sizes, for readers that check a file.
namespace dictionary_schema {
inline constexpr const char* kTermTable = "term";
inline constexpr const char* kFtsTable = "fts";
inline constexpr const char* kTermIndex = "idx_term_id_article";
inline constexpr const char* kTokenIndex = "idx_fts_tokenna";
inline constexpr int32_t kTermSize = 120;
inline constexpr int32_t kTokenSize = 60;
inline constexpr int32_t kListSize = 250;
inline constexpr uint8_t kRtfCompressionLevel = 6;
inline constexpr int32_t kRtfBlockSize = 102400;
// Field numbers.
enum TTermField { tfIdTerm = 0, tfTerm = 1, tfMain = 2, tfRtf = 3 };
enum TFtsField { ffToken = 0, ffTokenNA = 1, ffIdArticles = 2, ffOccurs = 3 };
}  // namespace dictionary_schema

class TDictionaryWriter {
 public:
  // Creates the file anew (replacing any file of that name) with both
  // tables empty, and keeps it open for adding rows.  When the tables cannot
  // be made, the file is removed again.
  TDictionaryWriter(const std::string& fileName, const TDictionaryFileOptions& options);
  ~TDictionaryWriter();
  TDictionaryWriter(const TDictionaryWriter&) = delete;
  TDictionaryWriter& operator=(const TDictionaryWriter&) = delete;

  // One article.  `id` must lie in 0 to 2147483647 (it is packed into 31
  // bits by the program); only the lowest bit of `main` counts.
  void AddTerm(int32_t id, std::string_view term, int32_t main, std::string_view rtf);
  // One row of the word index; its texts must fit their fields.
  void AddFtsRow(const TFtsRow& row);
  // Makes every row added so far permanent.
  void Commit();
  // Commits and closes the file; the writer takes no more rows.
  void Close();

 private:
  struct TImpl;
  void Open(const std::string& fileName, const TDictionaryFileOptions& options);
  std::unique_ptr<TImpl> impl_;
};
