/*
 * Moves data between memory and a file through one descriptor and a position kept in the object,
 * not in the kernel. The constructors set the descriptor or raise an error; Read and Write then
 * loop over pread and pwrite from that position until the count is done, the file ends or a call
 * fails. Close sets the descriptor to -1, after which transfers answer 0 and the size calls raise.
 */
#include "engine/pages/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/foundation/platform.h"

namespace {

// The largest transfer handed to one system call; larger requests loop.
constexpr int64_t kMaxTransfer = int64_t{1} << 30;

// The mask drops the sharing bits: 0x0042 gives 2, so O_RDWR. An access value of 3 has no meaning
// here and answers -1.
int OpenFlags(uint16_t mode) {
  switch (mode & 0x0003) {
    case TABSFileStream::kFileOpenRead: return O_RDONLY;
    case TABSFileStream::kFileOpenWrite: return O_WRONLY;
    case TABSFileStream::kFileOpenReadWrite: return O_RDWR;
    default: return -1;
  }
}

[[noreturn]] void RaiseSystemError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

TABSFileStream::TABSFileStream(const std::string& fileName, uint16_t mode) : file_name_(fileName) {
  // Must be tested before OpenFlags: 0xFFFF masked to its low two bits is 3, which would be
  // refused as an unknown access mode.
  if (mode == kFileCreate) {
    fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) RaiseABSError(10104, "Cannot create file. FileName = %s", fileName);
    return;
  }
  int flags = OpenFlags(mode);
  if (flags >= 0) fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC);
  if (fd_ < 0) RaiseABSError(10105, "Cannot open file. FileName = %s, Mode = %d", fileName, mode);
}

TABSFileStream::TABSFileStream(TemporaryTag, const std::string& directory) : temporary_(true) {
  std::string pattern = directory.empty() ? std::string(".") : directory;
  if (pattern.back() != '/') pattern += '/';
  pattern += kTemporaryPrefix;
  pattern += "XXXXXX";
  // mkostemp overwrites the six X characters in place, so it needs a writable, null-terminated
  // copy; the name it chose is read back from there.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp creates the file exclusively, read-write, with mode 0600.
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) RaiseABSError(10104, "Cannot create file. FileName = %s", pattern);
  file_name_ = name.data();
}

std::unique_ptr<TABSFileStream> TABSFileStream::CreateTemporary() { return CreateTemporary(ABSTempDirectory()); }

std::unique_ptr<TABSFileStream> TABSFileStream::CreateTemporary(const std::string& directory) {
  return std::unique_ptr<TABSFileStream>(new TABSFileStream(TemporaryTag{}, directory));
}

TABSFileStream::~TABSFileStream() { Close(); }

void TABSFileStream::Close() noexcept {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  // The name is removed only after the descriptor is gone, and fd_ is already -1, so a second
  // Close cannot unlink a file that has since taken the same name.
  if (temporary_) ::unlink(file_name_.c_str());
}

int64_t TABSFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  // A request of 2.5 GiB takes at least three calls, since one call moves at most 1 GiB; a short
  // transfer just goes round again from `done`.
  while (fd_ >= 0 && done < count) {
    ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, static_cast<size_t>(std::min(count - done, kMaxTransfer)),
                        position_ + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file, or a failure the caller reports as a short read
    done += n;
  }
  position_ += done;
  return done;
}

int64_t TABSFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  while (fd_ >= 0 && done < count) {
    ssize_t n = ::pwrite(fd_, static_cast<const char*>(buffer) + done,
                         static_cast<size_t>(std::min(count - done, kMaxTransfer)), position_ + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the caller reports the short write
    done += n;
  }
  position_ += done;
  return done;
}

// The result is held between 0 and the largest int64_t: from position 100, an offset of -150 gives
// 0. A position past the end of the file is allowed.
int64_t TABSFileStream::Seek(int64_t offset, TABSSeekOrigin origin) {
  int64_t base = origin == TABSSeekOrigin::Beginning ? 0 : origin == TABSSeekOrigin::Current ? position_ : GetSize();
  if (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset)
    position_ = std::numeric_limits<int64_t>::max();
  else
    position_ = std::max<int64_t>(0, base + offset);
  return position_;
}

int64_t TABSFileStream::GetSize() {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) RaiseSystemError("Cannot get the size of a file stream");
  return st.st_size;
}

void TABSFileStream::SetSize(int64_t size) {
  size = std::max<int64_t>(0, size);
  int rc;
  do {
    rc = fd_ < 0 ? (errno = EBADF, -1) : ::ftruncate(fd_, size);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) RaiseSystemError("Cannot set the size of a file stream");
  // Shrinking pulls the position back to the new end (500 becomes 200 when the size is 200);
  // growing leaves it alone.
  position_ = std::min(position_, size);
}
