// `nbhost render` signalled while it writes a frame: the second stop signal, and any after it, wait
// while the file changes (written in place, or renamed over), and the process then ends at once
// with 128 + that signal's number, saying the frame was written, for it was. No temporary file
// stays, and the message comes once.
//
// nbhost is held inside the write by the preloaded stand-in (failing_calls.cpp, NBHOST_TEST_HOLD):
// right after the file is cut (ftruncate, written in place) or renamed over (rename, replaced
// whole), it says "held" on a FIFO and waits for a byte on another; each stop signal's handler that
// runs on that thread meanwhile is said as "signal". Each signal goes to that thread alone (tgkill)
// and the next is sent only once the one before is seen: every step waits for an event, never for
// a time. The file is written in place where nbhost runs as another user (nobody) over root's
// world-writable file in a sticky folder, as nbhost_owners_test.cpp does; that needs root.
//
// The same hold shows what happens while nbhost is inside a write for other reasons: a pipe, a
// folder or a link that takes the name before the rename is not replaced, and a second render
// writing the same file in place waits for the first one's lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "nbhost_child.h"
#include "nbhost_files.h"
#include "nbhost_images.h"
#include "nbhost_run.h"
#include "stop_signals.h"

namespace {

constexpr uid_t kOther = 65534;  // nobody

// What a file held before the frame: longer than the frame, so that a frame written over it
// without cutting it first, or not at all, shows.
const std::string kEarlier = "an earlier frame\n" + std::string(100000, '.');

// The environment that preloads the stand-in and holds nbhost after `call`, its FIFOs in `dir`.
std::vector<std::string> hold_environment(const std::string& call, const std::string& dir) {
  return {"LD_PRELOAD=" NB_FAILING_CALLS, "NBHOST_TEST_HOLD=" + call, "NBHOST_TEST_HOLD_DIR=" + dir,
          // The stand-in comes before the sanitizer's runtime in the sanitized build.
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

// nbhost as a child with these words, the environment added, as `as_user` when that is not -1; its
// standard output and error to `log`.
class Child {
 public:
  Child(const std::vector<std::string>& words, const std::vector<std::string>& environment, long as_user,
        const std::string& log) {
    std::vector<char*> argv{const_cast<char*>(NBHOST_PATH)};
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      stop_signals_as_in_the_foreground();
      if (as_user >= 0) {
        const auto id = static_cast<uid_t>(as_user);
        if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(id)) != 0 || setuid(id) != 0) _exit(126);
      }
      // A held nbhost ignores SIGTERM: it goes with the test, however the test ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execve(NBHOST_PATH, argv.data(), envp.data());
      _exit(127);
    }
    close(out);
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0 || reaped_) return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
  }
  // Sends `sig` to its main thread alone (the one the stand-in holds).
  void signal_main_thread(int sig) const { syscall(SYS_tgkill, pid_, pid_, sig); }
  // Its exit status once it ends; -1 if it ended otherwise or not in time.
  int finish() {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (running()) {
      if (std::chrono::steady_clock::now() > until) return -1;
      usleep(10000);
    }
    return reaped_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// The two FIFOs of a hold in `dir`: DIR/held, which the test reads the stand-in's lines from, and
// DIR/release, a byte on which ends the hold. Both are opened here for reading and writing, so
// that no open waits for the other side and neither ever reads as ended.
class HoldFifos {
 public:
  explicit HoldFifos(const std::string& dir) {
    for (const char* name : {"held", "release"}) {
      const std::string path = dir + "/" + name;
      if (mkfifo(path.c_str(), 0666) != 0 || chmod(path.c_str(), 0666) != 0) return;
    }
    held_ = open((dir + "/held").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    release_ = open((dir + "/release").c_str(), O_RDWR | O_CLOEXEC);
  }
  ~HoldFifos() {
    if (held_ >= 0) close(held_);
    if (release_ >= 0) close(release_);
  }
  HoldFifos(const HoldFifos&) = delete;
  HoldFifos& operator=(const HoldFifos&) = delete;

  bool ok() const { return held_ >= 0 && release_ >= 0; }
  // Waits for the stand-in's next line, which must be `expected`; false if it says another, or
  // nbhost ends (or hangs) first.
  bool next_line(Child& nb, const std::string& expected) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      const size_t nl = got_.find('\n');
      if (nl != std::string::npos) {
        const std::string line = got_.substr(0, nl);
        got_.erase(0, nl + 1);
        seen_ += line + "\n";
        return line == expected;
      }
      pollfd p{held_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[64];
        const ssize_t n = read(held_, buf, sizeof buf);
        if (n > 0) got_.append(buf, static_cast<size_t>(n));
        continue;
      }
      // Nothing came: what it said before it ended is read above first.
      if (!nb.running() || std::chrono::steady_clock::now() > until) return false;
    }
  }
  void release() const { ASSERT_EQ(write(release_, "x", 1), 1); }
  // The lines the stand-in said so far.
  const std::string& seen() const { return seen_; }

 private:
  int held_ = -1;
  int release_ = -1;
  std::string got_;
  std::string seen_;
};

struct Held {
  int status = -1;
  std::string log;    // nbhost's standard output and error
  std::string lines;  // the stand-in's
};

// Renders `out` (16 x 8) held after `call`, sends `signals` one by one while it is held, each once
// the one before is seen, then ends the hold.
Held render_held(const std::string& out, const std::string& call, const std::vector<int>& signals, long as_user,
                 const std::string& name) {
  Held h;
  const std::string fifos = fresh_folder(name + "_hold");
  HoldFifos hold(fifos);
  EXPECT_TRUE(hold.ok()) << std::strerror(errno);
  if (!hold.ok()) return h;
  const std::string log = process_folder() + name + ".log";
  Child nb({"render", "--size", "16x8", "-o", out}, hold_environment(call, fifos), as_user, log);
  EXPECT_GT(nb.pid(), 0);
  if (nb.pid() <= 0) return h;
  bool in_step = hold.next_line(nb, "held");
  EXPECT_TRUE(in_step) << "never held after " << call << "; nbhost said:\n" << file_text(log);
  for (size_t i = 0; in_step && i < signals.size(); ++i) {
    nb.signal_main_thread(signals[i]);
    in_step = hold.next_line(nb, "signal");
    EXPECT_TRUE(in_step) << "signal " << i + 1 << " was not seen held (nbhost ended or said otherwise); nbhost said:\n"
                         << file_text(log);
  }
  hold.release();
  h.status = nb.finish();
  h.log = file_text(log);
  h.lines = hold.seen();
  return h;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Why nbhost cannot write a file in place here as another user with the stand-in preloaded ("" when
// it can): not root, or the build is where that user cannot read it.
std::string cannot_act_as_other() {
  if (geteuid() != 0) return "this test runs as uid " + std::to_string(geteuid()) + ", not root";
  const CommandRun probe = nbhost_words({"effects"}, {"LD_PRELOAD=" NB_FAILING_CALLS, "ASAN_OPTIONS=verify_asan_link_order=0"},
                                        kOther);
  if (probe.status != 0 || probe.out.find("cannot be preloaded") != std::string::npos) {
    return "nbhost with the stand-in preloaded cannot run as uid 65534 here: " + probe.out;
  }
  return "";
}

// Root's world-writable file in a sticky folder, with kEarlier in it: nobody writes it in place.
std::string in_place_file(const std::string& name) {
  const std::string dir = fresh_folder(name);
  chmod(dir.c_str(), 01777);
  const std::string out = dir + "/roots.png";
  write_text(out, kEarlier);
  chmod(out.c_str(), 0666);
  return out;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// Written in place, held once the file is cut: the signals wait until the frame is whole, then
// nbhost ends at once, saying the frame was written.
struct InPlaceCase {
  const char* name;
  std::vector<int> signals;
  int status;
  const char* said;  // the end's words in the brackets
};

void expect_written_in_place(const InPlaceCase& c) {
  SCOPED_TRACE(c.name);
  const std::string out = in_place_file(std::string("stop_in_place_") + std::to_string(c.signals.size()));
  const Held h = render_held(out, "ftruncate", c.signals, kOther, "stop_in_place");
  EXPECT_EQ(h.status, c.status) << h.log;
  EXPECT_TRUE(whole_png(file_text(out), 16, 8)) << "the file holds " << file_text(out).size() << " bytes";
  EXPECT_EQ(count_of(h.log, "stopped at once"), 1u) << h.log;
  EXPECT_NE(h.log.find(std::string("\nnbhost: stopped at once (") + c.said + "); " + out + " was written\n"),
            std::string::npos)
      << h.log;
  EXPECT_EQ(h.log.find("was not written"), std::string::npos) << h.log;
  // The end came inside the write: the frame's report never came.
  EXPECT_EQ(h.log.find("rendered in"), std::string::npos) << h.log;
  EXPECT_TRUE(hidden_entries(folder_of(out)).empty());
}

// Two SIGTERMs while the file is written in place: the second waits until the frame is whole (not
// a file cut to nothing), and is not forgotten when the hold ends (not exit 0).
TEST(NbhostStop, SecondSignalWaitsForTheFileWrittenInPlace) {
  const std::string why_not = cannot_act_as_other();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  expect_written_in_place({"SIGTERM twice", {SIGTERM, SIGTERM}, 143, "SIGTERM again"});
}

// A third signal while held waits as the second does.
TEST(NbhostStop, ThirdSignalWaitsToo) {
  const std::string why_not = cannot_act_as_other();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  expect_written_in_place({"SIGTERM three times", {SIGTERM, SIGTERM, SIGTERM}, 143, "SIGTERM again"});
}

// A second signal of another kind while held: the end at the release is that signal's (128 + its
// number), not forgotten.
TEST(NbhostStop, AnotherSecondSignalEndsWithItsOwnStatus) {
  const std::string why_not = cannot_act_as_other();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  expect_written_in_place({"Ctrl-C, then SIGTERM", {SIGINT, SIGTERM}, 143, "SIGTERM"});
  expect_written_in_place({"SIGTERM, then SIGHUP", {SIGTERM, SIGHUP}, 129, "SIGHUP"});
}

// Replaced whole, held once the new file is renamed over the old: the second signal waits, and the
// end says the frame was written, for it was; no temporary file stays.
TEST(NbhostStop, SecondSignalAfterTheRenameSaysWritten) {
  const std::string dir = fresh_folder("stop_renamed");
  const std::string out = dir + "/mist.png";
  write_text(out, kEarlier);
  const Held h = render_held(out, "rename", {SIGTERM, SIGTERM}, -1, "stop_renamed");
  EXPECT_EQ(h.status, 143) << h.log;
  EXPECT_TRUE(whole_png(file_text(out), 16, 8)) << "the file holds " << file_text(out).size() << " bytes";
  EXPECT_EQ(count_of(h.log, "stopped at once"), 1u) << h.log;
  EXPECT_NE(h.log.find("\nnbhost: stopped at once (SIGTERM again); " + out + " was written\n"), std::string::npos) << h.log;
  EXPECT_EQ(h.log.find("was not written"), std::string::npos) << h.log;
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"mist.png"});
}


// What took the name while the frame rendered, held once the new file is whole and flushed, just
// before the rename: a named pipe, a folder or a link is not replaced by the frame (status 1, the
// name and what it is now, the temporary file removed); a name that is simply gone gets the frame.
TEST(NbhostStop, WhatTookTheNameMeanwhileIsNotReplaced) {
  const struct {
    const char* name;
    int (*make)(const std::string& path);
    const char* now;  // what the message says the name is now; "" for written
  } cases[] = {
      {"a named pipe", [](const std::string& p) { return mkfifo(p.c_str(), 0644); }, "a named pipe"},
      {"a folder", [](const std::string& p) { return mkdir(p.c_str(), 0755); }, "a folder"},
      {"a link", [](const std::string& p) { return symlink("elsewhere.png", p.c_str()); }, "a symbolic link"},
      {"nothing", [](const std::string&) { return 0; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh_folder("took_the_name");
    const std::string out = dir + "/out.png";
    write_text(out, kEarlier);
    const std::string fifos = fresh_folder("took_the_name_hold");
    HoldFifos hold(fifos);
    ASSERT_TRUE(hold.ok()) << std::strerror(errno);
    const std::string log = process_folder() + "took_the_name.log";
    Child nb({"render", "--size", "16x8", "-o", out}, hold_environment("fsync", fifos), -1, log);
    ASSERT_TRUE(hold.next_line(nb, "held")) << file_text(log);
    ASSERT_EQ(unlink(out.c_str()), 0);
    ASSERT_EQ(c.make(out), 0) << std::strerror(errno);
    hold.release();
    const int status = nb.finish();
    const std::string said = file_text(log);
    struct stat st {};
    ASSERT_EQ(lstat(out.c_str(), &st), 0);
    if (*c.now == '\0') {
      EXPECT_EQ(status, 0) << said;
      EXPECT_TRUE(whole_png(file_text(out), 16, 8));
    } else {
      EXPECT_EQ(status, 1) << said;
      EXPECT_EQ(said, "nbhost: cannot write " + out + ": " + out + " is now " + c.now +
                          ", which a frame does not replace\n");
      EXPECT_FALSE(S_ISREG(st.st_mode)) << "replaced by a file";
    }
    EXPECT_TRUE(hidden_entries(dir).empty());
  }
}

// Two renders writing one file in place take turns: the second waits for the first's lock until
// the first has flushed its whole frame, then cuts and writes its own. Without the lock the second
// would write its larger frame while the first is held, and the first's smaller frame would then
// land over its start, leaving the larger one's tail after it.
TEST(NbhostStop, TwoWritersInPlaceTakeTurns) {
  const std::string why_not = cannot_act_as_other();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const std::string out = in_place_file("two_writers");
  const std::string fifos = fresh_folder("two_writers_hold");
  HoldFifos hold(fifos);
  ASSERT_TRUE(hold.ok()) << std::strerror(errno);
  const std::string first_log = process_folder() + "two_writers_first.log";
  const std::string second_log = process_folder() + "two_writers_second.log";
  Child first({"render", "--size", "16x8", "-o", out}, hold_environment("ftruncate", fifos), kOther, first_log);
  ASSERT_TRUE(hold.next_line(first, "held")) << file_text(first_log);
  Child second({"render", "--size", "64x36", "-o", out}, {}, kOther, second_log);
  // The second waits on the lock, or (without one) writes and ends while the first is held.
  ASSERT_TRUE(await([&] { return sleeps_in(second.pid(), SYS_flock) || !second.running(); }));
  EXPECT_TRUE(second.running()) << "the second writer did not wait: " << file_text(second_log);
  hold.release();
  EXPECT_EQ(first.finish(), 0) << file_text(first_log);
  EXPECT_EQ(second.finish(), 0) << file_text(second_log);
  EXPECT_TRUE(whole_png(file_text(out), 64, 36)) << "the file holds " << file_text(out).size() << " bytes";
  EXPECT_TRUE(hidden_entries(folder_of(out)).empty());
}

}  // namespace
