// The main effect's scene set-up and a tiny frame from arbitrary parameter values: NaN, infinities,
// extremes and raw bits in every parameter the host hands over, animated or not, with or without a
// comp camera (itself at an arbitrary pose), at any time and render quality. Each input runs the
// scene set-up (build_render_params) and an 8 x 8 frame through smart pre-render and smart render in
// the simulated host. No crash, no undefined behaviour, bounded time, and everything handed out given
// back: the run aborts when the host's ledger does not balance after an input.
//
// Input (all bytes optional; missing ones read as 0):
//   byte 0   frame: bits 0-1 bit depth (8, 16, 32, 8), bit 2 comp camera on, bit 3 the camera's pose
//            comes from the input, bit 4 low render quality, bits 5-7 the layer (see kLayers)
//   byte 1   time: bits 0-2 the current time (kTimes), bits 3-4 the time scale (kScales), bits 5-7
//            the comp's shutter angle (kShutters)
//   then     records of 10 bytes: a target byte, a kind byte and 8 value bytes.
//            Target: a parameter index (mod the instance's parameter count, index 0 skipped); with
//            kind bit 7 set, the camera pose instead (target mod 17: matrix element 0-15, or 16: its
//            zoom). Kind bits 0-3 pick the value: 0-11 a special value (see special()), 12-15 the
//            value bytes as they are (a double; integer types take their low bits, a colour its
//            first four bytes, a point two 32-bit halves). Bit 4 keys a float slider from its
//            default at 0 s to the value at 1 s instead of setting it; bit 5 scales the value by the
//            sample's time in seconds (a value that changes within the shutter).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "effect/camera_host.h"
#include "effect/param_index.h"
#include "effect/scene_setup.h"
#include "host/plugin_state.h"
#include "host/suite_handler.h"
#include "plugin/aegp_registration.h"
#include "plugin/entry_points.h"
#include "testhost/host.h"
#include "testhost/smart_render.h"

namespace {

constexpr AEGP_PluginID kPluginId = 0x4E42;
constexpr size_t kRecordBytes = 10;
constexpr size_t kMaxRecords = 64;  // the instance has about a hundred parameters

struct Layer {
  A_long w, h;
  PF_LRect request;  // the frame's output request: never more than 8 x 8 pixels
};
const Layer kLayers[8] = {
    {8, 8, {0, 0, 8, 8}},          {1920, 1080, {956, 536, 964, 544}}, {1, 1, {0, 0, 1, 1}},
    {8, 8, {-4, -4, 4, 4}},        {30000, 8, {29992, 0, 30000, 8}},   {8, 30000, {0, 0, 8, 8}},
    {1920, 1080, {0, 0, 8, 8}},    {2, 8, {0, 0, 8, 8}},
};
const A_long kTimes[8] = {0, 24, -24, 1, 1000000, -1000000, 2147483647 / 2, -2147483647 - 1};
const A_u_long kScales[4] = {24, 1, 30000, 2147483647u};
const A_Ratio kShutters[8] = {{1, 2}, {0, 1}, {1, 0}, {2, 1}, {-1, 2}, {1, 1000000}, {720, 360}, {2147483647, 1}};

// The special values a kind selects; kinds 12-15 take the value bytes as a double.
double special(int which, double raw) {
  const double inf = std::numeric_limits<double>::infinity();
  switch (which) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return inf;
    case 2: return -inf;
    case 3: return std::numeric_limits<double>::max();
    case 4: return -std::numeric_limits<double>::max();
    case 5: return 0.0;
    case 6: return -0.0;
    case 7: return std::numeric_limits<double>::denorm_min();
    case 8: return 1e30;
    case 9: return -1e30;
    case 10: return 2147483648.0;
    case 11: return -2147483649.0;
    default: return raw;
  }
}

struct Value {
  double number;   // for sliders, angles (degrees), popups and checkboxes as numbers
  uint64_t bits;   // the value bytes as they came
  bool raw;        // no special value chosen: integer types take the bits as they are
  bool by_time;    // scaled by the sample's time
};

// The world of one input: a host with the plug-in linked in (the plug-in's code and its process-wide
// state, the noise volumes among them, load once per process), one instance of the main effect on a
// solid in a comp with a camera layer, and 8 x 8 input layers. Made afresh for every input, so
// nothing one input did reaches the next and every allocation of an input is given back by its end
// (which also spares the fuzzer a leak scan after every input).
struct World {
  nbth::Host host;
  nbth::Plugin* plugin = nullptr;
  nbth::EffectInstance* instance = nullptr;
  nbth::Comp* comp = nullptr;
  nbth::Layer* layer = nullptr;
  nbth::Layer* camera = nullptr;
  PF_EffectWorld* inputs[3] = {nullptr, nullptr, nullptr};  // 8 x 8 input layers, per depth
};

std::unique_ptr<World> make_world() {
  std::unique_ptr<World> w(new World);
  std::map<std::string, void*> symbols = {
      {"PluginDataEntryFunction2", reinterpret_cast<void*>(&PluginDataEntryFunction2)},
      {"EffectMain", reinterpret_cast<void*>(&EffectMain)},
      {"SkyMatchMain", reinterpret_cast<void*>(&SkyMatchMain)}};
  w->plugin = &w->host.adopt(nbth::Plugin::linked(symbols));
  w->instance = &w->host.apply(*w->plugin, "VantorellNimbrelleH");
  w->host.project().registrations.push_back({"Nimbrelle", kPluginId, nullptr});
  plugin_id = kPluginId;
  w->comp = &w->host.project().add_comp(1920, 1080);
  nbth::Layer solid;
  solid.name = "Clouds";
  solid.source_name = "Sky Solid";
  w->layer = &w->host.project().add_layer(*w->comp, solid);
  w->host.project().attach_effect(*w->layer, *w->instance);
  w->camera = &w->host.project().add_camera(*w->comp, "Camera 1");
  if (w->host.create_instance(*w->instance).err != PF_Err_NONE) {
    std::fprintf(stderr, "effect fuzz: the instance cannot be created\n");
    std::abort();
  }
  basic_suite.store(w->host.basic_suite());
  const int depths[3] = {8, 16, 32};
  for (int i = 0; i < 3; ++i) {
    w->inputs[i] = w->host.make_world(8, 8, nbth::pixel_format_of_depth(depths[i]));
    auto* bytes = static_cast<unsigned char*>(w->inputs[i]->data);
    for (A_long k = 0; k < w->inputs[i]->rowbytes * 8; ++k) bytes[k] = static_cast<unsigned char>(k * 37);
    if (depths[i] == 32) {  // a float world: pixels within 0..1 (garbage floats are another test)
      for (A_long y = 0; y < 8; ++y) {
        auto* row = reinterpret_cast<float*>(bytes + y * w->inputs[i]->rowbytes);
        for (int k = 0; k < 32; ++k) row[k] = static_cast<float>(k) / 32.0f;
      }
    }
  }
  return w;
}

// Writes v into a checked-out definition of the parameter's type.
void write_def(PF_ParamDef& d, const Value& v, double scale) {
  const double x = v.number * scale;
  const int32_t i32 = static_cast<int32_t>(v.bits);
  const int32_t hi32 = static_cast<int32_t>(v.bits >> 32);
  // An integer from the number, saturated here (the host's own rounding is not under test).
  auto to_int = [](double n) -> int32_t {
    if (!(n == n)) return 0;
    if (n >= 2147483647.0) return 2147483647;
    if (n <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(n);
  };
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER:
      d.u.fs_d.value = x;
      break;
    case PF_Param_ANGLE:
      d.u.ad.value = v.raw ? i32 : to_int(x * 65536.0);
      break;
    case PF_Param_POPUP:
      d.u.pd.value = v.raw ? i32 : to_int(x);
      break;
    case PF_Param_CHECKBOX:
      d.u.bd.value = v.raw ? i32 : to_int(x);
      break;
    case PF_Param_SLIDER:
      d.u.sd.value = v.raw ? i32 : to_int(x);
      break;
    case PF_Param_COLOR:
      std::memcpy(&d.u.cd.value, &v.bits, sizeof d.u.cd.value);
      break;
    case PF_Param_POINT:
      d.u.td.x_value = v.raw ? i32 : to_int(x * 65536.0);
      d.u.td.y_value = v.raw ? hi32 : to_int(x * 65536.0);
      break;
    default:
      break;
  }
}

class Reader {
 public:
  Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  uint8_t byte() { return i_ < n_ ? d_[i_++] : 0; }
  bool more(size_t k) const { return n_ - i_ >= k; }
  uint64_t u64() {
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v |= static_cast<uint64_t>(byte()) << (8 * k);
    return v;
  }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t i_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::unique_ptr<World> world = make_world();
  World& w = *world;
  nbth::EffectInstance& inst = *w.instance;

  Reader in(data, size);
  const uint8_t frame_bits = in.byte();
  const uint8_t time_bits = in.byte();
  const int depths[4] = {8, 16, 32, 8};
  const int depth_slot = frame_bits & 3;
  const bool camera_on = (frame_bits & 4) != 0;
  const bool camera_posed = (frame_bits & 8) != 0;
  const Layer& layer = kLayers[(frame_bits >> 5) & 7];
  inst.width = layer.w;
  inst.height = layer.h;
  inst.quality = (frame_bits & 16) != 0 ? PF_Quality_LO : PF_Quality_HI;
  inst.current_time = kTimes[time_bits & 7];
  inst.time_scale = kScales[(time_bits >> 3) & 3];
  inst.time_step = 1;
  w.comp->shutter_angle = kShutters[(time_bits >> 5) & 7];

  // The camera's pose: the host's default camera for the comp, with elements the input replaces.
  nbth::CameraPose pose = nbth::default_camera_pose(*w.comp, 2666.7);

  const int count = static_cast<int>(inst.params.size());
  for (size_t r = 0; r < kMaxRecords && in.more(kRecordBytes); ++r) {
    const uint8_t target = in.byte();
    const uint8_t kind = in.byte();
    const uint64_t bits = in.u64();
    double raw;
    std::memcpy(&raw, &bits, sizeof raw);
    Value v;
    v.raw = (kind & 15) >= 12;
    v.number = special(kind & 15, raw);
    v.bits = bits;
    v.by_time = (kind & 32) != 0;
    if ((kind & 128) != 0) {
      const int e = target % 17;
      if (e == 16) {
        pose.zoom = v.number;
      } else {
        pose.matrix.mat[e / 4][e % 4] = v.number;
      }
      continue;
    }
    if (count < 2) break;
    const int index = 1 + target % (count - 1);
    nbth::ParamSlot& slot = inst.params[static_cast<size_t>(index)];
    if (slot.def.param_type == PF_Param_FLOAT_SLIDER) {
      // The stream holds the value too, so the host's stream calls (motion integration) see it.
      if ((kind & 16) != 0) {
        slot.set_key(0.0, slot.value);
        slot.set_key(1.0, nbth::Value::of(v.number));
      } else {
        slot.set(nbth::Value::of(v.number));
      }
    }
    if ((kind & 16) == 0 || slot.def.param_type != PF_Param_FLOAT_SLIDER) {
      slot.at_time = [v](PF_ParamDef& d, A_long time, A_long, A_u_long scale) {
        const double s = v.by_time && scale != 0 ? static_cast<double>(time) / static_cast<double>(scale) : 1.0;
        write_def(d, v, s);
      };
    }
  }

  w.camera->video = camera_on;
  if (camera_posed) {
    w.camera->camera = [pose](double) { return pose; };
  } else {
    w.camera->camera = nullptr;
  }

  // The scene set-up at the frame's time, as smart pre-render runs it.
  {
    PF_InData in_data = w.host.make_in_data(inst);
    SuiteHandler suites(w.host.basic_suite());
    const double ref_zoom = in_data.time_scale != 0 ? reference_zoom(suites, &in_data, 0) : -1.0;
    NBParams P;
    std::memset(&P, 0, sizeof P);
    SceneSnapshot snap;
    const ParamTime t{in_data.current_time, in_data.time_step, in_data.time_scale};
    build_render_params(&in_data, suites, t, ref_zoom, P, snap);
  }

  // The tiny frame through smart pre-render and smart render.
  {
    nbth::SmartFrame f;
    f.bit_depth = depths[depth_slot];
    f.request_rect = layer.request;
    const int input_slot = depth_slot == 3 ? 0 : depth_slot;
    f.input = layer.w == 8 && layer.h == 8 ? w.inputs[input_slot] : nullptr;
    w.host.render_frame(inst, f);
  }

  if (!w.host.ledger().balanced()) {
    std::fprintf(stderr, "effect fuzz: the ledger does not balance:\n%s\n", w.host.ledger().report().c_str());
    std::abort();
  }
  basic_suite.store(nullptr);
  plugin_id = 0;
  return 0;
}

// One default frame before the first input, so the plug-in's process-wide caches (the noise volumes,
// the string table) are in place and no input is charged with them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const uint8_t none[2] = {0, 0};
  return LLVMFuzzerTestOneInput(none, sizeof none);
}
