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

// close: the descriptor is closed for real and the planned error reported after, as a close on NFS
// reports a write the server refused. With NBHOST_TEST_FAIL_CLOSE_UNDER set to a path prefix, only
// descriptors of files whose names start with it fail (the others close as ever); unset, every
// close fails as planned.
namespace {

bool close_is_aimed_at(int fd) {
  const char* prefix = std::getenv("NBHOST_TEST_FAIL_CLOSE_UNDER");
  if (prefix == nullptr) return true;
  // "/proc/self/fd/" and the number, its digits written from the end.
  char link[40] = "/proc/self/fd/";
  char digits[16];
  int count = 0;
  for (unsigned v = static_cast<unsigned>(fd); count == 0 || v != 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
  size_t at = std::strlen(link);
  while (count > 0) link[at++] = digits[--count];
  link[at] = '\0';
  char name[4096];
  const ssize_t n = readlink(link, name, sizeof name - 1);
  if (n < 0) return false;
  name[n] = '\0';
  return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

extern "C" int close(int fd) {
  static const auto next = real<int (*)(int)>("close");
  const int err = planned_error("close");
  if (err == 0 || !close_is_aimed_at(fd)) return next(fd);
  if (next(fd) != 0) return -1;
  errno = err;
  return -1;
}
