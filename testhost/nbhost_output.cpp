#include "testhost/nbhost_output.h"

#include <fcntl.h>
#include <png.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What went wrong while writing: the system's error when there was one, else libpng's words.
struct WriteError {
  int err = 0;
  std::string message;
  std::string text() const { return err != 0 ? std::strerror(err) : message; }
};

void png_write_error(png_structp png, png_const_charp message) {
  auto* e = static_cast<WriteError*>(png_get_error_ptr(png));
  e->err = errno;  // the failed fwrite's, when libpng gave up on a write
  e->message = message != nullptr ? message : "cannot write the PNG";
  png_longjmp(png, 1);
}
void png_write_warning(png_structp, png_const_charp) {}

// Closes f; false (with the system's reason) when that or an earlier write failed.
bool close_file(FILE* f, bool ok, WriteError* e) {
  errno = 0;
  if (std::fclose(f) != 0 && ok) {
    e->err = errno;
    e->message = "cannot write the file";
    return false;
  }
  return ok;
}

// Writes the PNG into f (left open); false with the reason in *e.
bool write_png(const PF_EffectWorld& w, int depth, FILE* f, WriteError* e) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, e, png_write_error, png_write_warning);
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
  png_init_io(png, f);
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
// written into f (left open).
bool write_pfm(const PF_EffectWorld& w, FILE* f, WriteError* e) {
  bool ok = std::fprintf(f, "PF\n%d %d\n-1.0\n", static_cast<int>(w.width), static_cast<int>(w.height)) > 0;
  std::vector<float> row(static_cast<size_t>(w.width) * 3);
  for (A_long y = w.height - 1; y >= 0 && ok; --y) {
    const auto* src = reinterpret_cast<const PF_PixelFloat*>(static_cast<const char*>(w.data) +
                                                              static_cast<size_t>(y) * static_cast<size_t>(w.rowbytes));
    for (A_long x = 0; x < w.width; ++x) {
      row[3 * static_cast<size_t>(x)] = src[x].red;
      row[3 * static_cast<size_t>(x) + 1] = src[x].green;
      row[3 * static_cast<size_t>(x) + 2] = src[x].blue;
    }
    ok = std::fwrite(row.data(), sizeof(float), row.size(), f) == row.size();
  }
  if (!ok) e->err = errno;
  return ok;
}


// Writes the frame into f (left open); false with the reason in *e.
bool write_frame(const PF_EffectWorld& w, int depth, FILE* f, WriteError* e) {
  return depth == 32 ? write_pfm(w, f, e) : write_png(w, depth, f, e);
}

// Writes the frame into f, flushes it (to disk too, with `sync`) and closes it, whatever happens;
// false with the first reason in *e.
bool write_and_close(const PF_EffectWorld& w, int depth, FILE* f, bool sync, WriteError* e) {
  bool ok = write_frame(w, depth, f, e);
  if (ok && std::fflush(f) != 0) {
    e->err = errno;
    ok = false;
  }
  if (ok && sync && fsync(fileno(f)) != 0) {
    e->err = errno;
    ok = false;
  }
  return close_file(f, ok, e);
}

// The umask the process started with. Reading it means setting it, so it is read once, on the
// first output checked: main() does that before the plug-in loads, while nothing else runs.
mode_t process_umask() {
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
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

// A user as a message names one: "uid 1000 (ana)".
std::string user_text(uid_t uid) {
  std::string text = "uid " + std::to_string(uid);
  if (const struct passwd* pw = getpwuid(uid)) text += std::string(" (") + pw->pw_name + ")";
  return text;
}

// The capabilities that decide what a replacement may keep: giving a file another owner or group
// (CAP_CHOWN), and replacing another user's file in a sticky folder (CAP_FOWNER).
constexpr int kCapChown = 0;
constexpr int kCapFowner = 3;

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

// Whether this process is a member of group `gid` (its own group or a supplementary one).
bool member_of(gid_t gid) {
  if (gid == getegid()) return true;
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether `file` (`st`, in the folder `dir`) is the root of a mount of its own: a file bound over
// another (a container's volume) cannot be renamed over.
bool is_mount_point(const std::string& file, const struct stat& st, const struct stat& dir) {
  if (st.st_dev != dir.st_dev) return true;
  struct statx sx {};
  if (statx(AT_FDCWD, file.c_str(), 0, STATX_BASIC_STATS, &sx) != 0) return false;
  return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Whether a failed fchmod or fchown means only that the file system keeps no owners or permission
// bits of its own (FAT on a card or a stick, some network and FUSE file systems): the file keeps
// what that file system gives it, as a plain write's file would.
bool no_permissions_here(int err) { return err == EPERM || err == ENOSYS || err == EOPNOTSUPP; }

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
    // As many links in a row as the system itself follows.
    if (++links > 40) {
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
  if (file_ != nullptr) std::fclose(file_);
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
    // Once, without O_CREAT or O_TRUNC: a device or a pipe is written as it is. A named pipe waits
    // here for its reader.
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      *why = std::strerror(errno);
      return false;
    }
  }
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    *why = std::strerror(errno);
    ::close(fd);
    return false;
  }
  return true;
}

bool StreamOutput::write(const PF_EffectWorld& w, int depth, std::string* why) {
  WriteError e;
  if (file_ == nullptr) {
    *why = std::strerror(EBADF);
    return false;
  }
  bool ok = write_frame(w, depth, file_, &e);
  if (ok && std::fflush(file_) != 0) {
    e.err = errno;
    ok = false;
  }
  if (!ok) *why = e.text();
  return ok;
}

bool StreamOutput::close(std::string* why) {
  if (file_ == nullptr) return true;
  WriteError e;
  const bool ok = close_file(file_, true, &e);
  file_ = nullptr;
  if (!ok) *why = e.text();
  return ok;
}

PendingOutput::PendingOutput(const std::string& path) {
  if (!resolve_links(path, &file_, &why_)) return;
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
    choose_road(path, st);
    return;
  }
  if (errno != ENOENT) {
    why_ = std::strerror(errno);
    return;
  }
  // A new file, with the permissions a plain write gives one.
  int err = 0;
  if (!make_temporary(path, &err)) {
    why_ = "cannot make a file in the folder " + escaped(folder_of(file_)) + ": " + std::strerror(err);
    return;
  }
  if (fchmod(fd_, 0666 & ~process_umask()) != 0 && !no_permissions_here(errno)) {
    why_ = std::strerror(errno);
    discard();
  }
}

bool PendingOutput::choose_road(const std::string& path, const struct stat& st) {
  // Nothing is written where a plain write could not write: the file that is there must open for
  // writing. The kernel follows the links of the name itself here. Nothing is cut or written yet.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    why_ = std::strerror(errno);
    return false;
  }
  // Replaced whole only where the new file is the one a plain write would leave.
  const std::string folder = folder_of(file_);
  const uid_t uid = geteuid();
  std::string reason;
  struct stat dir {};
  if (stat(folder.c_str(), &dir) != 0) {
    reason = "its folder cannot be read (" + std::string(std::strerror(errno)) + ")";
  } else if (is_mount_point(file_, st, dir)) {
    reason = "it is a mount point";
  } else if ((dir.st_mode & S_ISVTX) != 0 && st.st_uid != uid && dir.st_uid != uid && !has_capability(kCapFowner)) {
    reason = "it belongs to another user, " + user_text(st.st_uid) + ", in a sticky folder";
  } else if (st.st_uid != uid && !has_capability(kCapChown)) {
    reason = "it belongs to another user, " + user_text(st.st_uid) + ", whom a new file could not keep";
  }
  int err = 0;
  if (reason.empty() && !make_temporary(path, &err)) {
    reason = "the folder " + escaped(folder) + " cannot be written (" + std::strerror(err) + ")";
  }
  struct stat made {};
  if (reason.empty() && fstat(fd_, &made) == 0 && made.st_gid != st.st_gid && !has_capability(kCapChown) &&
      !member_of(st.st_gid)) {
    reason = "its group, gid " + std::to_string(st.st_gid) + ", is not one a new file could keep";
    discard();
  }
  if (!reason.empty()) {
    in_place_ = true;
    in_place_reason_ = reason;
    fd_ = fd;
    nbhost_progress::guard_name(escaped(path));  // a second signal says it was not written, until it is
    return true;
  }
  ::close(fd);
  // The owner and group first: a change of owner clears bits the mode then sets again.
  if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && fchown(fd_, st.st_uid, st.st_gid) != 0 &&
      !no_permissions_here(errno)) {
    why_ = std::strerror(errno);
    discard();
    return false;
  }
  if (fchmod(fd_, st.st_mode & 0777) != 0 && !no_permissions_here(errno)) {
    why_ = std::strerror(errno);
    discard();
    return false;
  }
  return true;
}

bool PendingOutput::make_temporary(const std::string& shown, int* err) {
  // ".NAME.XXXXXX" beside it, made new (O_EXCL) with a name no other process holds.
  const size_t slash = file_.find_last_of('/');
  std::string name = slash == std::string::npos ? file_ : file_.substr(slash + 1);
  if (name.size() > 200) name.resize(200);  // room for the dot and the suffix within NAME_MAX
  std::string pattern = (slash == std::string::npos ? std::string() : file_.substr(0, slash + 1)) + "." + name + ".XXXXXX";
  // Said by a signal handler: escaped now, while that may be done. A second signal waits while the
  // file is there but not yet known to the handler.
  const std::string said = escaped(shown);
  nbhost_progress::hold_second_signal();
  fd_ = mkostemp(&pattern[0], O_CLOEXEC);
  *err = errno;
  if (fd_ >= 0) {
    temp_ = pattern;
    nbhost_progress::guard_file(temp_, said);
  }
  nbhost_progress::release_second_signal();
  return fd_ >= 0;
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
  FILE* f = fd_ >= 0 ? fdopen(fd_, "wb") : nullptr;
  if (f == nullptr) {
    *why = std::strerror(fd_ >= 0 ? errno : EBADF);
    discard();
    return false;
  }
  fd_ = -1;  // f's now
  if (in_place_) {
    // The file changes from here on: a second stop signal waits until it is whole.
    nbhost_progress::hold_second_signal();
    bool ok = true;
    if (ftruncate(fileno(f), 0) != 0) {
      e.err = errno;
      ok = false;
      std::fclose(f);
    } else {
      ok = write_and_close(w, depth, f, true, &e);
    }
    if (ok) nbhost_progress::mark_written();
    nbhost_progress::release_second_signal();
    if (!ok) *why = e.text() + " (written in place: what the file holds now is not the whole frame)";
    return ok;
  }
  bool ok = write_and_close(w, depth, f, true, &e);
  // Once renamed the frame is written: a second signal then must not say otherwise.
  nbhost_progress::hold_second_signal();
  if (ok && rename(temp_.c_str(), file_.c_str()) != 0) {
    e.err = errno;
    ok = false;
  }
  if (ok) {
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
