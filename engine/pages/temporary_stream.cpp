#include "engine/pages/temporary_stream.h"

#include "engine/foundation/errors.h"

int64_t TABSTemporaryStream::Write(const void* buffer, int64_t count) {
  if (!file_ && !in_memory_only_ && count > 0 && memory_.GetPosition() > kMemoryLimit - count) MoveToFile();
  return Current().Write(buffer, count);
}

void TABSTemporaryStream::MoveToFile() {
  // Until the copy is complete the memory content stays the stream's, so a
  // failure here (no temporary file, a full disk) loses nothing.
  std::unique_ptr<TABSFileStream> file = TABSFileStream::CreateTemporary();
  int64_t position = memory_.GetPosition();
  int64_t size = memory_.GetSize();
  if (size > 0 && file->Write(memory_.Memory(), size) != size)
    RaiseABSError(10104, "Cannot create file. FileName = %s", file->FileName());
  file->SetPosition(position);
  file_ = std::move(file);
  memory_.Clear();
}
