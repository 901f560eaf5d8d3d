// The paste job's reply parser on arbitrary replies from a memory suite that can fail or throw at
// each of its calls. parse_paste_reply (exchange/paste_executor.h) promises the changed-parameter
// count of a reply "ok N" and -1 for anything else, and that the reply is freed on every path; so
// each input is checked against a reading of the reply made here, and the suite's own books (each
// handle freed once, each successful lock unlocked) must balance.
//
// Input: one byte of suite behaviour (bit 0: no handle; 1: the size call fails; 2: it throws; 3:
// the lock fails; 4: it throws; 5: it succeeds with no data; 6: the unlock fails; 7: it throws),
// one more (bit 0: the free throws), then the reply's bytes, all of them (no terminator added).
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exchange/paste_executor.h"
#include "host/aegp_scoped.h"
#include "host/aegp_suites.h"

namespace {

[[noreturn]] void fail(const char* what, int line) {
  std::fprintf(stderr, "paste_reply_fuzz.cpp:%d: property does not hold: %s\n", line, what);
  std::abort();
}
#define CHECK(cond) \
  do {              \
    if (!(cond)) fail(#cond, __LINE__); \
  } while (0)

// The fake suite's state for one input.
struct Reply {
  std::vector<uint8_t> bytes;
  uint8_t behaviour = 0;
  bool free_throws = false;
  int frees = 0;
  int locks = 0;    // successful locks
  int unlocks = 0;  // unlock calls
};
Reply* current = nullptr;

struct SuiteThrow {};

A_Err get_size(AEGP_MemHandle h, AEGP_MemSize* size) {
  CHECK(h != nullptr && current->frees == 0);
  if (current->behaviour & 0x04) throw SuiteThrow{};
  if (current->behaviour & 0x02) return 4;
  *size = current->bytes.size();
  return 0;
}

A_Err lock(AEGP_MemHandle h, void** data) {
  CHECK(h != nullptr && current->frees == 0 && current->locks == current->unlocks);
  if (current->behaviour & 0x10) throw SuiteThrow{};
  if (current->behaviour & 0x08) return 4;
  *data = (current->behaviour & 0x20) ? nullptr : current->bytes.data();
  ++current->locks;
  return 0;
}

A_Err unlock(AEGP_MemHandle h) {
  CHECK(h != nullptr && current->frees == 0);
  ++current->unlocks;
  if (current->behaviour & 0x80) throw SuiteThrow{};
  if (current->behaviour & 0x40) return 4;
  return 0;
}

A_Err free_handle(AEGP_MemHandle h) {
  CHECK(h != nullptr);
  ++current->frees;
  if (current->free_throws) throw SuiteThrow{};
  return 0;
}

const AEGP_MemorySuite1 kSuite = {get_size, lock, unlock, free_handle};

// What the reply means, read independently of the product: "ok " and at least one digit at the
// start of the first 23 bytes (the parser's window), the digits' value capped at INT32_MAX.
int32_t expected_count(const Reply& r) {
  const uint8_t b = r.behaviour;
  if ((b & 0x01) || (b & 0x06) || r.bytes.size() < 4 || (b & 0x18) || (b & 0x20) || (b & 0x80)) return -1;
  const size_t n = r.bytes.size() < 23 ? r.bytes.size() : 23;
  if (n < 4 || r.bytes[0] != 'o' || r.bytes[1] != 'k' || r.bytes[2] != ' ') return -1;
  if (r.bytes[3] < '0' || r.bytes[3] > '9') return -1;
  int64_t value = 0;
  for (size_t i = 3; i < n && r.bytes[i] >= '0' && r.bytes[i] <= '9'; ++i) {
    value = value * 10 + (r.bytes[i] - '0');
    if (value > INT32_MAX) value = INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reply r;
  r.behaviour = size > 0 ? data[0] : 0;
  r.free_throws = size > 1 && (data[1] & 1) != 0;
  if (size > 2) r.bytes.assign(data + 2, data + size);
  current = &r;

  int handle_storage = 0;
  ScopedMemHandle reply(&kSuite);
  if ((r.behaviour & 0x01) == 0) *reply.out() = reinterpret_cast<AEGP_MemHandle>(&handle_storage);
  const int32_t got = parse_paste_reply(&kSuite, reply);

  CHECK(got == expected_count(r));
  CHECK(reply.get() == nullptr);
  CHECK(r.frees == ((r.behaviour & 0x01) ? 0 : 1));
  CHECK(r.unlocks == r.locks);
  current = nullptr;
  return 0;
}
