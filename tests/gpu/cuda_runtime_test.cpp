// The CUDA road with the real runtime, which on this machine (no GPU, no driver) fails every device
// call: the launch helpers' limit query, the built deliverable's GPU frames (they take the CPU
// fallback, and the one failure line is printed once per process), what the deliverable exports,
// the device images it registers at load and unregisters at unload, and the architectures and
// arithmetic of the device code it carries.
#include <elf.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "gpu/cuda/cuda_launch.h"
#include "renderer/nb_shared.inl"
#include "renderer/nb_kernels.inl"
#include "testhost/gpu_road.h"
#include "testhost/host.h"
#include "testhost/smart_render.h"

// The generic image's render entry (its host-side stub, linked in with the device images).
extern "C" void NBRenderKernel_F0(const float4*, float4*, float4*, const uchar4*, const uchar4*, NBParams, NBGpuIO,
                                  unsigned int, unsigned int);

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Output of a shell command.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<unsigned> numbers(const char* list) {
  std::vector<unsigned> v;
  std::istringstream in(list);
  unsigned a;
  while (in >> a) v.push_back(a);
  return v;
}

// ---------------------------------------------------------------------------------------------------
// The launch helpers in this process, on the real runtime
// ---------------------------------------------------------------------------------------------------

TEST(RealRuntime, FailedLimitQueryIsTheLaunchResult) {
  for (auto& m : kernel_max_threads) m.store(0);
  cudaFuncAttributes attr{};
  const cudaError_t query = cudaFuncGetAttributes(&attr, reinterpret_cast<const void*>(&NBRenderKernel_F0));
  ASSERT_NE(query, cudaSuccess) << "a CUDA device answered: this test expects a machine without one";
  cudaGetLastError();
  NBParams P;
  std::memset(&P, 0, sizeof P);
  NBGpuIO io{};
  io.out_w = io.out_h = io.out_pitch = 64;
  for (int i = 0; i < 2; ++i) {
    std::uint32_t threads = 99;
    EXPECT_EQ(launch_render_f0(nullptr, nullptr, nullptr, nullptr, nullptr, &P, &io, 1, 0, &threads),
              static_cast<int>(query))
        << cudaGetErrorString(query);
    EXPECT_EQ(threads, 99u);  // no block was worked out, nothing launched
    EXPECT_EQ(kernel_max_threads[kEntryRenderF0].load(), 0);
  }
}

// ---------------------------------------------------------------------------------------------------
// The built deliverable
// ---------------------------------------------------------------------------------------------------

// The main effect of a freshly loaded copy of the deliverable (its process-wide state is new).
struct LoadedEffect {
  nbth::Host host;
  nbth::Plugin* plugin = nullptr;
  nbth::EffectInstance* fx = nullptr;
  LoadedEffect() {
    plugin = &host.load(NB_PLUGIN_WIN_PATH);
    fx = &host.apply(*plugin, "VantorellNimbrelleH");
    fx->width = 24;
    fx->height = 16;
    EXPECT_EQ(host.global_setup(*fx).err, PF_Err_NONE);
    EXPECT_EQ(host.create_instance(*fx).err, PF_Err_NONE);
  }
  nbth::SmartFrame gpu_frame() {
    nbth::SmartFrame f;
    f.gpu = true;
    f.prefill = [](PF_EffectWorld& w) {
      float* p = static_cast<float*>(w.data);
      for (size_t i = 0; i < static_cast<size_t>(w.rowbytes / 4) * w.height; ++i) p[i] = kNaN;
    };
    return f;
  }
};

bool untouched(const PF_EffectWorld& w) {
  const float* p = static_cast<const float*>(w.data);
  for (size_t i = 0; i < static_cast<size_t>(w.rowbytes / 4) * w.height; ++i) {
    if (!std::isnan(p[i])) return false;
  }
  return true;
}

// Every device call fails without a driver: the frame goes to the CPU fallback, which renders the
// frame in host memory but cannot copy it to the device. Its result, 512, is the frame's.
TEST(Deliverable, GpuFrameFallsBackAndPrintsTheLineOnce) {
  LoadedEffect e;
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) {
    testing::internal::CaptureStderr();
    nbth::SmartFrame f = e.gpu_frame();
    const nbth::CommandResult r = e.host.render_frame(*e.fx, f);
    lines.push_back(testing::internal::GetCapturedStderr());
    EXPECT_EQ(r.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
    ASSERT_NE(f.output, nullptr);
    EXPECT_TRUE(untouched(*f.output));
  }
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("Nimbrelle: GPU frame failed \\(noise upload: [^\n()]+\\); "
                                                    "rendered on the CPU instead\\.\n")))
      << lines[0];
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "");
  EXPECT_TRUE(e.host.ledger().balanced()) << e.host.ledger().report();
}

TEST(Deliverable, TwoFramesAtOnceOnTwoThreadsPrintOneLine) {
  LoadedEffect e;
  testing::internal::CaptureStderr();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      nbth::SmartFrame f = e.gpu_frame();
      if (e.host.render_frame(*e.fx, f).err != PF_Err_INTERNAL_STRUCT_DAMAGED) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failures.load(), 0);
  size_t count = 0;
  for (size_t at = err.find("Nimbrelle: GPU frame failed"); at != std::string::npos;
       at = err.find("Nimbrelle: GPU frame failed", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << err;
  EXPECT_TRUE(e.host.ledger().balanced()) << e.host.ledger().report();
}

TEST(Deliverable, DeviceSetUpAnswersWithoutAskingTheRuntime) {
  LoadedEffect e;
  void* data = reinterpret_cast<void*>(1);
  const nbth::CommandResult r = nbth::gpu_device_setup(e.host, *e.fx, PF_GPU_Framework_CUDA, &data);
  EXPECT_EQ(r.err, PF_Err_NONE);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(r.out.out_flags2, PF_OutFlag2_SUPPORTS_GPU_RENDER_F32);
  EXPECT_EQ(nbth::gpu_device_setdown(e.host, *e.fx, PF_GPU_Framework_CUDA).err, PF_Err_NONE);
}

TEST(Deliverable, ExportsTheEntryPointsAndTheOptimusWordOnly) {
  nbth::Host host;
  nbth::Plugin& plugin = host.load(NB_PLUGIN_WIN_PATH);
  const void* word = plugin.symbol("NvOptimusEnablementCuda");
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(*static_cast<const std::uint32_t*>(word), 1u);
  std::set<std::string> names;
  std::istringstream lines(run(std::string("nm -D --defined-only ") + NB_PLUGIN_WIN_PATH));
  std::string line;
  while (std::getline(lines, line)) names.insert(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(names, (std::set<std::string>{"EffectMain", "NvOptimusEnablementCuda", "PluginDataEntryFunction2",
                                          "SkyMatchMain"}));
}

// A child process loads and unloads the deliverable under a debugger that logs the runtime's image
// registration calls between markers: the three images are registered inside dlopen, before the
// host could call an entry point, and unregistered inside dlclose.
TEST(Deliverable, ImagesRegisteredAtLoadAndUnregisteredAtUnload) {
  char script_path[] = "/tmp/nb_load_probe_XXXXXX";
  const int fd = mkstemp(script_path);
  ASSERT_GE(fd, 0);
  std::string script = "set pagination off\nset breakpoint pending on\nset confirm off\n";
  const std::pair<const char*, const char*> watch[] = {{"nb_probe_loaded", "loaded"},
                                                       {"nb_probe_unloading", "unloading"},
                                                       {"nb_probe_unloaded", "unloaded"},
                                                       {"__cudaRegisterFatBinary", "register"},
                                                       {"__cudaUnregisterFatBinary", "unregister"}};
  for (const auto& w : watch) {
    script += std::string("break ") + w.first + "\ncommands\nsilent\nprintf \"@" + w.second + "\\n\"\ncontinue\nend\n";
  }
  script += "run\n";
  ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
  close(fd);
  const std::string out =
      run(std::string("gdb -batch -nx -x ") + script_path + " --args " + NB_LOAD_PROBE + " " + NB_PLUGIN_WIN_PATH + " 2>&1");
  std::remove(script_path);
  std::string events;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("@", 0) == 0) events += line.substr(1) + " ";
    if (line.rfind("NvOptimusEnablementCuda=", 0) == 0) events += line + " ";
  }
  EXPECT_EQ(events,
            "register register register loaded NvOptimusEnablementCuda=1 unloading unregister unregister unregister "
            "unloaded ")
      << out;
}

// ---------------------------------------------------------------------------------------------------
// The device code inside the deliverable
// ---------------------------------------------------------------------------------------------------

struct FatbinEntry {
  unsigned kind = 0;  // 1 PTX, 2 machine code (ELF)
  unsigned arch = 0;
  std::string payload;  // decompressed
};

// The fat binaries (one per device image) in the .nv_fatbin section of an ELF file.
std::vector<std::vector<FatbinEntry>> read_fatbins(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::vector<FatbinEntry>> images;
  if (data.size() < sizeof(Elf64_Ehdr)) return images;
  Elf64_Ehdr eh;
  std::memcpy(&eh, data.data(), sizeof eh);
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  for (size_t i = 0; i < sh.size(); ++i) std::memcpy(&sh[i], data.data() + eh.e_shoff + i * eh.e_shentsize, sizeof(Elf64_Shdr));
  const char* names = data.data() + sh[eh.e_shstrndx].sh_offset;
  for (const Elf64_Shdr& s : sh) {
    if (std::strcmp(names + s.sh_name, ".nv_fatbin") != 0) continue;
    size_t pos = s.sh_offset;
    const size_t end = s.sh_offset + s.sh_size;
    while (pos + 16 <= end) {
      std::uint32_t magic;
      std::uint16_t header;
      std::uint64_t size;
      std::memcpy(&magic, data.data() + pos, 4);
      if (magic != 0xBA55ED50u) {
        pos += 8;  // containers are 8-byte aligned
        continue;
      }
      std::memcpy(&header, data.data() + pos + 6, 2);
      std::memcpy(&size, data.data() + pos + 8, 8);
      std::vector<FatbinEntry> image;
      for (size_t e = pos + header; e < pos + header + size;) {
        std::uint16_t kind;
        std::uint32_t entry_header, arch, packed;
        std::uint64_t payload, flags, full;
        std::memcpy(&kind, data.data() + e, 2);
        std::memcpy(&entry_header, data.data() + e + 4, 4);
        std::memcpy(&payload, data.data() + e + 8, 8);  // padded
        std::memcpy(&packed, data.data() + e + 16, 4);  // the compressed bytes within it
        std::memcpy(&arch, data.data() + e + 28, 4);
        std::memcpy(&flags, data.data() + e + 40, 8);
        std::memcpy(&full, data.data() + e + 56, 8);
        FatbinEntry entry;
        entry.kind = kind;
        entry.arch = arch;
        const char* p = data.data() + e + entry_header;
        if ((flags & 0x8000u) != 0) {  // compressed (zstd)
          entry.payload.resize(full);
          const size_t n = ZSTD_decompress(&entry.payload[0], full, p, packed);
          if (ZSTD_isError(n)) entry.payload.clear();
          entry.payload.resize(ZSTD_isError(n) ? 0 : n);
        } else {
          entry.payload.assign(p, payload);
        }
        image.push_back(entry);
        e += entry_header + payload;
      }
      images.push_back(image);
      pos += header + size;
    }
  }
  return images;
}

TEST(Deliverable, ThreeImagesForEveryArchitectureWithoutContraction) {
  const std::vector<std::vector<FatbinEntry>> images = read_fatbins(NB_PLUGIN_WIN_PATH);
  ASSERT_EQ(images.size(), 3u);
  const std::vector<unsigned> sass = numbers(NB_CUDA_SASS);
  const std::vector<unsigned> ptx = numbers(NB_CUDA_PTX);
  std::set<std::pair<unsigned, unsigned>> expected;
  for (unsigned a : sass) expected.insert({2, a});
  for (unsigned a : ptx) expected.insert({1, a});
  const std::vector<std::vector<std::string>> entries = {
      {"NBToonAAKernel", "NBResolveKernel", "NBAccumKernel_F0", "NBRenderKernel_F0"},
      {"NBAccumKernel_F2", "NBRenderKernel_F2"},
      {"NBAccumKernel_F3", "NBRenderKernel_F3"}};
  std::set<size_t> matched;
  // Additions, subtractions and multiplications without a rounding mode may be fused by the
  // assembler; --fmad=false writes every one with .rn.
  const std::regex contractible(R"(\b(add|sub|mul)(\.ftz)?\.f32\b)");
  for (const std::vector<FatbinEntry>& image : images) {
    std::set<std::pair<unsigned, unsigned>> held;
    for (const FatbinEntry& e : image) {
      held.insert({e.kind, e.arch});
      ASSERT_FALSE(e.payload.empty());
      if (e.kind != 1) continue;
      SCOPED_TRACE(::testing::Message() << "PTX compute_" << e.arch);
      EXPECT_NE(e.payload.find(".target sm_" + std::to_string(e.arch)), std::string::npos);
      EXPECT_FALSE(std::regex_search(e.payload, contractible));
      EXPECT_NE(e.payload.find("mul.rn.f32"), std::string::npos);
    }
    EXPECT_EQ(held, expected);
    // Which image this is, by the entries its machine code defines.
    for (size_t k = 0; k < entries.size(); ++k) {
      bool all = true;
      for (const FatbinEntry& e : image) {
        for (const std::string& name : entries[k]) all = all && e.payload.find(name) != std::string::npos;
      }
      if (all) matched.insert(k);
    }
  }
  EXPECT_EQ(matched, (std::set<size_t>{0, 1, 2}));
}

}  // namespace
