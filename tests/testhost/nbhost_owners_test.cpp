// `nbhost render` where other users' files, links, sticky folders and mounts decide how a frame is
// written, run as a child process (as another user too, where this test runs as root):
// - a file is replaced whole where the new file is what a plain write would leave: root replacing
//   another user's file gives it that user as owner, and its mode;
// - otherwise a file that may be written is written in place, and the report says so: another
//   user's file in a sticky folder, a file in a folder this user cannot write, a file whose group a
//   new file could not keep, a file that is a mount point of its own;
// - otherwise nothing renders and the reason is named, the folder when the folder is the reason;
// - a link is followed as a system with protected symbolic links follows it, whatever this
//   machine's setting: in a sticky folder anyone may write, only this user's or the folder owner's.
// Cases that need root (to act as another user, or to mount) say why they are skipped.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nbhost_files.h"
#include "nbhost_images.h"
#include "nbhost_run.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;  // nogroup: nobody's own

// nbhost run as user kOther (root only), of its own group alone.
CommandRun nbhost_as_other(const std::vector<std::string>& words) { return nbhost_words(words, {}, kOther); }

// Why nbhost cannot be run as another user here ("" when it can): not root, or the build is where
// that user cannot read it.
std::string cannot_act_as_other() {
  if (geteuid() != 0) return "this test runs as uid " + std::to_string(geteuid()) + ", not root";
  const CommandRun probe = nbhost_as_other({"effects"});
  if (probe.status != 0) return "nbhost cannot run as uid 65534 here: " + probe.out;
  return "";
}

// What a file held before a frame was written over it: longer than any frame of these tests, so
// that a frame written in place over it without cutting it first leaves its tail after the image.
const std::string kEarlier = "an earlier frame\n" + std::string(100000, '.');

// A new folder of `mode` and owner, in this process's folder.
std::string folder(const std::string& name, mode_t mode, uid_t owner = 0, gid_t group = 0) {
  const std::string dir = fresh_folder(name);
  chown(dir.c_str(), owner, group);
  chmod(dir.c_str(), mode);
  return dir;
}

// A file with `text`, of `mode` and owner.
void make_file(const std::string& path, const std::string& text, mode_t mode, uid_t owner, gid_t group) {
  write_text(path, text);
  ASSERT_EQ(chown(path.c_str(), owner, group), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Root replaces another user's file whole, and the new file keeps that owner, group and mode: it is
// what a plain write would have left.
TEST(NbhostOwners, RootReplacingAnotherUsersFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
  const std::string dir = folder("owners_root", 0755);
  const std::string out = dir + "/theirs.png";
  make_file(out, "an earlier frame\n", 0640, kOther, kOtherGroup);
  const ino_t before = stat_of(out).st_ino;
  const CommandRun r = nbhost("render --size 16x8 -o " + out);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("in place"), std::string::npos) << r.out;
  const struct stat after = stat_of(out);
  EXPECT_NE(after.st_ino, before) << "replaced whole, not written in place";
  EXPECT_EQ(after.st_uid, kOther);
  EXPECT_EQ(after.st_gid, kOtherGroup);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_TRUE(whole_png(file_text(out), 16, 8));
  EXPECT_TRUE(hidden_entries(dir).empty());
}

// Links in sticky folders, followed only as a system with protected symbolic links follows them.
// A link refused names itself, and nothing renders; the file it points at keeps its bytes.
TEST(NbhostOwners, LinksAreFollowedAsProtectedSymlinksAre) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's link";
  const std::string secret = process_folder() + "secret.png";
  const std::string elsewhere = fresh_folder("links_elsewhere");
  const struct {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool through_folder;  // the link names a folder on the way (-o LINK/x.png), not the file
    bool followed;
  } cases[] = {
      {"another user's link in a sticky world-writable folder", 01777, 0, kOther, false, false},
      {"another user's link to a folder on the way", 01777, 0, kOther, true, false},
      {"this user's link there", 01777, 0, 0, false, true},
      {"the folder owner's link there", 01777, kOther, kOther, false, true},
      {"another user's link in a sticky folder only its owner writes", 01755, 0, kOther, false, true},
      {"another user's link in a world-writable folder that is not sticky", 0777, 0, kOther, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_file(secret, "secret\n", 0600, 0, 0);
    make_file(elsewhere + "/x.png", "secret\n", 0600, 0, 0);
    const std::string dir = folder("links_sticky", c.folder_mode, c.folder_owner, c.folder_owner);
    const std::string link = dir + "/render.png";
    fs::create_symlink(c.through_folder ? elsewhere : secret, link);
    ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    const std::string out = c.through_folder ? link + "/x.png" : link;
    const std::string target = c.through_folder ? elsewhere + "/x.png" : secret;
    const CommandRun r = nbhost("render --size 16x8 -o " + out);
    if (c.followed) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(whole_png(file_text(target), 16, 8));
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.out.rfind("nbhost: cannot write " + out + ": not following the symbolic link " + link +
                                ": it belongs to uid 65534",
                            0),
                0u)
          << r.out;
      EXPECT_NE(r.out.find(", neither this user nor the owner of its folder " + dir + ", which is sticky and anyone may write\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(file_text(target), "secret\n");
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(hidden_entries(dir).empty());
  }
}

// As another user: where the new file would not be what a plain write leaves, a file that user may
// write is written in place (same file, same owner), and the report says why; where neither can
// work, nothing renders and the reason is named.
TEST(NbhostOwners, WrittenInPlaceWhereReplacingWouldNotBeAPlainWrite) {
  const std::string why_not = cannot_act_as_other();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const std::string sticky = folder("inplace_sticky", 01777);
  const std::string closed = folder("inplace_closed", 0755);           // root's: the other user cannot write it
  const std::string theirs = folder("inplace_theirs", 0755, kOther, kOtherGroup);
  const std::string open_to_all = folder("inplace_open", 0777);  // not sticky: anyone may replace a file
  struct Case {
    const char* name;
    std::string out;
    mode_t mode;
    uid_t owner;
    gid_t group;
    std::string says;  // after "; written in place: " on the report line, or the whole refusal
    bool written;
  } cases[] = {
      {"root's world-writable file in a sticky folder", sticky + "/roots.png", 0666, 0, 0,
       "it belongs to another user, uid 0 (root), in a sticky folder", true},
      {"root's world-writable file in a folder anyone may write", open_to_all + "/roots.png", 0666, 0, 0,
       "it belongs to another user, uid 0 (root), whom a new file could not keep", true},
      {"its own file in a folder it cannot write", closed + "/own.png", 0644, kOther, kOtherGroup,
       "the folder " + closed + " cannot be written (Permission denied)", true},
      {"its own file of a group it is not in", theirs + "/group.png", 0664, kOther, 0,
       "its group, gid 0, is not one a new file could keep", true},
      {"root's file it may not write, in a sticky folder", sticky + "/locked.png", 0644, 0, 0,
       "nbhost: cannot write " + sticky + "/locked.png: Permission denied\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_file(c.out, kEarlier, c.mode, c.owner, c.group);
    const ino_t before = stat_of(c.out).st_ino;
    const CommandRun r = nbhost_as_other({"render", "--size", "16x8", "-o", c.out});
    const struct stat after = stat_of(c.out);
    EXPECT_EQ(after.st_ino, before);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.group);
    if (c.written) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find(": rendered in "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(" ms; written in place: " + c.says + "\n"), std::string::npos) << r.out;
      EXPECT_TRUE(whole_png(file_text(c.out), 16, 8));
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.out, c.says);
      EXPECT_TRUE(file_text(c.out) == kEarlier);
    }
  }
  // A new file in a folder the user cannot write: refused before anything renders, naming the folder.
  const CommandRun r = nbhost_as_other({"render", "--size", "16x8", "-o", closed + "/new.png"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, "nbhost: cannot write " + closed + "/new.png: cannot make a file in the folder " + closed +
                       ": Permission denied\n");
  for (const std::string& dir : {sticky, closed, theirs, open_to_all}) EXPECT_TRUE(hidden_entries(dir).empty()) << dir;
  EXPECT_FALSE(fs::exists(closed + "/new.png"));
}

// A file that is a mount point of its own (a single-file bind mount, as a container's volume) cannot
// be renamed over: it is written in place, and the file mounted there gets the image.
TEST(NbhostOwners, AMountPointIsWrittenInPlace) {
  const std::string dir = fresh_folder("mount_point");
  const std::string source = dir + "/source.png";
  const std::string out = dir + "/out.png";
  write_text(source, kEarlier);
  write_text(out, "under the mount\n");
  if (mount(source.c_str(), out.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount a file here: " << std::strerror(errno);
  }
  const CommandRun r = nbhost("render --size 16x8 -o " + out);
  const std::string written = file_text(source);
  // A write in place that fails (here its flush to disk) says so: what the file holds is not the
  // whole frame.
  const CommandRun failed = nbhost_failing({"render", "--size", "16x8", "-o", out}, "fsync=EIO");
  EXPECT_EQ(umount(out.c_str()), 0) << std::strerror(errno);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" ms; written in place: it is a mount point\n"), std::string::npos) << r.out;
  EXPECT_TRUE(whole_png(written, 16, 8));
  EXPECT_EQ(file_text(out), "under the mount\n");
  EXPECT_TRUE(hidden_entries(dir).empty());
  EXPECT_EQ(failed.status, 1) << failed.out;
  EXPECT_EQ(failed.out, "nbhost: cannot write " + out +
                            ": Input/output error (written in place: what the file holds now is not the whole frame)\n");
}

}  // namespace
