// TABSTemporaryStream: scratch storage that starts in memory and moves to a
// file when it grows large.
//
// The stream begins as a memory stream.  When a write would take it beyond
// kMemoryLimit (1048576) bytes, and it was not told to stay in memory, it
// creates a temporary file (TABSFileStream::CreateTemporary: prefix "ABS" in
// the temporary directory), copies its content there, continues at the same
// position in the file and gives the memory back.  The file is removed when
// the stream is freed.  Only writes move the stream; a size set beyond the
// limit stays wherever the stream is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/pages/file_stream.h"
#include "engine/pages/stream.h"

class TABSTemporaryStream : public TABSStream {
 public:
  static constexpr int64_t kMemoryLimit = 1048576;

  explicit TABSTemporaryStream(bool inMemoryOnly = false) : in_memory_only_(inMemoryOnly) {}

  int64_t Read(void* buffer, int64_t count) override { return Current().Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TABSSeekOrigin origin) override { return Current().Seek(offset, origin); }
  int64_t GetSize() override { return Current().GetSize(); }
  void SetSize(int64_t size) override { Current().SetSize(size); }
  // Room in memory for what stays there; a file needs none.
  void ExpectSize(int64_t size) override {
    if (!file_ && size <= kMemoryLimit) memory_.ExpectSize(size);
  }

  bool InMemoryOnly() const { return in_memory_only_; }
  // True while the bytes are held in memory.
  bool IsInMemory() const { return !file_; }
  // The temporary file's name once the stream moved there, else empty.
  std::string FileName() const { return file_ ? file_->FileName() : std::string(); }

 private:
  TABSStream& Current() { return file_ ? static_cast<TABSStream&>(*file_) : memory_; }
  // Moves the content into a new temporary file, keeping the position.
  void MoveToFile();

  bool in_memory_only_;
  TABSMemoryStream memory_;
  std::unique_ptr<TABSFileStream> file_;
};
