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
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stop_signals.h"

// Only a hung nbhost takes this long.
constexpr auto kPatience = std::chrono::seconds(300);

class Render {
 public:
  // Standard output goes to `out_fd` instead of the log when one is given, and standard input
  // comes from `in_fd` when one is given.
  Render(const std::vector<std::string>& args, const std::string& log, int out_fd = -1, int in_fd = -1) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(NBHOST_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out_fd >= 0 ? out_fd : fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      if (in_fd >= 0) dup2(in_fd, STDIN_FILENO);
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

// Whether the main thread of `pid` sleeps in the kernel in system call `call`: in the kernel
// function `wchan` when one is given, on a descriptor (the call's first argument) open on `target`
// when one is given ("pipe:[" for any pipe).
inline bool sleeps_in(pid_t pid, long call, const std::string& wchan = "", const std::string& target = "") {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string task = proc + "/task/" + std::to_string(pid);
  std::ifstream syscall_file(task + "/syscall");
  std::string nr, arg0;
  if (!(syscall_file >> nr >> arg0) || nr != std::to_string(call)) return false;
  std::ifstream wchan_file(task + "/wchan");
  std::string sleeping_in;
  wchan_file >> sleeping_in;
  if (sleeping_in.empty() || sleeping_in == "0") return false;
  if (!wchan.empty() && sleeping_in != wchan) return false;
  if (target.empty()) return true;
  std::error_code ec;
  const std::string fd = std::to_string(std::stoul(arg0, nullptr, 16));
  const std::string open_on = std::filesystem::read_symlink(proc + "/fd/" + fd, ec).string();
  return !ec && open_on.compare(0, target.size(), target) == 0;
}

#endif  // NIMBRELLE_TESTS_TESTHOST_NBHOST_CHILD_H
