#include "engine/storage/database_repair.h"

#include "engine/core/cursor.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/table_examiner.h"

int64_t TABSRepairReport::RowsDropped() const {
  int64_t dropped = 0;
  for (const TABSTableRepair& t : Tables) dropped += t.Outcome.RowsDropped;
  return dropped;
}

TABSRepairReport RepairDatabase(TABSDiskDatabaseData& database, bool rebuildEvery) {
  TABSRepairReport report;
  struct TRepairMode {
    TABSDiskDatabaseData& db;
    bool saved;
    explicit TRepairMode(TABSDiskDatabaseData& d) : db(d), saved(d.RepairMode) { db.RepairMode = true; }
    ~TRepairMode() { db.RepairMode = saved; }
  } mode(database);
  TABSInspectorSession session(database);
  for (const std::string& name : database.TableNames()) {
    TABSCursor cursor;
    cursor.TableName = name;
    cursor.Session = &session;
    cursor.ReadOnly = true;
    auto& table = static_cast<TABSDiskTableData&>(database.GetTableData(cursor));
    table.RebuildInRepair = rebuildEvery;
    struct TReset {
      TABSDiskTableData& t;
      ~TReset() { t.RebuildInRepair = false; }
    } reset{table};
    if (table.IsLoaded()) {
      // Opened before by another cursor of this process: loading repaired nothing.
      std::lock_guard<std::recursive_mutex> guard(table.Guard());
      table.Repair(session.SessionID());
      report.Tables.push_back({name, table.RepairReport()});
      continue;
    }
    table.OpenForCursor(cursor);  // loading in repair mode checks and rebuilds
    report.Tables.push_back({name, table.RepairReport()});
    table.CloseForCursor(cursor);
  }
  TABSDiskPageManager& pm = database.DiskPageManager();
  {
    TABSHeaderLock lock(pm, 20213);
    pm.FreeSpace().Heal();
    report.MarkCleared = pm.Header().State != kStateConsistent;
  }
  pm.ClearCommitMark();
  return report;
}
