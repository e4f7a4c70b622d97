// Files that tools write take the place of the old file only once whole:
// the replacement helper on its own, then absgen failing and killed.
#include "tools/replacement_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "engine/foundation/database_file.h"
#include "path_snapshot.h"
#include "test_util.h"

namespace {

// The temporary files of a target left in its folder.
std::vector<std::string> Leftovers(const TTempDir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(entry.path().string());
  return found;
}

class ReplacementFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target = dir.File("db.abs");
    WriteWholeFile(target, {1, 2, 3});
  }
  TTempDir dir;
  std::string target;
};

TEST_F(ReplacementFileTest, TheTargetChangesOnlyAtCommit) {
  ::chmod(target.c_str(), 0444);
  const std::string otherName = dir.File("old name");
  ASSERT_EQ(::link(target.c_str(), otherName.c_str()), 0);
  {
    TReplacementFile out(target);
    EXPECT_EQ(std::filesystem::path(out.TemporaryName()).parent_path(), dir.Path());
    EXPECT_EQ(PermissionsOf(out.TemporaryName()), 0600);
    WriteWholeFile(out.TemporaryName(), {9, 9});
    EXPECT_EQ(ReadWholeFile(target), (std::vector<uint8_t>{1, 2, 3}));
  }
  // Given up: the old file stays, the temporary file goes.
  EXPECT_EQ(ReadWholeFile(target), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(Leftovers(dir).empty());

  struct Case {
    bool privateFile;
    mode_t mode;
  };
  const Case cases[] = {{false, 0644 & ~CurrentUmask()}, {true, 0600}};
  for (const Case& c : cases) {
    TReplacementFile out(target);
    WriteWholeFile(out.TemporaryName(), {9, 9});
    out.Commit(c.privateFile);
    EXPECT_EQ(ReadWholeFile(target), (std::vector<uint8_t>{9, 9}));
    EXPECT_EQ(PermissionsOf(target), c.mode);
    EXPECT_TRUE(Leftovers(dir).empty());
  }
  // The old file itself was never written or changed.
  EXPECT_EQ(ReadWholeFile(otherName), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(PermissionsOf(otherName), 0444);
}

TEST_F(ReplacementFileTest, WhatCreatingWouldRefuseIsRefusedBeforeAnythingIsWritten) {
  const std::string linked = dir.File("link");
  ASSERT_EQ(::symlink(target.c_str(), linked.c_str()), 0);
  const std::string folder = dir.File("folder");
  ::mkdir(folder.c_str(), 0755);
  TPathSnapshot before = SnapshotOf(dir.Path());
  for (const std::string& path : {linked, folder}) {
    EXPECT_ABS_ERROR(TReplacementFile{path}, 30361);
    EXPECT_EQ(SnapshotOf(dir.Path()), before) << path;
  }
  // A file in use refuses at once, and at the commit when its use began
  // after the start.
  {
    TABSDatabaseFile user;
    user.OpenFile(target, TABSDatabaseFile::kAccessRead, TABSDatabaseFile::kShareReadWrite);
    EXPECT_ABS_ERROR(TReplacementFile{target}, 30361);
  }
  TReplacementFile out(target);
  TABSDatabaseFile user;
  user.OpenFile(target, TABSDatabaseFile::kAccessRead, TABSDatabaseFile::kShareReadWrite);
  EXPECT_ABS_ERROR(out.Commit(), 30361);
  EXPECT_EQ(ReadWholeFile(target), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(ReplacementFileTest, LeftoversOfAKilledRunGoUnlessARunUsesThem) {
  const std::string stale = dir.File(".db.abs.tmp-AbC123"), busy = dir.File(".db.abs.tmp-XyZ789"),
                    unrelated = dir.File(".other.abs.tmp-AbC123");
  for (const std::string& path : {stale, busy, unrelated}) WriteWholeFile(path, {5});
  TABSDatabaseFile running;
  running.OpenFile(busy, TABSDatabaseFile::kAccessReadWrite, TABSDatabaseFile::kShareExclusive);
  TReplacementFile out(target);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(busy));
  EXPECT_TRUE(std::filesystem::exists(unrelated));
}

// --- absgen, failing and killed ---------------------------------------------------

const char kAbsgen[] = TERMAVEG_BINARY_DIR "/tools/absgen";

// Starts absgen writing `target` (output to /dev/null), through a shell
// when `shell` sets limits first.
pid_t StartAbsgen(const std::string& target, int articles, const std::string& shell = "") {
  pid_t child = fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::string count = std::to_string(articles);
    if (shell.empty()) {
      ::execl(kAbsgen, kAbsgen, target.c_str(), "--articles", count.c_str(), static_cast<char*>(nullptr));
    } else {
      std::string command = shell + "; exec " + kAbsgen + " '" + target + "' --articles " + count;
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  return child;
}

int WaitFor(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

class AbsgenReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target = dir.File("dic.abs");
    ASSERT_EQ(WaitFor(StartAbsgen(target, 3)), 0);
    earlier = ReadWholeFile(target);
    ASSERT_FALSE(earlier.empty());
  }
  // The earlier file, byte for byte, or a whole new dictionary: a run that
  // ends after its rename (even one killed while the process exits) has
  // replaced the file.  No temporary file either way.
  void ExpectEarlierFileOrWholeNewOne(const std::string& what) {
    if (ReadWholeFile(target) != earlier) {
      EXPECT_NO_THROW(CheckWrittenDatabase(target)) << what << ": the earlier file was changed, not replaced";
      earlier = ReadWholeFile(target);
    }
    EXPECT_TRUE(Leftovers(dir).empty()) << what << ": " << Leftovers(dir).front();
  }
  TTempDir dir;
  std::string target;
  std::vector<uint8_t> earlier;
};

TEST_F(AbsgenReplacementTest, ARunThatFailsLeavesTheEarlierFile) {
  struct Case {
    const char* what;
    const char* shell;
  };
  // A full device, as the file-size limit makes it: writes fail (the signal
  // ignored) or the signal ends the run.
  const Case cases[] = {{"writes refused", "trap '' XFSZ; ulimit -f 200"}, {"SIGXFSZ", "ulimit -f 200"}};
  for (const Case& c : cases) {
    int status = WaitFor(StartAbsgen(target, 60, c.shell));
    EXPECT_TRUE(status != 0) << c.what;
    EXPECT_TRUE(ReadWholeFile(target) == earlier) << c.what << ": the earlier file changed";
    EXPECT_TRUE(Leftovers(dir).empty()) << c.what;
  }
}

TEST_F(AbsgenReplacementTest, ARunKilledAtAnyMomentLeavesTheEarlierFile) {
  // How long a whole run takes here, so that the kills land inside runs.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(WaitFor(StartAbsgen(dir.File("timing.abs"), 60)), 0);
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::filesystem::remove(dir.File("timing.abs"));
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment(0, static_cast<int>(whole.count()));
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGTERM, SIGINT, SIGKILL, SIGKILL}) {
    const int after = moment(random);
    const std::string what = std::string(strsignal(signal)) + " after " + std::to_string(after) + " ms";
    pid_t child = StartAbsgen(target, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(after));
    ::kill(child, signal);
    int status = WaitFor(child);
    if (status != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << what << ": " << status;
    }
    // Nothing can remove a file when SIGKILL strikes: the next run does.
    if (signal == SIGKILL) {
      TReplacementFile next(target);
    }
    ExpectEarlierFileOrWholeNewOne(what);
  }
}

}  // namespace
