// Runs the nbhost command (NBHOST_PATH, set by the build) as a child process, as a person would.
#ifndef NIMBRELLE_TESTS_TESTHOST_NBHOST_RUN_H
#define NIMBRELLE_TESTS_TESTHOST_NBHOST_RUN_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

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

#endif  // NIMBRELLE_TESTS_TESTHOST_NBHOST_RUN_H
