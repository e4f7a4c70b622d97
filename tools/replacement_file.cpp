#include "tools/replacement_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/foundation/database_file.h"
#include "engine/foundation/errors.h"
#include "engine/storage/commit_journal.h"
#include "engine/storage/database_checker.h"
#include "engine/storage/disk_database.h"

namespace {

// A signal handler can reach only what is global: the one temporary file
// of the process that is still to be removed if a signal ends the run.
// Tools replace one file at a time.
char g_pending[4096];
char g_pending_journal[4096 + 16];  // the commit journal beside it
volatile sig_atomic_t g_armed = 0;

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

extern "C" void RemovePendingAndEnd(int signal) {
  if (g_armed) {
    ::unlink(g_pending);
    ::unlink(g_pending_journal);
  }
  g_armed = 0;
  // The signal then does what it would have done: end the process.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void Arm(const std::string& path) {
  const std::string journal = TABSCommitJournal::FileNameFor(path);
  if (journal.size() >= sizeof g_pending_journal) return;  // left to the next run's clean-up
  std::memcpy(g_pending, path.c_str(), path.size() + 1);
  std::memcpy(g_pending_journal, journal.c_str(), journal.size() + 1);
  g_armed = 1;
  for (int signal : kEndingSignals) {
    struct sigaction current {};
    // A signal the caller chose to ignore (nohup, a pipeline) stays ignored.
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction removing {};
    removing.sa_handler = RemovePendingAndEnd;
    sigemptyset(&removing.sa_mask);
    ::sigaction(signal, &removing, nullptr);
  }
}

void Disarm() {
  g_armed = 0;
  for (int signal : kEndingSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == RemovePendingAndEnd)
      ::signal(signal, SIG_DFL);
  }
}

// The process's umask, read without setting it (the kernel reports it).
mode_t Umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

[[noreturn]] void Fail(const std::string& name, int error) {
  RaiseABSError(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s", name, error,
                std::string(std::strerror(error)));
}

// Flushes a file's or a folder's data and entries to the device.
void Sync(const std::string& name, int flags) {
  int fd = ::open(name.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail(name, errno);
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (error != 0 && error != EINVAL) Fail(name, error);  // EINVAL: the file system has nothing to flush
}

std::string FolderOf(const std::string& target) {
  std::string folder = std::filesystem::path(target).parent_path().string();
  return folder.empty() ? "." : folder;
}

std::string LeftoverPrefix(const std::string& target) {
  return "." + std::filesystem::path(target).filename().string() + ".tmp-";
}

constexpr size_t kUniqueLength = 6;  // the XXXXXX of mkstemp

}  // namespace

TReplacementFile::TReplacementFile(std::string target) : target_(std::move(target)) {
  if (target_.empty()) RaiseABSError(30374, "Cannot create file with blank FileName");
  TABSDatabaseFile::CheckReplaceable(target_);
  RemoveLeftovers();
  std::string pattern = FolderOf(target_) + "/" + LeftoverPrefix(target_) + std::string(kUniqueLength, 'X');
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());  // mode 0600
  if (fd < 0) Fail(pattern, errno);
  ::close(fd);
  temporary_ = name.data();
  Arm(temporary_);
}

TReplacementFile::~TReplacementFile() {
  Disarm();
  if (!committed_) ::unlink(temporary_.c_str());
  ::unlink(TABSCommitJournal::FileNameFor(temporary_).c_str());
}

void TReplacementFile::RemoveLeftovers() const {
  const std::string folder = FolderOf(target_), prefix = LeftoverPrefix(target_);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> leftovers;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // The database and the commit journal a killed run may leave beside it.
    std::string unique = name.substr(prefix.size());
    if (unique.size() == kUniqueLength || TABSCommitJournal::FileNameFor(unique.substr(0, kUniqueLength)) == unique)
      leftovers.push_back(folder + "/" + name);
  }
  ::closedir(dir);
  for (const std::string& path : leftovers) {
    try {
      // A file that a handle uses belongs to a run still at work.
      TABSDatabaseFile::CheckReplaceable(path);
      ::unlink(path.c_str());
    } catch (const EABSException&) {
    }
  }
}

void TReplacementFile::Commit(bool privateFile, bool sync) {
  TABSDatabaseFile::CheckReplaceable(target_);
  mode_t mode = privateFile ? TABSDatabaseFile::kPrivateFileMode : TABSDatabaseFile::kPublicFileMode & ~Umask();
  if (::chmod(temporary_.c_str(), mode) != 0) Fail(temporary_, errno);
  if (sync) Sync(temporary_, 0);
  // A journal the replaced file's last writer left belongs to that file only.
  const std::string oldJournal = TABSCommitJournal::FileNameFor(target_);
  if (::unlink(oldJournal.c_str()) != 0 && errno != ENOENT) Fail(oldJournal, errno);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) Fail(target_, errno);
  committed_ = true;
  Disarm();
  if (sync) Sync(FolderOf(target_), O_DIRECTORY);
}

void CheckWrittenDatabase(const std::string& fileName, const std::string& password) {
  TABSDiskDatabaseData db(fileName);
  TABSDatabaseOpenOptions options;
  options.ReadOnly = true;
  options.MultiUser = false;
  options.Password.Password = password;
  bool needRepair = false;
  db.OpenDatabase(options, needRepair);
  if (needRepair) throw EABSDamage("the file asks for a repair (interrupted commit or old format)");
  TABSDatabaseChecker checker(db);
  checker.Check();
  checker.CheckTables();
}
