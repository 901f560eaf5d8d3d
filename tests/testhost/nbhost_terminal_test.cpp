// `nbhost render` on a terminal and under Ctrl-C, run as a child process: on a pseudo-terminal it
// draws a progress line inside a frame and clears it before the frame's own line; Ctrl-C (the
// terminal's, or SIGINT sent to it off a terminal) stops the frame through the host's abort
// callback, leaves no file of the stopped frame and ends nbhost with status 130; a second Ctrl-C
// ends it at once, while the plug-in is still inside a chunk of rows. SIGTERM and SIGHUP (also the
// terminal's own, when it closes) do the same, with status 143 and 129.
//
// Nothing here depends on how fast the machine is: each test waits (with a generous limit) for
// what nbhost shows before it presses Ctrl-C, and the frames are long enough (seconds here) that
// the keypress lands inside them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "nbhost_files.h"
#include "stop_signals.h"

namespace {

namespace fs = std::filesystem;

bool is_png(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char sig[8] = {};
  in.read(sig, 8);
  return in.gcount() == 8 && std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0;
}

constexpr auto kPatience = std::chrono::seconds(300);  // only a hung nbhost takes this long

// nbhost as a child: on a pseudo-terminal (its stdin, stdout and stderr, as in a terminal
// window, output post-processing off so that what it writes arrives as written) or on a pipe.
class Child {
 public:
  // `ignored`: signals nbhost starts with ignored, as a script's background job ignores SIGINT,
  // or nohup SIGHUP.
  Child(const std::vector<std::string>& args, bool terminal, const std::vector<int>& ignored = {}) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(NBHOST_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out = -1;
    if (terminal) {
      int slave = -1;
      if (openpty(&fd_, &slave, nullptr, nullptr, nullptr) != 0) return;
      termios t{};
      tcgetattr(slave, &t);
      t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      tcsetattr(slave, TCSANOW, &t);
      out = slave;
    } else {
      int p[2];
      if (pipe(p) != 0) return;
      fd_ = p[0];
      out = p[1];
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(fd_);  // the terminal's other end (or the pipe's) is the test's alone: closing it hangs up
      if (terminal) {
        login_tty(out);  // a new session whose controlling terminal is the pty: ^C reaches it
      } else {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        close(out);
      }
      stop_signals_as_in_the_foreground();
      for (const int sig : ignored) signal(sig, SIG_IGN);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out);
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  bool started() const { return pid_ > 0 && fd_ >= 0; }
  pid_t pid() const { return pid_; }
  const std::string& seen() const { return seen_; }

  // Reads until `done(seen)` holds or the output ends; false if it never held.
  bool wait_for(const std::function<bool(const std::string&)>& done) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done(seen_)) {
      if (std::chrono::steady_clock::now() > until || !read_some(200)) return done(seen_);
    }
    return true;
  }
  // Presses Ctrl-C on the terminal.
  void press_ctrl_c() { ASSERT_EQ(write(fd_, "\x03", 1), 1); }
  // Closes the terminal, as closing its window does: the system sends its session SIGHUP.
  void hang_up() {
    close(fd_);
    fd_ = -1;
  }
  // Reads to the end and reaps the child; its wait status, or -1 if it did not end in time.
  int finish() {
    wait_for([](const std::string&) { return false; });
    const auto until = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) return -1;
      usleep(10000);
    }
    reaped_ = true;
    return status;
  }

 private:
  // One read of what is there within `ms`; false at the end of the output.
  bool read_some(int ms) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, ms);
    if (ready <= 0) return ready == 0;
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the terminal's last writer is gone
    seen_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string seen_;
};

bool ended_by_ctrl_c(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 130; }

// A transcript without the terminal's echoes of Ctrl-C ("^C"): the terminal echoes the key as it
// signals nbhost, so the echo may come just after what nbhost writes at once.
std::string without_echoes(std::string text) {
  for (size_t at; (at = text.find("^C")) != std::string::npos;) text.erase(at, 2);
  return text;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The progress draws of a transcript: each "\r<label>: ~N% of rows, S s".
struct Draw {
  std::string label;
  int percent;
  double seconds;
};
std::vector<Draw> draws(const std::string& text) {
  std::vector<Draw> found;
  for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
    const size_t end = text.find_first_of("\r\n", at + 1);
    const std::string draw = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    const size_t colon = draw.find(": ~");
    Draw d{};
    char unit[8] = {};
    int used = 0;
    if (colon == std::string::npos ||
        std::sscanf(draw.c_str() + colon, ": ~%d%% of rows, %lf %1s%n", &d.percent, &d.seconds, unit, &used) != 3 ||
        std::string(unit) != "s" || draw.substr(colon + static_cast<size_t>(used)) != "\x1b[K") {
      continue;
    }
    d.label = draw.substr(0, colon);
    found.push_back(d);
  }
  return found;
}

// What the terminal shows at the end: each line as the last carriage return left it, the erase
// sequences and the echoed ^C taken out.
std::vector<std::string> shown_lines(std::string text) {
  for (const char* gone : {"\x1b[K", "^C"}) {
    for (size_t at; (at = text.find(gone)) != std::string::npos;) text.erase(at, std::strlen(gone));
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(start, nl - start);
    const size_t cr = line.find_last_of('\r');
    const std::string visible = cr == std::string::npos ? line : line.substr(cr + 1);
    if (!visible.empty()) lines.push_back(visible);
    start = nl + 1;
  }
  return lines;
}

// On a terminal, a long frame shows its share of rows and the time so far while it renders; the
// line is cleared before the frame's own line, which the terminal then shows alone.
TEST(NbhostTerminal, ProgressInsideALongFrame) {
  const std::string dir = fresh_folder("term_progress");
  const std::string out = dir + "/mist.png";
  {
    Child nb({"render", "--size", "480x270", "--preset", "Low Mist", "-o", out}, true);
    ASSERT_TRUE(nb.started());
    const int status = nb.finish();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << nb.seen();
    const std::vector<Draw> d = draws(nb.seen());
    ASSERT_GE(d.size(), 2u) << nb.seen();
    // The line is redrawn as the frame goes on: the time grows, and rows are seen done.
    EXPECT_GT(d.back().seconds, d.front().seconds) << nb.seen();
    bool some_rows = false;
    for (const Draw& x : d) {
      EXPECT_EQ(x.label, "frame 0");
      EXPECT_LE(x.percent, 99);
      some_rows = some_rows || x.percent > 0;
    }
    EXPECT_TRUE(some_rows) << nb.seen();
    const std::vector<std::string> lines = shown_lines(nb.seen());
    ASSERT_EQ(lines.size(), 1u) << nb.seen();
    EXPECT_EQ(lines[0].rfind(out + ": 480 x 270, 8-bit, preset Low Mist, time 0 s: rendered in ", 0), 0u) << lines[0];
    EXPECT_TRUE(is_png(out));
  }
  // Off a terminal only the frame's line.
  Child piped({"render", "--size", "64x36", "-o", out}, false);
  ASSERT_TRUE(piped.started());
  const int status = piped.finish();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << piped.seen();
  EXPECT_EQ(piped.seen().find('\r'), std::string::npos) << piped.seen();
  EXPECT_EQ(piped.seen().find("% of rows"), std::string::npos) << piped.seen();
  EXPECT_EQ(piped.seen().rfind(out + ": 64 x 36", 0), 0u) << piped.seen();
}

// Ctrl-C on the terminal while a long frame renders: the plug-in stops at its next check, nbhost
// says so and exits with status 130, and the file it was to write is as it was before (here, an
// earlier file of that name: untouched).
TEST(NbhostTerminal, CtrlCStopsTheFrame) {
  const std::string dir = fresh_folder("term_stop");
  const std::string out = dir + "/mist.png";
  std::ofstream(out) << "an earlier frame\n";
  Child nb({"render", "--preset", "Low Mist", "-o", out}, true);
  ASSERT_TRUE(nb.started());
  // The render is under way once rows are seen done.
  ASSERT_TRUE(nb.wait_for([](const std::string& s) {
    const std::vector<Draw> d = draws(s);
    return !d.empty() && d.back().percent > 0;
  })) << nb.seen();
  nb.press_ctrl_c();
  const int status = nb.finish();
  EXPECT_TRUE(ended_by_ctrl_c(status)) << status << "\n" << nb.seen();
  const std::vector<std::string> lines = shown_lines(nb.seen());
  ASSERT_FALSE(lines.empty()) << nb.seen();
  EXPECT_EQ(lines.back(), "nbhost: render stopped by Ctrl-C: " + out + " not written") << nb.seen();
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"mist.png"});
  std::ifstream in(out);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "an earlier frame\n");
}

// A run of frames stopped in its second frame keeps the first frame's file, and makes no other.
// On a terminal the key is pressed once the second frame's progress shows; off a terminal SIGINT
// is sent once the first frame's line is out (so it may come just before the second frame).
TEST(NbhostTerminal, CtrlCInARunKeepsTheFramesBefore) {
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    const std::string dir = fresh_folder(terminal ? "term_run_tty" : "term_run_pipe");
    Child nb({"render", "--size", "480x270", "--preset", "Low Mist", "--frames", "0..2", "-o", dir + "/run.png"},
             terminal);
    ASSERT_TRUE(nb.started());
    if (terminal) {
      ASSERT_TRUE(nb.wait_for([](const std::string& s) { return s.find("\r[2/3] frame 1: ~") != std::string::npos; }))
          << nb.seen();
      nb.press_ctrl_c();
    } else {
      ASSERT_TRUE(nb.wait_for([&](const std::string& s) { return s.find("run_0000.png: frame 0, time 0 s") != std::string::npos; }))
          << nb.seen();
      kill(nb.pid(), SIGINT);
    }
    const int status = nb.finish();
    EXPECT_TRUE(ended_by_ctrl_c(status)) << status << "\n" << nb.seen();
    const std::vector<std::string> lines = shown_lines(nb.seen());
    ASSERT_FALSE(lines.empty()) << nb.seen();
    const std::string in_frame =
        "nbhost: render stopped by Ctrl-C in frame 1: " + dir + "/run_0001.png not written; 1 of 3 frames written";
    if (terminal) {
      EXPECT_EQ(lines.back(), in_frame) << nb.seen();
    } else {
      // Off a terminal nothing shows that the second frame has begun: SIGINT may also come just
      // before it.
      EXPECT_TRUE(lines.back() == in_frame || lines.back() == "nbhost: render stopped by Ctrl-C before frame 1: 1 of 3 frames written")
          << nb.seen();
    }
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"run_0000.png"});
    EXPECT_TRUE(is_png(dir + "/run_0000.png"));
    if (!terminal) {
      EXPECT_EQ(nb.seen().find('\r'), std::string::npos) << nb.seen();
    }
  }
}

// The plug-in checks only between chunks of rows, and a chunk of a very wide frame takes seconds:
// after the first Ctrl-C the line says it is stopping, and a second one ends nbhost at once,
// removing the file made for the frame.
TEST(NbhostTerminal, SecondCtrlCEndsAtOnce) {
  const std::string dir = fresh_folder("term_twice");
  const std::string out = dir + "/wide.png";
  // Four rows: one chunk, which one thread renders whole before anything checks.
  Child nb({"render", "--size", "30000x4", "--preset", "Low Mist", "-o", out}, true);
  ASSERT_TRUE(nb.started());
  ASSERT_TRUE(nb.wait_for([](const std::string& s) { return s.find("\rframe 0: ~0% of rows") != std::string::npos; }))
      << nb.seen();
  // The frame goes into a temporary file of its own, made before it renders; the name is not made.
  const std::vector<std::string> made = folder_entries(dir);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].rfind(".wide.png.", 0), 0u) << made[0];
  nb.press_ctrl_c();
  ASSERT_TRUE(nb.wait_for([](const std::string& s) { return s.find("stopping at the next chunk of rows") != std::string::npos; }))
      << nb.seen();
  nb.press_ctrl_c();
  const int status = nb.finish();
  EXPECT_TRUE(ended_by_ctrl_c(status)) << status << "\n" << nb.seen();
  // The message is whole and comes once, and it is the last thing on the terminal: no progress
  // line is drawn into it or after it.
  EXPECT_TRUE(ends_with(without_echoes(nb.seen()), "\nnbhost: stopped at once (Ctrl-C again); " + out + " was not written\n"))
      << nb.seen();
  EXPECT_EQ(count_of(nb.seen(), "stopped at once"), 1u) << nb.seen();
  // The frame did not end: nbhost never said it was stopped or rendered.
  EXPECT_EQ(nb.seen().find("render stopped by Ctrl-C"), std::string::npos) << nb.seen();
  EXPECT_EQ(nb.seen().find("rendered in"), std::string::npos) << nb.seen();
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{});
}

// A process started with SIGINT ignored is not the one Ctrl-C is meant for: it renders on.
TEST(NbhostTerminal, AnIgnoredInterruptStaysIgnored) {
  const std::string dir = fresh_folder("term_ignored");
  const std::string out = dir + "/mist.png";
  Child nb({"render", "--size", "480x270", "--preset", "Low Mist", "-o", out}, true, {SIGINT});
  ASSERT_TRUE(nb.started());
  ASSERT_TRUE(nb.wait_for([](const std::string& s) { return s.find("\rframe 0: ~") != std::string::npos; })) << nb.seen();
  kill(nb.pid(), SIGINT);
  const int status = nb.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << nb.seen();
  EXPECT_NE(nb.seen().find(out + ": 480 x 270, 8-bit, preset Low Mist"), std::string::npos) << nb.seen();
  EXPECT_TRUE(is_png(out));
}

// The names in a folder that are temporary files (".NAME.XXXXXX").
std::vector<std::string> temporary_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& n : folder_entries(dir)) {
    if (n[0] == '.') found.push_back(n);
  }
  return found;
}

// Waits (with the same generous limit) until `done()` holds; false if it never did.
bool await(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    usleep(2000);
  }
  return true;
}

struct StopSignal {
  int sig;
  int status;        // nbhost's exit status
  const char* name;  // as nbhost says it
};
const StopSignal kStopSignals[] = {{SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};

// SIGTERM (kill, timeout) and SIGHUP sent during a frame stop it as Ctrl-C does: the frame is not
// written, no file of it stays (an earlier file of the name is as it was), and the status says
// the signal. The frame is under way once its temporary file is there.
TEST(NbhostTerminal, SigtermAndSighupStopTheFrame) {
  for (const StopSignal& s : kStopSignals) {
    SCOPED_TRACE(s.name);
    const std::string dir = fresh_folder("term_signal");
    const std::string out = dir + "/mist.png";
    std::ofstream(out) << "an earlier frame\n";
    Child nb({"render", "--preset", "Low Mist", "-o", out}, false);
    ASSERT_TRUE(nb.started());
    ASSERT_TRUE(await([&] { return !temporary_files(dir).empty(); }));
    kill(nb.pid(), s.sig);
    const int status = nb.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == s.status) << status << "\n" << nb.seen();
    EXPECT_EQ(nb.seen(), std::string("nbhost: render stopped by ") + s.name + ": " + out + " not written\n");
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"mist.png"});
    std::ifstream in(out);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "an earlier frame\n");
  }
}

// A run of frames stopped by SIGTERM or SIGHUP in its second frame keeps the first frame's file
// and leaves nothing of the second.
TEST(NbhostTerminal, SigtermAndSighupInARunKeepTheFramesBefore) {
  for (const StopSignal& s : kStopSignals) {
    SCOPED_TRACE(s.name);
    const std::string dir = fresh_folder("term_signal_run");
    Child nb({"render", "--size", "480x270", "--preset", "Low Mist", "--frames", "0..2", "-o", dir + "/run.png"}, false);
    ASSERT_TRUE(nb.started());
    // The second frame's temporary file: it is rendering.
    ASSERT_TRUE(await([&] {
      for (const std::string& n : temporary_files(dir)) {
        if (n.rfind(".run_0001.png.", 0) == 0) return true;
      }
      return false;
    }));
    kill(nb.pid(), s.sig);
    const int status = nb.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == s.status) << status << "\n" << nb.seen();
    const std::vector<std::string> lines = shown_lines(nb.seen());
    ASSERT_FALSE(lines.empty()) << nb.seen();
    EXPECT_EQ(lines.back(), std::string("nbhost: render stopped by ") + s.name + " in frame 1: " + dir +
                                "/run_0001.png not written; 1 of 3 frames written");
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"run_0000.png"});
    EXPECT_TRUE(is_png(dir + "/run_0000.png"));
  }
}

// A second signal inside a long chunk of rows ends nbhost at once, with the status of the signal
// and the frame's temporary file removed.
TEST(NbhostTerminal, ASecondSignalEndsAtOnce) {
  for (const StopSignal& s : kStopSignals) {
    SCOPED_TRACE(s.name);
    const std::string dir = fresh_folder("term_signal_twice");
    const std::string out = dir + "/wide.png";
    Child nb({"render", "--size", "30000x4", "--preset", "Low Mist", "-o", out}, true);
    ASSERT_TRUE(nb.started());
    ASSERT_TRUE(nb.wait_for([](const std::string& t) { return t.find("\rframe 0: ~0% of rows") != std::string::npos; }))
        << nb.seen();
    kill(nb.pid(), s.sig);
    const std::string stopping = std::string("stopping at the next chunk of rows (") + s.name + " again quits at once)";
    ASSERT_TRUE(nb.wait_for([&](const std::string& t) { return t.find(stopping) != std::string::npos; })) << nb.seen();
    kill(nb.pid(), s.sig);
    const int status = nb.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == s.status) << status << "\n" << nb.seen();
    EXPECT_TRUE(ends_with(nb.seen(), std::string("\nnbhost: stopped at once (") + s.name + " again); " + out +
                                         " was not written\n"))
        << nb.seen();
    EXPECT_EQ(count_of(nb.seen(), "stopped at once"), 1u) << nb.seen();
    EXPECT_EQ(nb.seen().find("rendered in"), std::string::npos) << nb.seen();
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{});
  }
}

// Closing the terminal while a frame renders: the system's SIGHUP stops it, status 129, no file
// and no temporary file.
TEST(NbhostTerminal, ClosingTheTerminalStopsTheRender) {
  const std::string dir = fresh_folder("term_hangup");
  const std::string out = dir + "/mist.png";
  Child nb({"render", "--size", "480x270", "--preset", "Low Mist", "-o", out}, true);
  ASSERT_TRUE(nb.started());
  ASSERT_TRUE(nb.wait_for([](const std::string& t) { return t.find("\rframe 0: ~") != std::string::npos; })) << nb.seen();
  nb.hang_up();
  const int status = nb.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 129) << status;
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{});
}

// SIGTERM and SIGHUP ignored from the start (nohup, a job control of a script's own) stay ignored.
TEST(NbhostTerminal, IgnoredStopSignalsStayIgnored) {
  const std::string dir = fresh_folder("term_signals_ignored");
  const std::string out = dir + "/mist.png";
  Child nb({"render", "--size", "480x270", "--preset", "Low Mist", "-o", out}, false, {SIGTERM, SIGHUP});
  ASSERT_TRUE(nb.started());
  ASSERT_TRUE(await([&] { return !temporary_files(dir).empty(); }));
  kill(nb.pid(), SIGTERM);
  kill(nb.pid(), SIGHUP);
  const int status = nb.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << nb.seen();
  EXPECT_NE(nb.seen().find(out + ": 480 x 270, 8-bit, preset Low Mist"), std::string::npos) << nb.seen();
  EXPECT_TRUE(is_png(out));
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"mist.png"});
}

}  // namespace
