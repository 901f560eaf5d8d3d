// A plate that is no file on disk: `cat shot.png | nbhost render --plate /dev/stdin` (or `--plate -`,
// standard input) is read once, start to end, and renders what the same plate renders by its name,
// with and without --size; skymatch takes its image the same way. The size check before the render
// takes the header from that one stream, so a piped plate too large for memory is still refused
// from its header. Run through the shell, as a person types it, with the photographs of the shared
// plates folder beside the checkout.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "address_sanitizer.h"
#include "nbhost_files.h"
#include "nbhost_images.h"
#include "nbhost_run.h"

namespace {

namespace fs = std::filesystem;

// A photograph of the shared plates folder, or "" (with the reason in `why`) when it is not there.
std::string shared_plate(const std::string& name, std::string* why) {
  const std::string path = std::string(NB_SHARED_PLATES) + "/" + name;
  if (!fs::is_regular_file(path)) {
    *why = "the shared plate " + path + " is not there";
    return "";
  }
  return path;
}

// A PNG's pixels as 8-bit RGBA; empty when libpng cannot read it whole.
struct Pixels {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgba;
};
Pixels png_pixels(const std::string& path) {
  Pixels p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> data(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, data.data(), 0, nullptr)) return p;
  p.width = image.width;
  p.height = image.height;
  p.rgba = std::move(data);
  return p;
}

// What the plate shows: the clouds composited on it, so that every pixel the cloud leaves open is
// the plate's own.
const std::string kOnPlate = " --set \"Output=Composite on Original\"";

// The ways a plate reaches nbhost; PLATE is the photograph's path, OUT the output file.
struct Way {
  const char* name;
  const char* command;  // a shell command line, NBHOST standing for nbhost
};
const Way kPiped[] = {
    {"cat | --plate /dev/stdin", "cat PLATE | NBHOST render --plate /dev/stdin SIZE -o OUT"},
    {"cat | --plate -", "cat PLATE | NBHOST render --plate - SIZE -o OUT"},
    {"--plate - < file", "NBHOST render --plate - SIZE -o OUT < PLATE"},
    // Both standard streams: the plate in, the image out.
    {"cat | --plate - -o - > file", "cat PLATE | NBHOST render --plate - SIZE -o - > OUT"},
};

std::string filled(std::string line, const std::string& plate, const std::string& size, const std::string& out) {
  const std::pair<const char*, std::string> words[] = {
      {"NBHOST", NBHOST_PATH}, {"PLATE", plate}, {"SIZE", size + kOnPlate}, {"OUT", out}};
  for (const auto& w : words) {
    for (size_t at = line.find(w.first); at != std::string::npos; at = line.find(w.first, at + w.second.size())) {
      line.replace(at, std::strlen(w.first), w.second);
    }
  }
  return line;
}

// Each way of piping a photograph renders the pixels its name renders: at the plate's own size
// (the comp takes it from the header read off the stream) and scaled to --size.
TEST(NbhostPlateStream, APipedPlateRendersAsTheFileDoes) {
  const struct {
    const char* plate;
    const char* size;  // "" : the plate's own
    unsigned width, height;
  } cases[] = {
      {"02_sun_low_forest_snow.png", "", 720, 360},
      {"02_sun_low_forest_snow.png", "--size 96x48", 96, 48},
      // Larger than a pipe holds many times over.
      {"10_clear_blue_sky_hills.png", "--size 120x90", 120, 90},
  };
  const std::string dir = fresh_folder("plate_stream");
  for (const auto& c : cases) {
    std::string why;
    const std::string plate = shared_plate(c.plate, &why);
    if (plate.empty()) GTEST_SKIP() << why;
    SCOPED_TRACE(std::string(c.plate) + " " + c.size);
    const std::string by_name = dir + "/by_name.png";
    const CommandRun named = run_command(filled("NBHOST render --plate PLATE SIZE -o OUT", plate, c.size, by_name));
    ASSERT_EQ(named.status, 0) << named.out;
    const Pixels want = png_pixels(by_name);
    ASSERT_EQ(want.width, c.width);
    ASSERT_EQ(want.height, c.height);
    for (const Way& way : kPiped) {
      SCOPED_TRACE(way.name);
      const std::string out = dir + "/piped.png";
      fs::remove(out);
      const CommandRun r = run_command(filled(way.command, plate, c.size, out));
      EXPECT_EQ(r.status, 0) << r.out;
      const Pixels got = png_pixels(out);
      EXPECT_EQ(got.width, c.width) << r.out;
      EXPECT_EQ(got.height, c.height) << r.out;
      EXPECT_TRUE(got.rgba == want.rgba) << "the piped plate's render differs from the named plate's\n" << r.out;
    }
  }
}

// A plate that is no PNG, through a pipe, is named as standard input with the decoder's reason.
TEST(NbhostPlateStream, APipedPlateThatIsNoPngIsNamed) {
  const std::string dir = fresh_folder("plate_stream_bad");
  const struct {
    std::string command;
    std::string says;
  } cases[] = {
      {"echo text | NBHOST render --plate - -o OUT", "nbhost: cannot read the plate from standard input: not a PNG file\n"},
      {"echo text | NBHOST render --plate /dev/stdin --size 8x8 -o OUT",
       "nbhost: cannot read the plate /dev/stdin: not a PNG file\n"},
      {"NBHOST render --plate - -o OUT < /dev/null", "nbhost: cannot read the plate from standard input: not a PNG file\n"},
      {"echo text | NBHOST skymatch -", "nbhost: cannot read the image from standard input: not a PNG file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const CommandRun r = run_command(filled(c.command, "", "", dir + "/out.png"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, c.says);
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{});
  }
}

// skymatch reads its image from a pipe as from its file: the same findings, the layer named after
// what it was read from.
TEST(NbhostPlateStream, SkymatchReadsAPipedImage) {
  std::string why;
  const std::string plate = shared_plate("02_sun_low_forest_snow.png", &why);
  if (plate.empty()) GTEST_SKIP() << why;
  const CommandRun named = nbhost("skymatch " + plate);
  ASSERT_EQ(named.status, 0) << named.out;
  const std::string findings = named.out.substr(named.out.find('\n'));
  ASSERT_NE(findings.find("Read Sky (plate 720 x 360"), std::string::npos) << named.out;
  const struct {
    const char* command;
    const char* first_line;
  } cases[] = {
      {"cat PLATE | NBHOST skymatch -", "standard input: 720 x 360, "},
      {"cat PLATE | NBHOST skymatch /dev/stdin", "stdin: 720 x 360, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const CommandRun r = run_command(filled(c.command, plate, "", ""));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind(c.first_line, 0), 0u) << r.out;
    const size_t first_end = r.out.find('\n');
    EXPECT_EQ(first_end == std::string::npos ? "" : r.out.substr(first_end), findings);
  }
}

// A header-only PNG declaring 30000 x 30000, through a pipe without --size: the comp would take that
// size, which the address-space limit cannot hold; the refusal comes from the header read off the
// stream, before anything is decoded (the decoder would have said the plate ends early).
TEST(NbhostPlateStream, APipedPlateTooLargeForMemoryIsRefusedFromItsHeader) {
  if (kAddressSanitizer) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  const std::string dir = fresh_folder("plate_stream_memory");
  const std::string header = dir + "/header.png";
  const unsigned char head[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 6, 0, 0, 0, 0, 0, 0, 0};
  write_text(header, std::string(reinterpret_cast<const char*>(head), sizeof head));
  for (const char* plate : {"-", "/dev/stdin"}) {
    SCOPED_TRACE(plate);
    const CommandRun r = run_command("cat " + header + " | (ulimit -v 1000000 && exec " + NBHOST_PATH +
                                     " render --plate " + plate + " -o " + dir + "/out.png)");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("a 30000 x 30000 8-bit render of the plate needs about 14.5 GB"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nothing was made"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir + "/out.png"));
  }
}

// `--plate -` is standard input, never a file named "-", and it does not stand in the way of an
// output of that name; standard input that is the output's own file is refused as any plate is.
TEST(NbhostPlateStream, PlateDashIsStandardInputOnly) {
  std::string why;
  const std::string plate = shared_plate("20_night_city_skyline.png", &why);
  if (plate.empty()) GTEST_SKIP() << why;
  const std::string dir = fresh_folder("plate_dash");
  // A file named "-" in the working folder, the output's name too.
  write_text(dir + "/-", "not the plate\n");
  const CommandRun r =
      run_command("cd " + dir + " && cat " + plate + " | " + NBHOST_PATH + " render --plate - --size 32x16 -o ./-");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(whole_png(file_text(dir + "/-"), 32, 16)) << r.out;
  // Standard input is the output's own file.
  write_text(dir + "/shot.png", file_text(plate));
  const CommandRun same = run_command("cd " + dir + " && " + NBHOST_PATH + " render --plate - -o shot.png < shot.png");
  EXPECT_EQ(same.status, 2) << same.out;
  EXPECT_EQ(same.out.rfind("nbhost: -o \"shot.png\" is the plate being read (standard input); give the render another "
                           "name\n",
                           0),
            0u)
      << same.out;
  EXPECT_TRUE(file_text(dir + "/shot.png") == file_text(plate));
}

}  // namespace
