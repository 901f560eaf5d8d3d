// What `nbhost` will hold before it makes it: the big buffers of a render or of Sky Match's jobs,
// set against the memory the process can have, so that a size the machine cannot hold is refused at
// once, with both numbers, instead of failing (or swapping) after gigabytes were taken.
#ifndef NIMBRELLE_TESTHOST_NBHOST_MEMORY_H
#define NIMBRELLE_TESTHOST_NBHOST_MEMORY_H

#include <cstdint>
#include <string>
#include <vector>

namespace nbhost_memory {

// The big buffers of one piece of work, each named as a person would name it.
struct Budget {
  struct Part {
    std::string what;  // "the input world"
    uint64_t bytes;
  };
  std::vector<Part> parts;
  void add(const std::string& what, uint64_t bytes) { parts.push_back(Part{what, bytes}); }
  uint64_t total() const;
};

// The memory this process can have: the machine's physical memory, or less when the process's
// address-space (ulimit -v) or data limit is lower.
struct Available {
  uint64_t physical = 0;  // sysconf(_SC_PHYS_PAGES) * _SC_PAGE_SIZE; 0 when unknown
  uint64_t bytes = 0;     // the smallest of physical and the limits; 0 when none is known
  const char* limit = nullptr;  // the limit that set `bytes` ("address-space limit (ulimit -v)"...), or null
};
Available available();

// What a frame of a render holds: a `width` x `height` comp at `depth` bits, its input layer (the
// plate decoded to the comp's size when `plate`), and with `match_plate` Sky Match's copies of it.
Budget render_budget(long width, long height, int depth, bool plate, bool match_plate);
// What `nbhost skymatch` holds for a `width` x `height` image.
Budget skymatch_budget(long width, long height);

// `bytes` in powers of 1000 with `decimals` digits after the point, rounded half up from the exact
// byte count: size_text(1735000000, 2) is "1.74 GB"; under 1000 bytes it is the count ("999 bytes").
std::string size_text(uint64_t bytes, int decimals);

// Two sizes of one message, each with one decimal as the other sizes there, or with as many more
// as it takes for sizes that differ to read differently ("1.74 GB" and "1.73 GB", not "1.7 GB"
// twice); equal sizes read alike.
struct SizePair {
  std::string first, second;
};
SizePair sizes_apart(uint64_t first, uint64_t second);

// The refusal when `budget` exceeds `available` ("nbhost: ..."), or empty when it fits (or no
// memory size is known). `work` names it: "a 30000 x 30000 8-bit render". The size it needs and the
// memory it may have are printed with as many digits as tell them apart.
std::string refusal(const std::string& work, const Budget& budget, const Available& available);

}  // namespace nbhost_memory

#endif  // NIMBRELLE_TESTHOST_NBHOST_MEMORY_H
