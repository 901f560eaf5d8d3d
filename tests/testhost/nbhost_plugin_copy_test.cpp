// nbhost loads the plug-in from a private copy under TMPDIR: a TMPDIR too small for it, or a file
// size limit below its size, is named with the system's reason instead of loading a truncated copy
// (a bus error), and the copy's folder goes again; an empty TMPDIR is /tmp. Each run is a child
// process set up (limits, signals, user) between fork and exec by nbhost_words.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nbhost_files.h"
#include "nbhost_run.h"

namespace {

namespace fs = std::filesystem;

// The hang guard: a run here takes seconds; a hang is told apart from a slow machine by minutes.
constexpr int kHangGuardMinutes = 5;

// nbhost with TMPDIR set to `tmpdir`, under the hang guard, set up as `options` says besides.
CommandRun run_with_tmpdir(const std::vector<std::string>& words, const std::string& tmpdir,
                           RunOptions options = RunOptions{}) {
  options.tmpdir = tmpdir;
  options.hang_guard_minutes = kHangGuardMinutes;
  return nbhost_words(words, options);
}

const std::string kPlugin = std::string(NB_PLUGIN_DIR) + "/Nimbrelle.so";

// nbhost's two ways to load the plug-in: a render (its default plug-in, found beside nbhost) and a
// listing of the one --plugin names.
struct Command {
  const char* name;
  std::vector<std::string> words;  // OUT: the output file
};
const Command kCommands[] = {
    {"render", {"render", "--size", "8x8", "-o", "OUT"}},
    {"effects", {"--plugin", kPlugin, "effects"}},
};

std::vector<std::string> with_output(std::vector<std::string> words, const std::string& out) {
  for (std::string& w : words) {
    if (w == "OUT") w = out;
  }
  return words;
}

// A copy that comes up short is refused with the reason, nothing is loaded or written, and the
// private folder goes again: TMPDIR holds what it held before.
void expect_refused_copy(const RunOptions& setup, const std::string& tmpdir, const std::string& reason) {
  const std::string dir = fresh_folder("copy_out");
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.name);
    const CommandRun r = run_with_tmpdir(with_output(c.words, dir + "/out.png"), tmpdir, setup);
    ASSERT_FALSE(r.hung) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("nbhost: cannot load "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": cannot copy it into its private folder in TMPDIR " + tmpdir + ": " + reason + "\n"),
              std::string::npos)
        << r.out;
    if (c.words.front() == "--plugin") {
      EXPECT_NE(r.out.find("nbhost: cannot load " + kPlugin + ": cannot copy it"), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("nbth-"), std::string::npos) << r.out;
    EXPECT_EQ(folder_entries(tmpdir), std::vector<std::string>{}) << r.out;
    EXPECT_FALSE(fs::exists(dir + "/out.png"));
  }
}

uintmax_t plugin_size() { return fs::file_size(kPlugin); }

// A tmpfs mounted for the test, unmounted when it goes, whatever happened in between.
class SmallTmpfs {
 public:
  // `flags`: mount flags besides nosuid and nodev (MS_NOEXEC).
  SmallTmpfs(const std::string& dir, const char* size, unsigned long flags = 0) : dir_(dir) {
    const std::string options = std::string("size=") + size;
    if (mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | flags, options.c_str()) != 0) {
      error_ = std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallTmpfs() {
    if (mounted_ && umount(dir_.c_str()) != 0) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string error_;
};

TEST(NbhostPluginCopy, ATmpdirTooSmallForThePluginIsNamed) {
  ASSERT_GT(plugin_size(), 256u * 1024u) << "the plug-in must be larger than the test's file system";
  const std::string tmpdir = fresh_folder("small_tmpdir");
  const SmallTmpfs tmpfs(tmpdir, "256k");
  if (!tmpfs.mounted()) {
    const std::string why = "cannot mount a 256 KB tmpfs on " + tmpdir + ": " + tmpfs.error();
    std::printf("skipped: %s\n", why.c_str());
    GTEST_SKIP() << why;
  }
  expect_refused_copy(RunOptions{}, tmpdir, "No space left on device");
}

// A TMPDIR on a file system mounted noexec takes the whole copy, but the loader cannot map it to
// run: the error names TMPDIR's folder, says it is mounted noexec and what to do, and the copy's
// folder goes again.
TEST(NbhostPluginCopy, ANoexecTmpdirIsNamed) {
  const std::string tmpdir = fresh_folder("noexec_tmpdir");
  const SmallTmpfs tmpfs(tmpdir, "64m", MS_NOEXEC);
  if (!tmpfs.mounted()) {
    const std::string why = "cannot mount a noexec tmpfs on " + tmpdir + ": " + tmpfs.error();
    std::printf("skipped: %s\n", why.c_str());
    GTEST_SKIP() << why;
  }
  const std::string dir = fresh_folder("noexec_out");
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.name);
    const CommandRun r = run_with_tmpdir(with_output(c.words, dir + "/out.png"), tmpdir);
    ASSERT_FALSE(r.hung) << r.out;
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string plugin = c.words.front() == "--plugin" ? kPlugin : "";
    EXPECT_EQ(r.out.rfind("nbhost: cannot load " + plugin, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(": TMPDIR " + tmpdir +
                         " is on a file system mounted noexec, where a library cannot be loaded ("),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("); point TMPDIR at another folder\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("nbth-"), std::string::npos) << r.out;
    EXPECT_EQ(folder_entries(tmpdir), std::vector<std::string>{}) << r.out;
    EXPECT_FALSE(fs::exists(dir + "/out.png"));
  }
}

// Half the plug-in stops the copy midway; a byte short of it, the last write comes up short and only
// the write after it says why.
TEST(NbhostPluginCopy, AFileSizeLimitBelowThePluginIsNamed) {
  const std::string tmpdir = fresh_folder("limited_tmpdir");
  for (const uintmax_t limit : {plugin_size() / 2, plugin_size() - 1}) {
    SCOPED_TRACE("ulimit -f of " + std::to_string(limit) + " bytes");
    RunOptions setup;
    setup.file_size_limit = static_cast<rlim_t>(limit);
    expect_refused_copy(setup, tmpdir, "File too large");
  }
}

// The copy's close fails after every write went through (as a close on NFS reports a write the
// server refused): the copy is not whole as far as anyone knows, so it is never loaded; the reason
// is the system's, and its folder goes again. Only descriptors under TMPDIR fail to close.
TEST(NbhostPluginCopy, AFailedCloseOfTheCopyIsNamed) {
  const std::string tmpdir = fresh_folder("close_tmpdir");
  RunOptions setup;
  setup.environment = {"LD_PRELOAD=" NB_FAILING_CALLS, "NBHOST_TEST_FAIL=close=EIO",
                       "NBHOST_TEST_FAIL_CLOSE_UNDER=" + tmpdir + "/",
                       // The stand-in comes before the sanitizer's runtime in the sanitized build.
                       "ASAN_OPTIONS=verify_asan_link_order=0"};
  expect_refused_copy(setup, tmpdir, "Input/output error");
}

// Whether `user` may run `program` and read `plugin` (every folder above them included).
bool user_can_run(uid_t user, const std::string& program, const std::string& plugin) {
  const pid_t child = fork();
  if (child == 0) {
    const gid_t group = static_cast<gid_t>(user);
    if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0) _exit(2);
    _exit(access(program.c_str(), X_OK) == 0 && access(plugin.c_str(), R_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A plug-in that opens but cannot be read (a folder) is named as unreadable with the reason, not
// loaded from the empty copy it would leave.
TEST(NbhostPluginCopy, APluginThatCannotBeReadIsNamed) {
  const std::string tmpdir = fresh_folder("read_tmpdir");
  const std::string folder = fresh_folder("folder.so");
  const CommandRun r = run_with_tmpdir({"--plugin", folder, "effects"}, tmpdir);
  ASSERT_FALSE(r.hung) << r.out;
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("nbhost: cannot read " + folder + ": Is a directory\n"), std::string::npos) << r.out;
  EXPECT_EQ(folder_entries(tmpdir), std::vector<std::string>{}) << r.out;
}

// TMPDIR= (empty) is no folder: the copy goes to /tmp, as with TMPDIR unset, not to "/nbth-..." at
// the root. Root could write there too, so root runs nbhost as nobody, who can write in /tmp only:
// a copy at the root is refused, one in /tmp loads and renders.
TEST(NbhostPluginCopy, AnEmptyTmpdirIsTmp) {
  constexpr uid_t kNobody = 65534;
  const bool root = geteuid() == 0;
  if (!root && access("/", W_OK) == 0) {
    std::printf("skipped: this user may write in /, where a copy would load as well as in /tmp\n");
    GTEST_SKIP() << "this user may write in /, where a copy would load as well as in /tmp";
  }
  if (access("/tmp", W_OK) != 0) {
    std::printf("skipped: /tmp is not writable here\n");
    GTEST_SKIP() << "/tmp is not writable here";
  }
  const std::string dir = fresh_folder("empty_tmpdir");
  RunOptions setup;
  if (root) {
    // nobody runs a copy of nbhost and its plug-ins in a folder of the test's, which nobody may read
    // wherever the build folder is; it writes its output in a folder of its own.
    fs::create_directories(dir + "/testhost");
    fs::copy_file(NBHOST_PATH, dir + "/testhost/nbhost");
    fs::copy(NB_PLUGIN_DIR, dir + "/plugins");
    const fs::perms others = fs::perms::others_read | fs::perms::others_exec;
    for (const std::string& p : {process_folder(), dir, dir + "/testhost", dir + "/plugins"}) {
      fs::permissions(p, others, fs::perm_options::add);
    }
    setup.program = dir + "/testhost/nbhost";
    fs::create_directories(dir + "/out");
    ASSERT_EQ(chown((dir + "/out").c_str(), kNobody, kNobody), 0) << std::strerror(errno);
    setup.as_user = kNobody;
    if (!user_can_run(kNobody, dir + "/testhost/nbhost", dir + "/plugins/Nimbrelle.so")) {
        std::printf("skipped: nobody (%d) cannot run nbhost and read its plug-in in %s\n", static_cast<int>(kNobody),
                  dir.c_str());
      GTEST_SKIP() << "nobody cannot run nbhost and read its plug-in in " << dir;
    }
  } else {
    fs::create_directories(dir + "/out");
  }
  const CommandRun r = run_with_tmpdir({"render", "--size", "8x8", "-o", dir + "/out/x.png"}, "", setup);
  ASSERT_FALSE(r.hung) << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("rendered in"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir + "/out/x.png")) << r.out;
}

}  // namespace
