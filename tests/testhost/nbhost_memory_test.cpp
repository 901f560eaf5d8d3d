// Memory that says its size: nbhost works out what a render or Sky Match will hold and refuses what
// the process cannot have before it makes anything; an allocation that still fails is named; a
// frame the host cannot check out for lack of memory fails the run; a long run of frames holds the
// memory of a short one. The command runs as a child under a limit set in the child, and its peak
// memory is read from the child's resource usage. The host's own parts (handle tokens, worlds) are
// tested in this process.
#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "address_sanitizer.h"
#include "testhost/host.h"
#include "testhost/host_errors.h"
#include "testhost/nbhost_memory.h"
#include "testhost/nbhost_skymatch.h"
#include "testhost/plate_png.h"
#include "testhost/smart_render.h"
#include "tests/testhost/nbhost_files.h"

namespace {

struct ChildRun {
  int status = -1;       // exit status, -1 when it did not exit
  std::string out;       // stdout and stderr together
  long peak_kb = 0;      // the child's peak resident memory (ru_maxrss)
  bool hung = false;     // it wrote nothing for the hang guard's time and was killed
};

// The hang guard of a run: nbhost writes a line a frame, and a frame here takes seconds at most.
constexpr int kHangGuardMinutes = 15;

// nbhost with `args`, under an address-space limit of `limit` bytes when it is not 0.
ChildRun run_nbhost(const std::vector<std::string>& args, rlim_t limit = 0) {
  ChildRun r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  std::vector<char*> argv;
  std::string path = NBHOST_PATH;
  argv.push_back(path.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    if (limit != 0) {
      const struct rlimit l {limit, limit};
      if (setrlimit(RLIMIT_AS, &l) != 0) _exit(126);
    }
    if (kAddressSanitizer) {
      // AddressSanitizer holds freed memory back (256 MB by default) to catch its use: the peak of
      // a long run would be that quarantine, not what the program keeps.
      const char* options = std::getenv("ASAN_OPTIONS");
      const std::string flat = std::string(options != nullptr ? options : "") +
                               ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
      setenv("ASAN_OPTIONS", flat.c_str(), 1);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  struct pollfd fd {fds[0], POLLIN, 0};
  for (;;) {
    const int ready = poll(&fd, 1, kHangGuardMinutes * 60 * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      r.hung = true;
      if (pid > 0) kill(pid, SIGKILL);
      r.out += "\n(the test killed nbhost: it wrote nothing more and did not finish for " +
               std::to_string(kHangGuardMinutes) + " minutes)\n";
      break;
    }
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peak_kb = usage.ru_maxrss;
  }
  return r;
}

// A PNG file that is only its signature and header chunk, declaring `width` x `height`: what is
// refused from the header must be refused before anything past it is read.
std::string write_header_only_png(const std::string& path, uint32_t width, uint32_t height) {
  const unsigned char head[] = {0x89, 'P',  'N',  'G',  '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                static_cast<unsigned char>(width >> 24), static_cast<unsigned char>(width >> 16),
                                static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width),
                                static_cast<unsigned char>(height >> 24), static_cast<unsigned char>(height >> 16),
                                static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
                                8, 6, 0, 0, 0, 0, 0, 0, 0};
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(head), sizeof head);
  return path;
}

// A small sky over green ground.
std::string write_sky_png(const std::string& path) {
  const int w = 160, h = 90;
  std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = y < 70 ? 80 : 40;
      p[1] = y < 70 ? 130 : 90;
      p[2] = y < 70 ? 200 : 30;
      p[3] = 255;
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) ? path : std::string();
}

// --- a long run ---

// A folder for a run's frames, removed when it goes whatever the outcome. nbhost flushes every
// frame to disk before it puts it in place: on a disk that is most of a small frame's time. A
// memory file system, where there is one, takes the files at no cost; what is measured is the
// process's memory either way.
class RunFolder {
 public:
  explicit RunFolder(const std::string& name) {
    if (access("/dev/shm", W_OK) == 0) {
      path_ = "/dev/shm/nbhost_" + name + "_" + std::to_string(getpid());
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
      if (!std::filesystem::create_directory(path_, ec)) path_.clear();
    }
    if (path_.empty()) path_ = fresh_folder(name);
  }
  ~RunFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The old host kept a record of every output world and every handle token it had handed out: about
// 0.6 KB a frame, 7 MB over the long run here. The margin is well above what the allocator's own
// rounding moves the peak by.
TEST(NbhostMemory, LongRunHoldsTheMemoryOfAShortOne) {
  const RunFolder folder("memory_run");
  const std::string& dir = folder.path();
  const ChildRun short_run = run_nbhost({"render", "--size", "1x1", "--frames", "0..99", "-o", dir + "/short.png"});
  ASSERT_EQ(short_run.status, 0) << short_run.out;
  const ChildRun long_run = run_nbhost({"render", "--size", "1x1", "--frames", "0..11999", "-o", dir + "/long.png"});
  ASSERT_EQ(long_run.status, 0) << long_run.out.substr(long_run.out.size() > 2000 ? long_run.out.size() - 2000 : 0);
  EXPECT_EQ(folder_entries(dir).size(), 100u + 12000u);
  EXPECT_LT(long_run.peak_kb - short_run.peak_kb, 3 * 1024)
      << "peak of 100 frames " << short_run.peak_kb << " KB, of 12000 frames " << long_run.peak_kb << " KB";
}

// Each frame's worlds go when the frame is written: an output world kept past its frame is 3.7 MB
// a frame here, about 100 MB over the long run, where the two runs' peaks are within a megabyte of
// each other. The cloud is moved far out of view, so that a frame is quick to render at a size
// whose worlds dwarf what the run holds besides.
TEST(NbhostMemory, LongRunOfLargeFramesHoldsTheMemoryOfAShortOne) {
  const RunFolder folder("large_frames");
  const std::string& dir = folder.path();
  const auto run = [&dir](const char* frames, const char* name) {
    return run_nbhost({"render", "--size", "640x360", "--depth", "32", "--set", "Position X (m)=1000000", "--frames",
                       frames, "-o", dir + "/" + name + ".pfm"});
  };
  const ChildRun short_run = run("0..2", "short");
  ASSERT_FALSE(short_run.hung) << short_run.out;
  ASSERT_EQ(short_run.status, 0) << short_run.out;
  const ChildRun long_run = run("0..29", "long");
  ASSERT_FALSE(long_run.hung) << long_run.out;
  ASSERT_EQ(long_run.status, 0) << long_run.out;
  EXPECT_EQ(folder_entries(dir).size(), 3u + 30u);
  EXPECT_LT(long_run.peak_kb - short_run.peak_kb, 30 * 1024)
      << "peak of 3 frames " << short_run.peak_kb << " KB, of 30 frames " << long_run.peak_kb << " KB";
}

// --- refused before anything is made ---

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // OUT: the output file, PLATE: a plate of the case's size
  uint32_t plate_width, plate_height;  // the header-only plate's size, 0: none
  rlim_t limit;
  const char* needs;               // the total the message names
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class NbhostRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(NbhostRefusal, NamesBothSizesAndMakesNothing) {
  if (kAddressSanitizer) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  const RefusalCase& c = GetParam();
  const std::string dir = fresh_folder(std::string("refusal_") + c.name);
  std::vector<std::string> args;
  for (const std::string& a : c.args) {
    if (a == "OUT") {
      args.push_back(dir + "/out.png");
    } else if (a == "PLATE") {
      args.push_back(write_header_only_png(dir + "/plate.png", c.plate_width, c.plate_height));
    } else {
      args.push_back(a);
    }
  }
  const ChildRun r = run_nbhost(args, c.limit);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(std::string("needs about ") + c.needs), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("more than the " + nbth::byte_size_text(c.limit) +
                       " this process may use (its address-space limit (ulimit -v)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("nothing was made"), std::string::npos) << r.out;
  // Nothing big was made: the peak is the program's own.
  EXPECT_LT(r.peak_kb, 200 * 1024) << r.out;
  EXPECT_EQ(std::filesystem::exists(dir + "/out.png"), false);
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, NbhostRefusal,
    ::testing::Values(
        // Input and output worlds of 1.6 GB each, and the program itself.
        RefusalCase{"comp", {"render", "--size", "20000x20000", "-o", "OUT"}, 0, 0, 1000000000, "3.3 GB"},
        // The plate sets the comp's size from its header: 30000 x 30000 at 8 bytes a pixel decoded,
        // and two 8-bit worlds.
        RefusalCase{"plate", {"render", "--plate", "PLATE", "-o", "OUT"}, 30000, 30000, 1000000000, "14.5 GB"},
        // A plate that is not square costs its width times its height: 30000 x 4000, not 30000
        // squared; and 4000 x 30000 the same.
        RefusalCase{"wide_plate", {"render", "--plate", "PLATE", "-o", "OUT"}, 30000, 4000, 1000000000, "2.0 GB"},
        RefusalCase{"tall_plate", {"render", "--plate", "PLATE", "-o", "OUT"}, 4000, 30000, 1000000000, "2.0 GB"},
        // Scaled to --size, the plate costs the comp's size, not its own.
        RefusalCase{"sized_plate", {"render", "--plate", "PLATE", "--size", "12000x12000", "--depth", "16", "-o", "OUT"},
                    30000, 30000, 1000000000, "3.6 GB"},
        // Sky Match: the image decoded (8 bytes a pixel) and as layer pixels (16), and its plates.
        RefusalCase{"skymatch", {"skymatch", "PLATE"}, 10000, 10000, 1000000000, "2.6 GB"},
        RefusalCase{"skymatch_wide", {"skymatch", "PLATE"}, 30000, 3000, 1000000000, "2.4 GB"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The message for physical memory, and for a limit, from the numbers themselves.
TEST(NbhostMemoryRefusal, SaysWhichMemoryItDoesNotFit) {
  const nbhost_memory::Budget budget = nbhost_memory::render_budget(30000, 30000, 32, false, false);
  EXPECT_EQ(budget.total(), 28900000000u);  // two worlds of 16 bytes a pixel, and the program
  nbhost_memory::Available machine;
  machine.physical = machine.bytes = 16000000000u;
  EXPECT_EQ(nbhost_memory::refusal("a 30000 x 30000 32-bit render", budget, machine),
            "nbhost: a 30000 x 30000 32-bit render needs about 28.9 GB (the input world 14.4 GB, the output world "
            "14.4 GB, nbhost and the plug-in 100.0 MB), more than the 16.0 GB of physical memory this machine has; "
            "nothing was made");
  nbhost_memory::Available limited = machine;
  limited.bytes = 2000000000u;
  limited.limit = "data limit (ulimit -d)";
  EXPECT_NE(nbhost_memory::refusal("x", budget, limited)
                .find("more than the 2.0 GB this process may use (its data limit (ulimit -d); the machine has 16.0 GB)"),
            std::string::npos);
  // What fits, to the byte, is not refused.
  machine.bytes = budget.total();
  EXPECT_EQ(nbhost_memory::refusal("x", budget, machine), "");
  machine.bytes = budget.total() - 1;
  EXPECT_NE(nbhost_memory::refusal("x", budget, machine), "");
}

// A size needed a little above the limit would read as the limit at one decimal ("needs about
// 1.7 GB ..., more than the 1.7 GB this process may use"): the two get the digits that tell them
// apart, and only those two.
TEST(NbhostMemoryRefusal, SizesThatDifferReadDifferently) {
  const struct {
    uint64_t first, second;
    const char* first_text;
    const char* second_text;
  } kPairs[] = {
      // Apart at one decimal: as every other size in the message.
      {3300000000u, 1000000000u, "3.3 GB", "1.0 GB"},
      {1700000000u, 1700000000u, "1.7 GB", "1.7 GB"},
      {999, 998, "999 bytes", "998 bytes"},
      {1000, 999, "1.0 KB", "999 bytes"},
      // Alike at one decimal.
      {1740000000u, 1730000000u, "1.74 GB", "1.73 GB"},
      {1749999999u, 1745000000u, "1.750 GB", "1.745 GB"},  // half up, from the exact count
      {1745000000u, 1744999999u, "1.75 GB", "1.74 GB"},
      // A byte apart, at a unit's edge and past it.
      {1000000001u, 1000000000u, "1.000000001 GB", "1.000000000 GB"},
      {1000000000u, 999999999u, "1.000000 GB", "999.999999 MB"},
      {1001, 1000, "1.001 KB", "1.000 KB"},
      {28900000001u, 28900000000u, "28.900000001 GB", "28.900000000 GB"},
      // Past what a double holds exactly.
      {18000000000000000001u, 18000000000000000000u, "18.000000000000000001 EB", "18.000000000000000000 EB"},
      {UINT64_MAX, UINT64_MAX - 1, "18.44674407370955162 EB", "18.44674407370955161 EB"},
      {UINT64_MAX - 1, UINT64_MAX - 2, "18.446744073709551614 EB", "18.446744073709551613 EB"},
  };
  for (const auto& p : kPairs) {
    const nbhost_memory::SizePair texts = nbhost_memory::sizes_apart(p.first, p.second);
    EXPECT_EQ(texts.first, p.first_text) << p.first << " and " << p.second;
    EXPECT_EQ(texts.second, p.second_text) << p.first << " and " << p.second;
  }
  // Any two counts a byte apart, around every unit's edge and where one decimal of the unit below
  // rounds up to it (999.95).
  for (uint64_t unit = 1000; unit <= 1000000000000000000u; unit *= 1000) {
    for (const uint64_t edge : {unit, unit - unit / 20000}) {
      for (uint64_t x = edge - 3; x <= edge + 3; ++x) {
        const nbhost_memory::SizePair texts = nbhost_memory::sizes_apart(x + 1, x);
        EXPECT_NE(texts.first, texts.second) << x + 1 << " and " << x << ": " << texts.first;
      }
    }
  }
  // In the refusal: the total and the limit, a byte apart; the parts keep one decimal.
  nbhost_memory::Budget budget;
  budget.add("the input world", 870000000u);
  budget.add("the output world", 870000000u);
  nbhost_memory::Available limited;
  limited.physical = 16000000000u;
  limited.bytes = budget.total() - 1;
  limited.limit = "address-space limit (ulimit -v)";
  EXPECT_EQ(nbhost_memory::refusal("a render", budget, limited),
            "nbhost: a render needs about 1.740000000 GB (the input world 870.0 MB, the output world 870.0 MB), "
            "more than the 1.739999999 GB this process may use (its address-space limit (ulimit -v); the machine "
            "has 16.0 GB); nothing was made");
  nbhost_memory::Available machine;
  machine.physical = machine.bytes = 1730000000u;
  EXPECT_EQ(nbhost_memory::refusal("a render", budget, machine),
            "nbhost: a render needs about 1.74 GB (the input world 870.0 MB, the output world 870.0 MB), more than "
            "the 1.73 GB of physical memory this machine has; nothing was made");
}

// The limit the process runs under is the memory it has.
TEST(NbhostMemoryRefusal, TakesTheSmallerOfTheMachineAndTheLimit) {
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_DATA, &old), 0);
  const nbhost_memory::Available free_run = nbhost_memory::available();
  EXPECT_GT(free_run.physical, 0u);
  if (old.rlim_cur == RLIM_INFINITY && getrlimit(RLIMIT_AS, &old) == 0 && old.rlim_cur == RLIM_INFINITY) {
    EXPECT_EQ(free_run.bytes, free_run.physical);
    EXPECT_EQ(free_run.limit, nullptr);
  }
  // Checked in a child, so this process keeps its own limits.
  const pid_t pid = fork();
  if (pid == 0) {
    const struct rlimit l {1u << 30, RLIM_INFINITY};
    if (setrlimit(RLIMIT_DATA, &l) != 0) _exit(3);
    const nbhost_memory::Available a = nbhost_memory::available();
    _exit(a.bytes == (1u << 30) && a.limit != nullptr && std::string(a.limit) == "data limit (ulimit -d)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// --- an allocation that fails all the same ---

// Runs `body` in a child process under an address-space limit `headroom` bytes above what this
// process has mapped now, so that a world of gigabytes cannot be had and nothing of it is touched;
// the child's exit status (0: every check held) comes back, or -1 when it did not exit (a crash, or
// the hang guard: a child still running after kHangGuardMinutes is ended by its own alarm).
int in_child_under_limit(uint64_t headroom, const std::function<bool()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(kHangGuardMinutes * 60);
    uint64_t mapped_kb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmSize:", 0) == 0) mapped_kb = std::strtoull(line.c_str() + 7, nullptr, 10);
    }
    const rlim_t limit = static_cast<rlim_t>(mapped_kb * 1024 + headroom);
    const struct rlimit l {limit, limit};
    if (mapped_kb == 0 || setrlimit(RLIMIT_AS, &l) != 0) _exit(3);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A world the host cannot have is named with its size, and leaves no record.
TEST(HostMemory, AWorldItCannotMakeIsNamed) {
  if (kAddressSanitizer) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  EXPECT_EQ(in_child_under_limit(500000000,
                                 [] {
                                   nbth::Host host;
                                   try {
                                     host.make_world(30000, 30000, PF_PixelFormat_ARGB128, "input");
                                   } catch (const nbth::OutOfMemory& e) {
                                     std::printf("%s\n", e.what());
                                     return std::string(e.what()) ==
                                                "out of memory making the 30000 x 30000 32-bit input world (14.4 GB)" &&
                                            e.bytes() == 14400000000u;
                                   }
                                   return false;
                                 }),
            0);
}

// The effect asks for an output world the host cannot make: the host answers out of memory, and
// the frame keeps what it could not make for the one who asked for the frame (nbhost names it).
TEST(HostMemory, AnOutputWorldItCannotMakeIsTheFramesOutOfMemory) {
  if (kAddressSanitizer) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  EXPECT_EQ(in_child_under_limit(1000000000,
                                 [] {
                                   nbth::Host host;
                                   nbth::Plugin& plugin = host.load(NB_PLUGIN_WIN_PATH);
                                   nbth::EffectInstance& fx = host.apply(plugin, plugin.effects().front().match_name);
                                   fx.width = fx.height = 16;
                                   host.global_setup(fx);
                                   nbth::Comp& comp = host.project().add_comp(16, 16);
                                   host.project().attach_effect(host.project().add_solid(comp, "Solid"), fx);
                                   if (host.create_instance(fx).err != PF_Err_NONE) return false;
                                   nbth::SmartFrame frame;
                                   frame.input = host.make_world(16, 16, PF_PixelFormat_ARGB32, "input");
                                   frame.output_width = frame.output_height = 30000;
                                   const nbth::CommandResult r = host.render_frame(fx, frame);
                                   std::printf("%d %s\n", r.err, frame.out_of_memory.c_str());
                                   return r.err == PF_Err_OUT_OF_MEMORY && frame.output == nullptr &&
                                          frame.out_of_memory ==
                                              "out of memory making the 30000 x 30000 8-bit output world (3.6 GB)";
                                 }),
            0);
}

TEST(NbhostMemoryText, SizesAndNames) {
  const struct {
    uint64_t bytes;
    const char* text;
  } kSizes[] = {{0, "0 bytes"},          {1, "1 byte"},         {999, "999 bytes"},      {1000, "1.0 KB"},
                {999949, "999.9 KB"},    {999950, "1.0 MB"},    {33177600, "33.2 MB"},   {7200000000u, "7.2 GB"},
                {28800000000u, "28.8 GB"}};
  for (const auto& s : kSizes) EXPECT_EQ(nbth::byte_size_text(s.bytes), s.text) << s.bytes;
  const nbth::OutOfMemory e("the 1920 x 1080 32-bit output world", 33177600);
  EXPECT_STREQ(e.what(), "out of memory making the 1920 x 1080 32-bit output world (33.2 MB)");
  EXPECT_EQ(nbth::world_size_text(1920, 1080, PF_PixelFormat_ARGB64), "1920 x 1080 16-bit");
}

// --- the host's own memory ---

// What a handle stood for goes when it is given back, not when the host goes: a checked-out frame's
// pixels would otherwise stay for the whole run.
TEST(HostMemory, AGivenBackHandleLetsGoOfWhatItHeld) {
  nbth::Host host;
  for (const nbth::HandleKind kind : {nbth::HandleKind::FrameReceipt, nbth::HandleKind::World}) {
    auto payload = std::make_shared<std::vector<float>>(1000);
    const std::weak_ptr<std::vector<float>> watch = payload;
    nbth::HandleToken t;
    t.kind = kind;
    t.disposable = kind == nbth::HandleKind::FrameReceipt;
    t.payload = std::move(payload);
    void* handle = host.handles().new_handle(std::move(t));
    EXPECT_FALSE(watch.expired());
    if (kind == nbth::HandleKind::FrameReceipt) {
      EXPECT_TRUE(host.handles().dispose(handle, kind));
    } else {
      host.handles().retire(handle);
    }
    EXPECT_TRUE(watch.expired()) << static_cast<int>(kind);
    EXPECT_FALSE(host.handles().find(handle, kind, nullptr));
  }
  EXPECT_TRUE(host.ledger().balanced()) << host.ledger().report();
}

// Handles given out and back, frame after frame, reuse their slots; one given back is still told
// apart from a live one until many more have come back.
TEST(HostMemory, HandleSlotsStayBoundedOverAnyNumberOfHandOuts) {
  nbth::Host host;
  nbth::HandleRegistry& handles = host.handles();
  const size_t rounds = 3 * nbth::HandleRegistry::kReuseAfter;
  for (size_t i = 0; i < rounds; ++i) {
    AEGP_EffectRefH ref = handles.new_effect_ref(1);
    ASSERT_TRUE(handles.dispose(ref, nbth::HandleKind::EffectRef));
    // Given back, it is stale at once, and disposing it again is an error the ledger keeps.
    if (i == 0) {
      EXPECT_FALSE(handles.find(ref, nbth::HandleKind::EffectRef, nullptr));
      for (int k = 0; k < 100; ++k) handles.dispose(handles.new_effect_ref(1), nbth::HandleKind::EffectRef);
      EXPECT_FALSE(handles.find(ref, nbth::HandleKind::EffectRef, nullptr));
      EXPECT_FALSE(handles.dispose(ref, nbth::HandleKind::EffectRef));
      EXPECT_EQ(host.ledger().errors().size(), 1u);
      host.ledger().clear();
    }
  }
  EXPECT_LE(handles.slots(), nbth::HandleRegistry::kReuseAfter + 2);
  EXPECT_TRUE(host.ledger().balanced()) << host.ledger().report();
  EXPECT_EQ(host.ledger().opened(nbth::kLedgerEffectRef), static_cast<int>(rounds - 1));
}

// A slot is reused oldest first: a handle given back stays stale while kReuseAfter more are handed
// out and given back, however many came back before it, and its slot is used again only then. A
// registry that reused the newest slot first would hand it out again at once.
TEST(HostMemory, AGivenBackHandleStaysStaleUntilItsTurnComes) {
  nbth::Host host;
  nbth::HandleRegistry& handles = host.handles();
  constexpr size_t kReuseAfter = nbth::HandleRegistry::kReuseAfter;
  // More slots given back than wait their turn: from now on every hand-out reuses one.
  std::vector<AEGP_EffectRefH> earlier;
  for (size_t i = 0; i < kReuseAfter + 1; ++i) earlier.push_back(handles.new_effect_ref(1));
  for (AEGP_EffectRefH ref : earlier) ASSERT_TRUE(handles.dispose(ref, nbth::HandleKind::EffectRef));
  const size_t slots = handles.slots();
  const AEGP_EffectRefH given_back = handles.new_effect_ref(2);
  // It took the slot given back first.
  EXPECT_EQ(given_back, earlier.front());
  ASSERT_TRUE(handles.dispose(given_back, nbth::HandleKind::EffectRef));
  size_t stale_for = 0;
  for (; stale_for < 2 * kReuseAfter; ++stale_for) {
    const AEGP_EffectRefH ref = handles.new_effect_ref(3);
    if (ref == given_back) break;
    ASSERT_FALSE(handles.find(given_back, nbth::HandleKind::EffectRef, nullptr)) << "after " << stale_for;
    ASSERT_TRUE(handles.dispose(ref, nbth::HandleKind::EffectRef));
  }
  EXPECT_EQ(stale_for, kReuseAfter);
  // Reused, it is a live handle of its new hand-out.
  nbth::HandleToken token;
  ASSERT_TRUE(handles.find(given_back, nbth::HandleKind::EffectRef, &token));
  EXPECT_EQ(token.effect_serial, 3);
  EXPECT_TRUE(handles.dispose(given_back, nbth::HandleKind::EffectRef));
  EXPECT_EQ(handles.slots(), slots);
  EXPECT_TRUE(host.ledger().balanced()) << host.ledger().report();
}

TEST(HostMemory, AReleasedWorldLeavesTheHost) {
  nbth::Host host;
  PF_EffectWorld* keep = host.make_world(8, 4, PF_PixelFormat_ARGB32);
  PF_EffectWorld* w = host.make_world(64, 32, PF_PixelFormat_ARGB128, "output");
  PF_PixelFormat format = 0;
  ASSERT_TRUE(host.world_format(w, &format));
  EXPECT_EQ(format, PF_PixelFormat_ARGB128);
  EXPECT_TRUE(host.release_world(w));
  EXPECT_FALSE(host.world_format(w, &format));
  EXPECT_FALSE(host.release_world(w));
  // The others stay where they are.
  ASSERT_TRUE(host.world_format(keep, &format));
  EXPECT_EQ(format, PF_PixelFormat_ARGB32);
  EXPECT_EQ(keep->width, 8);
}

// --- Sky Match's frame check-out short of memory ---

// Output of this process's stdout and stderr, together, while it lives.
class CapturedOutput {
 public:
  CapturedOutput() : path_(process_folder() + "captured.txt") {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  // Stops capturing and returns what was written.
  std::string text() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
  int saved_out_ = -1, saved_err_ = -1;
};

struct CheckoutCase {
  const char* name;
  PF_Err error;       // what the host answers the frame check-out
  int status;         // nbhost skymatch's exit status
  bool short_of_memory;
};

void PrintTo(const CheckoutCase& c, std::ostream* os) { *os << c.name; }

class NbhostSkymatchCheckout : public ::testing::TestWithParam<CheckoutCase> {};

// Sky Match shows its own message either way; only a host short of memory fails the run, and
// nbhost says so after that message.
TEST_P(NbhostSkymatchCheckout, FailsTheRunOnlyWhenTheHostRanOutOfMemory) {
  const CheckoutCase& c = GetParam();
  const std::string dir = fresh_folder(std::string("checkout_") + c.name);
  const std::string path = write_sky_png(dir + "/sky.png");
  ASSERT_FALSE(path.empty());
  nbth::PlateImage image;
  std::string why;
  ASSERT_TRUE(nbth::read_plate_png(path, 0, 0, &image, &why)) << why;
  nbth::Host host;
  nbth::Plugin& plugin = host.load(NB_PLUGIN_WIN_PATH);
  host.faults().fail_call("AEGP_RenderAndCheckoutLayerFrame", 1, nbth::Fault::error(c.error), true);
  CapturedOutput captured;
  const int status = nbhost_skymatch::run(host, plugin, "sky.png", image);
  const std::string out = captured.text();
  EXPECT_EQ(status, c.status) << out;
  const size_t alert = out.find("This layer could not be rendered at the current frame.");
  const size_t says = out.find("nbhost: the host ran out of memory checking out a frame of a layer for Read Sky");
  ASSERT_NE(alert, std::string::npos) << out;
  if (c.short_of_memory) {
    ASSERT_NE(says, std::string::npos) << out;
    EXPECT_LT(alert, says) << out;
    // The run stops at the job that failed.
    EXPECT_EQ(out.find("Find Sun"), std::string::npos) << out;
  } else {
    EXPECT_EQ(out.find("out of memory"), std::string::npos) << out;
    EXPECT_NE(out.find("Find Camera:"), std::string::npos) << out;
  }
  EXPECT_EQ(host.project().checkouts_out_of_memory.size(), c.short_of_memory ? 1u : 0u);
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Answers, NbhostSkymatchCheckout,
                         ::testing::Values(CheckoutCase{"out_of_memory", PF_Err_OUT_OF_MEMORY, 1, true},
                                           CheckoutCase{"other_error", PF_Err_INTERNAL_STRUCT_DAMAGED, 0, false}),
                         [](const ::testing::TestParamInfo<CheckoutCase>& info) { return std::string(info.param.name); });

// The host's own render of the layer cannot have its frame (here: rows the world suite says are
// 4 GB apart): the host answers out of memory and keeps what it could not make, and the run fails
// after Sky Match's message as when the check-out itself answered so. The child runs under an
// address-space limit, so that the frame cannot be had on any machine.
TEST(HostMemory, ALayerFrameItCannotRenderFailsSkyMatchsRun) {
  if (kAddressSanitizer) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  const std::string dir = fresh_folder("checkout_render");
  const std::string path = write_sky_png(dir + "/sky.png");
  ASSERT_FALSE(path.empty());
  nbth::PlateImage image;
  std::string why;
  ASSERT_TRUE(nbth::read_plate_png(path, 0, 0, &image, &why)) << why;
  EXPECT_EQ(in_child_under_limit(1000000000,
                                 [&image] {
                                   nbth::Host host;
                                   nbth::Plugin& plugin = host.load(NB_PLUGIN_WIN_PATH);
                                   host.project().report_upstream_world = [](nbth::Project::WorldReport& report) {
                                     report.row_bytes = 0xFFFFFFF0u;
                                   };
                                   CapturedOutput captured;
                                   const int status = nbhost_skymatch::run(host, plugin, "sky.png", image);
                                   const std::string out = captured.text();
                                   std::printf("%s", out.c_str());
                                   std::fflush(stdout);
                                   const std::vector<std::string>& failed = host.project().checkouts_out_of_memory;
                                   const size_t alert = out.find("This layer could not be rendered at the current frame.");
                                   const size_t says = out.find(
                                       "nbhost: the host ran out of memory checking out the 160 x 90 32-bit frame of "
                                       "layer \"sky.png\" (386.5 GB) for Read Sky");
                                   return status == 1 && failed.size() == 1 && alert != std::string::npos &&
                                          says != std::string::npos && alert < says;
                                 }),
            0);
  std::filesystem::remove_all(dir);
}

}  // namespace
