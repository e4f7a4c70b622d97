/*
 * Forwards the stream calls to the compressed stream it owns and adds a single check: Write and
 * SetSize look at the mode first, so in mode 1 they raise before the inner stream is touched,
 * while reading, seeking and sizing pass in any mode.
 */
#include "engine/components/local_blob_stream.h"

#include "engine/foundation/errors.h"

TABSLocalBLOBStream::TABSLocalBLOBStream(std::unique_ptr<TABSCompressedBLOBStream> inner, int32_t fieldNo, int mode)
    : inner_(std::move(inner)), field_no_(fieldNo), mode_(mode) {}

int64_t TABSLocalBLOBStream::Read(void* buffer, int64_t count) { return inner_->Read(buffer, count); }

int64_t TABSLocalBLOBStream::Write(const void* buffer, int64_t count) {
  if (mode_ == 1) RaiseABSError(10115, "Cannot write to read only stream");
  return inner_->Write(buffer, count);
}

int64_t TABSLocalBLOBStream::Seek(int64_t offset, TABSSeekOrigin origin) { return inner_->Seek(offset, origin); }

int64_t TABSLocalBLOBStream::GetSize() { return inner_->GetSize(); }

void TABSLocalBLOBStream::SetSize(int64_t size) {
  if (mode_ == 1) RaiseABSError(10116, "Cannot write to read only stream");
  inner_->SetSize(size);
}
