#include "testhost/nbhost_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "testhost/host_errors.h"

namespace nbhost_memory {

namespace {

// nbhost and the plug-in themselves: code, the plug-in's noise volumes and its render threads'
// stacks (about 100 MB of address space, 60 MB of it resident, for a 1 x 1 frame).
constexpr uint64_t kProgram = 100000000;

// Sky Match analyses the layer downsampled to at most this many pixels on its longer side.
constexpr uint64_t kSkyPlateLongSide = 1280;

uint64_t pixels_of(long width, long height) {
  return static_cast<uint64_t>(std::max(width, 0L)) * static_cast<uint64_t>(std::max(height, 0L));
}

// Sky Match's plate of a `width` x `height` layer, for each job: the host's float frame (16 bytes a
// pixel) and the decoded plate (three floats and a byte a pixel) three times over: the job's own,
// and the copy nbhost keeps to tell how Find Camera decided, and the one it works that out on.
void add_sky_match(Budget& budget, long width, long height) {
  const uint64_t plate = std::min(pixels_of(width, height), kSkyPlateLongSide * kSkyPlateLongSide);
  budget.add("Sky Match's frame of the layer", plate * 16);
  budget.add("Sky Match's decoded plates", plate * 13 * 3);
}

}  // namespace

uint64_t Budget::total() const {
  uint64_t sum = 0;
  for (const Part& p : parts) sum += p.bytes;
  return sum;
}

Available available() {
  Available a;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0) a.physical = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
  a.bytes = a.physical;
  const struct {
    int resource;
    const char* name;
  } kLimits[] = {{RLIMIT_AS, "address-space limit (ulimit -v)"}, {RLIMIT_DATA, "data limit (ulimit -d)"}};
  for (const auto& l : kLimits) {
    struct rlimit r {};
    if (getrlimit(l.resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) continue;
    const uint64_t cur = static_cast<uint64_t>(r.rlim_cur);
    if (a.bytes == 0 || cur < a.bytes) {
      a.bytes = cur;
      a.limit = l.name;
    }
  }
  return a;
}

Budget render_budget(long width, long height, int depth, bool plate, bool match_plate) {
  Budget b;
  const uint64_t pixels = pixels_of(width, height);
  const uint64_t world = pixels * static_cast<uint64_t>(depth == 32 ? 16 : depth == 16 ? 8 : 4);
  if (plate) b.add("the plate decoded", pixels * 8);
  if (match_plate) {
    b.add("the plate's layer pixels", pixels * 16);
    add_sky_match(b, width, height);
  }
  b.add("the input world", world);
  b.add("the output world", world);
  b.add("nbhost and the plug-in", kProgram);
  return b;
}

Budget skymatch_budget(long width, long height) {
  Budget b;
  const uint64_t pixels = pixels_of(width, height);
  b.add("the image decoded", pixels * 8);
  b.add("the layer pixels", pixels * 16);
  add_sky_match(b, width, height);
  b.add("nbhost and the plug-in", kProgram);
  return b;
}

std::string refusal(const std::string& work, const Budget& budget, const Available& available) {
  if (available.bytes == 0 || budget.total() <= available.bytes) return std::string();
  std::string text = "nbhost: " + work + " needs about " + nbth::byte_size_text(budget.total()) + " (";
  for (size_t i = 0; i < budget.parts.size(); ++i) {
    if (i > 0) text += ", ";
    text += budget.parts[i].what + " " + nbth::byte_size_text(budget.parts[i].bytes);
  }
  text += "), more than ";
  if (available.limit == nullptr) {
    text += "the " + nbth::byte_size_text(available.bytes) + " of physical memory this machine has";
  } else {
    text += "the " + nbth::byte_size_text(available.bytes) + " this process may use (its " + available.limit;
    if (available.physical > 0) text += "; the machine has " + nbth::byte_size_text(available.physical);
    text += ")";
  }
  return text + "; nothing was made";
}

}  // namespace nbhost_memory
