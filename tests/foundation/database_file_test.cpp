#include "engine/foundation/database_file.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "path_snapshot.h"
#include "test_util.h"

namespace {

class DatabaseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = dir.File("file.bin");
    WriteWholeFile(name, std::vector<uint8_t>(100, 7));
  }
  TTempDir dir;
  std::string name;
};

TEST_F(DatabaseFileTest, OperationsOnAClosedOrOpenFileAreRefusedByName) {
  TABSDatabaseFile file;
  EXPECT_EQ(ABS_ERROR_MESSAGE(file.GetSize()),
            "Cannot perform this operation (GetSize) on a closed file - Native error: 30376");
  EXPECT_ABS_ERROR(file.LockByte(1, 0), 30376);
  EXPECT_ABS_ERROR(file.CloseFile(), 30376);
  file.OpenFile(name, TABSDatabaseFile::kAccessRead, TABSDatabaseFile::kShareReadWrite);
  EXPECT_EQ(ABS_ERROR_MESSAGE(file.OpenFile(name, 0, 1)),
            "Cannot perform this operation (OpenFile) on a opened file - Native error: 30377");
  EXPECT_ABS_ERROR(file.CreateFile(name), 30377);
}

TEST_F(DatabaseFileTest, OpenArgumentsAreChecked) {
  TABSDatabaseFile file;
  EXPECT_ABS_ERROR(file.OpenFile(name, 2, 1), 30366);
  EXPECT_ABS_ERROR(file.OpenFile(name, 1, 3), 30367);
  EXPECT_ABS_ERROR(file.CreateFile(""), 30374);
  std::string message = ABS_ERROR_MESSAGE(file.OpenFile(dir.File("missing"), 0, 1));
  EXPECT_NE(message.find("Cannot open file:'" + dir.File("missing") + "' Error code: 2. ErrorMessage: No such file"),
            std::string::npos)
      << message;
}

// What sits at a path is never harmed by creating a file there: anything but
// a regular file is refused as it is, with its mode, kind and content (and a
// link's target) untouched.
TEST_F(DatabaseFileTest, CreateRefusesWhatIsNotARegularFile) {
  struct Case {
    const char* kind;
    std::function<void(const std::string& path)> make;
  };
  const std::string target = dir.File("target.bin");
  WriteWholeFile(target, {1, 2, 3});
  ::chmod(target.c_str(), 0640);
  std::vector<Case> cases = {
      {"a directory",
       [](const std::string& path) {
         ::mkdir(path.c_str(), 0750);
         WriteWholeFile(path + "/inside", {4});
       }},
      {"a symbolic link", [&](const std::string& path) { ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); }},
      {"a symbolic link",
       [&](const std::string& path) { ASSERT_EQ(::symlink(dir.File("nowhere").c_str(), path.c_str()), 0); }},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0620), 0); }},
  };
  if (::geteuid() == 0)
    cases.push_back({"a character device", [](const std::string& path) {
                       ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
                     }});
  for (const Case& c : cases) {
    const std::string path = dir.File("db.abs");
    std::filesystem::remove_all(path);
    c.make(path);
    TPathSnapshot before = SnapshotOf(dir.Path());
    TABSDatabaseFile file;
    std::string message = ABS_ERROR_MESSAGE(file.CreateFile(path));
    EXPECT_NE(message.find("Cannot create file: '" + path + "' Error code: 17. ErrorMessage: File exists and is " +
                           c.kind + ", not a regular file - Native error: 30361"),
              std::string::npos)
        << c.kind << ": " << message;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(SnapshotOf(dir.Path()), before) << c.kind;
    std::filesystem::remove_all(path);
  }
}

// A regular file is replaced by a new one: the old file is unlinked, never
// changed, so another name of it keeps its mode and bytes.
TEST_F(DatabaseFileTest, CreateReplacesAReadOnlyFileWithoutChangingIt) {
  ::chmod(name.c_str(), 0444);
  const std::string other = dir.File("other name");
  ASSERT_EQ(::link(name.c_str(), other.c_str()), 0);
  TPathSnapshot before = SnapshotOf(other);
  TABSDatabaseFile file;
  file.CreateFile(name);
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_EQ(file.AccessMode(), TABSDatabaseFile::kAccessReadWrite);
  EXPECT_EQ(PermissionsOf(name), 0644 & ~CurrentUmask());
  EXPECT_EQ(SnapshotOf(other), before);
}

TEST_F(DatabaseFileTest, NewFilesArePublicOrPrivateLessTheUmask) {
  struct Case {
    mode_t mode, umask, expected;
  };
  const Case cases[] = {
      {TABSDatabaseFile::kPublicFileMode, 022, 0644},
      {TABSDatabaseFile::kPublicFileMode, 077, 0600},
      {TABSDatabaseFile::kPrivateFileMode, 022, 0600},
      {TABSDatabaseFile::kPrivateFileMode, 0, 0600},
  };
  mode_t saved = ::umask(0);
  for (const Case& c : cases) {
    ::umask(c.umask);
    std::string path = dir.File("new.abs");
    std::filesystem::remove(path);
    TABSDatabaseFile file;
    file.CreateFile(path, c.mode);
    EXPECT_EQ(PermissionsOf(path), c.expected) << std::oct << c.mode << " " << c.umask;
  }
  ::umask(saved);
}

TEST_F(DatabaseFileTest, CreateRefusesAFileInUse) {
  TABSDatabaseFile user, creator;
  user.OpenFile(name, TABSDatabaseFile::kAccessRead, TABSDatabaseFile::kShareReadWrite);
  std::string message = ABS_ERROR_MESSAGE(creator.CreateFile(name));
  EXPECT_NE(message.find("Error code: 16. ErrorMessage: Device or resource busy - Native error: 30361"),
            std::string::npos)
      << message;
  EXPECT_EQ(ReadWholeFile(name), std::vector<uint8_t>(100, 7));
  EXPECT_THROW(TABSDatabaseFile::CheckReplaceable(name), EABSException);
  user.CloseFile();
  EXPECT_NO_THROW(TABSDatabaseFile::CheckReplaceable(name));
  EXPECT_NO_THROW(TABSDatabaseFile::CheckReplaceable(dir.File("free name")));
}

// A create that fails part-way takes back its own file, and only that.
TEST_F(DatabaseFileTest, DeleteAndCloseRemovesOnlyTheHandlesOwnFile) {
  std::string path = dir.File("new.abs");
  TABSDatabaseFile file;
  file.CreateFile(path);
  file.DeleteAndClose();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(path));
  file.CreateFile(path);
  std::filesystem::rename(name, path);  // another program put its file there
  file.DeleteAndClose();
  EXPECT_EQ(ReadWholeFile(path), std::vector<uint8_t>(100, 7));
}

TEST_F(DatabaseFileTest, ReadsPastTheEndSucceedWithZeros) {
  TABSDatabaseFile file;
  file.OpenFile(name, TABSDatabaseFile::kAccessReadWrite, TABSDatabaseFile::kShareReadWrite);
  std::vector<uint8_t> buffer(50, 0xEE);
  EXPECT_TRUE(file.ReadBuffer(buffer.data(), 90, 50));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buffer[i], 7);
  for (int i = 10; i < 50; ++i) EXPECT_EQ(buffer[i], 0);
  file.SetSize(4096);
  EXPECT_EQ(file.GetSize(), 4096);
  uint8_t byte = 9;
  file.WriteBuffer(&byte, 1, 5000, 1);
  EXPECT_EQ(file.GetSize(), 5001);
}

// Sharing modes: who may open a file that someone holds open.
TEST_F(DatabaseFileTest, SharingModesExcludeAsDeclared) {
  using F = TABSDatabaseFile;
  struct Case {
    uint8_t firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  };
  const Case cases[] = {
      {F::kAccessReadWrite, F::kShareReadWrite, F::kAccessReadWrite, F::kShareReadWrite, true},
      {F::kAccessReadWrite, F::kShareExclusive, F::kAccessRead, F::kShareReadWrite, false},
      {F::kAccessRead, F::kShareReadWrite, F::kAccessReadWrite, F::kShareExclusive, false},
      {F::kAccessRead, F::kShareRead, F::kAccessRead, F::kShareReadWrite, true},
      {F::kAccessRead, F::kShareRead, F::kAccessReadWrite, F::kShareReadWrite, false},
      {F::kAccessReadWrite, F::kShareReadWrite, F::kAccessRead, F::kShareRead, false},
  };
  for (const Case& c : cases) {
    F first, second;
    first.OpenFile(name, c.firstAccess, c.firstShare);
    if (c.secondOpens) {
      EXPECT_NO_THROW(second.OpenFile(name, c.secondAccess, c.secondShare));
    } else {
      EXPECT_ABS_ERROR(second.OpenFile(name, c.secondAccess, c.secondShare), 30364);
    }
  }
  // Once the exclusive handle is closed, others may open again.
  F exclusive, other;
  exclusive.OpenFile(name, F::kAccessReadWrite, F::kShareExclusive);
  exclusive.CloseFile();
  EXPECT_NO_THROW(other.OpenFile(name, F::kAccessReadWrite, F::kShareReadWrite));
}

TEST_F(DatabaseFileTest, TwoHandlesOfOneProcessExcludeEachOther) {
  TABSDatabaseFile a, b;
  a.OpenFile(name, TABSDatabaseFile::kAccessReadWrite, TABSDatabaseFile::kShareReadWrite);
  b.OpenFile(name, TABSDatabaseFile::kAccessReadWrite, TABSDatabaseFile::kShareReadWrite);
  ASSERT_TRUE(a.LockByte(1, 10));
  EXPECT_FALSE(b.LockByte(1, 10));
  EXPECT_TRUE(b.IsByteLocked(10));
  EXPECT_TRUE(b.IsRegionLocked(5, 8));
  EXPECT_FALSE(b.IsRegionLocked(5, 11));
  EXPECT_TRUE(b.LockByte(1, 11));
  // A handle cannot take a byte again, and probing its own byte leaves it held.
  EXPECT_FALSE(a.LockByte(1, 10));
  EXPECT_TRUE(a.IsByteLocked(10));
  EXPECT_TRUE(b.IsByteLocked(10));
  // Unlocks must name a held range exactly.
  EXPECT_FALSE(a.UnlockByte(2, 10));
  EXPECT_TRUE(a.UnlockByte(1, 10));
  EXPECT_FALSE(a.UnlockByte(1, 10));
  EXPECT_TRUE(b.LockByte(1, 10));
  // Closing one handle drops only its own locks.
  TABSDatabaseFile c;
  c.OpenFile(name, TABSDatabaseFile::kAccessReadWrite, TABSDatabaseFile::kShareReadWrite);
  ASSERT_TRUE(c.LockByte(1, 50));
  c.CloseFile();
  EXPECT_TRUE(a.LockByte(1, 50));
  EXPECT_TRUE(a.IsByteLocked(11));
}

TEST_F(DatabaseFileTest, LocksExcludeOtherProcesses) {
  TABSDatabaseFile file;
  file.OpenFile(name, TABSDatabaseFile::kAccessReadWrite, TABSDatabaseFile::kShareReadWrite);
  ASSERT_TRUE(file.LockByte(1, 3));
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  if (child == 0) {
    TABSDatabaseFile other;
    other.OpenFile(name, TABSDatabaseFile::kAccessReadWrite, TABSDatabaseFile::kShareReadWrite);
    char result[2] = {other.LockByte(1, 3) ? 'L' : 'l', other.LockByte(1, 4) ? 'L' : 'l'};
    (void)!write(ready[1], result, 2);
    char c;
    (void)!read(done[0], &c, 1);
    _exit(0);
  }
  char result[2] = {};
  ASSERT_EQ(read(ready[0], result, 2), 2);
  EXPECT_EQ(result[0], 'l') << "the other process took a byte this one holds";
  EXPECT_EQ(result[1], 'L');
  EXPECT_FALSE(file.LockByte(1, 4)) << "the other process's lock is not seen here";
  (void)!write(done[1], "x", 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(file.LockByte(1, 4)) << "a lock outlived its process";
}

// A file whose system calls fail as a device or share would.
class TFailingFile : public TABSDatabaseFile {
 public:
  int lockError = 0;      // the error every lock call answers (0: real locks)
  int readFailures = 0;   // how many reads fail with EIO before reads work
 protected:
  int SystemLock(int fd, short type, int64_t position, uint32_t count) override {
    return lockError ? lockError : TABSDatabaseFile::SystemLock(fd, type, position, count);
  }
  int SystemProbe(int fd, short type, int64_t position, uint32_t count, bool& locked) override {
    return lockError ? lockError : TABSDatabaseFile::SystemProbe(fd, type, position, count, locked);
  }
  int SystemRead(int fd, void* buffer, int64_t position, uint32_t count) override {
    if (readFailures > 0) {
      --readFailures;
      return EIO;
    }
    return TABSDatabaseFile::SystemRead(fd, buffer, position, count);
  }
};

TEST_F(DatabaseFileTest, LocksAreGrantedWhereTheFileSystemCannotLock) {
  struct Case {
    int error;
    bool unavailable;
  };
  const Case cases[] = {{ENETDOWN, true}, {EACCES, true}, {ENOLCK, true}, {EBADF, true}, {EAGAIN, false}};
  for (const Case& c : cases) {
    TFailingFile file;
    file.OpenFile(name, TABSDatabaseFile::kAccessReadWrite, TABSDatabaseFile::kShareReadWrite);
    file.lockError = c.error;
    EXPECT_EQ(file.LockByte(1, 0), c.unavailable) << std::strerror(c.error);
    EXPECT_EQ(file.LocksUnavailable(), c.unavailable);
    // Every later lock or unlock is then reported as granted.
    EXPECT_EQ(file.LockByte(1, 1), c.unavailable);
    EXPECT_EQ(file.UnlockByte(1, 1), c.unavailable);
    EXPECT_EQ(file.IsByteLocked(5), !c.unavailable);
  }
}

TEST_F(DatabaseFileTest, ReadsAreRetriedOnceThenFailWithTheCallersCode) {
  TFailingFile file;
  file.OpenFile(name, TABSDatabaseFile::kAccessReadWrite, TABSDatabaseFile::kShareReadWrite);
  uint8_t buffer[4];
  file.readFailures = 1;
  EXPECT_TRUE(file.ReadBuffer(buffer, 0, 4));
  file.readFailures = 2;
  std::string message = ABS_ERROR_MESSAGE(file.ReadBuffer(buffer, 12345, 0, 4));
  EXPECT_EQ(message.rfind("Cannot Read from file: '" + name + "' Position = 0, Count = 4, FilePosition = ", 0), 0u)
      << message;
  EXPECT_NE(message.find("ErrorCode:5. ErrorMessage: Input/output error - Native error: 12345"), std::string::npos)
      << message;
}

}  // namespace
