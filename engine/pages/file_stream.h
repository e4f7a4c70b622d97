// TABSFileStream: a stream over an operating-system file.
//
// A file stream is either a named file, created or opened with a mode, or a
// temporary file that the system names: created read-write with mode 0600 in
// the temporary directory ($TMPDIR, else /tmp) under the prefix "ABS" by
// mkstemp, private to this process, and removed when the stream is closed or
// freed.
//
// The mode numbers are those shown in the open error: an access mode (read,
// write, read-write) combined with a sharing mode, or kFileCreate.  The
// sharing bits are accepted and shown but not enforced: POSIX files have no
// share modes, and no engine file stream is opened twice.
//
// Failures: creating a file, 10104 "Cannot create file. FileName = %s";
// opening one, 10105 "Cannot open file. FileName = %s, Mode = %d".  Reads and
// writes that fail answer the bytes transferred so far, so that the caller
// raises the error of its own place; changing the size or asking it of a file
// the system refuses raises std::system_error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/pages/stream.h"

class TABSFileStream : public TABSStream {
 public:
  enum : uint16_t {
    kFileOpenRead = 0x0000,
    kFileOpenWrite = 0x0001,
    kFileOpenReadWrite = 0x0002,
    kFileShareExclusive = 0x0010,
    kFileShareDenyWrite = 0x0020,
    kFileShareDenyNone = 0x0040,
    // Creates the file (replacing an existing one) and opens it read-write.
    kFileCreate = 0xFFFF,
  };
  static constexpr const char* kTemporaryPrefix = "ABS";

  // Creates or opens the named file.
  TABSFileStream(const std::string& fileName, uint16_t mode);
  // Creates a new temporary file in the temporary directory.
  static std::unique_ptr<TABSFileStream> CreateTemporary();
  // The same in a given directory (for tests and callers with their own).
  static std::unique_ptr<TABSFileStream> CreateTemporary(const std::string& directory);

  ~TABSFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TABSSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;

  const std::string& FileName() const { return file_name_; }
  bool IsTemporary() const { return temporary_; }
  // Closes the file (a temporary one is removed); later calls fail.
  void Close() noexcept;

 private:
  struct TemporaryTag {};
  TABSFileStream(TemporaryTag, const std::string& directory);

  std::string file_name_;
  int fd_ = -1;
  bool temporary_ = false;
  int64_t position_ = 0;
};
