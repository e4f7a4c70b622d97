/*
 * Opens the shell's database file, first creating an empty one where stat finds nothing at the
 * path. OpenDatabaseFile gives the component its names, modes and password before the first Open,
 * then lets the engine's error number decide between asking on the terminal and giving up. A new
 * file goes through the same loop as an existing one.
 */
#include "tools/abssql/database_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/replacement_file.h"

namespace {

constexpr int kWrongPassword = 30445;
constexpr int kPasswordTries = 3;

void CreateEmptyDatabase(const std::string& fileName, const std::string& password) {
  TReplacementFile out(fileName);
  {
    // The component works on the temporary name and is destroyed at the end of this block, before
    // Commit puts the file in place.
    TABSDatabase creator;
    creator.SetDatabaseName("abssql-create");
    creator.SetDatabaseFileName(out.TemporaryName());
    creator.SetPassword(password);
    creator.CreateDatabase();
  }
  out.Commit(!password.empty());
}

// Restores the terminal's settings however the read ends.
class TEchoOff {
 public:
  explicit TEchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // TCSAFLUSH discards input typed before the prompt, which would otherwise become part of the
    // password. active_ stays false when the settings could not be read or changed, and the
    // destructor then leaves them alone.
    active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~TEchoOff() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

std::string AskPassword(const std::string& prompt) {
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  {
    TEchoOff quiet(fd);
    if (::write(fd, prompt.data(), prompt.size()) < 0) {
      ::close(fd);
      return {};
    }
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n' && c != '\r') text += c;
    (void)!::write(fd, "\n", 1);
  }
  ::close(fd);
  return text;
}

std::unique_ptr<TABSDatabase> OpenDatabaseFile(const std::string& databaseName, const std::string& fileName,
                                               const std::string& password, bool interactive) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) {
    if (errno != ENOENT) throw std::runtime_error(std::strerror(errno));
    CreateEmptyDatabase(fileName, password);
  } else if (!S_ISREG(st.st_mode)) {
    throw std::runtime_error("not a regular file");
  }
  auto database = std::make_unique<TABSDatabase>();
  database->SetDatabaseName(databaseName);
  database->SetDatabaseFileName(fileName);
  database->SetMultiUser(true);
  // Questions are the shell's to ask, on its terminal.
  database->SetSilentMode(true);
  database->SetPassword(password);
  // The first Open uses the password given. Failures at tries 0, 1 and 2 each lead to a question
  // and one at tries 3 throws, so there are at most four opens and three questions.
  for (int tries = 0;; ++tries) {
    try {
      database->Open();
      return database;
    } catch (const EABSException& e) {
      if (e.NativeError() != kWrongPassword) throw;
      if (!interactive || tries == kPasswordTries)
        throw std::runtime_error(password.empty() && tries == 0
                                     ? "the file is encrypted: give its password with --password or ABS_PASSWORD"
                                     : "incorrect password");
      database->SetPassword(AskPassword("Password for " + fileName + ": "));
    }
  }
}
