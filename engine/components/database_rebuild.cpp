/*
 * Copies a database table by table into a new file. Both files are opened through exclusive
 * sessions with the same settings; a first pass over the source sums the record counts, and a
 * second creates each table in the target from the source's definitions and moves its records
 * across. One running count of copied records is shared by all the tables, so the percentage
 * covers the whole file. A progress callback that answers false rolls back the open transaction
 * and ends the rebuild with an exception.
 */
#include "engine/components/database_rebuild.h"

#include <vector>

#include "engine/components/local_cursor.h"
#include "engine/components/local_session.h"
#include "engine/foundation/errors.h"
#include "engine/storage/disk_database.h"

namespace {

// Rows copied between two commits of the new file.
constexpr int kRowsPerCommit = 1000;

std::unique_ptr<TABSLocalSession> ExclusiveSession(const std::string& file, const TABSRebuildSettings& settings) {
  auto session = std::make_unique<TABSLocalSession>();
  session->DatabaseName = file;
  session->DatabaseFileName = file;
  session->Exclusive = true;
  session->Password = settings.Password;
  session->PageSize = settings.PageSize;
  session->PagesPerExtent = settings.PagesPerExtent;
  session->MaxConnections = settings.MaxConnections;
  return session;
}

// Copies one table's records; answers false when the progress asked to stop.
bool CopyRecords(TABSLocalCursor& source, TABSLocalCursor& target, TABSLocalSession& targetSession, int64_t& done,
                 int64_t total, const std::function<bool(int)>& progress) {
  uint8_t* from = source.AllocRecordBuffer();
  uint8_t* to = target.AllocRecordBuffer();
  source.CurrentRecordBuffer = from;
  target.CurrentRecordBuffer = to;
  // Gives both buffers back on every way out, including the exception for a failed post. The
  // cursors' pointers are cleared first, so neither cursor is left pointing at a freed buffer.
  struct TBuffers {
    TABSLocalCursor &source, &target;
    uint8_t *from, *to;
    ~TBuffers() {
      source.CurrentRecordBuffer = nullptr;
      target.CurrentRecordBuffer = nullptr;
      source.FreeRecordBuffer(from);
      target.FreeRecordBuffer(to);
    }
  } buffers{source, target, from, to};
  int rows = 0;
  targetSession.StartTransaction();
  source.MoveToFirst();
  while (source.GetRecord(grmNext) == grFound) {
    target.InitRecordBuffer(to, false);
    for (int32_t i = 0; i < source.FieldDefs.Count(); ++i) source.CopyFieldValue(i, true, target, i);
    int32_t status = target.Post(true);
    if (status != 0) RaiseCursorResult(status, target.StatusText());
    // A stop at row 2500 of a table rolls back rows 2001 to 2500; the first two batches of 1000
    // are already committed.
    if (++rows % kRowsPerCommit == 0) {
      targetSession.Commit(false);
      targetSession.StartTransaction();
    }
    ++done;
    // With 50 of 200 records done the callback gets 25. The test of total keeps the division from
    // a zero divisor.
    if (progress && total > 0 && !progress(static_cast<int>(done * 100 / total))) {
      targetSession.Rollback();
      return false;
    }
  }
  targetSession.Commit(true);
  return true;
}

}  // namespace

void RebuildDatabase(const TABSRebuildSettings& settings, const std::function<bool(int percent)>& progress) {
  std::unique_ptr<TABSLocalSession> source = ExclusiveSession(settings.SourceFileName, settings);
  source->SetConnected(true);
  // Tables are read as the repair mode reads them: damaged page indexes are
  // rebuilt from the pages that belong to the table.
  source->DiskDatabase()->RepairMode = true;
  std::unique_ptr<TABSLocalSession> target = ExclusiveSession(settings.TargetFileName, settings);
  target->CreateDatabase();
  target->SetConnected(true);
  std::vector<std::string> names;
  source->GetTableNames(names);
  // Opening every table first gives the total for the progress.
  int64_t total = 0;
  for (const std::string& name : names) {
    TABSLocalCursor cursor(*source);
    cursor.TableName = name;
    cursor.OpenTable();
    total += cursor.GetRecordCount();
  }
  int64_t done = 0;
  for (const std::string& name : names) {
    TABSLocalCursor from(*source);
    from.TableName = name;
    from.OpenTable();
    TABSLocalCursor to(*target);
    to.TableName = name;
    to.CreateTable(from.FieldDefs, from.IndexDefs, from.ConstraintDefs);
    to.OpenTable();
    if (!CopyRecords(from, to, *target, done, total, progress))
      RaiseABSError(20705, "Database rebuild aborted");
  }
  // This last answer is ignored, since nothing is left to stop. A source without records reports
  // its progress only here.
  if (progress) progress(100);
}
