#include "engine/core/table_data.h"

#include <algorithm>
#include <cstring>

#include "engine/core/cursor.h"
#include "engine/core/database_data.h"
#include "engine/core/field_manager.h"
#include "engine/core/index_manager.h"
#include "engine/foundation/errors.h"
#include "engine/core/code_page.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/foundation/platform.h"
#include "engine/pages/page_manager.h"

TABSTableData::TABSTableData(TABSDatabaseData& database, std::string name)
    : field_manager_(std::make_unique<TABSBaseFieldManager>()), database_(database), name_(std::move(name)) {
  constraint_manager_ = std::make_unique<TABSBaseConstraintManager>(field_manager_->FieldDefs());
  field_manager_->SetExpressionParser(database.DefaultExpressionParser());
}

TABSTableData::~TABSTableData() = default;

std::recursive_mutex& TABSTableData::Guard() { return database_.Lock(); }

const TABSFieldDefs& TABSTableData::FieldDefs() const { return field_manager_->FieldDefs(); }

namespace {
TABSObjectIDCounter ObjectIDsOf(TABSDatabaseData& database) {
  return [&database] { return database.GetNextObjectID(); };
}
}  // namespace

void TABSTableData::SetFieldDefs(const TABSFieldDefs& defs) {
  field_manager_->AssignDefs(defs);  // duplicate names fail there
  field_manager_->FieldDefs().AssignNewObjectIDs(ObjectIDsOf(database_));
  field_manager_->FieldDefs().RecalculateOffsets();
  field_manager_->ResetAutoincValues();
}

void TABSTableData::SetIndexDefs(const TABSIndexDefs& defs) {
  if (!index_manager_) RaiseABSError(10015, "Nil pointer occured");
  index_manager_->AssignDefs(defs);
  index_manager_->IndexDefs().AssignNewObjectIDs(ObjectIDsOf(database_));
}

void TABSTableData::SetConstraintDefs(const TABSConstraintDefs& defs) {
  for (int i = 0; i < defs.Count(); ++i) {
    uint8_t type = defs.GetItem(i).ConstraintType();
    if (type != ctPrimary && type != ctUnique && type != ctNotNull && type != ctCheck)
      RaiseABSError(30058, "Not implemented yet");
  }
  constraint_manager_->AssignDefs(defs, name_, index_manager_->IndexDefs());
  constraint_manager_->ConstraintDefs().AssignNewObjectIDs(ObjectIDsOf(database_));
}

void TABSTableData::CreateIndexManager(TABSPageManager& pages, TABSPageManager* temporaryPages) {
  index_manager_ = std::make_unique<TABSBaseIndexManager>(pages, temporaryPages, field_manager_->FieldDefs(), *this);
}

bool TABSTableData::ReadRecord(int32_t sessionID, TABSRecordID recordID, uint8_t* buffer) {
  return TABSRecordManagerSource(*record_manager_).ReadRecord(sessionID, recordID, buffer);
}

void TABSTableData::ForEachRecord(int32_t sessionID,
                                  const std::function<void(TABSRecordID, const uint8_t* record)>& visit) {
  TABSRecordManagerSource(*record_manager_).ForEachRecord(sessionID, visit);
}

bool TABSTableData::IsTableEmpty(int32_t sessionID) { return GetRecordCount(sessionID) == 0; }

bool TABSTableData::KeyExistsInOtherRecord(int32_t sessionID, int32_t indexID, const uint8_t* recordBuffer,
                                           const TABSRecordID* recordID) {
  TABSIndex& index = index_manager_->Index(indexID);
  if (!recordID) return !index.IsKeyFree(sessionID, recordBuffer);
  // An update: the record's own entry does not count.
  TABSBuffer old(record_manager_->RecordBufferSize(), true);
  if (!ReadRecord(sessionID, *recordID, old.data())) return !index.IsKeyFree(sessionID, recordBuffer);
  return !index.IsKeyFreeForUpdate(sessionID, old.data(), recordBuffer);
}

void TABSTableData::GetRecordSizes(TABSCursor& cursor) {
  if (FieldDefs().Count() == 0) RaiseABSError(10131, "Error creating table - no fields were specified");
  cursor.SetRecordSizes(FieldDefs().RecordBufferSize());
}

void TABSTableData::CommitChanges(int32_t sessionID, bool inTransaction) {
  if (!inTransaction && page_manager_) page_manager_->ApplyChanges(sessionID);
}

void TABSTableData::RollbackChanges(int32_t sessionID, bool inTransaction) {
  if (inTransaction) return;
  ++rollbacks_;
  if (page_manager_) page_manager_->DiscardChanges(sessionID);
}

void TABSTableData::DropTable(int32_t, bool keepObject) {
  if (!cursors_.empty() && !keepObject)
    RaiseABSError(20017, "Cannot delete table '%s'. Table is open by another dataset", name_);
}

void TABSTableData::EmptyTable(TABSCursor& cursor) {
  field_manager_->ResetAutoincValues();
  if (index_manager_) index_manager_->EmptyIndexes(cursor.SessionID());
}

void TABSTableData::RenameTable(const std::string& newName) {
  if (!cursors_.empty()) RaiseABSError(10150, "Cannot rename table '%s'. Table is open by another dataset", name_);
  name_ = newName;
}

void TABSTableData::AddCursor(TABSCursor& cursor) {
  if (std::find(cursors_.begin(), cursors_.end(), &cursor) == cursors_.end()) cursors_.push_back(&cursor);
}

void TABSTableData::RemoveCursor(TABSCursor& cursor) {
  cursors_.erase(std::remove(cursors_.begin(), cursors_.end(), &cursor), cursors_.end());
}

void TABSTableData::RenameField(const std::string& oldName, const std::string& newName) {
  TABSFieldDefs& fields = field_manager_->FieldDefs();
  int position = fields.IndexOfName(oldName);
  if (position < 0) RaiseABSError(30343, "Field '%s' not found", oldName);
  int other = fields.IndexOfName(newName);
  if (other >= 0 && other != position)
    RaiseABSError(30344, "Cannot rename field '%s'. Field '%s' already exists", oldName, newName);
  fields.Item(position).Name = newName;
  // Every index column on the field follows it.
  TABSIndexDefs& indexes = index_manager_->IndexDefs();
  for (int i = 0; i < indexes.Count(); ++i)
    for (TABSIndexColumn& column : indexes.GetItem(i).Columns)
      if (AnsiUpperCase(column.Name) == AnsiUpperCase(oldName)) column.Name = newName;
}

void TABSTableData::AddIndex(const TABSIndexDef& def, TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TABSIndexDefs& indexes = index_manager_->IndexDefs();
  if (indexes.IndexOfName(def.Name) >= 0) RaiseABSError(20022, "Cannot create index '%s'. Index already exists", def.Name);
  TABSIndexDef& added = static_cast<TABSIndexDef&>(indexes.AddCreated());
  added.Assign(def);
  added.ObjectID = database_.GetNextObjectID();
  try {
    index_manager_->BuildIndex(cursor.SessionID(), added.ObjectID);
  } catch (...) {
    // A failed build leaves no half-added definition behind.
    indexes.Delete(indexes.IndexOfObjectID(added.ObjectID));
    throw;
  }
  if (!def.Temporary && !cursor.TemporaryTable)
    constraint_manager_->AddIndexConstraint(added, name_, ObjectIDsOf(database_));
}

void TABSTableData::DropIndex(int32_t indexID, TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  const TABSIndexDef& def = index_manager_->Definition(indexID);
  if (!def.Temporary && !cursor.TemporaryTable) constraint_manager_->RemoveIndexConstraint(indexID);
  index_manager_->DropIndex(cursor.SessionID(), indexID);
}

int64_t TABSTableData::GetLastAutoincValue(int32_t, int32_t) { return 0; }

std::unique_ptr<TABSCompressedBLOBStream> TABSTableData::OpenBlobStream(TABSCursor&, int, bool) {
  RaiseABSError(20171, "Cannot find blob field");
}

void TABSTableData::WriteBlobFromStream(TABSCursor&, int, TABSCompressedBLOBStream&) {
  RaiseABSError(20171, "Cannot find blob field");
}


void TABSTableData::AfterInsert(TABSCursor& cursor, TABSRecordID id) {
  cursor.RecordID = id;
  cursor.SetBufferPosition(cursor.CurrentBuffer(), id);
  if (index_manager_) index_manager_->InsertKeys(TABSRecordChange(cursor.SessionID(), id, cursor.CurrentBuffer()));
  if (cursor.Bitmap.Active && !cursor.Bitmap.Invalid) {
    int64_t position = RecordIDToNumber(id);
    if (position >= cursor.Bitmap.Bits.Size()) cursor.Bitmap.Bits.Resize(static_cast<int32_t>(position + 1));
    cursor.Bitmap.Bits.SetBit(static_cast<int32_t>(position), IsRecordAccepted(cursor, cursor.CurrentBuffer()));
    cursor.Bitmap.ChangeCounter = ChangeCounter();
  }
  cursor.BeforeFirst = false;
  cursor.AfterLast = false;
}
int32_t TABSTableData::CreateTemporaryIndex(TABSCursor& cursor, const std::vector<std::string>& fields,
                                            const std::vector<std::string>& orders,
                                            const std::vector<std::string>& cases) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TABSIndexDefs& indexes = index_manager_->IndexDefs();
  int32_t found = indexes.FindIndex(&fields, &orders, &cases, FieldDefs(), cursor.OwnerID);
  if (found >= 0) {
    RefreshTemporaryIndex(cursor, found);
    return found;
  }
  std::string name;
  do {
    name = "TEMPORARY_INDEX_" + ABSCreateGuid();
  } while (indexes.IndexOfName(name) >= 0);
  TABSIndexDef& def = static_cast<TABSIndexDef&>(indexes.AddCreated());
  def.Name = name;
  def.SetColumns(fields, orders, cases);
  def.Temporary = true;
  def.OwnerID = cursor.OwnerID;
  // The records' change counter the index was built at.
  def.RunTimeValue1 = ChangeCounter();
  def.ObjectID = database_.GetNextObjectID();
  try {
    index_manager_->BuildIndex(cursor.SessionID(), def.ObjectID);
  } catch (...) {
    indexes.Delete(indexes.IndexOfObjectID(def.ObjectID));
    throw;
  }
  return def.ObjectID;
}

void TABSTableData::RefreshTemporaryIndex(TABSCursor& cursor, int32_t indexID) {
  TABSIndexDef& def = index_manager_->Definition(indexID);
  if (!def.Temporary || def.RunTimeValue1 == ChangeCounter()) return;
  index_manager_->Index(indexID).RebuildIndex(cursor.SessionID());
  def.RunTimeValue1 = ChangeCounter();
}

void TABSTableData::AfterRollback(int32_t sessionID) {
  ++rollbacks_;
  // Temporary indexes of the session's cursors may hold keys of discarded
  // changes: they are built again.
  if (!index_manager_) return;
  for (TABSCursor* cursor : cursors_) {
    if (cursor->SessionID() != sessionID) continue;
    TABSIndexDefs& indexes = index_manager_->IndexDefs();
    for (int i = 0; i < indexes.Count(); ++i) {
      TABSIndexDef& def = indexes.GetItem(i);
      if (!def.Temporary || def.OwnerID != cursor->OwnerID) continue;
      index_manager_->Index(def.ObjectID).RebuildIndex(sessionID);
      def.RunTimeValue1 = ChangeCounter();
    }
  }
}

bool TABSTableData::IsRecordAccepted(TABSCursor& cursor, const uint8_t* buffer) {
  if (cursor.FilterExpression && !cursor.FilterExpression->IsSatisfiedBy(buffer)) return false;
  if (cursor.SecondFilterExpression && !cursor.SecondFilterExpression->IsSatisfiedBy(buffer)) return false;
  if (cursor.HasIndex() && cursor.HasRange()) {
    // The range lies on the active index: compare as its keys compare.
    TABSIndex& index = index_manager_->Index(cursor.IndexID);
    if (cursor.RangeStart.Present()) {
      int c = index.CompareRecords(buffer, cursor.RangeStart.Key.data(), cursor.RangeStart.ColumnCount);
      if (cursor.RangeStart.Exclusive ? c <= 0 : c < 0) return false;
    }
    if (cursor.RangeEnd.Present()) {
      int c = index.CompareRecords(buffer, cursor.RangeEnd.Key.data(), cursor.RangeEnd.ColumnCount);
      if (cursor.RangeEnd.Exclusive ? c >= 0 : c > 0) return false;
    }
  }
  if (cursor.FilterCallback && !cursor.FilterCallback(buffer)) return false;
  return true;
}

TABSGetRecordResult TABSTableData::ReadThroughManager(TABSCursor& cursor, TABSGetRecordMode mode) {
  TABSRecordRequest request;
  request.GetRecordMode = mode;
  request.RecordID = cursor.RecordID;
  request.RecordBuffer = cursor.CurrentBuffer();
  request.GoToFirst = cursor.BeforeFirst && mode == grmNext;
  request.GoToLast = cursor.AfterLast && mode == grmPrior;
  if (cursor.BeforeFirst && mode == grmPrior) return grBeginning;
  if (cursor.AfterLast && mode == grmNext) return grEnd;
  if ((cursor.BeforeFirst || cursor.AfterLast) && mode == grmCurrent) return grNotAvailable;
  if (cursor.HasIndex() && mode != grmCurrent) {
    // Moves in the order of the active index; the position found last is
    // reused while the table has not changed.
    request.IndexID = cursor.IndexID;
    TABSIndexPositionCache& cache = cursor.PositionCache;
    bool known = cache.Valid() && cache.IndexID == cursor.IndexID && cache.RecordID == cursor.RecordID &&
                 cache.ChangeCounter == ChangeCounter() && !request.GoToFirst && !request.GoToLast;
    if (!known) cache.Path.Clear();
    TABSIndex& index = index_manager_->Index(cursor.IndexID);
    index.GetRecord(cursor.SessionID(), request, &cache.Path, known);
    const uint8_t* buffer = cursor.CurrentBuffer();
    if (request.Result == grNotAvailable && buffer && cursor.BufferPosition(buffer) == cursor.RecordID) {
      // The record the cursor stood on is gone (deleted meanwhile): its key,
      // still in the cursor's buffer, tells where the walk goes on.
      TABSBuffer key(record_manager_->RecordBufferSize(), false);
      std::memcpy(key.data(), buffer, key.size());
      cache.Path.Clear();
      index.GetRecordNearKey(cursor.SessionID(), request, key.data(), &cache.Path);
    }
    if (request.Result == grFound) {
      cache.IndexID = cursor.IndexID;
      cache.RecordID = request.RecordID;
      cache.ChangeCounter = ChangeCounter();
    } else {
      cache.Clear();
    }
  } else {
    record_manager_->GetRecord(cursor.SessionID(), request);
  }
  if (request.Result == grFound) {
    cursor.RecordID = request.RecordID;
    if (request.RecordBuffer) cursor.SetBufferPosition(request.RecordBuffer, request.RecordID);
    if (request.RecordBuffer && !IsRecordAccepted(cursor, request.RecordBuffer)) return grNotAvailable;
  }
  return request.Result;
}

TABSGetRecordResult TABSTableData::GetRecord(TABSCursor& cursor, TABSGetRecordMode mode) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TReadOperation read(*this, cursor.SessionID(), kGetRecordLockError);
  // The count as the read operation found it (no second read operation).
  if (record_manager_->GetRecordCount(cursor.SessionID()) == 0) return grEnd;
  if ((cursor.HasFilter() || cursor.HasRange()) && mode != grmCurrent) {
    // A filtered or ranged move: the next record that passes everything.
    bool forward = mode == grmNext;
    if ((forward && cursor.AfterLast) || (!forward && cursor.BeforeFirst)) return forward ? grEnd : grBeginning;
    TABSRecordID found;
    // The record found goes straight into the cursor's buffer.
    if (!ScanWithinRead(cursor, nullptr, false, nullptr, found, forward, true, nullptr, cursor.CurrentBuffer()))
      return forward ? grEnd : grBeginning;
    cursor.RecordID = found;
    cursor.BeforeFirst = cursor.AfterLast = false;
    if (cursor.CurrentBuffer()) cursor.SetBufferPosition(cursor.CurrentBuffer(), found);
    return grFound;
  }
  TABSGetRecordResult result = ReadThroughManager(cursor, mode);
  if (result == grFound || result == grNotAvailable) {
    // A record that fails the filters is still the position the cursor
    // layer moves on from.
    if (result == grFound || mode != grmCurrent) {
      cursor.BeforeFirst = false;
      cursor.AfterLast = false;
    }
  }
  return result;
}

void TABSTableData::SetRecNo(TABSCursor& cursor, int64_t number) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TReadOperation read(*this, cursor.SessionID(), kSetRecNoLockError);
  if (cursor.HasFilter() || cursor.HasRange()) {
    int64_t count = GetFilteredRecordCount(cursor);
    if (count == 0) return;
    number = std::clamp<int64_t>(number, 1, count);
    if (!cursor.HasIndex()) {
      // The n-th record that passes, in physical order, from the bitmap (a
      // count may have come from an index without it).
      RefreshBitmap(cursor);
      cursor.RecordID = NumberToRecordID(cursor.Bitmap.Bits.SelectSetBit(static_cast<int32_t>(number - 1)));
      cursor.BeforeFirst = cursor.AfterLast = false;
      return;
    }
    // In an index's order: the n-th passing record from the start.
    cursor.BeforeFirst = true;
    cursor.AfterLast = false;
    for (int64_t i = 0; i < number; ++i) {
      TABSRecordID found;
      if (!ScanWithinRead(cursor, nullptr, false, nullptr, found, true, true, nullptr)) break;
      cursor.RecordID = found;
      cursor.BeforeFirst = false;
    }
    return;
  }
  int64_t count = GetCursorRecordCount(cursor);
  if (count == 0) return;
  number = std::clamp<int64_t>(number, 1, count);
  if (cursor.HasIndex()) {
    // The record of that ordinal in the active index's order.
    cursor.RecordID = index_manager_->Index(cursor.IndexID).GetRecordIDOfRecNo(cursor.SessionID(), number);
    cursor.BeforeFirst = cursor.AfterLast = false;
    return;
  }
  SetPhysicalRecNo(cursor, number);
}

int64_t TABSTableData::GetRecNo(TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TReadOperation read(*this, cursor.SessionID(), kGetRecNoLockError);
  if (cursor.BeforeFirst || cursor.AfterLast) return -1;
  if (cursor.HasFilter() || cursor.HasRange()) {
    if (!cursor.HasIndex()) {
      RefreshBitmap(cursor);
      return cursor.Bitmap.Bits.RankOfBit(static_cast<int32_t>(RecordIDToNumber(cursor.RecordID))) + 1;
    }
    // Count the passing records up to this one in the index's order.
    TABSRecordID target = cursor.RecordID;
    TABSRecordID position = cursor.RecordID;
    bool wasBefore = cursor.BeforeFirst;
    cursor.BeforeFirst = true;
    int64_t number = 0;
    for (;;) {
      TABSRecordID found;
      if (!ScanWithinRead(cursor, nullptr, false, nullptr, found, true, true, nullptr)) {
        number = -1;
        break;
      }
      ++number;
      cursor.RecordID = found;
      cursor.BeforeFirst = false;
      if (found == target) break;
    }
    cursor.RecordID = position;
    cursor.BeforeFirst = wasBefore;
    return number;
  }
  if (cursor.HasIndex()) {
    // The ordinal of the record's key in the active index's order.
    TABSBuffer record(record_manager_->RecordBufferSize(), true);
    if (!ReadRecord(cursor.SessionID(), cursor.RecordID, record.data())) return -1;
    return index_manager_->Index(cursor.IndexID).GetRecNoOfRecord(cursor.SessionID(), cursor.RecordID, record.data());
  }
  return GetPhysicalRecNo(cursor);
}
