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

std::string size_text(uint64_t bytes, int decimals) {
  if (bytes < 1000) return nbth::byte_size_text(bytes);
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  constexpr size_t kLastUnit = sizeof kUnits / sizeof kUnits[0] - 1;
  decimals = std::max(0, std::min(decimals, 18));
  // In integers wide enough for any count times 10^18: a double holds whole counts only up to 2^53
  // (9 PB), and rounds ties by their binary value.
  using Wide = unsigned __int128;
  Wide scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  Wide unit_bytes = 1000;
  size_t unit = 0;
  while (unit < kLastUnit && bytes / unit_bytes >= 1000) {
    unit_bytes *= 1000;
    ++unit;
  }
  Wide scaled = (static_cast<Wide>(bytes) * scale * 2 + unit_bytes) / (unit_bytes * 2);
  // 999.96 KB at one decimal rounds to 1000.0 KB: it is the next unit's 1.0.
  if (scaled >= 1000 * scale && unit < kLastUnit) {
    unit_bytes *= 1000;
    ++unit;
    scaled = (static_cast<Wide>(bytes) * scale * 2 + unit_bytes) / (unit_bytes * 2);
  }
  std::string text = std::to_string(static_cast<uint64_t>(scaled / scale));
  if (decimals > 0) {
    std::string fraction = std::to_string(static_cast<uint64_t>(scaled % scale));
    text += "." + std::string(static_cast<size_t>(decimals) - fraction.size(), '0') + fraction;
  }
  return text + " " + kUnits[unit];
}

SizePair sizes_apart(uint64_t first, uint64_t second) {
  // At 18 decimals every count reads exactly (an exabyte is 10^18 bytes), so the loop ends with
  // texts as different as the counts.
  SizePair texts{nbth::byte_size_text(first), nbth::byte_size_text(second)};
  for (int decimals = 2; first != second && texts.first == texts.second && decimals <= 18; ++decimals) {
    texts = SizePair{size_text(first, decimals), size_text(second, decimals)};
  }
  return texts;
}

std::string refusal(const std::string& work, const Budget& budget, const Available& available) {
  if (available.bytes == 0 || budget.total() <= available.bytes) return std::string();
  const SizePair sizes = sizes_apart(budget.total(), available.bytes);
  std::string text = "nbhost: " + work + " needs about " + sizes.first + " (";
  for (size_t i = 0; i < budget.parts.size(); ++i) {
    if (i > 0) text += ", ";
    text += budget.parts[i].what + " " + nbth::byte_size_text(budget.parts[i].bytes);
  }
  text += "), more than ";
  if (available.limit == nullptr) {
    text += "the " + sizes.second + " of physical memory this machine has";
  } else {
    text += "the " + sizes.second + " this process may use (its " + available.limit;
    if (available.physical > 0) text += "; the machine has " + nbth::byte_size_text(available.physical);
    text += ")";
  }
  return text + "; nothing was made";
}

}  // namespace nbhost_memory
