#include "testhost/plugin.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "testhost/host.h"

namespace nbth {

namespace {

std::string text_of(const A_u_char* s) {
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

// Removes a private copy and the folder made for it; either may be missing.
void remove_private_copy(const std::string& copy) {
  unlink(copy.c_str());
  rmdir(copy.substr(0, copy.find_last_of('/')).c_str());
}

// Writes all of `size` bytes to `fd`, going on after a short write or a signal; false with errno
// set when the file takes no more (a full file system, a file size limit).
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The folder private copies go in: TMPDIR, or /tmp when TMPDIR is unset or empty; `where` names it
// for a message.
std::string copies_folder(std::string* where) {
  const char* tmp = std::getenv("TMPDIR");
  const bool from_env = tmp != nullptr && *tmp != '\0';
  const std::string parent = from_env ? tmp : "/tmp";
  *where = from_env ? "TMPDIR " + parent : parent + " (TMPDIR is not set)";
  return parent;
}

// Copies `path` into a new private folder under TMPDIR (or /tmp, when TMPDIR is unset or empty) and
// returns the copy's path. Every write and the close are checked: a copy that came up short (a full
// TMPDIR, ulimit -f) is never returned, since loading a truncated library ends in a bus error. When
// the copy fails, it and the folder go again before the error is thrown; the errors name the
// plug-in as `path` and the folder the copy was to go in, with the system's reason.
std::string private_copy(const std::string& path) {
  std::string where;
  const std::string parent = copies_folder(&where);
  std::string pattern = parent + "/nbth-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    const int err = errno;
    throw std::runtime_error("cannot load " + path + ": cannot make a folder for its private copy in " + where +
                             ": " + std::strerror(err));
  }
  const std::string dir(buf.data());
  const std::string base = path.substr(path.find_last_of('/') + 1);
  const std::string copy = dir + "/" + base;
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    const int err = errno;
    remove_private_copy(copy);
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(err));
  }
  int read_err = 0, write_err = 0;
  const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (out < 0) {
    write_err = errno;
  } else {
    // An empty file is copied too: the loader then says what is wrong with it.
    std::vector<char> block(1 << 16);
    for (;;) {
      const ssize_t n = read(in, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) read_err = errno;
      if (n <= 0) break;
      if (!write_all(out, block.data(), static_cast<size_t>(n))) {
        write_err = errno;
        break;
      }
    }
    // A file system may report the last of a full disk only here.
    if (close(out) != 0 && write_err == 0) write_err = errno;
  }
  close(in);
  if (read_err != 0 || write_err != 0) {
    remove_private_copy(copy);
    if (read_err != 0) throw std::runtime_error("cannot read " + path + ": " + std::strerror(read_err));
    throw std::runtime_error("cannot load " + path + ": cannot copy it into its private folder in " + where + ": " +
                             std::strerror(write_err));
  }
  return copy;
}

}  // namespace

std::unique_ptr<Plugin> Plugin::load(const std::string& path, bool fresh) {
  std::unique_ptr<Plugin> p(new Plugin());
  p->path_ = path;
  std::string file = path;
  std::string copy;
  if (fresh) {
    copy = private_copy(path);
    file = copy;
  }
  p->dl_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char* why = p->dl_ == nullptr ? dlerror() : nullptr;
  std::string reason = why != nullptr ? why : "?";
  // The loader names the file it was given, the private copy: the user knows the plug-in by `path`.
  if (!copy.empty()) {
    if (reason.rfind(copy + ": ", 0) == 0) reason.erase(0, copy.size() + 2);
    for (size_t at = reason.find(copy); at != std::string::npos; at = reason.find(copy, at + path.size())) {
      reason.replace(at, copy.size(), path);
    }
  }
  // A copy on a file system mounted noexec cannot be mapped to run; the loader says only that a
  // segment failed to map, so the folder is named, and what to do about it.
  if (p->dl_ == nullptr && !copy.empty()) {
    struct statvfs fs {};
    if (statvfs(copy.substr(0, copy.find_last_of('/')).c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0) {
      std::string where;
      copies_folder(&where);
      reason = where + " is on a file system mounted noexec, where a library cannot be loaded (" + reason +
               "); point TMPDIR at another folder";
    }
  }
  // Loaded or not, the file and its folder are not needed any more: a loaded image stays mapped.
  if (!copy.empty()) remove_private_copy(copy);
  if (p->dl_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + reason);
  return p;
}

std::unique_ptr<Plugin> Plugin::linked(std::map<std::string, void*> symbols) {
  std::unique_ptr<Plugin> p(new Plugin());
  p->path_ = "(linked)";
  p->linked_ = std::move(symbols);
  return p;
}

Plugin::~Plugin() {
  if (dl_ != nullptr) dlclose(dl_);
}

void* Plugin::symbol(const std::string& name) const {
  if (dl_ != nullptr) return dlsym(dl_, name.c_str());
  auto it = linked_.find(name);
  return it == linked_.end() ? nullptr : it->second;
}

PF_Err Plugin::registration_callback(PF_PluginDataPtr inPtr, const A_u_char* name,
                                     const A_u_char* match_name, const A_u_char* category,
                                     const A_u_char* entry_point_name, A_long kind,
                                     A_long api_version_major, A_long api_version_minor,
                                     A_long reserved_info, const A_u_char* support_url) {
  Plugin* self = static_cast<Plugin*>(inPtr);
  if (Host* host = Host::current_or_null()) {
    if (const PF_Err err = host->faults().enter("PF_PluginDataCB2")) return err;
  }
  EffectRegistration r;
  r.name = text_of(name);
  r.match_name = text_of(match_name);
  r.category = text_of(category);
  r.entry_point_name = text_of(entry_point_name);
  r.support_url = text_of(support_url);
  r.kind = kind;
  r.api_version_major = api_version_major;
  r.api_version_minor = api_version_minor;
  r.reserved_info = reserved_info;
  r.entry = reinterpret_cast<PF_EffectEntryFunc>(self->symbol(r.entry_point_name));
  self->effects_.push_back(r);
  return PF_Err_NONE;
}

PF_Err Plugin::register_effects(SPBasicSuite* basic) {
  effects_.clear();
  auto entry = reinterpret_cast<PF_PluginDataEntryFunc2>(symbol("PluginDataEntryFunction2"));
  if (entry == nullptr) throw std::runtime_error(path_ + " exports no PluginDataEntryFunction2");
  return entry(this, &Plugin::registration_callback, basic, "Nimbrelle test host", "1.0");
}

const EffectRegistration* Plugin::effect(const std::string& match_name) const {
  for (const EffectRegistration& e : effects_) {
    if (e.match_name == match_name) return &e;
  }
  return nullptr;
}

}  // namespace nbth
