// TABSCommitJournal: the rollback journal of a database file.
//
// Before a change of the database file overwrites anything, the bytes it
// will overwrite (before-images) go into a side file named after the
// database with "-journal" appended; only then is the database written.  A
// journal left by a process that died in the middle lets the next one put
// the old bytes back, so that every change happens whole or not at all.
// One journal serves every process of a database: it is written only by the
// holder of the header lock, which every change of the file takes.
//
// Layout (little-endian):
//   header, one sector (512 bytes) at 0:
//       0  8  signature "ABSJRNL1"
//       8  1  kind: 1 a commit, 2 a change of the free-space maps
//       9  3  zero
//      12  4  salt: a random number of this journal, mixed into every CRC
//      16  4  identity of the database (TABSCommitJournal::Identity)
//      20  4  number of before-images
//      24  8  bytes of records after the header
//      32  8  size of the database file before the change
//      40 76  the database header before the change
//     116    zero up to 508
//     508  4  CRC of bytes 0 to 507
//   records from 512:
//     before-image: offset (8), length (4), the bytes, CRC (4)
//     then one trailer: count of pages to free when a commit is rolled back
//     (4), the page numbers (4 each), CRC of the trailer (4).
// Every CRC is salted, so records of an older, longer journal that lie
// beyond the current one never pass.  The records are written before the
// header, so a journal is whole only when the header and every record check:
// a journal that is not whole was never finished, and its change never
// touched the database.  A whole journal is cleared (Invalidate) only once
// its change is in the database: whoever finds one whole under the header
// lock puts its before-images back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "engine/foundation/database_file.h"
#include "engine/foundation/file_system.h"

enum class TABSJournalKind : uint8_t { Commit = 1, MapChange = 2 };

constexpr int kJournalHeaderSize = 512;
constexpr int kDatabaseHeaderImageSize = 76;

class TABSCommitJournal {
 public:
  // What a whole journal says, without its before-images.
  struct THeader {
    TABSJournalKind Kind = TABSJournalKind::Commit;
    uint32_t Salt = 0;
    uint32_t Identity = 0;
    uint32_t RecordCount = 0;
    int64_t BodySize = 0;
    int64_t DatabaseSize = 0;
    uint8_t DatabaseHeader[kDatabaseHeaderImageSize] = {};
  };
  struct TContent {
    THeader Header;
    std::vector<int32_t> PagesToFree;
  };

  TABSCommitJournal(TABSFileSystem& fileSystem, std::string databaseFileName);
  ~TABSCommitJournal();
  TABSCommitJournal(const TABSCommitJournal&) = delete;
  TABSCommitJournal& operator=(const TABSCommitJournal&) = delete;

  static std::string FileNameFor(const std::string& databaseFileName);
  const std::string& FileName() const { return file_name_; }

  // Opens the journal file (for writing when `writable`), creating it with
  // `mode` when `create` and it is missing (flushed at once when
  // `durableCreation`); false when there is none to open.  Errors of the
  // file system pass.
  bool Open(bool create, bool writable, mode_t mode, bool durableCreation = false);
  // Whether a journal file exists that no handle has open: the processes
  // that used it are gone without removing it (killed, or a power cut).
  // The caller holds the header lock, under which every process opens it.
  bool IsLeftOver();
  bool IsOpen() const;
  void Close();
  // Deletes the journal file when no other handle has it open (the caller
  // holds the header lock, under which every process opens it).
  void RemoveIfUnused();

  // --- writing one change ---
  void Begin(TABSJournalKind kind, const uint8_t* databaseHeader, int64_t databaseSize, uint32_t identity);
  void AddBeforeImage(int64_t offset, const uint8_t* bytes, uint32_t length);
  void AddPageToFree(int32_t pageNo);
  // Writes what is still buffered, then the header; flushes when asked.
  void Finish(bool flush);
  // Marks the journal as holding nothing (its header sector is cleared).
  void Invalidate(bool flush);

  // --- reading back ---
  // Whether the header sector starts with the signature (a cleared journal
  // does not): one short read, to see whether a closer look is needed.
  bool MayBeWhole();
  // The journal's content when it is whole; nullopt when the file holds
  // none (never written, invalidated, or not finished).
  std::optional<TContent> ReadWhole();
  // Calls `visit` for every before-image, in the order written.
  void ForEachBeforeImage(const TContent& content,
                          const std::function<void(int64_t offset, const uint8_t* bytes, uint32_t length)>& visit);

  // The identity of a database: a CRC over what never changes in it.
  static uint32_t Identity(const uint8_t* headerImage, const uint8_t* cryptoBlock, size_t cryptoBlockSize,
                           int16_t lockAreaSize);

 private:
  void FlushBuffer();
  static std::optional<TContent> ReadWholeFrom(TABSDatabaseFile& file);
  // Reads the records once, answering whether every CRC holds.
  static bool RecordsCheck(TABSDatabaseFile& file, const THeader& header, std::vector<int32_t>& pages);

  TABSFileSystem& file_system_;
  std::string file_name_;
  std::unique_ptr<TABSDatabaseFile> file_;
  // The change being written.
  THeader writing_;
  std::vector<uint8_t> buffer_;
  int64_t written_ = 0;  // record bytes already in the file
  std::vector<int32_t> pages_to_free_;
};
