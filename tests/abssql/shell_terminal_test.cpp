// abssql on a terminal, driven as a user types: a pseudo-terminal stands
// for the terminal (prompts, continuation lines, carets under errors,
// Ctrl+C on a line and on a running statement, Ctrl+D, the history, the
// password asked without echo).
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

  // Keys as typed; tests type at a prompt, as a user does.
  void Type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // Reads until `text` shows after what earlier waits consumed; true when it did.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const size_t at = output_.find(text, consumed_);
      if (at != std::string::npos) {
        consumed_ = at + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
  }

  // The exit status once the program ends (-1 when it does not, in time).
  int ExitStatus(std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      ReadSome(50);
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        while (ReadSome(50)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }

  const std::string& Output() const { return output_; }

 private:
  bool ReadSome(int timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(master_, &set);
    timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (::select(master_ + 1, &set, nullptr, nullptr, &wait) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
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
  terminal.Type("SELECT id, name\r");
  ASSERT_TRUE(terminal.WaitFor("   ...> ")) << terminal.Output();
  terminal.Type("FROM word;\r");
  ASSERT_TRUE(terminal.WaitFor("| id | name |\r\n+----+------+\r\n|  1 | café |\r\n|  2 | ti   |\r\n")) << terminal.Output();
  ASSERT_TRUE(terminal.WaitFor("abssql> ")) << terminal.Output();
  terminal.Type(".quit\r");
  EXPECT_EQ(terminal.ExitStatus(), 0) << terminal.Output();
}

TEST_F(ShellTerminalTest, LongValuesAreCutOnATerminalOnly) {
  const std::string longText(60, 'x');
  TTerminalSession terminal(dir_.Path(), {"db.abs"}, Environment());
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.Type("SELECT '" + longText + "' AS t FROM word WHERE id = 1;\r");
  ASSERT_TRUE(terminal.WaitFor("| " + std::string(47, 'x') + "\u2026 |")) << terminal.Output();
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.Type("\x04");
  EXPECT_EQ(terminal.ExitStatus(), 0);
  // Through a pipe the value stays whole.
  TShellRun piped = RunTool(dir_.Path(), "abssql", "db.abs --mode table",
                            "SELECT '" + longText + "' AS t FROM word WHERE id = 1;\n");
  EXPECT_NE(piped.Out.find("| " + longText + " |"), std::string::npos) << piped.Out;
}

TEST_F(ShellTerminalTest, AnErrorShowsItsLineWithACaretAndTheShellGoesOn) {
  TTerminalSession terminal(dir_.Path(), {"db.abs"}, Environment());
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.Type("SELECT *\r");
  terminal.Type("FROM word WHER id = 1;\r");
  ASSERT_TRUE(terminal.WaitFor("Error: End of SQL command expected, but 'id' found at line 2, column 16\r\n"
                               "  FROM word WHER id = 1\r\n"
                               "                 ^\r\n"))
      << terminal.Output();
  terminal.Type("SELECT name FROM word WHERE id = 2;\r");
  ASSERT_TRUE(terminal.WaitFor("| ti   |")) << terminal.Output();
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.Type("\x04");
  EXPECT_EQ(terminal.ExitStatus(), 1) << terminal.Output();  // one statement failed
}

TEST_F(ShellTerminalTest, CtrlCDropsTheStatementBeingTypedAndCtrlDLeaves) {
  TTerminalSession terminal(dir_.Path(), {"db.abs"}, Environment());
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.Type("SELECT 'never closed\r");
  ASSERT_TRUE(terminal.WaitFor("   ...> "));
  terminal.Type("FROM\x03");
  ASSERT_TRUE(terminal.WaitFor("abssql> ")) << terminal.Output();
  terminal.Type("SELECT COUNT(*) AS n FROM word;\r");
  ASSERT_TRUE(terminal.WaitFor("| 2 |")) << terminal.Output();
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.Type("\x04");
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
  terminal.Type("SELECT COUNT(*) AS c FROM big a, big b, big c WHERE a.n + b.n < c.n - 100000;\r");
  std::this_thread::sleep_for(700ms);
  terminal.Type("\x03");
  ASSERT_TRUE(terminal.WaitFor("Error: Statement interrupted", 30s)) << terminal.Output();
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.Type("SELECT name FROM word WHERE id = 1;\r");
  ASSERT_TRUE(terminal.WaitFor("| café |")) << terminal.Output();
  terminal.Type(".quit\r");
  EXPECT_EQ(terminal.ExitStatus(), 1);
}

TEST_F(ShellTerminalTest, TheHistoryKeepsStatementsButNoPassword) {
  {
    TTerminalSession terminal(dir_.Path(), {"db.abs"}, Environment());
    ASSERT_TRUE(terminal.WaitFor("abssql> "));
    terminal.Type("SELECT name AS remembered FROM word WHERE id = 1;\r");
    ASSERT_TRUE(terminal.WaitFor("remembered"));
    terminal.Type("SELECT * FROM word PASSWORD 'hush-hush';\r");
    ASSERT_TRUE(terminal.WaitFor("abssql> "));
    terminal.Type("\x04");
    terminal.ExitStatus();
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
  terminal.Type("SELECT a FROM s;\r");
  ASSERT_TRUE(terminal.WaitFor("| 42 |")) << terminal.Output();
  ASSERT_TRUE(terminal.WaitFor("abssql> "));
  terminal.Type("\x04");
  EXPECT_EQ(terminal.ExitStatus(), 0);
  EXPECT_EQ(terminal.Output().find("pa55"), std::string::npos) << terminal.Output();
}

}  // namespace
