// TABSDatabaseChecker: reads every structure of a database file it knows
// and reports what it finds, or the first damage.
//
// It works on an open TABSDiskDatabaseData but reads pages straight from the
// file (never through the cache), so it sees exactly what is stored.  The
// free-space maps are checked against the pages: every map page where it
// belongs and marked in use, every extent state as the PFS bits say, the
// last used page as the header says; every chain of the system files and of
// each table's files lies on pages in use, of its type, without loops and of
// the length its size needs, and no page belongs to two chains.  With the
// password of an encrypted file every encrypted page in use is decrypted and
// its CRC checked.
//
// The tables are checked apart (CheckTables): each is opened the engine's
// own way, through a cursor, and its record pages, indexes and BLOB values
// are checked against each other (table_examiner.h).
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/disk_database.h"

// The first damage found.
class EABSDamage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TABSDatabaseSummary {
  int64_t FileSize = 0;
  int32_t PagesInUse = 0;
  int32_t PagesFree = 0;
  int32_t MapPages = 0;
  int32_t ExtentsFull = 0;
  int32_t ExtentsWithFreePages = 0;
  int32_t NextObjectID = 0;
  std::map<uint16_t, int32_t> PagesByType;  // pages in use, by the type in their header
  bool PagesDecrypted = false;              // encrypted pages were checked with the password
  // Pages marked in use that hold no page: never written (all zero) or still
  // marked as freed.  What a transaction cut short leaves behind (the pages
  // it had taken); space lost, not damage.
  int32_t PagesNeverWritten = 0;
};

class TABSDatabaseChecker {
 public:
  explicit TABSDatabaseChecker(TABSDiskDatabaseData& database) : db_(database), pm_(database.DiskPageManager()) {}

  // Reads everything; raises EABSDamage for the first damage found, and lets
  // engine errors of unreadable structures pass.
  TABSDatabaseSummary Check();
  // Checks every table in table-list order (TABSTableInspector::Check);
  // raises EABSDamage for the first damage, engine errors included.
  void CheckTables();

 private:
  struct PageHeader {
    bool signature;
    uint32_t changeCounter;
    uint16_t type;
    int32_t next;
    uint8_t cipherCode;
  };
  PageHeader ReadHeader(int32_t pageNo);
  std::vector<uint8_t> ReadData(int32_t pageNo);
  bool InUse(int64_t pageNo) const;
  void CheckMaps(TABSDatabaseSummary& summary);
  void CheckPages(TABSDatabaseSummary& summary);
  void CheckChain(const std::string& what, int32_t firstPageNo, uint16_t type);
  [[noreturn]] void Damage(const std::string& message) const;

  TABSDiskDatabaseData& db_;
  TABSDiskPageManager& pm_;
  std::vector<uint8_t> in_use_;  // one byte per page, from the PFS pages
  std::map<int32_t, std::string> owner_;  // chain pages and the file they belong to
};
