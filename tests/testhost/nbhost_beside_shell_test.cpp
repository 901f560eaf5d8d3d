// `nbhost render` beside a shell's `>`, case by case: where `>` works nbhost works, where `>` is
// refused nbhost refuses, and the file nbhost leaves is the one `>` leaves (owner, group, mode with
// its set-id bits, extended attributes and ACL), run as a child process:
// - a folder without room for a new file refuses the frame and keeps the old file whole;
// - one stop signal ends nbhost wherever it waits: a named pipe without a reader, a pipe nobody
//   reads, a report nobody reads, a plate from a pipe whose writer went quiet, a file's lease;
// - attributes, ACLs and a folder's default ACL; set-id bits; a process without CAP_FOWNER or
//   CAP_FSETID; a user namespace; a file under a lease; a trailing slash; an overlay; a chain of
//   links as long as the kernel follows;
// - a rename that fails, and a long run that must not run out of descriptors.
// A case that needs root, a mount, a tool or a kernel setting this machine lacks says why it skips.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "nbhost_child.h"
#include "nbhost_files.h"
#include "nbhost_images.h"
#include "nbhost_run.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;  // nobody
constexpr uid_t kUser = 1000;    // a user with no name needed

// A file's extended attributes, name and value, sorted.
using Attributes = std::vector<std::pair<std::string, std::string>>;
Attributes attributes_of(const std::string& path) {
  Attributes out;
  std::vector<char> names(65536);
  const ssize_t n = listxattr(path.c_str(), names.data(), names.size());
  for (ssize_t at = 0; at < n;) {
    const std::string name(&names[static_cast<size_t>(at)]);
    at += static_cast<ssize_t>(name.size()) + 1;
    std::string value(65536, '\0');
    const ssize_t got = getxattr(path.c_str(), name.c_str(), &value[0], value.size());
    value.resize(got > 0 ? static_cast<size_t>(got) : 0);
    out.emplace_back(name, value);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What a file is left as, as far as a writer decides it.
struct Left {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  Attributes attributes;
  bool operator==(const Left& o) const {
    return mode == o.mode && uid == o.uid && gid == o.gid && attributes == o.attributes;
  }
};
Left left_of(const std::string& path) {
  const struct stat st = stat_of(path);
  return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid, attributes_of(path)};
}
std::ostream& operator<<(std::ostream& os, const Left& l) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(l.mode));
  os << mode << " " << l.uid << ":" << l.gid;
  for (const auto& a : l.attributes) os << " " << a.first << "(" << a.second.size() << " bytes)";
  return os;
}

// A POSIX ACL as the kernel stores it (system.posix_acl_access or _default): the owner, one named
// user, the owning group, the mask and others, each with its rwx bits.
std::string acl(unsigned owner, unsigned user, uid_t who, unsigned group, unsigned mask, unsigned other) {
  std::string v;
  const auto put32 = [&v](uint32_t x) { v.append(reinterpret_cast<const char*>(&x), 4); };
  const auto put16 = [&v](uint16_t x) { v.append(reinterpret_cast<const char*>(&x), 2); };
  const auto entry = [&](uint16_t tag, unsigned perm, uint32_t id) {
    put16(tag);
    put16(static_cast<uint16_t>(perm));
    put32(id);
  };
  put32(2);
  entry(0x01, owner, 0xFFFFFFFFu);
  entry(0x02, user, who);
  entry(0x04, group, 0xFFFFFFFFu);
  entry(0x10, mask, 0xFFFFFFFFu);
  entry(0x20, other, 0xFFFFFFFFu);
  return v;
}

bool set_attribute(const std::string& path, const std::string& name, const std::string& value) {
  return setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// The shell's `>` of one line into `target`, run by `runner` ("" or a prefix such as setpriv ...);
// its status and what it said.
CommandRun shell_writes(const std::string& target, const std::string& runner = "") {
  return run_command(runner + (runner.empty() ? "" : " ") + "bash -c 'echo x > \"$0\"' '" + target + "'");
}

// The tool at this path, or why it is not here.
bool have(const char* tool) { return access(tool, X_OK) == 0; }

// A file system mounted for a test, unmounted when it goes.
class Mount {
 public:
  Mount(const char* type, const std::string& dir, const std::string& options) : dir_(dir) {
    if (mount(type, dir.c_str(), type, MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      error_ = std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~Mount() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  const std::string& error() const { return error_; }

 private:
  std::string dir_;
  std::string error_;
  bool mounted_ = false;
};

// A frame rendered once: what a file holds before a case writes over it.
const std::string& earlier_png() {
  static const std::string png = [] {
    const std::string dir = fresh_folder("earlier");
    EXPECT_EQ(nbhost("render --size 16x8 --preset \"Ground Fog\" -o " + dir + "/e.png").status, 0);
    return file_text(dir + "/e.png");
  }();
  return png;
}

// A folder without room for another file: no inode left, or too few blocks for the frame. The frame
// is refused (status 1, the reason), the file that was there stays whole, nothing is left behind.
// A write in place would cut the old file and leave a part of a frame, where the folder's room,
// not who may do what, is what failed.
TEST(NbhostBesideShell, NoRoomForANewFileKeepsTheOldFileWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  const struct {
    const char* name;
    const char* options;
    bool fill_inodes;   // use up every inode
    long fill_bytes;    // or leave about this many bytes free
    const char* says;   // after "cannot write OUT: "
  } cases[] = {
      {"no inode left", "size=4m,nr_inodes=8", true, 0, "cannot make a file in the folder DIR: No space left on device"},
      {"too few blocks for the frame", "size=256k", false, 16384, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh_folder("no_room");
    const Mount tmpfs("tmpfs", dir, c.options);
    if (!tmpfs.error().empty()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.error();
    const std::string out = dir + "/out.png";
    write_text(out, earlier_png());
    if (c.fill_inodes) {
      for (int i = 0; i < 64; ++i) {
        const std::string name = dir + "/f" + std::to_string(i);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) break;
        close(fd);
      }
      ASSERT_LT(open((dir + "/one_more").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), 0) << "inodes left";
    } else {
      // Fill the blocks up, then give back just enough for the temporary file to be made.
      std::ofstream filler(dir + "/filler", std::ios::binary);
      const std::string block(4096, 'x');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
      }
      filler.close();
      ASSERT_EQ(truncate((dir + "/filler").c_str(), static_cast<off_t>(fs::file_size(dir + "/filler")) - c.fill_bytes), 0);
    }
    const CommandRun r = nbhost_words({"render", "--size", "640x360", "-o", out});
    EXPECT_EQ(r.status, 1) << r.out;
    std::string says = c.says;
    if (says.find("DIR") != std::string::npos) says.replace(says.find("DIR"), 3, dir);
    EXPECT_EQ(r.out, "nbhost: cannot write " + out + ": " + says + "\n");
    EXPECT_EQ(file_text(out), earlier_png()) << "the old file was cut";
    EXPECT_TRUE(hidden_entries(dir).empty());
  }
}

// One stop signal ends nbhost wherever it waits, with 128 + the signal's number and the usual
// message, and a stream keeps what it took. Each case waits until nbhost sleeps in the wait, then
// sends one signal: with calls restarted after a signal, or a wait that does not check for a stop
// when it is cut short, nbhost would wait on for ever (the hang guard then ends it and the case
// fails).
TEST(NbhostBesideShell, OneStopSignalEndsEveryWait) {
  const std::string dir = fresh_folder("stop_waits");
  enum { kNone, kEmpty, kFull };
  struct Case {
    const char* name;
    int sig;
    int status;
    std::vector<std::string> words;
    std::string fifo;        // a named pipe made for the case
    bool open_fifo_reader;   // a reader of it that never reads
    int stdout_pipe;         // standard output a pipe nobody reads (kNone, kEmpty, or kFull before nbhost starts)
    bool stdin_pipe;         // standard input a pipe holding the start of a plate, its writer quiet
    long call;               // the system call nbhost sleeps in
    const char* wchan;       // where in the kernel, or ""
    std::string target;      // what the descriptor it writes is open on, or ""
    std::string says;        // nbhost's last line
  } cases[] = {
      {"-o a named pipe nobody opens", SIGTERM, 143, {"render", "--size", "16x8", "-o", dir + "/p.png"},
       dir + "/p.png", false, kNone, false, SYS_openat, "wait_for_partner", "",
       "nbhost: render stopped by SIGTERM: " + dir + "/p.png not written"},
      {"a frame's name a named pipe nobody opens", SIGINT, 130,
       {"render", "--size", "16x8", "--frames", "0..2", "-o", dir + "/k.png"}, dir + "/k_0001.png", false, kNone,
       false, SYS_openat, "wait_for_partner", "", "nbhost: render stopped by Ctrl-C before frame 1: 1 of 3 frames written"},
      {"-o a named pipe whose reader never reads", SIGHUP, 129, {"render", "--size", "640x360", "-o", dir + "/r.png"},
       dir + "/r.png", true, kNone, false, SYS_write, "", dir + "/r.png", "nbhost: render stopped by SIGHUP: " + dir + "/r.png not written"},
      {"-o - into a pipe nobody reads", SIGTERM, 143, {"render", "--size", "640x360", "-o", "-"}, "", false, kEmpty, false,
       SYS_write, "", "pipe:[", "nbhost: render stopped by SIGTERM: standard output not written"},
      {"report lines into a pipe nobody reads", SIGTERM, 143,
       {"render", "--size", "8x8", "--frames", "0..400", "-o", dir + "/f.png"}, "", false, kEmpty, false, SYS_write,
       "", "pipe:[", "frames written"},
      {"a frame's report line into a full pipe nobody reads", SIGTERM, 143,
       {"render", "--size", "8x8", "-o", dir + "/s.png"}, "", false, kFull, false, SYS_write, "", "pipe:[",
       "nbhost: stopped by SIGTERM while the report waited to be read"},
      {"a plate from a pipe whose writer went quiet", SIGTERM, 143, {"render", "--plate", "-", "-o", dir + "/q.png"},
       "", false, kNone, true, SYS_read, "", "pipe:[",
       "nbhost: render stopped by SIGTERM while the plate was read: nothing written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reader = -1;
    if (!c.fifo.empty()) {
      ASSERT_EQ(mkfifo(c.fifo.c_str(), 0644), 0) << std::strerror(errno);
      if (c.open_fifo_reader) reader = open(c.fifo.c_str(), O_RDONLY | O_NONBLOCK);
    }
    int pipe_fds[2] = {-1, -1};
    if (c.stdout_pipe != kNone) {
      ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
      fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);  // a report fills it in a few lines
    }
    if (c.stdout_pipe == kFull) {
      // Filled through a non-blocking write end, made blocking again before nbhost gets it.
      const int flags = fcntl(pipe_fds[1], F_GETFL);
      ASSERT_EQ(fcntl(pipe_fds[1], F_SETFL, flags | O_NONBLOCK), 0);
      const std::string block(512, 'x');
      while (write(pipe_fds[1], block.data(), block.size()) > 0) {
      }
      ASSERT_EQ(fcntl(pipe_fds[1], F_SETFL, flags), 0);
    }
    int plate_fds[2] = {-1, -1};
    if (c.stdin_pipe) {
      ASSERT_EQ(pipe2(plate_fds, O_CLOEXEC), 0);
      const std::string start = earlier_png().substr(0, 40);  // the header, and no more for now
      ASSERT_EQ(write(plate_fds[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
    }
    const std::string log = dir + "/log";
    Render w(c.words, log, pipe_fds[1], plate_fds[0]);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    if (plate_fds[0] >= 0) close(plate_fds[0]);
    ASSERT_TRUE(await([&] { return sleeps_in(w.pid(), c.call, c.wchan, c.target) || !w.running(); }))
        << "never waited there";
    ASSERT_TRUE(w.running()) << "ended before it waited: " << file_text(log);
    ASSERT_EQ(kill(w.pid(), c.sig), 0);
    EXPECT_EQ(w.finish(), c.status) << file_text(log);
    const std::string said = file_text(log);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_TRUE(hidden_entries(dir).empty());
    if (reader >= 0) close(reader);
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    if (plate_fds[1] >= 0) close(plate_fds[1]);
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) fs::remove(e.path());
  }
}

// A file's extended attributes and its ACL, and a folder's default ACL for a new file, as `>`
// leaves them: the file nbhost replaces and a twin the shell writes end alike. An attribute a new
// file cannot be given here (a security.* one, as a user without CAP_SYS_ADMIN) sends the file in
// place, where it keeps it, as it keeps it under `>`.
TEST(NbhostBesideShell, AttributesAndACLsAreKeptAsTheShellKeepsThem) {
  const std::string dir = fresh_folder("attributes");
  const std::string probe = dir + "/probe";
  write_text(probe, "");
  if (!set_attribute(probe, "user.probe", "1") ||
      !set_attribute(probe, "system.posix_acl_access", acl(6, 6, kUser, 4, 6, 4))) {
    GTEST_SKIP() << "this file system takes no user attributes or ACLs here: " << std::strerror(errno);
  }
  const std::string with_acl = acl(6, 6, kUser, 4, 6, 4);  // u::rw- u:1000:rw- g::r-- m::rw- o::r--
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> attributes;
    mode_t mode;
  } cases[] = {
      {"a user attribute", {{"user.note", "graded"}}, 0644},
      {"an ACL granting a user write", {{"system.posix_acl_access", with_acl}}, 0664},
      {"both", {{"user.note", "graded"}, {"system.posix_acl_access", with_acl}}, 0664},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "/out.png", twin = dir + "/twin.png";
    for (const std::string& f : {out, twin}) {
      fs::remove(f);
      write_text(f, earlier_png());
      ASSERT_EQ(chmod(f.c_str(), c.mode), 0);
      for (const auto& a : c.attributes) ASSERT_TRUE(set_attribute(f, a.first, a.second)) << a.first;
    }
    const ino_t before = stat_of(out).st_ino;
    ASSERT_EQ(shell_writes(twin).status, 0);
    const CommandRun r = nbhost_words({"render", "--size", "16x8", "-o", out});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("in place"), std::string::npos) << r.out;
    EXPECT_NE(stat_of(out).st_ino, before) << "replaced whole";
    EXPECT_EQ(left_of(out), left_of(twin));
    EXPECT_EQ(left_of(out).attributes.size(), c.attributes.size());
    EXPECT_TRUE(whole_png(file_text(out), 16, 8));
  }

  // A folder with a default ACL: a new file gets it, masked by the mode the file is made with,
  // 0666 less nothing (a default ACL replaces the umask). A file made 0600 and widened afterwards
  // would have a narrower mask. A file that is there without an ACL keeps having none.
  const std::string inherit = dir + "/inherit";
  fs::create_directory(inherit);
  ASSERT_TRUE(set_attribute(inherit, "system.posix_acl_default", acl(7, 7, kUser, 5, 7, 5)));
  write_text(inherit + "/plain.png", earlier_png());
  ASSERT_EQ(removexattr((inherit + "/plain.png").c_str(), "system.posix_acl_access"), 0);
  write_text(inherit + "/plain_twin.png", earlier_png());
  ASSERT_EQ(removexattr((inherit + "/plain_twin.png").c_str(), "system.posix_acl_access"), 0);
  const CommandRun fresh = run_command("umask 022; " + std::string(NBHOST_PATH) + " render --size 16x8 -o " + inherit +
                                       "/new.png; echo x > " + inherit + "/new_twin.png; " + NBHOST_PATH +
                                       " render --size 16x8 -o " + inherit + "/plain.png; echo x > " + inherit +
                                       "/plain_twin.png");
  ASSERT_EQ(fresh.status, 0) << fresh.out;
  // Both replaced whole: what the new file inherited of the folder is taken off it, not left to send
  // the file in place.
  EXPECT_EQ(fresh.out.find("in place"), std::string::npos) << fresh.out;
  EXPECT_EQ(left_of(inherit + "/new.png"), left_of(inherit + "/new_twin.png"));
  EXPECT_EQ(left_of(inherit + "/new.png").mode, 0664u);
  EXPECT_EQ(left_of(inherit + "/plain.png"), left_of(inherit + "/plain_twin.png"));
  EXPECT_TRUE(left_of(inherit + "/plain.png").attributes.empty());
  EXPECT_TRUE(hidden_entries(inherit).empty());

  // An attribute a new file cannot be given: written in place, the attribute kept.
  if (geteuid() != 0) {
    std::printf("skipped: a security attribute another user cannot set (needs root to set one)\n");
    return;
  }
  const std::string theirs = dir + "/theirs";
  fs::create_directory(theirs);
  ASSERT_EQ(chown(theirs.c_str(), kOther, kOther), 0);
  const std::string out = theirs + "/labelled.png";
  write_text(out, earlier_png());
  ASSERT_EQ(chown(out.c_str(), kOther, kOther), 0);
  if (!set_attribute(out, "security.nbhost_test", "label")) {
    GTEST_SKIP() << "no security attributes on this file system: " << std::strerror(errno);
  }
  const Left before = left_of(out);
  const CommandRun r = nbhost_words({"render", "--size", "16x8", "-o", out}, {}, kOther);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("; written in place: its extended attribute security.nbhost_test cannot be carried over to a "
                       "new file (Operation not permitted)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(left_of(out), before);
  EXPECT_TRUE(whole_png(file_text(out), 16, 8));
  EXPECT_TRUE(hidden_entries(theirs).empty());
}

// Modes and owners as `>` leaves them, root with and without the capabilities that decide them:
// set-id and sticky bits kept where a write keeps them, the owner and mode of another user's file
// kept without CAP_FOWNER (the mode set while the new file is still root's, then the owner), the
// sticky folder's owner replacing a file there, and a mode a new file of another owner cannot have
// (4755 without CAP_FOWNER) sending the file in place.
TEST(NbhostBesideShell, ModesAndOwnersAsTheShellLeavesThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make other users' files and drop capabilities";
  if (!have("/usr/bin/setpriv")) GTEST_SKIP() << "no /usr/bin/setpriv to drop a capability with";
  const std::string no_fowner = "/usr/bin/setpriv --inh-caps=-fowner --bounding-set=-fowner";
  const std::string no_fsetid = "/usr/bin/setpriv --inh-caps=-fsetid --bounding-set=-fsetid";
  const struct {
    const char* name;
    mode_t mode;
    uid_t owner;
    mode_t folder_mode;
    std::string runner;
    bool in_place;
  } cases[] = {
      {"root's 4755", 04755, 0, 0755, "", false},
      {"root's 2775", 02775, 0, 0755, "", false},
      {"root's 1644", 01644, 0, 0755, "", false},
      {"another user's 6755", 06755, kUser, 0755, "", false},
      {"another user's 0644 without CAP_FOWNER", 0644, kUser, 0755, no_fowner, false},
      {"another user's 0640 in root's sticky folder without CAP_FOWNER", 0640, kUser, 01777, no_fowner, false},
      {"another user's 4755 without CAP_FOWNER", 04755, kUser, 0755, no_fowner, true},
      {"another user's 4755 without CAP_FSETID", 04755, kUser, 0755, no_fsetid, false},
      {"another user's 2775 without CAP_FSETID", 02775, kUser, 0755, no_fsetid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = fresh_folder("modes");
    ASSERT_EQ(chmod(dir.c_str(), c.folder_mode), 0);
    const std::string out = dir + "/out.png", twin = dir + "/twin.png";
    for (const std::string& f : {out, twin}) {
      write_text(f, earlier_png());
      ASSERT_EQ(chown(f.c_str(), c.owner, c.owner), 0);  // before the mode: a change of owner drops set-id bits
      ASSERT_EQ(chmod(f.c_str(), c.mode), 0);
    }
    const ino_t before = stat_of(out).st_ino;
    ASSERT_EQ(shell_writes(twin, c.runner).status, 0);
    const CommandRun r = run_command(c.runner + " " + NBHOST_PATH + " render --size 16x8 -o " + out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("in place") != std::string::npos, c.in_place) << r.out;
    EXPECT_EQ(stat_of(out).st_ino != before, !c.in_place) << "replaced whole, or written in place";
    EXPECT_EQ(left_of(out), left_of(twin));
    EXPECT_TRUE(whole_png(file_text(out), 16, 8));
    EXPECT_TRUE(hidden_entries(dir).empty());
  }
}

// In a user namespace (unshare -r, a rootless container) a file whose owner the namespace does not
// map cannot be given to a new file: it is written in place, as `>>` writes it, where it used to
// fail with EINVAL from fchown.
TEST(NbhostBesideShell, AnOwnerOutsideTheUserNamespaceIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
  if (run_command("unshare -r true").status != 0) GTEST_SKIP() << "unshare -r does not work here";
  const std::string dir = fresh_folder("namespace");
  const std::string out = dir + "/u.png", twin = dir + "/twin.png";
  for (const std::string& f : {out, twin}) {
    write_text(f, earlier_png());
    ASSERT_EQ(chown(f.c_str(), kOther, kOther), 0);
    ASSERT_EQ(chmod(f.c_str(), 0666), 0);
  }
  ASSERT_EQ(shell_writes(twin, "unshare -r").status, 0);
  const CommandRun r = run_command("unshare -r " + std::string(NBHOST_PATH) + " render --size 16x8 -o " + out);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("; written in place: its owner or group is not one of this user namespace's"), std::string::npos)
      << r.out;
  EXPECT_EQ(left_of(out), left_of(twin));
  EXPECT_TRUE(whole_png(file_text(out), 16, 8));
  EXPECT_TRUE(hidden_entries(dir).empty());
}

// A file under a read lease (what a file server's oplock or delegation is): the open waits for the
// lease to break, as `>`'s open does, and the frame is written once the holder lets go; a stop
// signal while it waits ends nbhost as a stopped render, the file untouched.
TEST(NbhostBesideShell, AFileUnderALeaseIsWaitedFor) {
  const std::string dir = fresh_folder("lease");
  const std::string out = dir + "/out.png";
  // The break is said by SIGIO, read here from a signalfd.
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &io, nullptr), 0);
  const int sfd = signalfd(-1, &io, SFD_CLOEXEC | SFD_NONBLOCK);
  ASSERT_GE(sfd, 0);
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped while it waits" : "the lease let go");
    write_text(out, earlier_png());
    const int held = open(out.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (fcntl(held, F_SETLEASE, F_RDLCK) != 0) {
      const int err = errno;
      close(held);
      close(sfd);
      GTEST_SKIP() << "cannot take a lease here: " << std::strerror(err);
    }
    Render w({"render", "--size", "16x8", "-o", out}, dir + "/log");
    // nbhost's open broke the lease: SIGIO, and nbhost asleep in that open.
    pollfd p{sfd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, -1), 1);
    signalfd_siginfo info{};
    ASSERT_EQ(read(sfd, &info, sizeof info), static_cast<ssize_t>(sizeof info));
    ASSERT_TRUE(await([&] { return sleeps_in(w.pid(), SYS_openat) || !w.running(); }));
    EXPECT_TRUE(w.running()) << "did not wait for the lease: " << file_text(dir + "/log");
    if (stopped) {
      ASSERT_EQ(kill(w.pid(), SIGTERM), 0);
      EXPECT_EQ(w.finish(), 143) << file_text(dir + "/log");
      EXPECT_EQ(file_text(dir + "/log"), "nbhost: render stopped by SIGTERM: " + out + " not written\n");
      EXPECT_EQ(file_text(out), earlier_png());
    } else {
      ASSERT_EQ(fcntl(held, F_SETLEASE, F_UNLCK), 0);
      EXPECT_EQ(w.finish(), 0) << file_text(dir + "/log");
      EXPECT_TRUE(whole_png(file_text(out), 16, 8));
    }
    close(held);
    // Signals raised for leases nbhost's later opens broke are let go here.
    while (read(sfd, &info, sizeof info) > 0) {
    }
    EXPECT_TRUE(hidden_entries(dir).empty());
  }
  close(sfd);
  pthread_sigmask(SIG_UNBLOCK, &io, nullptr);
}

// A name ending in a slash, "/." or "/.." names a folder: refused as `>` refuses it, with the
// kernel's reason, and nothing made.
TEST(NbhostBesideShell, ATrailingSlashNamesAFolder) {
  const std::string dir = fresh_folder("slash");
  write_text(dir + "/there.png", "there\n");
  fs::create_directory(dir + "/folder.png");
  for (const std::string name : {"zz.png/", "y.png/.", "there.png/", "there.png/.", "folder.png/", "w.png/.."}) {
    SCOPED_TRACE(name);
    const std::string out = dir + "/" + name;
    const CommandRun shell = shell_writes(out);
    ASSERT_NE(shell.status, 0) << "the shell wrote " << out;
    const CommandRun r = nbhost_words({"render", "--size", "16x8", "-o", out});
    EXPECT_EQ(r.status, 1) << r.out;
    // The shell's message ends with the kernel's reason, as nbhost's does.
    const std::string reason = shell.out.substr(shell.out.rfind(": ") + 2);
    EXPECT_EQ(r.out, "nbhost: cannot write " + out + ": " + reason) << shell.out;
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"folder.png", "there.png"}));
    EXPECT_EQ(file_text(dir + "/there.png"), "there\n");
  }
}

// An overlay whose layers sit on two file systems shows its files with their layer's device, not
// the folder's: they are no mount points and are replaced whole.
TEST(NbhostBesideShell, AnOverlaysFilesAreReplacedWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount an overlay";
  const std::string dir = fresh_folder("overlay");
  for (const char* d : {"lower", "upper_fs", "merged"}) fs::create_directory(dir + "/" + d);
  const Mount lower("tmpfs", dir + "/lower", "size=4m");
  const Mount upper("tmpfs", dir + "/upper_fs", "size=4m");
  if (!lower.error().empty() || !upper.error().empty()) GTEST_SKIP() << "cannot mount a tmpfs: " << lower.error();
  fs::create_directory(dir + "/upper_fs/upper");
  fs::create_directory(dir + "/upper_fs/work");
  write_text(dir + "/lower/out.png", earlier_png());
  const Mount overlay("overlay", dir + "/merged",
                      "lowerdir=" + dir + "/lower,upperdir=" + dir + "/upper_fs/upper,workdir=" + dir + "/upper_fs/work");
  if (!overlay.error().empty()) GTEST_SKIP() << "cannot mount an overlay: " << overlay.error();
  const std::string out = dir + "/merged/out.png";
  ASSERT_NE(stat_of(out).st_dev, stat_of(dir + "/merged").st_dev) << "layers on one file system: nothing to show";
  const CommandRun r = nbhost_words({"render", "--size", "16x8", "-o", out});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("in place"), std::string::npos) << r.out;
  EXPECT_TRUE(whole_png(file_text(out), 16, 8));
  EXPECT_EQ(file_text(dir + "/lower/out.png"), earlier_png()) << "the lower layer is never written";
  EXPECT_TRUE(hidden_entries(dir + "/merged").empty());
}

// A chain of links as long as the kernel follows (40) is followed; one more is refused with the
// kernel's reason, as `>` refuses it.
TEST(NbhostBesideShell, AsManyLinksAsTheKernelFollows) {
  const std::string dir = fresh_folder("link_chain");
  for (const int length : {40, 41}) {
    SCOPED_TRACE(std::to_string(length) + " links");
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) fs::remove(e.path());
    write_text(dir + "/file.png", "an earlier frame\n");
    for (int i = 1; i <= length; ++i) {
      fs::create_symlink(i == length ? "file.png" : "l" + std::to_string(i + 1), dir + "/l" + std::to_string(i));
    }
    const CommandRun shell = shell_writes(dir + "/l1");
    write_text(dir + "/file.png", "an earlier frame\n");
    const CommandRun r = nbhost_words({"render", "--size", "16x8", "-o", dir + "/l1"});
    if (length == 40) {
      ASSERT_EQ(shell.status, 0) << shell.out;
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(whole_png(file_text(dir + "/file.png"), 16, 8));
    } else {
      ASSERT_NE(shell.status, 0);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.out, "nbhost: cannot write " + dir + "/l1: " + std::strerror(ELOOP) + "\n");
      EXPECT_EQ(file_text(dir + "/file.png"), "an earlier frame\n");
    }
    EXPECT_TRUE(hidden_entries(dir).empty());
  }
}

// A rename that fails leaves the old file and no temporary file, and fails the command: a result
// left unchecked would say "rendered" of a file never put in place.
TEST(NbhostBesideShell, ARenameThatFailsIsAFailure) {
  const std::string dir = fresh_folder("rename_fails");
  const std::string out = dir + "/out.png";
  write_text(out, earlier_png());
  const CommandRun r = nbhost_failing({"render", "--size", "16x8", "-o", out}, "rename=EIO");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, "nbhost: cannot write " + out + ": Input/output error\n");
  EXPECT_EQ(file_text(out), earlier_png());
  EXPECT_TRUE(hidden_entries(dir).empty());
}

// A long run over files that are there, under a small limit of open descriptors: each file is
// judged and replaced whole, and every descriptor opened to judge one is closed again. One left
// open per file would run the limit out, and the frames after that would fail.
TEST(NbhostBesideShell, ALongRunKeepsNoDescriptorsOpen) {
  if (!have("/usr/bin/prlimit")) GTEST_SKIP() << "no /usr/bin/prlimit to set a descriptor limit with";
  const std::string dir = fresh_folder("descriptors");
  const std::string run = "/usr/bin/prlimit --nofile=96:96 " + std::string(NBHOST_PATH) +
                          " render --size 8x8 --frames 0..149 -o " + dir + "/f.png";
  ASSERT_EQ(run_command(run).status, 0);
  const CommandRun again = run_command(run);
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(again.out.find("in place"), std::string::npos);
  EXPECT_EQ(folder_entries(dir).size(), 150u);
  EXPECT_TRUE(whole_png(file_text(dir + "/f_0149.png"), 8, 8));
}

// Where the kernel refuses `>` to open another user's file in a sticky folder anyone may write
// (fs.protected_regular), nbhost's open is refused alike: it opens the name as `>` does.
TEST(NbhostBesideShell, ProtectedRegularFilesRefuseAsTheyRefuseTheShell) {
  std::ifstream setting("/proc/sys/fs/protected_regular");
  int protected_regular = 0;
  setting >> protected_regular;
  if (protected_regular == 0) GTEST_SKIP() << "fs.protected_regular is off on this machine";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string dir = fresh_folder("protected");
  ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
  const std::string out = dir + "/roots.png";
  write_text(out, earlier_png());
  ASSERT_EQ(chmod(out.c_str(), 0666), 0);
  const CommandRun r = nbhost_words({"render", "--size", "16x8", "-o", out}, {}, kOther);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, "nbhost: cannot write " + out + ": " + std::strerror(EACCES) + "\n");
  EXPECT_EQ(file_text(out), earlier_png());
}

}  // namespace
