// Writes the renderer fuzz target's seed corpus: every base record whole, and damaged records as
// patches over a base (renderer_input.h). Run once by hand:  renderer_fuzz_seeds <corpus-dir>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/renderer/renderer_input.h"

namespace {

// Two loops in main build byte strings in the layout record_from_input reads, and one helper saves
// each as a file named after its case. The first loop stores a header byte and a full NBParams.
// The second stores a header byte and five bytes per changed field, so the reader rebuilds the
// damage over its own copy of the base. A failed write doesn't stop the run; it is remembered and
// decides the exit code.
struct Patch {
  int field;
  uint32_t bits;
};

// Copies the representation, so 1.0f gives 0x3F800000, where the int overload gives 1 for 1. The
// argument's type picks the overload, so it must match the field's type.
uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
uint32_t bits_of(int i) { return static_cast<uint32_t>(i); }

bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that it runs even after a short write; it can also report buffered data
  // that failed to reach the disk.
  return std::fclose(f) == 0 && ok;
}

// Fields are numbered in four-byte steps from the start of the record, as the reader counts them:
// offset 12 is field 3.
#define FIELD(f) static_cast<int>(offsetof(NBParams, f) / 4)

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-dir\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  // The order must follow the cases of base_record, since the index picks both the name and the
  // record.
  static const char* const kNames[nbfuzz::kBaseCount] = {"cumulus", "rotated",  "fog",      "anime_cel",
                                                          "backlit", "hand_hero", "hand_fog", "hand_fog_varied"};
  for (int i = 0; i < nbfuzz::kBaseCount; ++i) {
    const NBParams P = nbfuzz::base_record(i);
    std::vector<uint8_t> bytes(1 + sizeof P);
    // The base number sits above the two flag bits, so base 5 gives 20.
    bytes[0] = static_cast<uint8_t>(i << 2);
    std::memcpy(bytes.data() + 1, &P, sizeof P);
    ok = write(dir + "/whole_" + kNames[i], bytes) && ok;
  }
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Damage {
    const char* name;
    int base;
    unsigned flags;
    std::vector<Patch> patches;
  };
  const Damage damages[] = {
      {"steps_max", 0, 0, {{FIELD(steps), bits_of(2147483647)}}},
      {"steps_max_posterised", 3, 0, {{FIELD(steps), bits_of(2147483647)}}},
      {"steps_min", 0, 0, {{FIELD(steps), bits_of(-2147483647 - 1)}}},
      {"fog_steps_max", 2, 0, {{FIELD(steps), bits_of(2147483647)}}},
      {"light_steps_max", 0, 0, {{FIELD(lightSteps), bits_of(2147483647)}}},
      {"light_steps_max_scalar_fog", 6, 0, {{FIELD(lightSteps), bits_of(2147483647)}}},
      {"zero_thickness", 0, 0, {{FIELD(cloudThick), bits_of(0.0f)}}},
      {"nan_camera", 0, 0, {{FIELD(camX), bits_of(nan)}, {FIELD(camY), bits_of(nan)}}},
      {"inf_sigma", 5, 0, {{FIELD(sigma), bits_of(inf)}}},
      {"huge_count", 1, 0, {{FIELD(count), bits_of(2147483647)}}},
      {"negative_count", 1, 0, {{FIELD(count), bits_of(-5)}}},
      {"flat_palette_out_of_range", 3, 0, {{FIELD(flatN), bits_of(2147483647)}, {FIELD(posterize), bits_of(99)}}},
      {"flat_palette_negative", 3, 0, {{FIELD(flatN), bits_of(-1)}, {FIELD(posterize), bits_of(-3)}}},
      {"zero_layer", 0, 0, {{FIELD(layerW), bits_of(0)}, {FIELD(layerH), bits_of(0)}}},
      {"origin_wraps", 0, 0, {{FIELD(orgX), bits_of(2147483647)}, {FIELD(orgY), bits_of(-2147483647 - 1)}}},
      {"output_modes", 2, nbfuzz::kFlagSource, {{FIELD(outMode), bits_of(7)}, {FIELD(colorSpace), bits_of(-1)}}},
      {"motion_huge_detail", 5, nbfuzz::kFlagMotion, {{FIELD(detFreq), bits_of(3e38f)}, {FIELD(baseFreq), bits_of(-inf)}}},
      {"formation_unknown", 0, 0, {{FIELD(formation), bits_of(12345)}}},
      {"fog_variation_nan", 7, 0, {{FIELD(fogPatchFreq), bits_of(nan)}, {FIELD(fogTailInvH), bits_of(inf)}}},
      {"rotation_nan", 1, 0, {{FIELD(rotM), bits_of(nan)}, {FIELD(rotOn), bits_of(1)}}},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> bytes;
    bytes.push_back(static_cast<uint8_t>((d.base << 2) | d.flags));
    for (const Patch& p : d.patches) {
      bytes.push_back(static_cast<uint8_t>(p.field));
      // Low byte first, so 2147483647 is stored as FF FF FF 7F; the reader copies these bytes
      // straight into the field, which restores the value on a little-endian machine.
      for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(p.bits >> (8 * k)));
    }
    ok = write(dir + "/damaged_" + d.name, bytes) && ok;
  }
  if (!ok) std::fprintf(stderr, "cannot write the corpus into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
