// Runs the nbhost command (NBHOST_PATH, set by the build) as a child process, as a person would.
#ifndef NIMBRELLE_TESTS_TESTHOST_NBHOST_RUN_H
#define NIMBRELLE_TESTS_TESTHOST_NBHOST_RUN_H

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

struct CommandRun {
  int status = -1;    // exit status, -1 when it did not exit
  std::string out;    // stdout and stderr together
  bool hung = false;  // nbhost_words' hang guard killed it
};

// Runs a shell command line, its stderr joined to its stdout.
inline CommandRun run_command(const std::string& command_line) {
  CommandRun r;
  FILE* pipe = popen((command_line + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  const int wait_status = pclose(pipe);
  r.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return r;
}

// nbhost with these arguments; `environment`, when given, is put before the command
// ("TMPDIR=/x").
inline CommandRun nbhost(const std::string& args, const std::string& environment = "") {
  return run_command((environment.empty() ? "" : environment + " ") + std::string(NBHOST_PATH) + " " + args);
}

// How nbhost_words sets up the child before it runs nbhost.
struct RunOptions {
  // Entries ("NAME=value") put before the inherited environment, so that they win over it.
  std::vector<std::string> environment;
  // TMPDIR for the child, replacing any inherited one ("" is an empty TMPDIR, which is set); none:
  // TMPDIR as inherited.
  std::optional<std::string> tmpdir;
  // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored so that the write past it fails with EFBIG.
  rlim_t file_size_limit = RLIM_INFINITY;
  // The user to run as (root only), of its own group alone; -1: this process's own. A child that
  // cannot become that user ends with status 126.
  long as_user = -1;
  // After this many minutes without a byte from nbhost, it is killed (SIGKILL) and the run says it
  // hung; 0: no guard. Only a hung nbhost meets a guard of minutes.
  int hang_guard_minutes = 0;
  // The program to run, for a copy of nbhost elsewhere.
  std::string program = NBHOST_PATH;
};

// nbhost with exactly these words as its arguments, with no shell between: an empty word or one
// with control characters reaches it as typed. The child is set up as `options` says; its stdout
// and stderr together are the run's `out`.
inline CommandRun nbhost_words(const std::vector<std::string>& words, const RunOptions& options) {
  CommandRun r;
  // Everything the child needs is made before the fork: it only sets itself up and runs nbhost.
  std::vector<char*> argv{const_cast<char*>(options.program.c_str())};
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  const std::string tmpdir_entry = "TMPDIR=" + options.tmpdir.value_or("");
  std::vector<char*> envp;
  if (options.tmpdir) envp.push_back(const_cast<char*>(tmpdir_entry.c_str()));
  const auto keep = [&options](const char* entry) {
    return !options.tmpdir || std::strncmp(entry, "TMPDIR=", 7) != 0;
  };
  for (const std::string& e : options.environment) {
    if (keep(e.c_str())) envp.push_back(const_cast<char*>(e.c_str()));
  }
  for (char** e = environ; *e != nullptr; ++e) {
    if (keep(*e)) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return r;
  const pid_t child = fork();
  if (child < 0) {
    close(out[0]);
    close(out[1]);
    return r;
  }
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    if (options.file_size_limit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit {options.file_size_limit, options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    if (options.as_user >= 0) {
      const auto id = static_cast<uid_t>(options.as_user);
      if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(id)) != 0 || setuid(id) != 0) _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  struct pollfd ready_fd {out[0], POLLIN, 0};
  const int timeout_ms = options.hang_guard_minutes > 0 ? options.hang_guard_minutes * 60 * 1000 : -1;
  char buf[4096];
  for (;;) {
    const int ready = poll(&ready_fd, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      r.hung = true;
      kill(child, SIGKILL);
      r.out += "\n(the test killed nbhost: it wrote nothing more and did not finish for " +
               std::to_string(options.hang_guard_minutes) + " minutes)\n";
      break;
    }
    if (ready < 0) break;
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return r;
}

// The same with only added environment entries ("TMPDIR=/x") and, with `as_user` (root only), as
// that user.
inline CommandRun nbhost_words(const std::vector<std::string>& words, const std::vector<std::string>& environment = {},
                               long as_user = -1) {
  RunOptions options;
  options.environment = environment;
  options.as_user = as_user;
  return nbhost_words(words, options);
}

#ifdef NB_FAILING_CALLS
// nbhost with the calls of `failing` ("fchmod=EPERM,fsync=EIO") made to fail by the preloaded
// stand-in (NB_FAILING_CALLS, set by the build).
inline CommandRun nbhost_failing(const std::vector<std::string>& words, const std::string& failing) {
  return nbhost_words(words, {"LD_PRELOAD=" NB_FAILING_CALLS, "NBHOST_TEST_FAIL=" + failing,
                              // The stand-in comes before the sanitizer's runtime in the sanitized build.
                              "ASAN_OPTIONS=verify_asan_link_order=0"});
}
#endif

#endif  // NIMBRELLE_TESTS_TESTHOST_NBHOST_RUN_H
