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

#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "address_sanitizer.h"
#include "nbhost_child.h"
#include "nbhost_files.h"
#include "nbhost_images.h"
#include "nbhost_run.h"

namespace {

namespace fs = std::filesystem;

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
constexpr int kWriterTrials = kAddressSanitizer ? 4 : 20;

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

// Holds `nb` (SIGSTOP) at a moment when its temporary file in `dir` is there; false if it ended
// first. The check before the render makes and removes one too, for a moment, so a file seen may
// be gone by the time nb is held: it is let go and watched again until the frame's own is there.
bool pause_with_temporary_file(Render& nb, const std::string& dir) {
  for (;;) {
    if (!await([&] { return hidden_entries(dir).size() == 1 || !nb.running(); })) {
      ADD_FAILURE() << "no temporary file in " << dir << " within " << kPatience.count() << " s";
      return false;
    }
    if (!nb.pause()) return false;
    if (hidden_entries(dir).size() == 1) return true;
    nb.resume();
  }
}

// Render A is under way to out.png (its temporary file there), render B writes out.png whole, then
// A is stopped (once, and at once with a second signal): B's file stays as B wrote it, and A
// leaves nothing. A is held (SIGSTOP) from the moment its temporary file is there, so that it
// cannot finish its frame while B renders, and both signals are pending when it goes on. The
// second signal is another one: two of a kind pending at once are one.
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
    // A's frame is under way: its temporary file (made once its signals are caught) is there.
    ASSERT_TRUE(pause_with_temporary_file(a, dir)) << file_text(dir + "/../a.log");
    const CommandRun b = nbhost("render --size 160x90 -o " + out);
    ASSERT_EQ(b.status, 0) << b.out;
    ASSERT_TRUE(file_text(out) == looks.a) << file_text(out).size() << " bytes";
    for (const int sig : c.signals) kill(a.pid(), sig);
    a.resume();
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

// The frames of a run, rendered into files: what a stream that takes the run must hold.
std::vector<std::string> run_frames(const std::string& frames, const std::string& size) {
  const std::string dir = fresh_folder("run_frames_" + frames + "_" + size);
  const CommandRun r = nbhost("render --size " + size + " --frames " + frames + " -o " + dir + "/f.png");
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> images;
  for (const std::string& name : folder_entries(dir)) images.push_back(file_text(dir + "/" + name));
  return images;
}

// A named pipe that a test holds open for reading and writing: a writer's open does not wait,
// what is written stays in the pipe (made large enough for the test's images) until the test
// reads it, and the test's own end keeps the pipe from ending early. What was written is read
// once every other writer is gone, so that nothing hangs whatever nbhost did.
class HeldPipe {
 public:
  explicit HeldPipe(const std::string& path) {
    if (mkfifo(path.c_str(), 0666) != 0) return;
    fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
  }
  ~HeldPipe() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Everything in the pipe now.
  std::string drain() {
    std::string got;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }

 private:
  int fd_ = -1;
};

// When -o is a stream (standard output, /dev/stdout, a named pipe, a link to one), a run writes
// its frames one after the other into it, PNGs back to back as image-pipe readers take them, the
// same images as the run's files; no numbered name is made from the stream's name. Float frames
// are PFMs back to back.
TEST(NbhostOutput, ARunIntoAStreamWritesItsFramesBackToBack) {
  const std::vector<std::string> frames = run_frames("3..5", "48x27");
  ASSERT_EQ(frames.size(), 3u);
  ASSERT_NE(frames[0], frames[2]);
  const std::string dir = fresh_folder("run_stream");
  const std::string nb = std::string(NBHOST_PATH) + " render --size 48x27 --frames 3..5 ";
  {
    SCOPED_TRACE("standard output");
    const CommandRun r = run_command("(" + nb + "-o - > " + dir + "/s.bin 2> " + dir + "/err)");
    EXPECT_EQ(r.status, 0) << file_text(dir + "/err");
    EXPECT_EQ(split_pngs(file_text(dir + "/s.bin")), frames);
    EXPECT_EQ(file_text(dir + "/err").rfind("standard output: frame 3, time 0.125 s: rendered in", 0), 0u)
        << file_text(dir + "/err");
  }
  {
    SCOPED_TRACE("/dev/stdout into a pipe");
    const CommandRun r = run_command("(" + nb + "-o /dev/stdout 2>/dev/null | cat > " + dir + "/p.bin)");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(split_pngs(file_text(dir + "/p.bin")), frames);
    for (const char* stray : {"/dev/stdout_0003", "/dev/stdout_0004", "/dev/stdout_0005"}) {
      std::error_code ec;
      EXPECT_FALSE(fs::remove(stray, ec)) << stray << " was made";
    }
  }
  for (const char* name : {"pipe.png", "link.png"}) {
    SCOPED_TRACE(name);
    std::remove((dir + "/pipe.png").c_str());
    HeldPipe pipe(dir + "/pipe.png");
    ASSERT_TRUE(pipe.ok());
    if (!fs::is_symlink(dir + "/link.png")) fs::create_symlink("pipe.png", dir + "/link.png");
    const CommandRun r = run_command(nb + "-o " + dir + "/" + name);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(split_pngs(pipe.drain()), frames);
    EXPECT_TRUE(fs::is_fifo(dir + "/pipe.png"));
  }
  // Nothing numbered was made anywhere.
  EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"err", "link.png", "p.bin", "pipe.png", "s.bin"}));
  // Float frames: PFMs back to back.
  const CommandRun pfm = run_command("(" + nb + "--depth 32 -o - 2>/dev/null > " + dir + "/f.pfm)");
  EXPECT_EQ(pfm.status, 0);
  const std::string header = "PF\n48 27\n-1.0\n";
  const size_t one = header.size() + 48 * 27 * 3 * sizeof(float);
  const std::string pfms = file_text(dir + "/f.pfm");
  ASSERT_EQ(pfms.size(), 3 * one);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(pfms.compare(k * one, header.size(), header), 0) << k;
  EXPECT_NE(pfms.substr(0, one), pfms.substr(2 * one));
}

// A device as -o takes a whole run and stays the device: /dev/null makes no /dev/null_0000, and a
// device node made here (where this user may make one) is not replaced by regular files.
TEST(NbhostOutput, ARunIntoADeviceStaysInTheDevice) {
  const std::string dir = fresh_folder("run_device");
  struct Case {
    std::string out;
    std::vector<std::string> strays;  // what numbered names made from it would be
  };
  std::vector<Case> cases = {{"/dev/null", {"/dev/null_0000", "/dev/null_0001"}}};
  if (mknod((dir + "/null.png").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    cases.push_back({dir + "/null.png", {dir + "/null_0000.png", dir + "/null_0001.png"}});
  } else {
    std::printf("skipped: a device node of the test's own (mknod: %s)\n", std::strerror(errno));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const CommandRun r = nbhost("render --size 16x8 --frames 0..1 -o " + c.out);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.out + ": frame 1, time"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_character_file(c.out));
    // A stray file made by a fault goes again.
    for (const std::string& stray : c.strays) {
      std::error_code ec;
      EXPECT_FALSE(fs::remove(stray, ec)) << stray << " was made";
    }
  }
  EXPECT_TRUE(hidden_entries(dir).empty());
}

// Each numbered name of a run is judged on its own: a named pipe, or a link to a device, among the
// names is opened and written straight (one frame), never replaced by a regular file; the other
// names are files as ever.
TEST(NbhostOutput, EachFrameNameOfARunIsJudgedOnItsOwn) {
  const std::vector<std::string> frames = run_frames("0..2", "48x27");
  ASSERT_EQ(frames.size(), 3u);
  const std::string dir = fresh_folder("run_names");
  HeldPipe pipe(dir + "/f_0001.png");
  ASSERT_TRUE(pipe.ok());
  // A device of the test's own where this user may make one (so that a fault replaces no device
  // of the machine's), else /dev/null.
  const std::string device = fresh_folder("run_names_device") + "/null";
  const bool own_device = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  if (!own_device) std::printf("a link to /dev/null: no device node of the test's own (mknod: %s)\n", std::strerror(errno));
  const std::string null_device = own_device ? device : "/dev/null";
  fs::create_symlink(null_device, dir + "/f_0002.png");
  const CommandRun r = nbhost("render --size 48x27 --frames 0..2 -o " + dir + "/f.png");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(file_text(dir + "/f_0000.png") == frames[0]);
  EXPECT_EQ(split_pngs(pipe.drain()), std::vector<std::string>{frames[1]});
  EXPECT_TRUE(fs::is_fifo(dir + "/f_0001.png"));
  EXPECT_TRUE(fs::is_symlink(dir + "/f_0002.png"));
  EXPECT_EQ(fs::read_symlink(dir + "/f_0002.png"), null_device);
  EXPECT_TRUE(fs::is_character_file(null_device));
  EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"f_0000.png", "f_0001.png", "f_0002.png"}));
  // The first name a pipe: it takes the first frame only, and the next is a file again.
  const std::string first = fresh_folder("run_names_first");
  HeldPipe first_pipe(first + "/f_0000.png");
  ASSERT_TRUE(first_pipe.ok());
  const CommandRun f = nbhost("render --size 48x27 --frames 0..1 -o " + first + "/f.png");
  EXPECT_EQ(f.status, 0) << f.out;
  EXPECT_EQ(split_pngs(first_pipe.drain()), std::vector<std::string>{frames[0]});
  EXPECT_TRUE(file_text(first + "/f_0001.png") == frames[1]);
  EXPECT_TRUE(fs::is_fifo(first + "/f_0000.png"));
}

// A second stop signal says the name it did not write as every message does, its control
// characters escaped: the handler only writes text made before it ran.
TEST(NbhostOutput, ASecondSignalSaysTheNameEscaped) {
  const std::string dir = fresh_folder("second_signal");
  const std::string out = dir + "/\x1b[2Jx\ty.png";
  const std::string log = dir + "/../second_signal.log";
  Render a({"render", "--size", "1920x1080", "-o", out}, log);
  ASSERT_TRUE(pause_with_temporary_file(a, dir)) << file_text(log);
  kill(a.pid(), SIGTERM);
  kill(a.pid(), SIGINT);
  a.resume();
  const int status = a.finish();
  EXPECT_TRUE(status == 130 || status == 143) << status;
  const std::string said = file_text(log);
  EXPECT_NE(said.find("nbhost: stopped at once ("), std::string::npos) << said;
  EXPECT_NE(said.find("; " + dir + "/\\x1b[2Jx\\ty.png was not written\n"), std::string::npos) << said;
  EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
  EXPECT_EQ(said.find('\t'), std::string::npos) << said;
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{});
}

// A file size limit (ulimit -f, set here in bytes with prlimit) below the image is a write that fails, not a process killed by
// SIGXFSZ: the file road removes its temporary file and keeps the old file, standard output says
// so, both exit 1. The limit lets the plug-in's private copy through (the small macOS build), and
// the float frame is larger than it.
TEST(NbhostOutput, AFileSizeLimitBelowTheImageIsAWriteThatFails) {
  std::error_code ec;
  const auto plugin = fs::file_size(std::string(NB_PLUGIN_DIR) + "/NimbrelleMac.so", ec);
  ASSERT_FALSE(ec) << ec.message();
  const unsigned long limit_kb = static_cast<unsigned long>(plugin / 1024 + 64);
  const unsigned long height = ((limit_kb + 64) * 1024) / (12 * 400) + 1;  // a PFM of 12 bytes a pixel
  const std::string dir = fresh_folder("size_limit");
  write_text(dir + "/big.pfm", "an earlier frame\n");
  const std::string nb = "prlimit --fsize=" + std::to_string(limit_kb * 1024) + " " + NBHOST_PATH +
                         " --mac render --size 400x" + std::to_string(height) + " --depth 32 ";
  const CommandRun file = run_command("(" + nb + "-o " + dir + "/big.pfm)");
  EXPECT_EQ(file.status, 1) << file.out;
  EXPECT_EQ(file.out, "nbhost: cannot write " + dir + "/big.pfm: File too large\n");
  EXPECT_EQ(file_text(dir + "/big.pfm"), "an earlier frame\n");
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"big.pfm"});
  const CommandRun stream = run_command("(" + nb + "-o - > " + dir + "/s.pfm)");
  EXPECT_EQ(stream.status, 1) << stream.out;
  EXPECT_EQ(stream.out, "nbhost: cannot write standard output: File too large\n");
}

// A report that nobody reads any more (a pipe whose reader left, as `| head -1` leaves it) ends
// the run with a message and status 1 once a line cannot be written, instead of killing nbhost
// silently with SIGPIPE or rendering on for nothing.
TEST(NbhostOutput, AReportNobodyReadsEndsTheRun) {
  const std::string dir = fresh_folder("report_gone");
  const std::string log = dir + "/../report_gone.log";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // the reader is gone before nbhost writes a line
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fds[1], STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execl(NBHOST_PATH, NBHOST_PATH, "render", "--size", "16x8", "--frames", "0..9", "-o", (dir + "/r.png").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(file_text(log), "nbhost: cannot write to standard output: Broken pipe\n");
  // The frame whose line failed is written; the run went no further.
  EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"r_0000.png"});
}

// A file system without permission bits (FAT on a card, some network and FUSE file systems)
// refuses fchmod and fchown with EPERM, ENOSYS or EOPNOTSUPP: the file is written all the same
// and keeps what the file system gives it. Any other failure of them (EACCES, EIO), or of the
// flush to disk before the rename, fails the frame: status 1, the reason, no file made or
// replaced, no temporary file left. A new file gets its mode when it is made, as `>` makes it:
// nothing changes its mode afterwards, so a failing fchmod never touches it.
TEST(NbhostOutput, AFileSystemWithoutPermissionsIsNoError) {
  const std::string dir = fresh_folder("no_permissions");
  const struct {
    const char* failing;
    bool existing;    // a file is there before
    const char* says;  // empty: written
  } cases[] = {
      {"fchmod=EPERM", false, ""},
      {"fchmod=ENOSYS", true, ""},
      {"fchmod=EOPNOTSUPP", false, ""},
      {"fchmod=EPERM,fchown=EPERM", true, ""},
      {"fchmod=EIO", false, ""},
      {"fchmod=EIO", true, "Input/output error"},
      {"fchmod=EACCES", true, "Permission denied"},
      {"fsync=EIO", false, "Input/output error"},
      {"fsync=ENOSPC", true, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + (c.existing ? ", replacing a file" : ", a new file"));
    const std::string out = dir + "/out.png";
    std::remove(out.c_str());
    if (c.existing) write_text(out, "an earlier frame\n");
    const CommandRun r = nbhost_failing({"render", "--size", "16x8", "-o", out}, c.failing);
    if (*c.says == '\0') {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(whole_png(file_text(out), 16, 8));
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.out, "nbhost: cannot write " + out + ": " + c.says + "\n");
      EXPECT_EQ(fs::exists(out), c.existing);
      if (c.existing) {
        EXPECT_EQ(file_text(out), "an earlier frame\n");
      }
    }
    EXPECT_TRUE(hidden_entries(dir).empty());
  }
  // Root replacing another user's file gives the new file that owner; on a file system without
  // owners that fails with EPERM, and the file is written all the same.
  if (geteuid() == 0) {
    const std::string theirs = dir + "/theirs.png";
    write_text(theirs, "an earlier frame\n");
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    const CommandRun r = nbhost_failing({"render", "--size", "16x8", "-o", theirs}, "fchown=EPERM");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(whole_png(file_text(theirs), 16, 8));
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    for (const char* failing : {"fchown=EIO", "fchown=EACCES"}) {
      SCOPED_TRACE(failing);
      write_text(theirs, "an earlier frame\n");
      ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
      const CommandRun r = nbhost_failing({"render", "--size", "16x8", "-o", theirs}, failing);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.out, "nbhost: cannot write " + theirs + ": " +
                           std::strerror(std::string(failing) == "fchown=EIO" ? EIO : EACCES) + "\n");
      EXPECT_EQ(file_text(theirs), "an earlier frame\n");
      EXPECT_EQ(stat_of(theirs).st_uid, 65534u);
      EXPECT_TRUE(hidden_entries(dir).empty());
    }
  } else {
    std::printf("skipped: another user's file replaced (needs root to make one)\n");
  }
}

// Replacing a file makes a new one: a hard link to the old file keeps the old bytes.
TEST(NbhostOutput, ReplacingAFileSplitsAHardLink) {
  const std::string dir = fresh_folder("hard_link");
  write_text(dir + "/out.png", "an earlier frame\n");
  fs::create_hard_link(dir + "/out.png", dir + "/kept.png");
  const CommandRun r = nbhost("render --size 16x8 -o " + dir + "/out.png");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(whole_png(file_text(dir + "/out.png"), 16, 8));
  EXPECT_EQ(file_text(dir + "/kept.png"), "an earlier frame\n");
}

}  // namespace
