// Runs the nbhost command (NBHOST_PATH, set by the build) as a child process, as a person would.
#ifndef NIMBRELLE_TESTS_TESTHOST_NBHOST_RUN_H
#define NIMBRELLE_TESTS_TESTHOST_NBHOST_RUN_H

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

struct CommandRun {
  int status = -1;
  std::string out;  // stdout and stderr together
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

// nbhost with exactly these words as its arguments, with no shell between: an empty word or one
// with control characters reaches it as typed. `environment` entries ("TMPDIR=/x") are added to
// the child's environment. With `as_user` (root only) it runs as that user, of its own group
// alone; a child that cannot become that user ends with status 126.
inline CommandRun nbhost_words(const std::vector<std::string>& words,
                               const std::vector<std::string>& environment = {}, long as_user = -1) {
  CommandRun r;
  // Everything the child needs is made before the fork: it only redirects and runs nbhost.
  std::vector<char*> argv{const_cast<char*>(NBHOST_PATH)};
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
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
    if (as_user >= 0) {
      const auto id = static_cast<uid_t>(as_user);
      if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(id)) != 0 || setuid(id) != 0) _exit(126);
    }
    execve(NBHOST_PATH, argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return r;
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
