// `nbhost render`'s output, run as a child process: a regular file is written whole or not at all
// (a temporary file beside it, renamed over it), so a reader, a second render to the same name or
// a stopped render never sees or leaves a part; the new file's permissions are a plain write's,
// and through a link the linked file is replaced; standard output, a named pipe and a device are
// written straight and once, with the report on standard error; a -o that is the plate is refused
// before anything renders; a report that cannot be written fails the command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "nbhost_files.h"
#include "nbhost_run.h"

namespace {

namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::seconds(300);  // only a hung nbhost takes this long

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Whether `bytes` are one whole 8-bit RGBA PNG of width x height that libpng reads to its end,
// with nothing after its end.
bool whole_png(const std::string& bytes, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  const bool sized = static_cast<int>(image.width) == width && static_cast<int>(image.height) == height;
  // The last chunk is IEND and the file ends with it.
  const bool ends = bytes.size() >= 12 && bytes.compare(bytes.size() - 8, 4, "IEND") == 0;
  return read && sized && ends;
}

// The names in a folder that are nbhost's temporary files (".NAME.XXXXXX").
std::vector<std::string> hidden_entries(const std::string& dir) {
  std::vector<std::string> hidden;
  for (const std::string& n : folder_entries(dir)) {
    if (!n.empty() && n[0] == '.') hidden.push_back(n);
  }
  return hidden;
}

// nbhost as a child process of its own, its stdout and stderr to a file, so that it can be
// signalled and watched while it runs.
class Render {
 public:
  Render(const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(NBHOST_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Render() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Whether it still runs.
  bool running() {
    if (reaped_) return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
  }
  // Its exit status once it ends; -1 if it ended otherwise or not in time.
  int finish() {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (running()) {
      if (std::chrono::steady_clock::now() > until) return -1;
      usleep(10000);
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Waits (with a generous limit) until `done()` holds; false if it never did.
template <typename F>
bool await(F done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    usleep(2000);
  }
  return true;
}

// Two looks of one size, each rendered alone: the images the races below must end in.
struct Looks {
  std::string a, b;
};
Looks render_looks(const std::string& size) {
  const std::string dir = fresh_folder("looks_" + size);
  Looks l;
  EXPECT_EQ(nbhost("render --size " + size + " -o " + dir + "/a.png").status, 0);
  EXPECT_EQ(nbhost("render --size " + size + " --preset \"Ground Fog\" -o " + dir + "/b.png").status, 0);
  l.a = file_text(dir + "/a.png");
  l.b = file_text(dir + "/b.png");
  return l;
}
// The looks at 160 x 90, rendered once for the tests that use them.
const Looks& reference_looks() {
  static const Looks looks = render_looks("160x90");
  return looks;
}

// Under AddressSanitizer every render is several times slower, and the race below is no memory
// fault: the plain build's 20 trials are what would show it, a few trials there check the writer
// for memory faults.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kWriterTrials = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kWriterTrials = 4;
#else
constexpr int kWriterTrials = 20;
#endif
#else
constexpr int kWriterTrials = 20;
#endif

// Two renders at once to one name, again and again: both succeed, and the file is always one of
// the two images whole, never one followed by the other's tail; no temporary file stays.
TEST(NbhostOutput, TwoRendersToOneNameLeaveOneWholeFile) {
  // Files large enough that two writes into one file in place overlap often (in about a quarter
  // of the trials), so that 20 trials would show it.
  const Looks looks = render_looks("320x180");
  ASSERT_TRUE(whole_png(looks.a, 320, 180));
  ASSERT_TRUE(whole_png(looks.b, 320, 180));
  ASSERT_NE(looks.a, looks.b);
  const std::string dir = fresh_folder("two_writers");
  const std::string out = dir + "/out.png";
  const std::string nb = std::string(NBHOST_PATH) + " render --size 320x180 ";
  int mixed = 0;
  for (int trial = 0; trial < kWriterTrials; ++trial) {
    SCOPED_TRACE(trial);
    // Either look started first.
    const std::string first = trial % 2 ? "--preset \"Ground Fog\" " : "";
    const std::string second = trial % 2 ? "" : "--preset \"Ground Fog\" ";
    const CommandRun r = run_command("(" + nb + first + "-o " + out + " >/dev/null; echo first=$?) & (" + nb + second +
                                     "-o " + out + " >/dev/null; echo second=$?) & wait");
    EXPECT_NE(r.out.find("first=0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("second=0"), std::string::npos) << r.out;
    const std::string now = file_text(out);
    if (now != looks.a && now != looks.b) ++mixed;
    EXPECT_TRUE(whole_png(now, 320, 180)) << now.size() << " bytes";
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"out.png"});
  }
  EXPECT_EQ(mixed, 0) << "of " << kWriterTrials << " trials; the images are " << looks.a.size() << " and " << looks.b.size() << " bytes";
}

// A reader of the name while it is rewritten: a file opened before keeps the old bytes whole, and
// the name read at any moment is the old file or the new one, whole.
TEST(NbhostOutput, AReaderSeesTheOldFileOrTheNewOneWhole) {
  const Looks& looks = reference_looks();
  const std::string dir = fresh_folder("reader");
  const std::string out = dir + "/out.png";
  write_text(out, looks.a);
  std::ifstream held(out, std::ios::binary);  // a viewer that opened the file before
  ASSERT_TRUE(held.good());
  Render nb({"render", "--size", "480x270", "--preset", "Low Mist", "-o", out}, dir + "/../reader.log");
  long reads = 0, bad = 0;
  std::string last;
  while (nb.running()) {
    last = file_text(out);
    ++reads;
    if (last != looks.a && !whole_png(last, 480, 270)) {
      ++bad;
    }
  }
  ASSERT_EQ(nb.finish(), 0) << file_text(dir + "/../reader.log");
  EXPECT_EQ(bad, 0) << "of " << reads << " reads; the last had " << last.size() << " bytes";
  EXPECT_TRUE(whole_png(file_text(out), 480, 270));
  const std::string kept((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(kept == looks.a) << kept.size() << " bytes";
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"out.png"});
}

// Render A is under way to out.png (its temporary file there), render B writes out.png whole, then
// A is stopped (once, and at once with a second signal): B's file stays as B wrote it, and A
// leaves nothing. The second signal is another one: two of a kind sent at once may arrive as one.
TEST(NbhostOutput, AStoppedRenderRemovesOnlyItsOwnFile) {
  const Looks& looks = reference_looks();
  const struct {
    std::vector<int> signals;
    std::vector<int> status;  // 128 + the signal that ended it: either, when both are pending at once
  } cases[] = {{{SIGTERM}, {143}}, {{SIGTERM, SIGINT}, {130, 143}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signals.size());
    const std::string dir = fresh_folder("stopped_a");
    const std::string out = dir + "/out.png";
    Render a({"render", "--size", "480x270", "--preset", "Low Mist", "-o", out}, dir + "/../a.log");
    const auto a_renders = [&] { return hidden_entries(dir).size() == 1 || !a.running(); };
    ASSERT_TRUE(await(a_renders));
    const CommandRun b = nbhost("render --size 160x90 -o " + out);
    ASSERT_EQ(b.status, 0) << b.out;
    ASSERT_TRUE(file_text(out) == looks.a) << file_text(out).size() << " bytes";
    // A's frame is still under way: its temporary file (made once its signals are caught) is there.
    ASSERT_TRUE(await(a_renders));
    ASSERT_TRUE(a.running()) << file_text(dir + "/../a.log");
    for (const int sig : c.signals) kill(a.pid(), sig);
    const int status = a.finish();
    EXPECT_NE(std::find(c.status.begin(), c.status.end(), status), c.status.end()) << status << "\n" << file_text(dir + "/../a.log");
    if (c.signals.size() == 2) {
      EXPECT_NE(file_text(dir + "/../a.log").find("; " + out + " was not written\n"), std::string::npos)
          << file_text(dir + "/../a.log");
    }
    EXPECT_TRUE(file_text(out) == looks.a) << file_text(out).size() << " bytes";
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"out.png"});
  }
}

// A named pipe with a reader: opened once, so the reader gets one whole image and then its end,
// and nbhost ends. A hang fails the test: nbhost runs under a time limit, and a reader still
// waiting afterwards is let go.
TEST(NbhostOutput, ANamedPipeGetsOneWholeImage) {
  const Looks& looks = reference_looks();
  const std::string dir = fresh_folder("fifo");
  const std::string fifo = dir + "/pipe.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::atomic<bool> reader_done{false};
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    if (fd >= 0) {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
      close(fd);
    }
    reader_done = true;
  });
  const CommandRun r = run_command("timeout -s KILL 120 " + std::string(NBHOST_PATH) + " render --size 160x90 -o " + fifo);
  if (!await([&] { return reader_done.load(); })) {
    const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0) close(release);
  }
  reader.join();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(fifo + ": 160 x 90, 8-bit"), std::string::npos) << r.out;
  EXPECT_TRUE(got == looks.a) << got.size() << " bytes";
  // Still the pipe, and nothing else made there.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"pipe.png"});
}

// The image to standard output (-o -, /dev/stdout or the name of the file it is): the stream holds
// the image alone, the report goes to standard error.
TEST(NbhostOutput, StandardOutputHoldsTheImageAlone) {
  const Looks& looks = reference_looks();
  const std::string dir = fresh_folder("stdout");
  const std::string nb = std::string(NBHOST_PATH) + " render --size 160x90 ";
  struct Case {
    std::string command;  // writes f.png, its stderr in err
    std::string report;
  } cases[] = {
      {nb + "-o - > " + dir + "/f.png 2> " + dir + "/err", "standard output: 160 x 90, 8-bit, preset Cumulus"},
      {nb + "-o /dev/stdout > " + dir + "/f.png 2> " + dir + "/err", "/dev/stdout: 160 x 90, 8-bit"},
      {nb + "-o " + dir + "/f.png > " + dir + "/f.png 2> " + dir + "/err", dir + "/f.png: 160 x 90, 8-bit"},
      {nb + "-o - 2> " + dir + "/err | cat > " + dir + "/f.png", "standard output: 160 x 90, 8-bit"},
      {nb + "-o /dev/stdout 2> " + dir + "/err | cat > " + dir + "/f.png", "/dev/stdout: 160 x 90, 8-bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::remove((dir + "/f.png").c_str());
    // In a subshell: run_command's own 2>&1 comes after the redirections here.
    const CommandRun r = run_command("(" + c.command + ")");
    EXPECT_EQ(r.status, 0) << r.out << file_text(dir + "/err");
    EXPECT_TRUE(file_text(dir + "/f.png") == looks.a) << file_text(dir + "/f.png").size() << " bytes";
    EXPECT_EQ(file_text(dir + "/err").rfind(c.report, 0), 0u) << file_text(dir + "/err");
    EXPECT_EQ(hidden_entries(dir), std::vector<std::string>{});
  }
  // 32 bits to standard output is a PFM.
  const CommandRun pfm = run_command(nb + "--depth 32 -o - > " + dir + "/f.pfm 2>/dev/null");
  EXPECT_EQ(pfm.status, 0) << pfm.out;
  EXPECT_EQ(file_text(dir + "/f.pfm").rfind("PF\n160 90\n-1.0\n", 0), 0u);
  // Standard output takes one frame only.
  const CommandRun frames = nbhost("render --size 16x8 --frames 0..1 -o -");
  EXPECT_EQ(frames.status, 2) << frames.out;
  EXPECT_EQ(frames.out.rfind("nbhost: -o - writes one frame to standard output; --frames writes a file per frame\n", 0), 0u)
      << frames.out;
}

// Standard output, a pipe or a device that cannot take what is written fails the command: the
// image (on a full device, or a pipe whose reader left) and the report lines of any command.
TEST(NbhostOutput, AWriteThatFailsIsReported) {
  const std::string nb = std::string(NBHOST_PATH) + " ";
  struct Case {
    std::string command;
    std::string says;
  } cases[] = {
      {nb + "params > /dev/full", "nbhost: cannot write to standard output: No space left on device\n"},
      {nb + "effects > /dev/full", "nbhost: cannot write to standard output: No space left on device\n"},
      // More than the stream's buffer: the write that fails is not the last one, whose reason is
      // said when the system gives it.
      {nb + "--help > /dev/full", "nbhost: cannot write to standard output"},
      {nb + "render --size 16x8 -o " + process_folder() + "report.png > /dev/full",
       "nbhost: cannot write to standard output: No space left on device\n"},
      {nb + "render --size 16x8 -o - > /dev/full", "nbhost: cannot write standard output: No space left on device\n"},
      {nb + "render --size 16x8 -o /dev/full", "nbhost: cannot write /dev/full: No space left on device\n"},
      // More than a pipe holds: the write waits for the reader, which leaves.
      {nb + "render --size 320x180 --depth 32 -o - | true", "nbhost: cannot write standard output: Broken pipe\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string err = process_folder() + "write_err";
    const CommandRun r = run_command("( { " + c.command + "; } 2> " + err + " )");
    // The status of a pipeline is its last command's: the one of nbhost is read from what it said.
    if (c.command.find("| true") == std::string::npos) {
      EXPECT_EQ(r.status, 1) << file_text(err);
    }
    EXPECT_NE(file_text(err).find(c.says), std::string::npos) << file_text(err);
  }
  const std::string status = process_folder() + "pipe_status";
  run_command("{ " + nb + "render --size 320x180 --depth 32 -o - 2>/dev/null; echo $? > " + status + "; } | true");
  EXPECT_EQ(file_text(status), "1\n");
  // With nothing wrong, the report is written and the status is 0.
  EXPECT_EQ(run_command(nb + "params > /dev/null").status, 0);
}

// A -o that is the plate, by whatever name, is refused before anything renders: the plate keeps
// its bytes and no file is made.
TEST(NbhostOutput, NeverThePlate) {
  const Looks& looks = reference_looks();
  const std::string dir = fresh_folder("plate_out");
  const std::string base = fs::path(dir).filename().string();
  fs::create_directories(dir + "/sub");
  const std::string plate = dir + "/shot.png";
  write_text(plate, looks.a);
  fs::create_symlink("shot.png", dir + "/link.png");
  fs::create_hard_link(plate, dir + "/hard.png");
  write_text(dir + "/clip_0002.png", looks.b);  // the second name of a run of 1001 frames
  const std::vector<std::string> before = folder_entries(dir);
  struct Case {
    std::string plate;
    std::string out;
    std::string named;  // the -o named in the message
    std::string extra = "";
  } cases[] = {
      {plate, plate, plate},
      {plate, dir + "/link.png", dir + "/link.png"},
      {dir + "/link.png", plate, plate},
      {plate, dir + "/sub/../shot.png", dir + "/sub/../shot.png"},
      {plate, dir + "/../" + base + "/shot.png", dir + "/../" + base + "/shot.png"},
      {plate, dir + "/hard.png", dir + "/hard.png"},
      {plate, "/proc/self/cwd/shot.png", "/proc/self/cwd/shot.png"},
      // A frame of a run.
      {dir + "/clip_0002.png", dir + "/clip.png", dir + "/clip_0002.png", "--frames 0..1000 "},
      // Standard output that is the plate, appended to.
      {plate, "- >> " + plate, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // In a subshell, so that its messages stay off the plate when standard output is the plate.
    const CommandRun r = run_command("cd " + dir + " && (" + NBHOST_PATH + " render --size 16x8 " + c.extra +
                                     "--plate " + c.plate + " -o " + c.out + ")");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_EQ(r.out.rfind("nbhost: -o \"" + c.named + "\" is the plate being read (" + c.plate +
                              "); give the render another name\nusage: nbhost render",
                          0),
              0u)
        << r.out;
    EXPECT_TRUE(file_text(plate) == looks.a) << file_text(plate).size();
    EXPECT_TRUE(file_text(dir + "/clip_0002.png") == looks.b);
    EXPECT_TRUE(fs::is_symlink(dir + "/link.png"));
    EXPECT_EQ(folder_entries(dir), before);
  }
  // Another name beside the plate is rendered as ever.
  const CommandRun ok = nbhost("render --size 16x8 --plate " + plate + " -o " + dir + "/other.png");
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(file_text(plate), looks.a);
}

// The new file has the permissions a plain write gives it: a new one 0666 less the umask, one that
// replaces a file that file's mode.
TEST(NbhostOutput, PermissionsAreAPlainWrites) {
  const std::string dir = fresh_folder("modes");
  struct Case {
    const char* umask;
    int before;  // the mode of the file there before; -1: none
    int after;
  } cases[] = {
      {"027", -1, 0640}, {"022", -1, 0644}, {"077", -1, 0600}, {"000", -1, 0666},
      {"022", 0600, 0600}, {"077", 0644, 0644}, {"027", 0664, 0664},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("umask ") + c.umask + ", before " + std::to_string(c.before));
    const std::string out = dir + "/m.png";
    std::remove(out.c_str());
    if (c.before >= 0) {
      write_text(out, "an earlier frame\n");
      ASSERT_EQ(chmod(out.c_str(), static_cast<mode_t>(c.before)), 0);
    }
    const CommandRun r = run_command(std::string("umask ") + c.umask + " && " + NBHOST_PATH + " render --size 16x8 -o " + out);
    ASSERT_EQ(r.status, 0) << r.out;
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.after));
    EXPECT_TRUE(whole_png(file_text(out), 16, 8));
  }
  // A file that may not be written is not replaced (root may write any).
  if (geteuid() != 0) {
    const std::string locked = dir + "/locked.png";
    write_text(locked, "kept\n");
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    const CommandRun r = nbhost("render --size 16x8 -o " + locked);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "nbhost: cannot write " + locked + ": Permission denied\n");
    EXPECT_EQ(file_text(locked), "kept\n");
  }
}

// Through a symbolic link (relative, absolute, a chain, one whose file is not there yet) the file
// the link names gets the image; the link stays the link it was.
TEST(NbhostOutput, ThroughALinkTheLinkedFileIsReplaced) {
  const Looks& looks = reference_looks();
  const std::string dir = fresh_folder("links");
  fs::create_directories(dir + "/real");
  write_text(dir + "/real/target.png", "an earlier frame\n");
  fs::create_symlink("real/target.png", dir + "/relative.png");
  fs::create_symlink(dir + "/real/target.png", dir + "/absolute.png");
  fs::create_symlink("relative.png", dir + "/chain.png");
  fs::create_symlink("real/new.png", dir + "/dangling.png");
  struct Case {
    const char* link;
    const char* target;
  } cases[] = {{"relative.png", "real/target.png"},
               {"absolute.png", "real/target.png"},
               {"chain.png", "real/target.png"},
               {"dangling.png", "real/new.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    write_text(dir + "/real/target.png", "an earlier frame\n");
    const CommandRun r = nbhost("render --size 160x90 -o " + dir + "/" + c.link);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::is_symlink(dir + "/" + c.link));
    EXPECT_TRUE(file_text(dir + "/" + c.target) == looks.a) << file_text(dir + "/" + c.target).size() << " bytes";
    EXPECT_EQ(hidden_entries(dir), std::vector<std::string>{});
    EXPECT_EQ(hidden_entries(dir + "/real"), std::vector<std::string>{});
  }
  // A loop of links names no file.
  fs::create_symlink("loop_b.png", dir + "/loop_a.png");
  fs::create_symlink("loop_a.png", dir + "/loop_b.png");
  const CommandRun loop = nbhost("render --size 16x8 -o " + dir + "/loop_a.png");
  EXPECT_EQ(loop.status, 1) << loop.out;
  EXPECT_EQ(loop.out, "nbhost: cannot write " + dir + "/loop_a.png: Too many levels of symbolic links\n");
}

// The check before the render makes no file of the name: a render that fails after it leaves the
// folder as it was, hidden names included.
TEST(NbhostOutput, TheCheckBeforeTheRenderMakesNoFile) {
  const std::string dir = fresh_folder("probe");
  const CommandRun r = nbhost("render --size 8x8 --set \"No Such=1\" -o " + dir + "/new.png");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{});
  // A folder that cannot be written is refused before anything renders (root writes any folder).
  if (geteuid() != 0) {
    fs::create_directories(dir + "/ro");
    ASSERT_EQ(chmod((dir + "/ro").c_str(), 0555), 0);
    const CommandRun ro = nbhost("render --size 8x8 -o " + dir + "/ro/x.png");
    EXPECT_EQ(ro.status, 1) << ro.out;
    EXPECT_EQ(ro.out, "nbhost: cannot write " + dir + "/ro/x.png: Permission denied\n");
    chmod((dir + "/ro").c_str(), 0755);
  }
}

}  // namespace
