// A stand-in for the system calls through which a file gets its owner, its mode, its place on disk
// and its name, preloaded (LD_PRELOAD) into an nbhost under test: NBHOST_TEST_FAIL="fchmod=EPERM,fsync=EIO"
// makes each named call fail with that error and change nothing, as a file system without
// permission bits (FAT), a failing disk or a full one would. Calls it does not name go through.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct Known {
  const char* name;
  int value;
} const kErrors[] = {{"EPERM", EPERM}, {"ENOSYS", ENOSYS}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EIO", EIO},
                     {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EACCES", EACCES}};

// The error `call` is to fail with, or 0 when it goes through.
int planned_error(const char* call) {
  const char* plan = std::getenv("NBHOST_TEST_FAIL");
  if (plan == nullptr) return 0;
  const size_t n = std::strlen(call);
  for (const char* at = plan; *at != '\0';) {
    const char* end = std::strchr(at, ',');
    if (end == nullptr) end = at + std::strlen(at);
    if (static_cast<size_t>(end - at) > n && std::strncmp(at, call, n) == 0 && at[n] == '=') {
      const char* error = at + n + 1;
      for (const Known& k : kErrors) {
        if (std::strlen(k.name) == static_cast<size_t>(end - error) && std::strncmp(error, k.name, end - error) == 0) {
          return k.value;
        }
      }
      return EIO;  // a name not listed above still fails the call
    }
    at = *end == ',' ? end + 1 : end;
  }
  return 0;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fchmod(int fd, mode_t mode) {
  if (const int err = planned_error("fchmod")) {
    errno = err;
    return -1;
  }
  static const auto next = real<int (*)(int, mode_t)>("fchmod");
  return next(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  if (const int err = planned_error("fchown")) {
    errno = err;
    return -1;
  }
  static const auto next = real<int (*)(int, uid_t, gid_t)>("fchown");
  return next(fd, owner, group);
}

int rename(const char* from, const char* to) {
  if (const int err = planned_error("rename")) {
    errno = err;
    return -1;
  }
  static const auto next = real<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}

int fsync(int fd) {
  if (const int err = planned_error("fsync")) {
    errno = err;
    return -1;
  }
  static const auto next = real<int (*)(int)>("fsync");
  return next(fd);
}

}  // extern "C"
