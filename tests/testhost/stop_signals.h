// The stop signals of a child the nbhost tests start, as a shell's foreground command has them.
#ifndef NIMBRELLE_TESTS_TESTHOST_STOP_SIGNALS_H
#define NIMBRELLE_TESTS_TESTHOST_STOP_SIGNALS_H

#include <signal.h>

// SIGINT, SIGTERM and SIGHUP at their defaults and unblocked, whoever started the test: a shell's
// background job starts with SIGINT ignored, and nbhost leaves a signal ignored from its start
// ignored. Called in a forked child before it runs nbhost (only async-signal-safe calls).
inline void stop_signals_as_in_the_foreground() {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    signal(sig, SIG_DFL);
    sigaddset(&stops, sig);
  }
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

#endif  // NIMBRELLE_TESTS_TESTHOST_STOP_SIGNALS_H
