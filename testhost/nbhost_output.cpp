#include "testhost/nbhost_output.h"

#include <fcntl.h>
#include <png.h>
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

// Writes the frame into f, flushes it (to disk too, with `sync`) and closes it, whatever happens;
// false with the first reason in *e.
bool write_and_close(const PF_EffectWorld& w, int depth, FILE* f, bool sync, WriteError* e) {
  bool ok = depth == 32 ? write_pfm(w, f, e) : write_png(w, depth, f, e);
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
  std::string at = path;
  // As many links in a row as the system itself follows.
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *file = at;  // a name that is not there (yet) is checked where it is made
      return true;
    }
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = readlink(at.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) {
      *why = std::strerror(n < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    std::string next(target.data(), static_cast<size_t>(n));
    // A relative link is read from the folder the link is in.
    const size_t slash = at.find_last_of('/');
    if (!next.empty() && next[0] != '/' && slash != std::string::npos) next = at.substr(0, slash + 1) + next;
    at = next;
  }
  *why = std::strerror(ELOOP);
  return false;
}

bool is_stream(const std::string& path) {
  if (path == "-") return true;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  return is_standard_output(path) || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
}

StreamOutput::~StreamOutput() {
  if (fd_ >= 0) close(fd_);
}

bool StreamOutput::open(const std::string& path, std::string* why) {
  // A reader that goes away is a write that fails, said as such, not a silent end.
  std::signal(SIGPIPE, SIG_IGN);
  if (path == "-" || is_standard_output(path)) {
    // The image keeps standard output's file; the name standard output becomes standard error's.
    std::fflush(stdout);
    fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      *why = std::strerror(errno);
      return false;
    }
    return true;
  }
  // Once, without O_CREAT or O_TRUNC: a device or a pipe is written as it is. A named pipe waits
  // here for its reader.
  do {
    fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

bool StreamOutput::write(const PF_EffectWorld& w, int depth, std::string* why) {
  WriteError e;
  FILE* f = fdopen(fd_, "wb");
  if (f == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  fd_ = -1;  // f's now
  if (!write_and_close(w, depth, f, false, &e)) {
    *why = e.text();
    return false;
  }
  return true;
}

PendingOutput::PendingOutput(const std::string& path) {
  if (!resolve_links(path, &file_, &why_)) return;
  // The new file's permissions: the replaced file's, or what a new file gets.
  mode_t mode = 0666 & ~process_umask();
  struct stat st {};
  if (stat(file_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      why_ = std::strerror(EISDIR);
      return;
    }
    // A file that may not be written is not replaced either.
    if (access(file_.c_str(), W_OK) != 0) {
      why_ = std::strerror(errno);
      return;
    }
    mode = st.st_mode & 0777;
  } else if (errno != ENOENT) {
    why_ = std::strerror(errno);
    return;
  }
  // ".NAME.XXXXXX" beside it, made new (O_EXCL) with a name no other process holds.
  const size_t slash = file_.find_last_of('/');
  std::string name = slash == std::string::npos ? file_ : file_.substr(slash + 1);
  if (name.size() > 200) name.resize(200);  // room for the dot and the suffix within NAME_MAX
  std::string pattern = (slash == std::string::npos ? std::string() : file_.substr(0, slash + 1)) + "." + name + ".XXXXXX";
  fd_ = mkostemp(&pattern[0], O_CLOEXEC);
  if (fd_ < 0) {
    why_ = std::strerror(errno);
    return;
  }
  temp_ = pattern;
  nbhost_progress::guard_file(temp_, path);
  if (fchmod(fd_, mode) != 0) {
    why_ = std::strerror(errno);
    discard();
  }
}

PendingOutput::~PendingOutput() { discard(); }

void PendingOutput::discard() {
  if (fd_ >= 0) close(fd_);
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
  bool ok = write_and_close(w, depth, f, true, &e);
  if (ok && rename(temp_.c_str(), file_.c_str()) != 0) {
    e.err = errno;
    ok = false;
  }
  if (!ok) {
    *why = e.text();
    discard();
    return false;
  }
  temp_.clear();
  nbhost_progress::clear_guarded_file();
  return true;
}

}  // namespace nbhost_output
