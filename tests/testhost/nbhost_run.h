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

inline CommandRun nbhost(const std::string& args) {
  CommandRun r;
  const std::string command = std::string(NBHOST_PATH) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  const int wait_status = pclose(pipe);
  r.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return r;
}

#endif  // NIMBRELLE_TESTS_TESTHOST_NBHOST_RUN_H
