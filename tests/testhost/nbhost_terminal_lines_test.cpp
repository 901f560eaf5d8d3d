// The line a run of frames draws on a terminal for each frame it wrote: a frame whose file was
// written in place says so at the end of its line ("(in place)"); a frame whose file was replaced
// whole or made new does not. nbhost runs as another user (nobody, as root makes it) on a
// pseudo-terminal, in a sticky folder anyone may write, where root's world-writable file can only
// be written in place and that user's own file, or a new one, is replaced whole.
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nbhost_files.h"
#include "nbhost_images.h"
#include "nbhost_run.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;  // nobody, of its own group nogroup
// Only a hung nbhost is silent this long.
constexpr int kHangGuardMinutes = 5;

struct TerminalRun {
  int status = -1;    // exit status, -1 when it did not exit
  std::string seen;   // everything written to the terminal
  bool hung = false;  // silent for the hang guard's time, and killed
};

// nbhost with `words` on a pseudo-terminal (its stdin, stdout and stderr, output post-processing
// off so that what it writes arrives as written), as user `user` of its own group alone, with
// TMPDIR `tmpdir`. Reads until the terminal's last writer is gone, then reaps it.
TerminalRun on_terminal_as(uid_t user, const std::vector<std::string>& words, const std::string& tmpdir) {
  TerminalRun r;
  std::vector<char*> argv{const_cast<char*>(NBHOST_PATH)};
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  const std::string tmp_entry = "TMPDIR=" + tmpdir;
  std::vector<char*> envp{const_cast<char*>(tmp_entry.c_str())};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return r;
  termios t{};
  tcgetattr(slave, &t);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tcsetattr(slave, TCSANOW, &t);
  const pid_t child = fork();
  if (child < 0) {
    close(master);
    close(slave);
    return r;
  }
  if (child == 0) {
    close(master);
    login_tty(slave);
    const gid_t group = static_cast<gid_t>(user);
    if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(slave);
  pollfd p{master, POLLIN, 0};
  char buf[4096];
  for (;;) {
    const int ready = poll(&p, 1, kHangGuardMinutes * 60 * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      r.hung = true;
      kill(child, SIGKILL);
      break;
    }
    if (ready < 0) break;
    const ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the terminal's last writer is gone
    r.seen.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The draws of a transcript that end a frame's line: each piece between carriage returns and
// line ends that names `file` after its arrow, the erase sequence taken out.
std::vector<std::string> lines_naming(const std::string& seen, const std::string& file) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start <= seen.size()) {
    size_t end = seen.find_first_of("\r\n", start);
    if (end == std::string::npos) end = seen.size();
    std::string piece = seen.substr(start, end - start);
    for (size_t at; (at = piece.find("\x1b[K")) != std::string::npos;) piece.erase(at, 3);
    const size_t arrow = piece.find("-> " + file);
    if (arrow != std::string::npos) found.push_back(piece);
    start = end + 1;
  }
  return found;
}

// Why nbhost cannot be run as nobody here ("" when it can): not root, or the build is where nobody
// cannot run it.
std::string cannot_act_as_other() {
  if (geteuid() != 0) return "this test runs as uid " + std::to_string(geteuid()) + ", not root";
  const CommandRun probe = nbhost_words({"effects"}, {}, kOther);
  if (probe.status != 0) return "nbhost cannot run as uid 65534 here: " + probe.out;
  return "";
}

// A file with `text`, of `mode` and owner.
void make_file(const std::string& path, const std::string& text, mode_t mode, uid_t owner) {
  write_text(path, text);
  ASSERT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(owner)), 0) << std::strerror(errno);
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << std::strerror(errno);
}

TEST(NbhostTerminalLines, AFrameWrittenInPlaceSaysSoOnItsLine) {
  const std::string why_not = cannot_act_as_other();
  if (!why_not.empty()) {
    std::printf("skipped: %s\n", why_not.c_str());
    GTEST_SKIP() << why_not;
  }
  // What each frame's file is before the run: root's world-writable file (written in place), the
  // user's own file (replaced whole), or none (a new file).
  enum Before { kRoots, kOwn, kNone };
  const struct {
    const char* name;
    Before frame0, frame1;
  } cases[] = {
      {"the first frame in place, the second new", kRoots, kNone},
      {"the first frame replaced whole, the second in place", kOwn, kRoots},
  };
  const std::string tmpdir = fresh_folder("lines_tmpdir");
  ASSERT_EQ(chmod(tmpdir.c_str(), 01777), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh_folder("lines_sticky");
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const Before before[2] = {c.frame0, c.frame1};
    std::string files[2];
    for (int k = 0; k < 2; ++k) {
      files[k] = dir + "/f_000" + std::to_string(k) + ".png";
      if (before[k] == kRoots) make_file(files[k], "an earlier frame\n", 0666, 0);
      if (before[k] == kOwn) make_file(files[k], "an earlier frame\n", 0644, kOther);
    }
    const TerminalRun r = on_terminal_as(kOther, {"render", "--size", "16x8", "--frames", "0..1", "-o", dir + "/f.png"},
                                         tmpdir);
    ASSERT_FALSE(r.hung) << "nbhost wrote nothing for " << kHangGuardMinutes << " minutes\n" << r.seen;
    ASSERT_EQ(r.status, 0) << r.seen;
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(files[k]);
      const std::vector<std::string> lines = lines_naming(r.seen, files[k]);
      ASSERT_EQ(lines.size(), 1u) << r.seen;
      const std::string& line = lines.front();
      EXPECT_EQ(line.rfind("[" + std::to_string(k + 1) + "/2] frame " + std::to_string(k) + ": ", 0), 0u) << line;
      if (before[k] == kRoots) {
        EXPECT_EQ(line.substr(line.size() - std::strlen(" (in place)")), " (in place)") << line;
      } else {
        EXPECT_EQ(line.find("in place"), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - files[k].size()), files[k]) << line;
      }
      // Whichever way, the file holds the frame, and keeps the owner its way gives it.
      EXPECT_TRUE(whole_png(file_text(files[k]), 16, 8));
      struct stat st {};
      ASSERT_EQ(stat(files[k].c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, before[k] == kRoots ? 0u : kOther);
    }
    EXPECT_TRUE(hidden_entries(dir).empty());
  }
  EXPECT_TRUE(folder_entries(tmpdir).empty());
}

}  // namespace
