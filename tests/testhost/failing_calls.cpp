// A stand-in for the system calls through which a file gets its owner, its mode, its place on disk
// and its name, preloaded (LD_PRELOAD) into an nbhost under test: NBHOST_TEST_FAIL="fchmod=EPERM,fsync=EIO"
// makes each named call fail with that error and change nothing, as a file system without
// permission bits (FAT), a failing disk or a full one would. Calls it does not name go through.
//
// It also holds nbhost inside a write, for a test to signal it there with no race:
// NBHOST_TEST_HOLD="ftruncate", "fsync" or "rename" names the call after which to hold (once the real call
// has returned), NBHOST_TEST_HOLD_DIR=DIR the folder of two FIFOs the test made. The held thread
// writes "held\n" to DIR/held, then waits for a byte on DIR/release; each time a stop signal's
// handler runs on that thread meanwhile it writes "signal\n" to DIR/held and waits on. The stop
// signals are blocked on the thread from before "held" until the wait (ppoll) unblocks them, so a
// signal the test sends after reading a line is always seen, whenever it lands: the test sends each
// one to the held thread alone (tgkill) and waits for its "signal" line before the next. The hold
// also ends when the test is gone (nothing reads DIR/held any more).
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

void tell(int fd, const char* line) {
  for (size_t n = std::strlen(line); n > 0;) {
    const ssize_t done = write(fd, line, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    line += done;
    n -= static_cast<size_t>(done);
  }
}

// The hold after `call` (see above), when the test asked for it; errno is kept.
void hold_after(const char* call) {
  const char* which = std::getenv("NBHOST_TEST_HOLD");
  const char* dir = std::getenv("NBHOST_TEST_HOLD_DIR");
  if (which == nullptr || dir == nullptr || std::strcmp(which, call) != 0) return;
  const int saved_errno = errno;
  sigset_t stops;
  sigemptyset(&stops);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  sigset_t was;
  pthread_sigmask(SIG_BLOCK, &stops, &was);
  char path[PATH_MAX];
  std::snprintf(path, sizeof path, "%s/release", dir);
  // Read and write: the open does not wait for the test, and the FIFO never reads as ended.
  const int release = open(path, O_RDWR | O_CLOEXEC);
  std::snprintf(path, sizeof path, "%s/held", dir);
  int held = -1;
  do {
    held = open(path, O_WRONLY | O_CLOEXEC);
  } while (held < 0 && errno == EINTR);
  if (release >= 0 && held >= 0) {
    tell(held, "held\n");
    for (;;) {
      // A byte to release it, or the test gone (no reader of `held` left: POLLERR).
      pollfd p[2] = {{release, POLLIN, 0}, {held, 0, 0}};
      // The stop signals come through only here, while it waits.
      const int ready = ppoll(p, 2, nullptr, &was);
      if (ready < 0 && errno == EINTR) {
        tell(held, "signal\n");
        continue;
      }
      if (ready < 0 || (p[1].revents & (POLLERR | POLLHUP)) != 0) break;
      char byte;
      const ssize_t n = read(release, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  }
  if (held >= 0) close(held);
  if (release >= 0) close(release);
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  errno = saved_errno;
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

int fsync(int fd) {
  if (const int err = planned_error("fsync")) {
    errno = err;
    return -1;
  }
  static const auto next = real<int (*)(int)>("fsync");
  const int r = next(fd);
  hold_after("fsync");
  return r;
}

int ftruncate(int fd, off_t length) {
  static const auto next = real<int (*)(int, off_t)>("ftruncate");
  const int r = next(fd, length);
  hold_after("ftruncate");
  return r;
}

int ftruncate64(int fd, off64_t length) {
  static const auto next = real<int (*)(int, off64_t)>("ftruncate64");
  const int r = next(fd, length);
  hold_after("ftruncate");
  return r;
}

int rename(const char* from, const char* to) noexcept {
  if (const int err = planned_error("rename")) {
    errno = err;
    return -1;
  }
  static const auto next = real<int (*)(const char*, const char*)>("rename");
  const int r = next(from, to);
  hold_after("rename");
  return r;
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
