// nbhost as a child process of its own, its standard output and error to a log file, so that a
// test can signal it and watch the files it makes while it runs; and waiting for what it does.
#ifndef NIMBRELLE_TESTS_TESTHOST_NBHOST_CHILD_H
#define NIMBRELLE_TESTS_TESTHOST_NBHOST_CHILD_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "stop_signals.h"

// Only a hung nbhost takes this long.
constexpr auto kPatience = std::chrono::seconds(300);

class Render {
 public:
  Render(const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(NBHOST_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      stop_signals_as_in_the_foreground();
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Render() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Whether it still runs.
  bool running() {
    if (reaped_) return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
  }
  // Stops it (SIGSTOP) and waits until it has stopped, so that signals sent before resume() are
  // all pending at once when it goes on, and it can finish nothing meanwhile. False if it ended
  // first.
  bool pause() {
    if (!running()) return false;
    kill(pid_, SIGSTOP);
    int st = 0;
    while (waitpid(pid_, &st, WUNTRACED) < 0) {
      if (errno != EINTR) return false;
    }
    if (WIFSTOPPED(st)) return true;
    status_ = st;
    reaped_ = true;
    return false;
  }
  void resume() { kill(pid_, SIGCONT); }
  // Its exit status once it ends; -1 if it ended otherwise or not in time.
  int finish() {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (running()) {
      if (std::chrono::steady_clock::now() > until) return -1;
      usleep(10000);
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Waits (with a generous limit) until `done()` holds; false if it never did.
template <typename F>
bool await(F done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    usleep(2000);
  }
  return true;
}

#endif  // NIMBRELLE_TESTS_TESTHOST_NBHOST_CHILD_H
