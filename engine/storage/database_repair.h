// RepairDatabase: the repair of a whole database file, for a file that asks
// for one (another program stopped in the middle of a commit and left no
// journal to roll it back, or the file is of an old format).
//
// Every table is checked with the table held for writing, so that no other
// process writes beside the repair, and rebuilt when its structures do not
// agree (TABSDiskTableData::Repair: only records whose BLOBs read back whole
// are kept; the record page index, the BLOB page index and every index are
// rebuilt).  Then the free-space maps are mended and the header says State 2
// again.  The report says what was rebuilt and what was dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/disk_table_data.h"

class TABSDiskDatabaseData;

struct TABSTableRepair {
  std::string Table;
  TABSDiskTableData::TRepairReport Outcome;
};

struct TABSRepairReport {
  std::vector<TABSTableRepair> Tables;
  // The header said a commit was being written; it no longer does.
  bool MarkCleared = false;
  int64_t RowsDropped() const;
};

// `rebuildEvery`: tables are rebuilt even when their checks pass.
TABSRepairReport RepairDatabase(TABSDiskDatabaseData& database, bool rebuildEvery = false);
