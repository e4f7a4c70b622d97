// TABSDatabaseFile: the operating-system file under a database.
//
// A thin wrapper of a POSIX file with the engine's rules:
//   - every call that can fail is tried once; on failure the handle is
//     checked and, if it went stale, reopened (Reconnect), and the call is
//     tried a second time; only a second failure raises;
//   - sharing modes, which POSIX lacks, are emulated with open-file-description
//     locks on sentinel bytes far beyond any page, so that an exclusive open
//     excludes every other open, in this process or another;
//   - byte-range locks are open-file-description locks (F_OFD_SETLK): they
//     belong to this handle, two handles of one process exclude each other,
//     and closing one handle never drops another's locks.  Like the locks of
//     the platform the file format was designed on, a handle cannot lock a
//     byte it already holds, and an unlock must name exactly a held range;
//   - a read-only handle takes shared locks (POSIX grants exclusive ones only
//     to handles open for writing): they exclude every handle open for
//     writing, though not another read-only one;
//   - where the file system or the handle cannot lock at all, locks are
//     reported as granted (LocksUnavailable), so such files still open.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

class TABSDatabaseFile {
 public:
  enum : uint8_t { kAccessRead = 0, kAccessReadWrite = 1 };
  enum : uint8_t { kShareExclusive = 0, kShareReadWrite = 1, kShareRead = 2 };

  TABSDatabaseFile() = default;
  TABSDatabaseFile(const TABSDatabaseFile&) = delete;
  TABSDatabaseFile& operator=(const TABSDatabaseFile&) = delete;
  virtual ~TABSDatabaseFile();

  // Modes of new files, less the umask: a database anyone may read, and a
  // private one (encrypted databases, temporary files).
  static constexpr mode_t kPublicFileMode = 0644;
  static constexpr mode_t kPrivateFileMode = 0600;

  // Replaces a regular file of that name, or creates one, with a new empty
  // file of `mode`, opened read-write and unshared.  Whatever else sits at
  // the path (a directory, a symbolic link, even a dangling one, a FIFO, a
  // device) is refused and left as it was; an existing file's mode is never
  // changed: it is unlinked, so its other names keep it whole, and the new
  // file is made afresh.  Errors 30374 (blank name), 30361.
  void CreateFile(const std::string& name, mode_t mode = kPublicFileMode);
  // Raises 30361 unless `name` is free or a regular file no handle uses, so
  // that a program that writes a replacement elsewhere first refuses what
  // CreateFile would.
  static void CheckReplaceable(const std::string& name);
  // Unlinks the file this handle created or opened, then closes the handle:
  // a create that fails part-way leaves nothing behind.
  void DeleteAndClose();
  // Opens an existing file.  Errors 30366, 30367, 30364.
  void OpenFile(const std::string& name, uint8_t accessMode, uint8_t shareMode);
  void CloseFile();

  bool Seek(int64_t position);
  void SetPosition(int64_t position);
  int64_t GetPosition();
  int64_t GetSize();
  void SetSize(int64_t size);

  // Reads `count` bytes at `position`; true when the read succeeded (a read
  // that meets the end of the file succeeds, the bytes beyond it read as 0).
  bool ReadBuffer(void* buffer, int64_t position, uint32_t count);
  // The same, raising `errorCode` on failure.
  void ReadBuffer(void* buffer, int32_t errorCode, int64_t position, uint32_t count);
  void WriteBuffer(const void* buffer, int32_t errorCode, int64_t position, uint32_t count);
  void FlushFileBuffers();

  // Non-blocking exclusive lock of `count` bytes at `position`.
  bool LockByte(uint32_t count, int64_t position);
  bool UnlockByte(uint32_t count, int64_t position);
  bool IsByteLocked(int64_t position);
  bool IsRegionLocked(uint32_t count, int64_t position);

  bool IsOpen() const { return open_; }
  const std::string& FileName() const { return file_name_; }
  uint8_t AccessMode() const { return access_mode_; }
  uint8_t ShareMode() const { return share_mode_; }
  bool LocksUnavailable() const { return locks_unavailable_; }

  // True when the named file carries no write permission for anyone (the
  // read-only attribute of the file, as the engine understands it).
  static bool HasReadOnlyAttribute(const std::string& name);
  static bool Exists(const std::string& name);

 protected:
  // The system calls that can fail, as seams for tests that simulate a
  // failing device or share.  Each answers 0 or an errno value.
  virtual int SystemLock(int fd, short type, int64_t position, uint32_t count);
  // Whether another handle holds a lock conflicting with `type` on the range.
  virtual int SystemProbe(int fd, short type, int64_t position, uint32_t count, bool& locked);
  virtual int SystemRead(int fd, void* buffer, int64_t position, uint32_t count);
  virtual int SystemWrite(int fd, const void* buffer, int64_t position, uint32_t count);
  virtual int SystemTruncate(int fd, int64_t size);
  virtual int SystemFlush(int fd);
  // Whether the handle still answers (a size query).
  virtual bool HandleAnswers();
  // Told once a file is open; `created` when CreateFile made it empty.
  virtual void AfterOpen(bool created) { (void)created; }

 private:
  void RequireOpen(const char* operation) const;
  void RequireClosed(const char* operation) const;
  // Opens a descriptor and claims its sharing mode; answers the descriptor
  // or -1 with errno set (EBUSY for a sharing violation).
  static int OpenShared(const std::string& name, int flags, uint8_t accessMode, uint8_t shareMode,
                        mode_t mode = kPublicFileMode);
  // Claims the sharing mode on an open descriptor; false with errno EBUSY
  // when another handle's mode conflicts.
  static bool ClaimSharing(int fd, uint8_t accessMode, uint8_t shareMode);
  bool Reconnect();
  bool TryLock(uint32_t count, int64_t position);
  bool TryUnlock(uint32_t count, int64_t position);
  void NoteLockFailure();
  int64_t SizeForMessage();

  std::string file_name_;
  uint8_t access_mode_ = kAccessRead;
  uint8_t share_mode_ = kShareReadWrite;
  int fd_ = -1;
  bool open_ = false;
  bool locks_unavailable_ = false;
  int64_t position_ = 0;
  int last_error_ = 0;
  // Ranges this handle holds: start -> length.
  std::map<int64_t, uint32_t> held_locks_;
};
