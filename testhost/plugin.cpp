#include "testhost/plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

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

// Copies `path` into a new private folder under TMPDIR (or /tmp) and returns the copy's path. When
// the copy fails, the folder goes again before the error is thrown; the errors name the plug-in as
// `path` and the folder the copy was to go in, with the system's reason.
std::string private_copy(const std::string& path) {
  const char* tmp = std::getenv("TMPDIR");
  const bool from_env = tmp != nullptr && *tmp != '\0';
  const std::string parent = from_env ? tmp : "/tmp";
  const std::string where = from_env ? "TMPDIR " + parent : parent + " (TMPDIR is not set)";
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
  bool copied = false;
  std::string why;
  int copy_err = 0;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      why = std::strerror(errno);
    } else {
      errno = 0;
      std::ofstream out(copy, std::ios::binary);
      // An empty file is copied too: the loader then says what is wrong with it.
      copied = out && (in.peek() == std::ifstream::traits_type::eof() || (out << in.rdbuf())) && out.flush();
      copy_err = errno;
    }
  }
  if (!copied) {
    remove_private_copy(copy);
    if (!why.empty()) throw std::runtime_error("cannot read " + path + ": " + why);
    throw std::runtime_error("cannot load " + path + ": cannot copy it into its private folder in " + where +
                             (copy_err != 0 ? ": " + std::string(std::strerror(copy_err)) : std::string()));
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
