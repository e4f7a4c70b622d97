// A child process of a test: it runs a body in a fork of the test process,
// so that it opens files and takes locks as another program would, and
// talks back to the parent line by line.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// A child process running `body`.  What the child says reaches the parent
// line by line; an exception that escapes the body is said as "error: ...".
class TProcess {
 public:
  explicit TProcess(const std::function<void(TProcess&)>& body) {
    if (pipe(fds_) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      close(fds_[0]);
      int code = 0;
      try {
        body(*this);
      } catch (const std::exception& e) {
        Say(std::string("error: ") + e.what());
        code = 1;
      }
      _exit(code);
    }
    close(fds_[1]);
  }
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;
  ~TProcess() {
    if (!ended_) {
      Kill();
      Wait();
    }
    close(fds_[0]);
  }

  // In the child.
  void Say(const std::string& line) {
    std::string text = line + "\n";
    (void)!write(fds_[1], text.data(), text.size());
  }
  // Keeps everything the child holds until it is killed.
  [[noreturn]] void Hold() {
    for (;;) pause();
  }

  // In the parent: the next line, false when the child said nothing more
  // within the time.
  bool Listen(std::string& line, std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
    line.clear();
    for (char c;;) {
      pollfd p{fds_[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
      if (read(fds_[0], &c, 1) != 1) return false;
      if (c == '\n') return true;
      line += c;
    }
  }
  // Every line until the child ends.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (std::string line; Listen(line);) lines.push_back(line);
    return lines;
  }
  void Kill() { kill(pid_, SIGKILL); }
  // Stops the child and returns once it has stopped.
  void Stop() {
    kill(pid_, SIGSTOP);
    int status = 0;
    waitpid(pid_, &status, WUNTRACED);
  }
  void Continue() { kill(pid_, SIGCONT); }
  // The exit code, or minus the signal that ended the child.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
  bool ended_ = false;
};
