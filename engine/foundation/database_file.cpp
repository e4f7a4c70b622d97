#include "engine/foundation/database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/foundation/errors.h"
#include "engine/foundation/platform.h"

namespace {

// The sharing-mode sentinels: one byte each, far beyond any page
// (2^31 pages of 64 KiB end below 2^47).
constexpr int64_t kShareSentinels = int64_t{1} << 62;
constexpr int64_t kHasReadAccess = kShareSentinels + 0;
constexpr int64_t kHasWriteAccess = kShareSentinels + 1;
constexpr int64_t kDeniesRead = kShareSentinels + 2;
constexpr int64_t kDeniesWrite = kShareSentinels + 3;

// Error of an unlock that names no held range, or a lock of a range the
// handle already holds: the lock is refused, not unavailable.
constexpr int kLockViolation = EAGAIN;

std::string SystemText(int error) { return std::strerror(error); }

int OfdLock(int fd, int command, short type, int64_t position, int64_t count, short* conflictType = nullptr) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = position;
  lock.l_len = count;
  lock.l_pid = 0;
  if (fcntl(fd, command, &lock) != 0) return errno;
  if (conflictType) *conflictType = lock.l_type;
  return 0;
}

// Whether another open file description holds a lock on `position`.
bool OthersHold(int fd, int64_t position) {
  short type = F_UNLCK;
  if (OfdLock(fd, F_OFD_GETLK, F_WRLCK, position, 1, &type) != 0) return false;
  return type != F_UNLCK;
}

// Errors meaning "this handle or file system cannot lock", as opposed to
// "someone else holds the lock".
bool MeansLocksUnavailable(int error) {
  switch (error) {
    case EACCES:   // access denied
    case EBADF:    // invalid handle, or a read-only handle asked for an exclusive lock
    case EIO:      // read or write fault
    case ENOLCK:   // no locks available
    case EINVAL:   // the file system has no open-file-description locks
    case EOPNOTSUPP:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case ENOTCONN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ESTALE:
    case EREMOTEIO:
      return true;
    default:
      return false;
  }
}

std::string KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

}  // namespace

TABSDatabaseFile::~TABSDatabaseFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TABSDatabaseFile::RequireOpen(const char* operation) const {
  if (!open_) RaiseABSError(30376, "Cannot perform this operation (%s) on a closed file", operation);
}

void TABSDatabaseFile::RequireClosed(const char* operation) const {
  if (open_) RaiseABSError(30377, "Cannot perform this operation (%s) on a opened file", operation);
}

bool TABSDatabaseFile::Exists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

bool TABSDatabaseFile::HasReadOnlyAttribute(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

int TABSDatabaseFile::OpenShared(const std::string& name, int flags, uint8_t accessMode, uint8_t shareMode,
                                 mode_t mode) {
  int fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  if (!ClaimSharing(fd, accessMode, shareMode)) {
    ::close(fd);
    errno = EBUSY;
    return -1;
  }
  return fd;
}

bool TABSDatabaseFile::ClaimSharing(int fd, uint8_t accessMode, uint8_t shareMode) {
  bool write = accessMode == kAccessReadWrite;
  bool deniesRead = shareMode == kShareExclusive;
  bool deniesWrite = shareMode == kShareExclusive || shareMode == kShareRead;
  // Claim first, then look for others: of two opens racing for exclusive
  // use, at least one sees the other.  Shared locks need only read access.
  int error = OfdLock(fd, F_OFD_SETLK, F_RDLCK, kHasReadAccess, 1);
  if (!error && write) error = OfdLock(fd, F_OFD_SETLK, F_RDLCK, kHasWriteAccess, 1);
  if (!error && deniesRead) error = OfdLock(fd, F_OFD_SETLK, F_RDLCK, kDeniesRead, 1);
  if (!error && deniesWrite) error = OfdLock(fd, F_OFD_SETLK, F_RDLCK, kDeniesWrite, 1);
  bool violation = false;
  if (!error) {
    violation = OthersHold(fd, kDeniesRead) || (write && OthersHold(fd, kDeniesWrite)) ||
                (deniesRead && OthersHold(fd, kHasReadAccess)) || (deniesWrite && OthersHold(fd, kHasWriteAccess));
  } else if (!MeansLocksUnavailable(error)) {
    violation = true;
  }
  // A file system without locks cannot enforce sharing: the open proceeds.
  if (violation) errno = EBUSY;
  return !violation;
}

void TABSDatabaseFile::CheckReplaceable(const std::string& name) {
  auto refuse = [&](int error, const std::string& reason) {
    RaiseABSError(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s", name, error, reason);
  };
  auto refuseKind = [&](mode_t kind) {
    refuse(EEXIST, SystemText(EEXIST) + " and is " + KindOfFile(kind) + ", not a regular file");
  };
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    refuse(errno, SystemText(errno));
  }
  if (!S_ISREG(st.st_mode)) refuseKind(st.st_mode);
  // Replacing a file that someone uses is a sharing violation, as deleting
  // it would be.  Read access is enough to see the sharing modes of other
  // handles, so a read-only file is probed as it is; O_NONBLOCK and
  // O_NOFOLLOW keep whatever took the file's place meanwhile from blocking
  // the probe or being followed.
  int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT || error == EACCES) return;  // gone, or no handle of this user could use it
    if (error == ELOOP) refuseKind(S_IFLNK);
    refuse(error, SystemText(error));
  }
  struct stat opened {};
  bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  bool unused = regular && ClaimSharing(fd, kAccessRead, kShareExclusive);
  ::close(fd);
  if (!regular) refuseKind(opened.st_mode);
  if (!unused) refuse(EBUSY, SystemText(EBUSY));
}

void TABSDatabaseFile::CreateFile(const std::string& name, mode_t mode) {
  RequireClosed("CreateFile");
  if (name.empty()) RaiseABSError(30374, "Cannot create file with blank FileName");
  auto fail = [&](int error) {
    RaiseABSError(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s", name, error, SystemText(error));
  };
  CheckReplaceable(name);
  if (::unlink(name.c_str()) != 0 && errno != ENOENT) fail(errno);
  // O_EXCL with O_NOFOLLOW: whatever appeared at the path since the check
  // is refused, never followed, truncated or changed.
  int fd = OpenShared(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, kAccessReadWrite, kShareExclusive, mode);
  if (fd < 0) fail(errno);
  fd_ = fd;
  file_name_ = name;
  access_mode_ = kAccessReadWrite;
  share_mode_ = kShareExclusive;
  open_ = true;
  locks_unavailable_ = false;
  position_ = 0;
  held_locks_.clear();
  AfterOpen(true);
}

void TABSDatabaseFile::DeleteAndClose() {
  RequireOpen("DeleteAndClose");
  // Only while the name still leads to this handle's file: a file another
  // program put in its place is not ours to remove.
  struct stat mine {}, named {};
  if (::fstat(fd_, &mine) == 0 && ::lstat(file_name_.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
      mine.st_ino == named.st_ino)
    ::unlink(file_name_.c_str());
  CloseFile();
}

void TABSDatabaseFile::OpenFile(const std::string& name, uint8_t accessMode, uint8_t shareMode) {
  RequireClosed("OpenFile");
  if (accessMode > kAccessReadWrite) RaiseABSError(30366, "Unknown Access mode: '%d'", accessMode);
  if (shareMode > kShareRead) RaiseABSError(30367, "Unknown Share mode: '%d'", shareMode);
  int fd = OpenShared(name, accessMode == kAccessReadWrite ? O_RDWR : O_RDONLY, accessMode, shareMode);
  if (fd < 0) {
    int error = errno;
    RaiseABSError(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s", name, error, SystemText(error));
  }
  fd_ = fd;
  file_name_ = name;
  access_mode_ = accessMode;
  share_mode_ = shareMode;
  open_ = true;
  locks_unavailable_ = false;
  position_ = 0;
  held_locks_.clear();
  AfterOpen(false);
}

void TABSDatabaseFile::CloseFile() {
  RequireOpen("CloseFile");
  int fd = fd_;
  fd_ = -1;
  open_ = false;
  held_locks_.clear();
  if (::close(fd) != 0) {
    int error = errno;
    RaiseABSError(30365, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s", file_name_, error,
                  SystemText(error));
  }
}

bool TABSDatabaseFile::HandleAnswers() {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0;
}

bool TABSDatabaseFile::Reconnect() {
  if (HandleAnswers()) return true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  held_locks_.clear();  // the locks went with the old handle
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) ABSSleep(1000);
    int fd = OpenShared(file_name_, access_mode_ == kAccessReadWrite ? O_RDWR : O_RDONLY, access_mode_, share_mode_);
    if (fd >= 0) {
      fd_ = fd;
      locks_unavailable_ = false;
      return true;
    }
  }
  return false;
}

bool TABSDatabaseFile::Seek(int64_t position) {
  RequireOpen("Seek");
  if (position < 0) return false;
  position_ = position;
  return true;
}

int64_t TABSDatabaseFile::SizeForMessage() {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

void TABSDatabaseFile::SetPosition(int64_t position) {
  RequireOpen("SetPosition");
  if (!Seek(position))
    RaiseABSError(30372, "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d", position,
                  file_name_, position_, SizeForMessage());
}

int64_t TABSDatabaseFile::GetPosition() {
  RequireOpen("GetPosition");
  return position_;
}

int64_t TABSDatabaseFile::GetSize() {
  RequireOpen("GetSize");
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) return st.st_size;
  int error = errno;
  if (Reconnect() && ::fstat(fd_, &st) == 0) return st.st_size;
  error = errno ? errno : error;
  RaiseABSError(30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s", file_name_, error,
                SystemText(error));
}

void TABSDatabaseFile::SetSize(int64_t size) {
  RequireOpen("SetSize");
  int error = size < 0 ? EINVAL : SystemTruncate(fd_, size);
  if (error != 0 && size >= 0 && Reconnect()) error = SystemTruncate(fd_, size);
  if (error == 0) {
    position_ = size;
    return;
  }
  RaiseABSError(30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s", file_name_, size,
                error, SystemText(error));
}

int TABSDatabaseFile::SystemTruncate(int fd, int64_t size) { return ::ftruncate(fd, size) == 0 ? 0 : errno; }

int TABSDatabaseFile::SystemFlush(int fd) { return ::fdatasync(fd) == 0 ? 0 : errno; }

int TABSDatabaseFile::SystemRead(int fd, void* buffer, int64_t position, uint32_t count) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    ssize_t n = ::pread(fd, out, count, position);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) {
      // Past the end of the file there is nothing: the rest reads as zeros,
      // never as what the buffer held before.
      std::memset(out, 0, count);
      break;
    }
    out += n;
    position += n;
    count -= static_cast<uint32_t>(n);
  }
  return 0;
}

int TABSDatabaseFile::SystemWrite(int fd, const void* buffer, int64_t position, uint32_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    ssize_t n = ::pwrite(fd, in, count, position);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    in += n;
    position += n;
    count -= static_cast<uint32_t>(n);
  }
  return 0;
}

bool TABSDatabaseFile::ReadBuffer(void* buffer, int64_t position, uint32_t count) {
  RequireOpen("ReadBuffer");
  if (!Seek(position)) return false;
  last_error_ = SystemRead(fd_, buffer, position, count);
  if (last_error_ != 0 && Reconnect()) last_error_ = SystemRead(fd_, buffer, position, count);
  if (last_error_ == 0) position_ = position + count;
  return last_error_ == 0;
}

void TABSDatabaseFile::ReadBuffer(void* buffer, int32_t errorCode, int64_t position, uint32_t count) {
  if (!ReadBuffer(buffer, position, count))
    RaiseABSError(errorCode,
                  "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
                  "ErrorCode:%d. ErrorMessage: %s",
                  file_name_, position, count, position_, SizeForMessage(), last_error_, SystemText(last_error_));
}

void TABSDatabaseFile::WriteBuffer(const void* buffer, int32_t errorCode, int64_t position, uint32_t count) {
  RequireOpen("WriteBuffer");
  int error = position < 0 ? EINVAL : SystemWrite(fd_, buffer, position, count);
  if (error != 0 && position >= 0 && Reconnect()) error = SystemWrite(fd_, buffer, position, count);
  if (error == 0) {
    position_ = position + count;
    return;
  }
  RaiseABSError(errorCode,
                "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
                "ErrorCode:%d. ErrorMessage: %s",
                file_name_, position, count, position_, SizeForMessage(), error, SystemText(error));
}

void TABSDatabaseFile::FlushFileBuffers() {
  RequireOpen("FlushFileBuffers");
  int error = SystemFlush(fd_);
  if (error != 0 && Reconnect()) error = SystemFlush(fd_);
  if (error == 0) return;
  RaiseABSError(30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s", file_name_, error,
                SystemText(error));
}

int TABSDatabaseFile::SystemLock(int fd, short type, int64_t position, uint32_t count) {
  return OfdLock(fd, F_OFD_SETLK, type, position, count);
}

bool TABSDatabaseFile::TryLock(uint32_t count, int64_t position) {
  // A handle cannot take a byte it already holds.
  auto next = held_locks_.lower_bound(position);
  bool overlaps = (next != held_locks_.end() && next->first < position + static_cast<int64_t>(count)) ||
                  (next != held_locks_.begin() && std::prev(next)->first + std::prev(next)->second > position);
  if (overlaps || count == 0) {
    last_error_ = kLockViolation;
    return false;
  }
  // POSIX grants exclusive locks only to handles open for writing; a
  // read-only handle takes shared ones, which still exclude every writer.
  last_error_ = SystemLock(fd_, access_mode_ == kAccessRead ? F_RDLCK : F_WRLCK, position, count);
  if (last_error_ != 0) return false;
  held_locks_[position] = count;
  return true;
}

bool TABSDatabaseFile::TryUnlock(uint32_t count, int64_t position) {
  auto held = held_locks_.find(position);
  if (held == held_locks_.end() || held->second != count) {
    last_error_ = kLockViolation;
    return false;
  }
  last_error_ = SystemLock(fd_, F_UNLCK, position, count);
  if (last_error_ != 0) return false;
  held_locks_.erase(held);
  return true;
}

void TABSDatabaseFile::NoteLockFailure() {
  if (!locks_unavailable_ && MeansLocksUnavailable(last_error_)) locks_unavailable_ = true;
}

bool TABSDatabaseFile::LockByte(uint32_t count, int64_t position) {
  RequireOpen("LockByte");
  if (TryLock(count, position)) return true;
  NoteLockFailure();
  if (locks_unavailable_) return true;
  if (!Reconnect()) return false;
  locks_unavailable_ = false;
  if (TryLock(count, position)) return true;
  NoteLockFailure();
  return locks_unavailable_;
}

bool TABSDatabaseFile::UnlockByte(uint32_t count, int64_t position) {
  RequireOpen("UnlockByte");
  if (TryUnlock(count, position)) return true;
  NoteLockFailure();
  if (locks_unavailable_) return true;
  if (!Reconnect()) return false;
  locks_unavailable_ = false;
  if (TryUnlock(count, position)) return true;
  NoteLockFailure();
  return locks_unavailable_;
}

bool TABSDatabaseFile::IsByteLocked(int64_t position) {
  RequireOpen("IsByteLocked");
  return IsRegionLocked(1, position);
}

bool TABSDatabaseFile::IsRegionLocked(uint32_t count, int64_t position) {
  RequireOpen("IsRegionLocked");
  // A range this handle holds is locked; for the rest one query answers
  // what taking and giving back a lock would, without taking it.
  auto next = held_locks_.lower_bound(position);
  bool own = (next != held_locks_.end() && next->first < position + static_cast<int64_t>(count)) ||
             (next != held_locks_.begin() && std::prev(next)->first + std::prev(next)->second > position);
  if (own) return !locks_unavailable_;
  bool locked = false;
  last_error_ = SystemProbe(fd_, access_mode_ == kAccessRead ? F_RDLCK : F_WRLCK, position, count, locked);
  if (last_error_ != 0) {
    // No answer from the system: fall back on trying the lock.
    if (!LockByte(count, position)) return true;
    UnlockByte(count, position);
    return false;
  }
  return locked && !locks_unavailable_;
}

int TABSDatabaseFile::SystemProbe(int fd, short type, int64_t position, uint32_t count, bool& locked) {
  short found = F_UNLCK;
  int error = OfdLock(fd, F_OFD_GETLK, type, position, count, &found);
  locked = error == 0 && found != F_UNLCK;
  return error;
}
