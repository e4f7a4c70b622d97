#include "engine/components/blob_stream.h"

#include "engine/components/dataset.h"
#include "engine/components/local_blob_stream.h"
#include "engine/foundation/errors.h"

namespace {

int EngineMode(TBlobStreamMode mode) {
  switch (mode) {
    case bmRead: return bomRead;
    case bmWrite: return bomWrite;
    default: return bomReadWrite;
  }
}

}  // namespace

TABSBLOBStream::TABSBLOBStream(TABSField& field, TBlobStreamMode mode)
    : field_(field), dataset_(dynamic_cast<TABSDataSet*>(&field.DataSet())) {
  if (!dataset_) RaiseABSError(10112, "Nil pointer occured");
  TABSDataSet& dataset = *dataset_;
  if (mode != bmRead && dataset.ReadOnly()) RaiseABSError(10106, "Dataset is in read only mode");
  bool inserting = dataset.State() == dsInsert;
  bool editing = dataset.State() == dsEdit;
  if (mode != bmRead && !inserting && !editing) RaiseABSError(10111, "Dataset not in edit or insert mode");
  TABSLocalCursor& cursor = dataset.Cursor();
  uint8_t* buffer = dataset.ActiveBuffer();
  cursor.CurrentRecordBuffer = buffer;
  if (buffer && !dataset.IsEmpty() && !inserting) {
    // The position of the buffer's record, for as long as the stream opens.
    TABSCursorPosition saved = cursor.SavePosition();
    cursor.SetToRecord(cursor.BufferPosition(buffer));
    try {
      engine_ = cursor.OpenBlob(inserting, editing, !inserting && !editing, EngineMode(mode), field.Index());
    } catch (...) {
      cursor.RestorePosition(saved);
      throw;
    }
    cursor.RestorePosition(saved);
  } else {
    engine_ = cursor.OpenBlob(true, false, false, EngineMode(mode), field.Index());
  }
  dataset.AddStream(*this);
}

TABSBLOBStream::~TABSBLOBStream() {
  if (!dataset_) return;
  dataset_->RemoveStream(*this);
  try {
    if (engine_) dataset_->CloseBlob(field_);
    // The new value is in the record buffer now: the field has changed.
    if (modified_) dataset_->BlobFieldChanged(field_);
  } catch (...) {
    // A stream going away cannot raise; the edit keeps its old value.
  }
}

void TABSBLOBStream::Detach() {
  dataset_ = nullptr;
  engine_ = nullptr;
}

int64_t TABSBLOBStream::Read(void* buffer, int64_t count) { return engine_ ? engine_->Read(buffer, count) : 0; }

int64_t TABSBLOBStream::Write(const void* buffer, int64_t count) {
  if (!engine_) return 0;
  int64_t written = engine_->Write(buffer, count);
  if (written > 0) modified_ = true;
  return written;
}

int64_t TABSBLOBStream::Seek(int64_t offset, TABSSeekOrigin origin) {
  return engine_ ? engine_->Seek(offset, origin) : 0;
}

int64_t TABSBLOBStream::GetSize() { return engine_ ? engine_->GetSize() : 0; }

void TABSBLOBStream::SetSize(int64_t size) {
  if (!engine_) return;
  engine_->SetSize(size);
  modified_ = true;
}
