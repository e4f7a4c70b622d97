#include "engine/core/local_tables.h"

#include "engine/core/cursor.h"
#include "engine/core/field_manager.h"
#include "engine/core/index_manager.h"
#include "engine/core/memory_storage.h"
#include "engine/core/temporary_storage.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/pages/temporary_stream.h"

TABSLocalTableData::TABSLocalTableData(TABSDatabaseData& database, std::string name, bool temporary)
    : TABSTableData(database, std::move(name)), temporary_(temporary) {}

TABSLocalTableData::~TABSLocalTableData() {
  // Index objects hold the page manager: they go first.
  index_manager_.reset();
  record_manager_.reset();
}

void TABSLocalTableData::CreateRecordManager() {
  uint32_t size = static_cast<uint32_t>(FieldDefs().RecordBufferSize());
  if (temporary_)
    record_manager_ = std::make_unique<TABSTemporaryRecordManager>(size, InMemory);
  else
    record_manager_ = std::make_unique<TABSMemoryRecordManager>(size);
}

void TABSLocalTableData::CreateTable(TABSCursor& cursor, const TABSFieldDefs& fields,
                                     const TABSConstraintDefs& constraints, const TABSIndexDefs& indexes) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  if (fields.Count() == 0)
    RaiseABSError(temporary_ ? 10132 : 10025, "Error creating table - no fields were specified");
  SetName(cursor.TableName);
  InMemory = temporary_ ? cursor.InMemory : true;
  if (temporary_)
    pages_ = std::make_unique<TABSTemporaryPageManager>(InMemory);
  else
    pages_ = std::make_unique<TABSMemoryPageManager>();
  SetPageManager(pages_.get());
  CreateIndexManager(*pages_, pages_.get());
  SetFieldDefs(fields);
  SetIndexDefs(indexes);
  SetConstraintDefs(constraints);
  CreateRecordManager();
  GetRecordSizes(cursor);
  if (temporary_ && FieldManager().HasBlobFields()) {
    if (InMemory) {
      auto stream = std::make_unique<TABSMemoryStream>();
      stream->SetCapacity(1048576);
      blob_stream_ = std::move(stream);
    } else {
      blob_stream_ = std::make_unique<TABSTemporaryStream>();
    }
  }
  for (int i = 0; i < IndexManager().IndexDefs().Count(); ++i)
    IndexManager().BuildIndex(cursor.SessionID(), IndexManager().IndexDefs().GetItem(i).ObjectID);
  CommitOutsideTransaction(cursor);
}

void TABSLocalTableData::CommitOutsideTransaction(TABSCursor& cursor) {
  if (!cursor.InTransaction() && pages_) pages_->ApplyChanges(cursor.SessionID());
}

void TABSLocalTableData::DropTable(int32_t sessionID, bool keepObject) {
  TABSTableData::DropTable(sessionID, keepObject);
  if (Cursors().empty())
    Database().RemoveTableData(*this);  // destroys this object
  else
    drop_pending_ = true;
}

void TABSLocalTableData::EmptyTable(TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TABSTableData::EmptyTable(cursor);
  record_manager_->Clear(-2);
  blob_blocks_.clear();
  if (blob_stream_) blob_stream_->SetSize(0);
  CommitOutsideTransaction(cursor);
}

void TABSLocalTableData::AddCursor(TABSCursor& cursor) {
  TABSTableData::AddCursor(cursor);
  SetName(cursor.TableName);
}

void TABSLocalTableData::RemoveCursor(TABSCursor& cursor) {
  TABSTableData::RemoveCursor(cursor);
  if (drop_pending_ && Cursors().empty()) Database().RemoveTableData(*this);  // destroys this object
}

int64_t TABSLocalTableData::GetRecordCount(int32_t sessionID) { return record_manager_->GetRecordCount(sessionID); }

int64_t TABSLocalTableData::RecordIDToNumber(TABSRecordID id) {
  return temporary_ ? TABSTemporaryRecordManager::NumberOfRecordID(id) : TABSMemoryRecordManager::SlotOf(id);
}

TABSRecordID TABSLocalTableData::NumberToRecordID(int64_t number) {
  return temporary_ ? TABSTemporaryRecordManager::RecordIDOfNumber(number)
                    : TABSMemoryRecordManager::RecordIDOfSlot(static_cast<int32_t>(number));
}

bool TABSLocalTableData::InsertRecord(TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  TABSRecordID id;
  if (!record_manager_->InsertRecord(cursor.SessionID(), cursor.CurrentBuffer(), id)) return false;
  AfterInsert(cursor, id);
  CommitOutsideTransaction(cursor);
  return true;
}


bool TABSLocalTableData::UpdateRecord(TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  if (temporary_) return false;  // append-only
  TABSRecordID id = cursor.RecordID;
  TABSBuffer before(record_manager_->RecordBufferSize(), true);
  if (!ReadRecord(cursor.SessionID(), id, before.data())) return false;
  if (!record_manager_->UpdateRecord(cursor.SessionID(), cursor.CurrentBuffer(), id)) return false;
  // Values the record no longer refers to are freed.
  const TABSFieldDefs& fields = FieldDefs();
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& f = fields.Item(i);
    if (!IsBlobStorage(f.StorageType) || IsNullBit(before.data(), i)) continue;
    uint32_t old = LoadLE<uint32_t>(before.data() + f.BufferOffset);
    if (IsNullBit(cursor.CurrentBuffer(), i) || LoadLE<uint32_t>(cursor.CurrentBuffer() + f.BufferOffset) != old)
      blob_blocks_.erase(old);
  }
  IndexManager().UpdateKeys(TABSRecordChange(cursor.SessionID(), id, cursor.CurrentBuffer(), before.data()));
  CommitOutsideTransaction(cursor);
  return true;
}

bool TABSLocalTableData::DeleteRecord(TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  if (temporary_) return false;  // append-only
  TABSRecordID id = cursor.RecordID;
  TABSBuffer stored(record_manager_->RecordBufferSize(), true);
  if (!ReadRecord(cursor.SessionID(), id, stored.data())) return false;
  ReleaseRecordBuffer(cursor.CurrentBuffer());
  // The neighbour the cursor stands on afterwards: the next record, else the prior one.
  TABSRecordRequest neighbour;
  neighbour.RecordID = id;
  neighbour.GetRecordMode = grmNext;
  record_manager_->GetRecord(cursor.SessionID(), neighbour);
  if (neighbour.Result != grFound) {
    neighbour.GetRecordMode = grmPrior;
    neighbour.RecordID = id;
    record_manager_->GetRecord(cursor.SessionID(), neighbour);
  }
  IndexManager().DeleteKeys(TABSRecordChange(cursor.SessionID(), id, stored.data(), nullptr));
  int64_t position = RecordIDToNumber(id);
  if (!record_manager_->DeleteRecord(cursor.SessionID(), id)) return false;
  FreeBlobs(stored.data());
  if (cursor.Bitmap.Active && position < cursor.Bitmap.Bits.Size())
    cursor.Bitmap.Bits.ClearBit(static_cast<int32_t>(position));
  if (record_manager_->RecordCount() == 0 || neighbour.Result != grFound) {
    cursor.BeforeFirst = true;
    cursor.AfterLast = false;
  } else {
    cursor.RecordID = neighbour.RecordID;
  }
  cursor.PositionCache.Clear();
  CommitOutsideTransaction(cursor);
  return true;
}

void TABSLocalTableData::SetPhysicalRecNo(TABSCursor& cursor, int64_t number) {
  TABSRecordID id;
  if (!record_manager_->GoToRecordNumber(cursor.SessionID(), number, id)) return;
  cursor.RecordID = id;
  cursor.BeforeFirst = cursor.AfterLast = false;
}

int64_t TABSLocalTableData::GetPhysicalRecNo(TABSCursor& cursor) {
  return record_manager_->PhysicalRecordNumber(cursor.SessionID(), cursor.RecordID);
}

int64_t TABSLocalTableData::GetCursorRecordCount(TABSCursor& cursor) { return GetRecordCount(cursor.SessionID()); }

int64_t TABSLocalTableData::GetLastAutoincValue(int32_t sessionID, int32_t fieldNo) {
  (void)sessionID;
  return FieldManager().GetLastAutoincValue(nullptr, fieldNo);
}

void TABSLocalTableData::FreeBlobs(const uint8_t* buffer) {
  const TABSFieldDefs& fields = FieldDefs();
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& f = fields.Item(i);
    if (IsBlobStorage(f.StorageType) && !IsNullBit(buffer, i))
      blob_blocks_.erase(LoadLE<uint32_t>(buffer + f.BufferOffset));
  }
}

TABSLocalTableData::TBlobValue TABSLocalTableData::LoadBlob(const uint8_t* fieldValue) {
  TBlobValue value;
  if (!temporary_) {
    auto it = blob_blocks_.find(LoadLE<uint32_t>(fieldValue));
    if (it == blob_blocks_.end()) RaiseABSError(20162, "Cannot read BLOB field value");
    return it->second;
  }
  int64_t position = LoadLE<int64_t>(fieldValue);
  if (!blob_stream_ || blob_stream_->Seek(position, TABSSeekOrigin::Beginning) != position)
    RaiseABSError(10141, "Cannot set stream position to %d. Position = %d, Size = %d", position, position,
                  blob_stream_ ? blob_stream_->GetSize() : 0);
  uint8_t header[20];
  int64_t got = blob_stream_->Read(header, 20);
  if (got != 20)
    RaiseABSError(10142, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                  position, blob_stream_->GetSize(), 20, got);
  value.Descriptor.BlockCount = LoadLE<uint32_t>(header);
  value.Descriptor.UncompressedSize =
      static_cast<int64_t>(LoadLE<uint32_t>(header + 4)) | (static_cast<int64_t>(LoadLE<uint32_t>(header + 8)) << 32);
  value.Descriptor.StoredSize = LoadLE<int64_t>(header + 12);
  if (value.Descriptor.StoredSize < 0 || value.Descriptor.StoredSize > blob_stream_->GetSize())
    RaiseABSError(20162, "Cannot read BLOB field value");
  value.Stored.resize(static_cast<size_t>(value.Descriptor.StoredSize));
  got = blob_stream_->Read(value.Stored.data(), value.Descriptor.StoredSize);
  if (got != value.Descriptor.StoredSize)
    RaiseABSError(10510, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                  position, blob_stream_->GetSize(), value.Descriptor.StoredSize, got);
  return value;
}

std::unique_ptr<TABSCompressedBLOBStream> TABSLocalTableData::OpenBlobStream(TABSCursor& cursor, int fieldNo,
                                                                             bool fromScratch) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  const TABSFieldDefs& fields = FieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.Count())
    RaiseABSError(10110, "Invalid field number - FieldNo = %d, FieldCount = %d", fieldNo, fields.Count());
  const TABSFieldDef& field = fields.Item(fieldNo);
  if (field.BlobBlockSize <= 0) RaiseABSError(10420, "Stream block size = 0 is not allowed");
  TABSCompressedBLOBParams params;
  params.blockSize = field.BlobBlockSize;
  params.compressionAlgorithm = field.BlobCompressionAlgorithm;
  params.compressionMode = field.BlobCompressionMode;
  auto work = std::make_unique<TABSMemoryStream>();
  bool empty = fromScratch || IsNullBit(cursor.CurrentBuffer(), fieldNo);
  if (!empty) {
    TBlobValue value = LoadBlob(cursor.CurrentBuffer() + field.BufferOffset);
    work->Write(value.Stored.data(), static_cast<int64_t>(value.Stored.size()));
    work->SetPosition(0);
    params.blockCount = static_cast<int32_t>(value.Descriptor.BlockCount);
    params.uncompressedSize = value.Descriptor.UncompressedSize;
  }
  return std::make_unique<TABSCompressedBLOBStream>(std::move(work), false, empty, params);
}

void TABSLocalTableData::WriteBlobFromStream(TABSCursor& cursor, int fieldNo, TABSCompressedBLOBStream& value) {
  std::lock_guard<std::recursive_mutex> guard(Guard());
  const TABSFieldDef& field = FieldDefs().Item(fieldNo);
  uint8_t* buffer = cursor.CurrentBuffer();
  if (value.UncompressedSize() == 0) {
    SetNullBit(buffer, fieldNo);  // an empty value is stored as no value
    return;
  }
  TABSStream& source = value.WorkStream();
  TBlobValue stored;
  stored.Descriptor.BlockCount = static_cast<uint32_t>(value.BlockCount());
  stored.Descriptor.UncompressedSize = value.UncompressedSize();
  stored.Descriptor.StoredSize = source.GetSize() - value.StartPosition();
  stored.Stored.resize(static_cast<size_t>(stored.Descriptor.StoredSize));
  source.SetPosition(value.StartPosition());
  source.Read(stored.Stored.data(), stored.Descriptor.StoredSize);
  if (!temporary_) {
    uint32_t handle = next_blob_++;
    blob_blocks_[handle] = std::move(stored);
    StoreLE<uint32_t>(buffer + field.BufferOffset, handle);
  } else {
    int64_t position = blob_stream_->Seek(0, TABSSeekOrigin::End);
    uint8_t header[20];
    StoreLE<uint32_t>(header, stored.Descriptor.BlockCount);
    StoreLE<uint32_t>(header + 4, static_cast<uint32_t>(stored.Descriptor.UncompressedSize));
    StoreLE<uint32_t>(header + 8, static_cast<uint32_t>(stored.Descriptor.UncompressedSize >> 32));
    StoreLE<int64_t>(header + 12, stored.Descriptor.StoredSize);
    blob_stream_->Write(header, 20);
    blob_stream_->Write(stored.Stored.data(), stored.Descriptor.StoredSize);
    StoreLE<int64_t>(buffer + field.BufferOffset, position);
  }
  ClearNullBit(buffer, fieldNo);
}

TABSLocalDatabaseData::TABSLocalDatabaseData(std::string name, bool temporary)
    : TABSDatabaseData(std::move(name)), temporary_(temporary) {}

TABSTableData& TABSLocalDatabaseData::CreateTableData(TABSCursor& cursor) {
  return AddTableData(std::make_unique<TABSLocalTableData>(*this, cursor.TableName, temporary_));
}

int32_t TABSLocalDatabaseData::GetNextObjectID() {
  std::lock_guard<std::recursive_mutex> guard(Lock());
  return ++next_object_id_;
}
