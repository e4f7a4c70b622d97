// Opening arbitrary bytes as a database file, then reading everything a
// reader of the file can reach: every structure and page, the check of every
// table, every row of every table and every BLOB value of every row.  Only
// engine errors and reported damage may come out, never a crash, a read
// outside a buffer or a hang.
//
// Seeds: files kept in tests/fuzz/seeds/fuzz_open_database/, the shared
// fuzz-found files and small dictionaries of every compression code that
// the test script writes.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/foundation/errors.h"
#include "engine/storage/database_checker.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/table_examiner.h"

namespace {

std::string FuzzFile() {
  static const std::string name = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/fuzz-open-" + std::to_string(getpid()) + ".abs";
  }();
  return name;
}

// Runs one reading step; the damage it finds is the expected outcome.
template <typename Step>
void Try(Step&& step) {
  try {
    step();
  } catch (const EABSDamage&) {
  } catch (const EABSException&) {
  }
}

void ReadPages(TABSDiskPageManager& pm) {
  int32_t total = std::min(pm.Header().TotalPageCount, 64);
  for (int32_t n = 0; n < total; ++n) Try([&] { TABSPagePin page = pm.PinPage(1, n, true); });
}

// Every row in physical order, and every BLOB of it read whole.
void ReadRows(TABSDiskDatabaseData& db, TABSInspectorSession& session, const std::string& name) {
  TABSTableInspector table(db, session, name);
  for (int64_t rows = 0; table.Next() && rows < 10000; ++rows) {
    for (int i = 0; i < table.Fields().Count(); ++i)
      if (IsBlobStorage(table.Fields().Item(i).StorageType))
        Try([&] { table.ReadBlob(i, [](const uint8_t*, size_t) {}); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = FuzzFile();
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  Try([&] {
    TABSDiskDatabaseData db(name);
    TABSDatabaseOpenOptions options;
    options.Password.Password = "fuzz";
    bool repair = false;
    db.OpenDatabase(options, repair);
    TABSDatabaseChecker checker(db);
    Try([&] { checker.Check(); });
    ReadPages(db.DiskPageManager());
    Try([&] { checker.CheckTables(); });
    std::vector<std::string> tables;
    Try([&] { tables = db.TableNames(); });
    TABSInspectorSession session(db);
    for (const std::string& table : tables) Try([&] { ReadRows(db, session, table); });
  });
  return 0;
}
