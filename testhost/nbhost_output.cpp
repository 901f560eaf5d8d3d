#include "testhost/nbhost_output.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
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

bool write_png(const PF_EffectWorld& w, int depth, const std::string& path, WriteError* e) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    e->err = errno;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, e, png_write_error, png_write_warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    e->err = ENOMEM;
    return close_file(f, false, e);
  }
  const size_t channel_bytes = depth == 16 ? 2 : 1;
  std::vector<unsigned char> row(static_cast<size_t>(w.width) * 4 * channel_bytes);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return close_file(f, false, e);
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
  return close_file(f, true, e);
}

// A PFM (colour, little-endian, rows from the bottom) of the float world's red, green and blue.
bool write_pfm(const PF_EffectWorld& w, const std::string& path, WriteError* e) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    e->err = errno;
    return false;
  }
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
  return close_file(f, ok, e);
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

bool write_frame(const PF_EffectWorld& w, int depth, const std::string& path, std::string* why) {
  WriteError e;
  const bool ok = depth == 32 ? write_pfm(w, path, &e) : write_png(w, depth, path, &e);
  if (!ok) *why = e.text();
  return ok;
}

PendingOutput::PendingOutput(std::string path) : path_(std::move(path)) {
  // Made new when it is not there; otherwise opened for writing without touching its bytes.
  int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    remove_ = true;
    nbhost_progress::guard_file(path_);
  } else if (errno == EEXIST) {
    fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    why_ = std::strerror(errno);
    return;
  }
  close(fd);
}

PendingOutput::~PendingOutput() {
  if (remove_) unlink(path_.c_str());
  forget();
}

void PendingOutput::forget() {
  if (remove_) nbhost_progress::clear_guarded_file();
  remove_ = false;
}

bool PendingOutput::write(const PF_EffectWorld& w, int depth, std::string* why) {
  // From the moment the file is truncated it is only half there until the write ends. A file that
  // is not a regular one (a device, a pipe) or that a link points to is never removed.
  struct stat st {};
  if (!remove_ && lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    remove_ = true;
    nbhost_progress::guard_file(path_);
  }
  if (!write_frame(w, depth, path_, why)) return false;  // the destructor removes it
  forget();
  return true;
}

}  // namespace nbhost_output
