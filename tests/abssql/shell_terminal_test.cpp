// abssql on a terminal, driven as a user types: a pseudo-terminal stands
// for the terminal (prompts, continuation lines, carets under errors,
// Ctrl+C on a line and on a running statement, Ctrl+D, the history, the
// password asked without echo).
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "shell_run.h"

namespace {

using namespace std::chrono_literals;

// abssql in a pseudo-terminal of its own.
class TTerminalSession {
 public:
  TTerminalSession(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {}) {
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) _exit(126);
      for (const std::string& setting : environment) ::putenv(const_cast<char*>(setting.c_str()));
      const std::string program = TERMAVEG_BINARY_DIR "/tools/abssql";
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~TTerminalSession() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  TTerminalSession(const TTerminalSession&) = delete;
  TTerminalSession& operator=(const TTerminalSession&) = delete;

  // Keys as typed, whatever the terminal is doing (Ctrl+C to a running
  // statement, a password at its own prompt).
  void Type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // Keys typed at the line editor's prompt, once the editor has the
  // terminal (its prompt can show before keys typed reach it as its own).
  void TypeAtPrompt(const std::string& keys) {
    ASSERT_TRUE(WaitForTheTerminalMode(false)) << Output();
    Type(keys);
  }

  // Reads until `text` shows after what earlier waits consumed: true when it
  // did, false when the program closed its terminal without showing it (or
  // showed nothing for the hang guard's time, which only a hung program does).
  bool WaitFor(const std::string& text) {
    for (;;) {
      const size_t at = output_.find(text, consumed_);
      if (at != std::string::npos) {
        consumed_ = at + text.size();
        return true;
      }
      if (!ReadSome(kHangGuard)) return false;
    }
  }

  // Waits until the line editor has given the terminal back (it keeps
  // Ctrl+C as a key of its own while a line is edited): the line typed is
  // entered and its statement runs, so Ctrl+C now is the signal.
  bool WaitUntilTheLineIsEntered() { return WaitForTheTerminalMode(true); }

  // The exit status once the program ends (-1 when it is killed by a
  // signal or hangs): everything it wrote is read first, up to the close of
  // its terminal.
  int ExitStatus() {
    const auto end = std::chrono::steady_clock::now() + kHangGuard;
    while (ReadSome(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()))) {
    }
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  const std::string& Output() const { return output_; }

 private:
  static constexpr std::chrono::milliseconds kHangGuard = 120s;

  // Waits until Ctrl+C is the terminal's signal (`signals`) or the line
  // editor's key: the editor turns the signal off while it reads a line.
  bool WaitForTheTerminalMode(bool signals) {
    const auto end = std::chrono::steady_clock::now() + kHangGuard;
    while (std::chrono::steady_clock::now() < end) {
      termios mode{};
      if (::tcgetattr(master_, &mode) != 0) return false;
      if (((mode.c_lflag & ISIG) != 0) == signals) return true;
      ReadSome(10ms);
    }
    return false;
  }

  // Whatever the program wrote within `wait`; false when it wrote nothing
  // in that time or its terminal is closed (the program ended).
  bool ReadSome(std::chrono::milliseconds wait) {
    pollfd terminal{master_, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&terminal, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    char buffer[4096];
    ssize_t n;
    do {
      n = ::read(master_, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;  // EIO once the program's side is closed
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string output_;
  size_t consumed_ = 0;
};

class ShellTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TShellRun made = RunTool(dir_.Path(), "abssql", "db.abs",
                             "CREATE TABLE word (id INTEGER, name VARCHAR(20));\n"
                             "INSERT INTO word (id, name) VALUES (1, 'café'), (2, 'ti');\n");
    ASSERT_EQ(made.Status, 0) << made.Err;
  }
  std::vector<std::string> Environment() const { return {"ABSSQL_HISTORY=" + (dir_ / "history").string()}; }
  TScratchDir dir_;
};

TEST_F(ShellTerminalTest, AStatementOverTwoLinesGivesAnAlignedTable) {
  TTerminalSession terminal(dir_.Path(), {"db.abs"}, Environment());
  ASSERT_TRUE(terminal.WaitFor("abssql> ")) << terminal.Output();
  terminal.TypeAtPrompt("SELECT id, name\r");
  ASSERT_TRUE(terminal.WaitFor("   ...> ")) << terminal.Output();
  terminal.TypeAtPrompt("FROM word;\r");
  ASSERT_TRUE(terminal.WaitFor("| id | name |\r\n+----+------+\r\n|  1 | café |\r\n|  2 | ti   |\r\n")) << terminal.Output();
  ASSERT_TRUE(terminal.WaitFor("abssql> ")) << terminal.Output();
  terminal.TypeAtPrompt(".quit\r");
  EXPECT_EQ(terminal.ExitStatus(), 0) << terminal.Output();
}

TEST_F(ShellTerminalTest, LongValuesAreCutOnATerminalOnly) {
  const std::string longText(60, 'x');
  TTerminalSession terminal(dir_.Path(), {"db.abs"}, Environment());
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.TypeAtPrompt("SELECT '" + longText + "' AS t FROM word WHERE id = 1;\r");
  ASSERT_TRUE(terminal.WaitFor("| " + std::string(47, 'x') + "\u2026 |")) << terminal.Output();
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.TypeAtPrompt("\x04");
  EXPECT_EQ(terminal.ExitStatus(), 0);
  // Through a pipe the value stays whole.
  TShellRun piped = RunTool(dir_.Path(), "abssql", "db.abs --mode table",
                            "SELECT '" + longText + "' AS t FROM word WHERE id = 1;\n");
  EXPECT_NE(piped.Out.find("| " + longText + " |"), std::string::npos) << piped.Out;
}

TEST_F(ShellTerminalTest, AnErrorShowsItsLineWithACaretAndTheShellGoesOn) {
  TTerminalSession terminal(dir_.Path(), {"db.abs"}, Environment());
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.TypeAtPrompt("SELECT *\r");
  ASSERT_TRUE(terminal.WaitFor("   ...> ")) << terminal.Output();
  terminal.TypeAtPrompt("FROM word WHER id = 1;\r");
  ASSERT_TRUE(terminal.WaitFor("Error: End of SQL command expected, but 'id' found at line 2, column 16\r\n"
                               "  FROM word WHER id = 1\r\n"
                               "                 ^\r\n"))
      << terminal.Output();
  terminal.TypeAtPrompt("SELECT name FROM word WHERE id = 2;\r");
  ASSERT_TRUE(terminal.WaitFor("| ti   |")) << terminal.Output();
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.TypeAtPrompt("\x04");
  EXPECT_EQ(terminal.ExitStatus(), 1) << terminal.Output();  // one statement failed
}

TEST_F(ShellTerminalTest, CtrlCDropsTheStatementBeingTypedAndCtrlDLeaves) {
  TTerminalSession terminal(dir_.Path(), {"db.abs"}, Environment());
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.TypeAtPrompt("SELECT 'never closed\r");
  ASSERT_TRUE(terminal.WaitFor("   ...> "));
  terminal.TypeAtPrompt("FROM\x03");
  ASSERT_TRUE(terminal.WaitFor("abssql> ")) << terminal.Output();
  terminal.TypeAtPrompt("SELECT COUNT(*) AS n FROM word;\r");
  ASSERT_TRUE(terminal.WaitFor("| 2 |")) << terminal.Output();
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.TypeAtPrompt("\x04");
  EXPECT_EQ(terminal.ExitStatus(), 0) << terminal.Output();
  EXPECT_EQ(terminal.Output().find("Error"), std::string::npos) << terminal.Output();
}

TEST_F(ShellTerminalTest, CtrlCStopsARunningStatement) {
  // 600 rows joined with themselves twice: far more rows than Ctrl+C lets it read.
  std::string rows = "n\r\n";
  for (int i = 0; i < 600; ++i) rows += std::to_string(i) + "\r\n";
  WriteWhole(dir_ / "big.csv", rows);
  ASSERT_EQ(RunTool(dir_.Path(), "abssql", "db.abs", ".import big.csv big\n").Status, 0);
  TTerminalSession terminal(dir_.Path(), {"db.abs"}, Environment());
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.TypeAtPrompt("SELECT COUNT(*) AS c FROM big a, big b, big c WHERE a.n + b.n < c.n - 100000;\r");
  ASSERT_TRUE(terminal.WaitUntilTheLineIsEntered()) << terminal.Output();
  terminal.Type("\x03");
  ASSERT_TRUE(terminal.WaitFor("Error: Statement interrupted")) << terminal.Output();
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.TypeAtPrompt("SELECT name FROM word WHERE id = 1;\r");
  ASSERT_TRUE(terminal.WaitFor("| café |")) << terminal.Output();
  ASSERT_TRUE(terminal.WaitFor("abssql> ")) << terminal.Output();
  terminal.TypeAtPrompt(".quit\r");
  EXPECT_EQ(terminal.ExitStatus(), 1);
}

TEST_F(ShellTerminalTest, TheHistoryKeepsStatementsButNoPassword) {
  {
    TTerminalSession terminal(dir_.Path(), {"db.abs"}, Environment());
    ASSERT_TRUE(terminal.WaitFor("abssql> "));
    terminal.TypeAtPrompt("SELECT name AS remembered FROM word WHERE id = 1;\r");
    // The table's header, not the echo of the line typed.
    ASSERT_TRUE(terminal.WaitFor("| remembered |")) << terminal.Output();
    ASSERT_TRUE(terminal.WaitFor("abssql> ")) << terminal.Output();
    terminal.TypeAtPrompt("SELECT * FROM word PASSWORD 'hush-hush';\r");
    ASSERT_TRUE(terminal.WaitFor("abssql> ")) << terminal.Output();
    terminal.TypeAtPrompt("\x04");
    EXPECT_NE(terminal.ExitStatus(), -1) << terminal.Output();
  }
  const std::string history = ReadWhole(dir_ / "history");
  EXPECT_NE(history.find("remembered"), std::string::npos) << history;
  EXPECT_EQ(history.find("hush"), std::string::npos) << history;
  EXPECT_EQ(std::filesystem::status(dir_ / "history").permissions() & std::filesystem::perms::group_all,
            std::filesystem::perms::none);
}

TEST_F(ShellTerminalTest, TheMissingPasswordIsAskedWithoutEcho) {
  ASSERT_EQ(RunTool(dir_.Path(), "abssql", "secret.abs --password pa55-w0rd",
                    "CREATE TABLE s (a INTEGER);\nINSERT INTO s (a) VALUES (42);\n").Status,
            0);
  TTerminalSession terminal(dir_.Path(), {"secret.abs"}, Environment());
  ASSERT_TRUE(terminal.WaitFor("Password for secret.abs: ")) << terminal.Output();
  terminal.Type("pa55-w0rd\r");
  ASSERT_TRUE(terminal.WaitFor("abssql> ")) << terminal.Output();
  terminal.TypeAtPrompt("SELECT a FROM s;\r");
  ASSERT_TRUE(terminal.WaitFor("| 42 |")) << terminal.Output();
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.TypeAtPrompt("\x04");
  EXPECT_EQ(terminal.ExitStatus(), 0);
  EXPECT_EQ(terminal.Output().find("pa55"), std::string::npos) << terminal.Output();
}

}  // namespace
