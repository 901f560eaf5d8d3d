#include "testhost/nbhost_output.h"

#include <fcntl.h>
#include <png.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "testhost/nbhost_names.h"
#include "testhost/nbhost_progress.h"

namespace nbhost_output {

namespace {

// The links in a row a name may go through, as many as the kernel follows.
constexpr int kMaxLinks = 40;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Where a frame's bytes go: a descriptor, through a buffer of our own rather than stdio, so that
// every write and its errors are seen here. A write that a stop signal interrupts (the handlers do
// not restart calls, so that a stop ends any wait) gives up with EINTR, unless the writer is told to
// finish: a file cut for a write in place is written whole whatever comes.
class Sink {
 public:
  Sink(int fd, bool finish) : fd_(fd), finish_(finish) { buffer_.reserve(kBuffer); }
  // Appends n bytes; false once a write has failed (error() says why).
  bool put(const void* data, size_t n) {
    if (err_ != 0) return false;
    const auto* p = static_cast<const unsigned char*>(data);
    if (buffer_.size() + n > kBuffer && !flush()) return false;
    if (n >= kBuffer) return write_all(p, n);
    buffer_.insert(buffer_.end(), p, p + n);
    return true;
  }
  bool flush() {
    if (err_ != 0) return false;
    const bool ok = write_all(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }
  int error() const { return err_; }

 private:
  static constexpr size_t kBuffer = 1 << 16;
  bool write_all(const unsigned char* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR && (finish_ || !nbhost_progress::stop_requested())) continue;
      if (w <= 0) {
        err_ = w < 0 ? errno : EIO;
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
      // A write a stop signal cut short after some bytes returns those: the rest would wait again.
      if (n > 0 && !finish_ && nbhost_progress::stop_requested()) {
        err_ = EINTR;
        return false;
      }
    }
    return true;
  }
  int fd_;
  bool finish_;
  int err_ = 0;
  std::vector<unsigned char> buffer_;
};

// What went wrong while writing: the system's error when there was one, else libpng's words.
struct WriteError {
  int err = 0;
  std::string message;
  std::string text() const { return err != 0 ? std::strerror(err) : message; }
};

struct PngTarget {
  Sink* sink;
  WriteError* error;
};

void png_write_error(png_structp png, png_const_charp message) {
  auto* t = static_cast<PngTarget*>(png_get_error_ptr(png));
  t->error->err = t->sink->error();
  t->error->message = message != nullptr ? message : "cannot write the PNG";
  png_longjmp(png, 1);
}
void png_write_warning(png_structp, png_const_charp) {}
void png_put(png_structp png, png_bytep data, size_t n) {
  auto* t = static_cast<PngTarget*>(png_get_io_ptr(png));
  if (!t->sink->put(data, n)) png_error(png, "cannot write the PNG");
}
void png_flush_sink(png_structp) {}

// Writes the PNG into the sink (not flushed); false with the reason in *e.
bool write_png(const PF_EffectWorld& w, int depth, Sink* sink, WriteError* e) {
  PngTarget target{sink, e};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, png_write_error, png_write_warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    e->err = ENOMEM;
    return false;
  }
  const size_t channel_bytes = depth == 16 ? 2 : 1;
  std::vector<unsigned char> row(static_cast<size_t>(w.width) * 4 * channel_bytes);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &target, png_put, png_flush_sink);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w.width), static_cast<png_uint_32>(w.height), depth == 16 ? 16 : 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (A_long y = 0; y < w.height; ++y) {
    const char* src = static_cast<const char*>(w.data) + static_cast<size_t>(y) * static_cast<size_t>(w.rowbytes);
    for (A_long x = 0; x < w.width; ++x) {
      unsigned char* dst = &row[static_cast<size_t>(x) * 4 * channel_bytes];
      if (depth == 16) {
        const PF_Pixel16& p = reinterpret_cast<const PF_Pixel16*>(src)[x];
        const unsigned channels[4] = {p.red, p.green, p.blue, p.alpha};
        for (int c = 0; c < 4; ++c) {
          // The host's 16-bit range is 0..32768; PNG's is 0..65535. Big-endian samples.
          const unsigned v = std::min(32768u, channels[c]) * 65535u / 32768u;
          dst[2 * c] = static_cast<unsigned char>(v >> 8);
          dst[2 * c + 1] = static_cast<unsigned char>(v & 0xFF);
        }
      } else {
        const PF_Pixel& p = reinterpret_cast<const PF_Pixel*>(src)[x];
        dst[0] = p.red;
        dst[1] = p.green;
        dst[2] = p.blue;
        dst[3] = p.alpha;
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// A PFM (colour, little-endian, rows from the bottom) of the float world's red, green and blue,
// written into the sink (not flushed).
bool write_pfm(const PF_EffectWorld& w, Sink* sink, WriteError* e) {
  char header[64];
  const int n = std::snprintf(header, sizeof header, "PF\n%d %d\n-1.0\n", static_cast<int>(w.width),
                              static_cast<int>(w.height));
  bool ok = sink->put(header, static_cast<size_t>(n));
  std::vector<float> row(static_cast<size_t>(w.width) * 3);
  for (A_long y = w.height - 1; y >= 0 && ok; --y) {
    const auto* src = reinterpret_cast<const PF_PixelFloat*>(static_cast<const char*>(w.data) +
                                                              static_cast<size_t>(y) * static_cast<size_t>(w.rowbytes));
    for (A_long x = 0; x < w.width; ++x) {
      row[3 * static_cast<size_t>(x)] = src[x].red;
      row[3 * static_cast<size_t>(x) + 1] = src[x].green;
      row[3 * static_cast<size_t>(x) + 2] = src[x].blue;
    }
    ok = sink->put(row.data(), row.size() * sizeof(float));
  }
  if (!ok) e->err = sink->error();
  return ok;
}

// Writes the whole frame into fd (left open): false with the reason in *e. `finish`: a stop signal
// does not cut the write short.
bool write_frame(const PF_EffectWorld& w, int depth, int fd, bool finish, WriteError* e) {
  Sink sink(fd, finish);
  const bool ok = depth == 32 ? write_pfm(w, &sink, e) : write_png(w, depth, &sink, e);
  if (ok && !sink.flush()) {
    e->err = sink.error();
    return false;
  }
  return ok;
}

// Flushes fd to disk and closes it, whatever happens; false with the first reason in *e (kept when
// `ok` is already false).
bool sync_and_close(int fd, bool ok, WriteError* e) {
  if (ok && fsync(fd) != 0) {
    e->err = errno;
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    e->err = errno;
    ok = false;
  }
  return ok;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `path` is the file standard output is open on.
bool is_standard_output(const std::string& path) {
  struct stat named {}, out {};
  return stat(path.c_str(), &named) == 0 && fstat(STDOUT_FILENO, &out) == 0 && same_file(named, out);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Whether a name can only name a folder: it ends in a slash, "." or "..". A shell's `>` refuses
// such a name whatever is there.
bool names_a_folder(const std::string& path) {
  if (path.empty()) return false;
  if (path.back() == '/') return true;
  const size_t slash = path.find_last_of('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return last == "." || last == "..";
}

// A user as a message names one: "uid 1000 (ana)".
std::string user_text(uid_t uid) {
  std::string text = "uid " + std::to_string(uid);
  if (const struct passwd* pw = getpwuid(uid)) text += std::string(" (") + pw->pw_name + ")";
  return text;
}

std::string mode_text(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The capabilities that decide what a replacement may keep: giving a file another owner or group
// (CAP_CHOWN), replacing another user's file in a sticky folder (CAP_FOWNER), and writing a file
// without losing its set-user-ID and set-group-ID bits (CAP_FSETID).
constexpr int kCapChown = 0;
constexpr int kCapFowner = 3;
constexpr int kCapFsetid = 4;

// Whether this process holds `cap` in effect: read from /proc/self/status, or, where that cannot
// be read, taken to go with being root.
bool has_capability(int cap) {
  static const unsigned long long effective = [] {
    unsigned long long caps = geteuid() == 0 ? ~0ull : 0ull;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
      char line[256];
      unsigned long long value = 0;
      while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "CapEff: %llx", &value) == 1) caps = value;
      }
      std::fclose(f);
    }
    return caps;
  }();
  return ((effective >> cap) & 1u) != 0;
}

// Whether `id` (a user or a group as stat() shows it) stands for an id of this process's user
// namespace: in a namespace (unshare -r, a rootless container) a file of an id the namespace does
// not map shows the overflow id, and no file can be given it. Where the map cannot be read, every
// id is taken to be mapped, as outside any namespace.
bool id_mapped(const char* map, unsigned long id) {
  FILE* f = std::fopen(map, "re");
  if (f == nullptr) return true;
  unsigned long inside = 0, outside = 0, count = 0;
  bool mapped = false;
  while (!mapped && std::fscanf(f, "%lu %lu %lu", &inside, &outside, &count) == 3) {
    mapped = id >= inside && id - inside < count;
  }
  std::fclose(f);
  return mapped;
}

// Whether this process is a member of group `gid` (its own group or a supplementary one).
bool member_of(gid_t gid) {
  if (gid == getegid()) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether the file open on `fd` (`st`, in the folder `dir`) is the root of a mount of its own: a
// file bound over another (a container's volume) cannot be renamed over. The kernel marks a mount's
// root; only where it does not say is a device that differs from the folder's taken for one (an
// overlay's files show their layer's device, and are no mount points).
bool is_mount_point(int fd, const struct stat& st, const struct stat& dir) {
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  return st.st_dev != dir.st_dev;
}

// Whether a failed fchmod or fchown of a file of this process's own means only that the file system
// keeps no owners or permission bits of its own (FAT on a card or a stick, some network and FUSE
// file systems): the file keeps what that file system gives it, as a plain write's file would.
bool no_permissions_here(int err) { return err == EPERM || err == ENOSYS || err == EOPNOTSUPP; }

// The mode a plain write leaves on a file of `st`: writing (and cutting) a file drops its
// set-user-ID bit, and its set-group-ID bit where that bit makes programs run as the group or the
// writer is not of the group, unless the writer may keep them (CAP_FSETID).
mode_t mode_after_plain_write(const struct stat& st) {
  mode_t mode = st.st_mode & 07777;
  if (has_capability(kCapFsetid)) return mode;
  mode &= ~static_cast<mode_t>(S_ISUID);
  if ((mode & S_ISGID) != 0 && ((mode & S_IXGRP) != 0 || !member_of(st.st_gid))) mode &= ~static_cast<mode_t>(S_ISGID);
  return mode;
}

// A file's extended attributes (the POSIX ACL among them, as system.posix_acl_access), name and
// value; false with the system's reason. A file system without them has none.
using Attributes = std::vector<std::pair<std::string, std::string>>;
bool read_attributes(int fd, Attributes* out, int* err) {
  out->clear();
  std::vector<char> names;
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return true;
      *err = errno;
      return false;
    }
    names.resize(static_cast<size_t>(size));
    const ssize_t got = size == 0 ? 0 : flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) {
      *err = errno;
      return false;
    }
  }
  for (size_t at = 0; at < names.size();) {
    const std::string name(&names[at]);
    at += name.size() + 1;
    std::string value;
    for (;;) {
      const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
      if (size < 0) {
        *err = errno;
        return false;
      }
      value.resize(static_cast<size_t>(size));
      const ssize_t got = size == 0 ? 0 : fgetxattr(fd, name.c_str(), &value[0], value.size());
      if (got >= 0) {
        value.resize(static_cast<size_t>(got));
        break;
      }
      if (errno != ERANGE) {
        *err = errno;
        return false;
      }
    }
    out->emplace_back(name, value);
  }
  std::sort(out->begin(), out->end());
  return true;
}

// Opens a name that is there as a shell's `>` opens it: with O_CREAT (so that the kernel's rules for
// files and pipes in sticky folders apply as they apply to `>`), without O_TRUNC, and waiting as it
// waits (a named pipe for its reader, a file under a lease for the lease to break). A stop signal
// ends the wait: -1 with EINTR then.
int open_as_a_shell_does(const std::string& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EINTR || nbhost_progress::stop_requested()) return fd;
  }
}

}  // namespace

std::string extension_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  if (dot == std::string::npos || dot <= name_start) return std::string();
  return path.substr(dot + 1);
}

bool name_fits_depth(const std::string& path, int depth) {
  const std::string ext = lower(extension_of(path));
  return ext.empty() || ext == (depth == 32 ? "pfm" : "png");
}

bool resolve_links(const std::string& path, std::string* file, std::string* why) {
  if (names_a_folder(path)) {
    // No file can be made or written by such a name; the kernel says why, as it says it to `>`
    // (a name ending in a slash never makes a file, so this open makes nothing).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
    const int err = fd >= 0 ? EISDIR : errno;
    if (fd >= 0) ::close(fd);
    *why = std::strerror(err);
    return false;
  }
  // The name is walked a part at a time, as the kernel walks it, so that a link anywhere on the
  // way (a folder's too) is judged where it lies. `at` is the part walked so far, free of links
  // ("" is the working folder).
  std::string at = !path.empty() && path[0] == '/' ? "/" : "";
  std::vector<std::string> rest;  // the parts still to walk, the next one last
  const auto push_parts = [&rest](const std::string& text) {
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin <= text.size()) {
      const size_t slash = std::min(text.find('/', begin), text.size());
      const std::string part = text.substr(begin, slash - begin);
      if (!part.empty() && part != ".") parts.push_back(part);
      begin = slash + 1;
    }
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
  };
  push_parts(path);
  int links = 0;
  while (!rest.empty()) {
    const std::string part = rest.back();
    rest.pop_back();
    const std::string next = joined(at, part);
    struct stat st {};
    if (part == ".." || lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      // A part that is not there (yet) is left to the open or the file made there to name.
      at = next;
      continue;
    }
    // As many links in a row as the system itself follows (40), and not one more.
    if (++links > kMaxLinks) {
      *why = std::strerror(ELOOP);
      return false;
    }
    // A system with protected symbolic links follows a link in a sticky folder anyone may write
    // only when the link is the follower's or the folder owner's: anyone could have put it there.
    const std::string folder = at.empty() ? "." : at;
    struct stat dir {};
    if (stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0 &&
        st.st_uid != geteuid() && st.st_uid != dir.st_uid) {
      *why = "not following the symbolic link " + escaped(next) + ": it belongs to " + user_text(st.st_uid) +
             ", neither this user nor the owner of its folder " + escaped(folder) +
             ", which is sticky and anyone may write";
      return false;
    }
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = readlink(next.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
      *why = std::strerror(n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG);
      return false;
    }
    const std::string to(target.data(), static_cast<size_t>(n));
    // A relative link is read from the folder the link is in.
    if (to[0] == '/') at = "/";
    push_parts(to);
  }
  if (at.empty()) at = ".";
  *file = at;
  return true;
}

bool is_stream(const std::string& path) {
  if (path == "-") return true;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  return is_standard_output(path) || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

StreamOutput::~StreamOutput() {
  if (fd_ >= 0) ::close(fd_);
}

bool StreamOutput::open(const std::string& path, std::string* why) {
  int fd = -1;
  if (path == "-" || is_standard_output(path)) {
    // The images keep standard output's file; the name standard output becomes standard error's.
    std::fflush(stdout);
    fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      *why = std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return false;
    }
  } else {
    // Once, as `>` opens it: a device or a pipe is written as it is. A named pipe waits here for
    // its reader, until a stop signal.
    fd = open_as_a_shell_does(path);
    if (fd < 0) {
      *why = std::strerror(errno);
      return false;
    }
  }
  fd_ = fd;
  return true;
}

bool StreamOutput::write(const PF_EffectWorld& w, int depth, std::string* why) {
  WriteError e;
  if (fd_ < 0) {
    *why = std::strerror(EBADF);
    return false;
  }
  // Each frame goes out whole before the next renders, so that a reader has it at once.
  const bool ok = write_frame(w, depth, fd_, false, &e);
  if (!ok) *why = e.text();
  return ok;
}

bool StreamOutput::close(std::string* why) {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

PendingOutput::PendingOutput(const std::string& path) : shown_(escaped(path)) {
  if (!resolve_links(path, &file_, &why_)) return;
  // What is at the name may change while it is judged (a file removed, or made by the open
  // itself); the judgement is made again then, a few times at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st {};
    if (stat(file_.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        why_ = std::strerror(EISDIR);
        return;
      }
      // A pipe or a device is written straight, as a stream; it is never replaced by a file.
      if (!S_ISREG(st.st_mode)) {
        why_ = "not a regular file (a pipe or a device is written straight, never replaced)";
        return;
      }
      if (choose_road(st)) return;
      if (!why_.empty()) return;
      continue;
    }
    if (errno != ENOENT) {
      why_ = std::strerror(errno);
      return;
    }
    // A new file, made as `>` makes one: mode 0666, less the umask or as the folder's default ACL
    // says.
    int err = 0;
    if (!make_temporary(0666, &err)) {
      why_ = "cannot make a file in the folder " + escaped(folder_of(file_)) + ": " + std::strerror(err);
    }
    return;
  }
  why_ = "it changed while it was being opened";
}

bool PendingOutput::choose_road(const struct stat& named) {
  // Nothing is written where `>` could not write: the file must open for writing as `>` opens it.
  // Nothing is cut or written yet.
  const int fd = open_as_a_shell_does(file_);
  if (fd < 0) {
    why_ = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !same_file(st, named) || !S_ISREG(st.st_mode)) {
    // Another file took the name meanwhile: judged again.
    ::close(fd);
    return false;
  }
  // Replaced whole only where the new file can be the one `>` would leave.
  const std::string folder = folder_of(file_);
  const uid_t uid = geteuid();
  std::string reason;
  struct stat dir {};
  if (stat(folder.c_str(), &dir) != 0) {
    reason = "its folder cannot be read (" + std::string(std::strerror(errno)) + ")";
  } else if (is_mount_point(fd, st, dir)) {
    reason = "it is a mount point";
  } else if ((dir.st_mode & S_ISVTX) != 0 && st.st_uid != uid && dir.st_uid != uid && !has_capability(kCapFowner)) {
    reason = "it belongs to another user, " + user_text(st.st_uid) + ", in a sticky folder";
  } else if (st.st_uid != uid && (!id_mapped("/proc/self/uid_map", st.st_uid) ||
                                   !id_mapped("/proc/self/gid_map", st.st_gid))) {
    reason = "its owner or group is not one of this user namespace's, so no new file could be given them";
  } else if (st.st_uid != uid && !has_capability(kCapChown)) {
    reason = "it belongs to another user, " + user_text(st.st_uid) + ", whom a new file could not keep";
  }
  int err = 0;
  if (reason.empty() && !make_temporary(0600, &err)) {
    if (err == EACCES || err == EPERM) {
      reason = "the folder " + escaped(folder) + " cannot be written (" + std::strerror(err) + ")";
    } else {
      // No room, no inode, no descriptor: nothing to do with who may do what. The old file stays.
      why_ = "cannot make a file in the folder " + escaped(folder) + ": " + std::strerror(err);
    }
  }
  if (reason.empty() && ok()) carry_over(fd, st, &reason);
  if (!ok() || !reason.empty()) discard();
  if (!ok()) {
    ::close(fd);
    return true;
  }
  if (!reason.empty()) {
    in_place_ = true;
    in_place_reason_ = reason;
    fd_ = fd;
    nbhost_progress::guard_name(shown_);  // a second signal says it was not written, until it is
    return true;
  }
  ::close(fd);
  return true;
}

void PendingOutput::carry_over(int original, const struct stat& st, std::string* reason) {
  // What `>` leaves: the same owner, group and extended attributes (a write drops a file
  // capability), and the mode less what a write drops.
  const mode_t want_mode = mode_after_plain_write(st);
  Attributes want;
  int err = 0;
  if (!read_attributes(original, &want, &err)) {
    *reason = "its extended attributes cannot be read (" + std::string(std::strerror(err)) + ")";
    return;
  }
  want.erase(std::remove_if(want.begin(), want.end(),
                            [](const std::pair<std::string, std::string>& a) { return a.first == "security.capability"; }),
             want.end());
  struct stat made {};
  if (fstat(fd_, &made) != 0) {
    why_ = std::strerror(errno);
    return;
  }
  // The group, where the new file's differs from the file's: given by its owner only to a group
  // it is of, else by the capability, and only within this namespace's ids.
  if (made.st_gid != st.st_gid && !member_of(st.st_gid) &&
      !(has_capability(kCapChown) && id_mapped("/proc/self/gid_map", st.st_gid))) {
    *reason = "its group, gid " + std::to_string(st.st_gid) + ", is not one a new file could keep";
    return;
  }
  // The mode first, while the new file is this process's own: a failure then can only mean a file
  // system without permission bits.
  bool modes_kept = true;
  if (fchmod(fd_, want_mode) != 0) {
    if (!no_permissions_here(errno)) {
      why_ = std::strerror(errno);
      return;
    }
    modes_kept = false;
  }
  // Then the owner and group.
  bool owners_kept = true;
  if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && fchown(fd_, st.st_uid, st.st_gid) != 0) {
    if (errno == EINVAL) {
      // An id this namespace does not map.
      *reason = "its owner, " + user_text(st.st_uid) + ", or its group, gid " + std::to_string(st.st_gid) +
                ", cannot be given to a new file here (" + std::strerror(errno) + ")";
      return;
    }
    if (!no_permissions_here(errno)) {
      why_ = std::strerror(errno);
      return;
    }
    owners_kept = false;
  }
  // A change of owner drops the set-id bits: set again, where this process still may.
  struct stat now {};
  if (fstat(fd_, &now) != 0) {
    why_ = std::strerror(errno);
    return;
  }
  if (modes_kept && (now.st_mode & 07777) != want_mode && fchmod(fd_, want_mode) != 0 && errno != EPERM) {
    why_ = std::strerror(errno);
    return;
  }
  // The extended attributes last, as the file has them: its ACL then matches its mode as the
  // file's does. Whatever the new file got of its own (the folder's default ACL) goes.
  Attributes got;
  if (!read_attributes(fd_, &got, &err)) {
    *reason = "the new file's extended attributes cannot be read (" + std::string(std::strerror(err)) + ")";
    return;
  }
  for (const auto& a : got) {
    if (!std::binary_search(want.begin(), want.end(), a) && fremovexattr(fd_, a.first.c_str()) != 0) {
      *reason = "the extended attribute " + escaped(a.first) + " of a new file cannot be removed (" +
                std::strerror(errno) + ")";
      return;
    }
  }
  for (const auto& a : want) {
    if (std::binary_search(got.begin(), got.end(), a)) continue;
    if (fsetxattr(fd_, a.first.c_str(), a.second.data(), a.second.size(), 0) != 0) {
      *reason = "its extended attribute " + escaped(a.first) + " cannot be carried over to a new file (" +
                std::strerror(errno) + ")";
      return;
    }
  }
  // The new file as it stands must be what `>` leaves, else the file is written in place.
  if (fstat(fd_, &now) != 0 || !read_attributes(fd_, &got, &err)) {
    why_ = std::strerror(errno);
    return;
  }
  if (owners_kept && (now.st_uid != st.st_uid || now.st_gid != st.st_gid)) {
    *reason = "its owner and group cannot be given to a new file";
  } else if (modes_kept && (now.st_mode & 07777) != want_mode) {
    *reason = "its mode, " + mode_text(want_mode) + ", cannot be given to a new file (it would be " +
              mode_text(now.st_mode) + ")";
  } else if (got != want) {
    *reason = "its extended attributes cannot all be carried over to a new file";
  }
}

bool PendingOutput::make_temporary(mode_t mode, int* err) {
  // ".NAME.XXXXXX" beside it, made new (O_EXCL) with a name no other process holds.
  const size_t slash = file_.find_last_of('/');
  std::string name = slash == std::string::npos ? file_ : file_.substr(slash + 1);
  if (name.size() > 200) name.resize(200);  // room for the dot and the suffix within NAME_MAX
  const std::string prefix = (slash == std::string::npos ? std::string() : file_.substr(0, slash + 1)) + "." + name + ".";
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<unsigned long> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned long long bits = static_cast<unsigned long long>(getpid()) * 2654435761u ^
                              static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                              (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    std::string candidate = prefix;
    for (int i = 0; i < 6; ++i) {
      candidate += kLetters[bits % 62];
      bits /= 62;
    }
    // Said by a signal handler: the name is known to it before the file is there, and a second
    // signal waits while the file is there but not yet known to the handler.
    nbhost_progress::hold_second_signal();
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    *err = errno;
    if (fd_ >= 0) {
      temp_ = candidate;
      nbhost_progress::guard_file(temp_, shown_);
    }
    nbhost_progress::release_second_signal();
    if (fd_ >= 0) return true;
    if (*err != EEXIST) return false;
  }
  return false;
}

PendingOutput::~PendingOutput() { discard(); }

void PendingOutput::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (temp_.empty()) return;
  unlink(temp_.c_str());
  nbhost_progress::clear_guarded_file();
  temp_.clear();
}

bool PendingOutput::write(const PF_EffectWorld& w, int depth, std::string* why) {
  WriteError e;
  if (fd_ < 0) {
    *why = std::strerror(EBADF);
    return false;
  }
  const int fd = fd_;
  fd_ = -1;  // closed below, whatever happens
  if (in_place_) {
    // One writer at a time: a second render writing the same file in place waits here until this
    // one has flushed its frame, so that one whole frame stays, never one with another's tail.
    while (flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR && !nbhost_progress::stop_requested()) continue;
      *why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    // The file changes from here on: a second stop signal waits until it is whole, and the frame
    // is written to the end whatever signal comes.
    nbhost_progress::hold_second_signal();
    bool ok = true;
    if (ftruncate(fd, 0) != 0) {
      e.err = errno;
      ok = false;
    } else {
      ok = write_frame(w, depth, fd, true, &e);
    }
    ok = sync_and_close(fd, ok, &e);  // the lock goes with the descriptor
    if (ok) nbhost_progress::mark_written();
    nbhost_progress::release_second_signal();
    if (!ok) *why = e.text() + " (written in place: what the file holds now is not the whole frame)";
    return ok;
  }
  bool ok = sync_and_close(fd, write_frame(w, depth, fd, false, &e), &e);
  if (!ok) {
    *why = e.text();
    discard();
    return false;
  }
  // What is at the name now must still be what may be replaced: a regular file, or nothing. A pipe,
  // a device, a folder or a link that took the name during the render stays as it is.
  struct stat now {};
  if (lstat(file_.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) {
    *why = escaped(file_) + " is now " +
           (S_ISDIR(now.st_mode)    ? "a folder"
            : S_ISFIFO(now.st_mode) ? "a named pipe"
            : S_ISLNK(now.st_mode)  ? "a symbolic link"
            : S_ISSOCK(now.st_mode) ? "a socket"
                                    : "a device") +
           ", which a frame does not replace";
    discard();
    return false;
  }
  // Once renamed the frame is written: a second signal then must not say otherwise.
  nbhost_progress::hold_second_signal();
  if (rename(temp_.c_str(), file_.c_str()) != 0) {
    e.err = errno;
    ok = false;
  } else {
    temp_.clear();
    nbhost_progress::mark_written();
  }
  nbhost_progress::release_second_signal();
  if (!ok) {
    *why = e.text();
    discard();
  }
  return ok;
}

}  // namespace nbhost_output
