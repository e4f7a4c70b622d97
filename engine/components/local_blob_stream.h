// TABSLocalBLOBStream: a stream over one BLOB value of a cursor's record.
//
// The cursor opens it (OpenBlob) over the compressed stream the table data
// made for the field and keeps it until the field's BLOB is closed; read,
// write, seek and size pass through.  A stream opened for reading refuses
// to change the value.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/pages/compressed_blob_stream.h"
#include "engine/pages/stream.h"

class TABSLocalBLOBStream : public TABSStream {
 public:
  // Mode 0 write (the value starts empty), 1 read, 2 read-write.
  TABSLocalBLOBStream(std::unique_ptr<TABSCompressedBLOBStream> inner, int32_t fieldNo, int mode);

  int64_t Read(void* buffer, int64_t count) override;
  // 10115 "Cannot write to read only stream" in mode 1.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TABSSeekOrigin origin) override;
  int64_t GetSize() override;
  // 10116 "Cannot write to read only stream" in mode 1.
  void SetSize(int64_t size) override;

  int32_t FieldNo() const { return field_no_; }
  int Mode() const { return mode_; }
  TABSCompressedBLOBStream& Inner() { return *inner_; }

 private:
  std::unique_ptr<TABSCompressedBLOBStream> inner_;
  int32_t field_no_;
  int mode_;
};
