// `nbhost render --plate IMAGE.png --match-plate`, run as a child process: the plate workflow from
// the command line, what it prints, and its refusals.
#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/testhost/nbhost_run.h"

namespace fs = std::filesystem;

namespace {

std::string fresh_folder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("nbhost_match_plate_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

// An 8-bit RGBA plate of width x height from a function of (x, y) giving R, G, B, A.
template <typename F>
bool write_rgba(const std::string& path, int width, int height, F pixel) {
  std::vector<png_byte> bytes(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::vector<int> p = pixel(x, y);
      for (int c = 0; c < 4; ++c) bytes[(static_cast<size_t>(y) * width + x) * 4 + c] = static_cast<png_byte>(p[c]);
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr) != 0;
}

// A clear sky from deep blue at the top to pale at its foot, a bright sun with a glow at (120, 20),
// and dark ground from row 60 down.
std::vector<int> sky_plate(int x, int y) {
  if (y >= 60) return {60, 55, 50, 255};
  const double t = y / 60.0;
  const double d = std::hypot(x - 120.0, y - 20.0);
  const double sun = d < 3.0 ? 1.0 : std::exp(-(d - 3.0) / 4.0);
  const auto mix = [&](double top, double foot) {
    return static_cast<int>(std::lround(std::min(255.0, top + (foot - top) * t + sun * 255.0)));
  };
  return {mix(40, 170), mix(90, 200), mix(180, 235), 255};
}

TEST(NbhostMatchPlate, RunsTheJobsPastesAndComposites) {
  const std::string dir = fresh_folder("run");
  ASSERT_TRUE(write_rgba(dir + "/sky.png", 160, 90, sky_plate));
  const CommandRun r = nbhost("render --plate " + dir + "/sky.png --match-plate -o " + dir + "/out.png");
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* says : {"Read Sky:\n  Zenith Color", "Find Sun:\n  Sun Position", "Find Camera:\n  Horizon",
                           "Decided by rule", "Pasted All Settings into the main effect:\n  Tilt", "out.png: 160 x 90"}) {
    EXPECT_NE(r.out.find(says), std::string::npos) << says << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("alert:"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir + "/out.png"));
  fs::remove_all(dir);
}

// Sky Match's own options set it up: a mask around the sky, down to row 50, leaves the sun and the
// ground out of Read Sky and lets the mask's lower edge decide the horizon.
TEST(NbhostMatchPlate, SkyMatchOptionsSetUpSkyMatch) {
  const std::string dir = fresh_folder("mask");
  ASSERT_TRUE(write_rgba(dir + "/sky.png", 160, 90, sky_plate));
  const CommandRun r = nbhost("render --plate " + dir + "/sky.png --match-plate --mask 0,0 160,0 160,50 0,50 -o " +
                              dir + "/out.png");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Horizon              80.0, 49.5 px"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Decided by rule      4 "), std::string::npos) << r.out;
  const CommandRun whole = nbhost("render --plate " + dir + "/sky.png --match-plate --sky-area whole -o " + dir + "/out.png");
  EXPECT_EQ(whole.status, 0) << whole.out;
  EXPECT_NE(whole.out.find("Decided by rule      1 "), std::string::npos) << whole.out;
  fs::remove_all(dir);
}

// The share of the picture a printed line puts its value at: the numbers in "(A %, B % ..." after
// `label`; NAN when the line is not there.
std::vector<double> shares(const std::string& out, const std::string& label) {
  const size_t at = out.find(label);
  if (at == std::string::npos) return {NAN, NAN};
  const size_t open = out.find('(', at);
  double a = NAN, b = NAN;
  std::sscanf(out.c_str() + open, "(%lf %%, %lf %%", &a, &b);
  return {a, b};
}

// The point a printed line puts its value at: the numbers in "X, Y px" after `label`; NAN when the
// line is not there.
std::vector<double> pixels(const std::string& out, const std::string& label) {
  const size_t at = out.find(label);
  if (at == std::string::npos) return {NAN, NAN};
  double x = NAN, y = NAN;
  std::sscanf(out.c_str() + at + label.size(), " %lf, %lf px", &x, &y);
  return {x, y};
}

// Mask points are the plate's pixels at any --size, and so are the points printed: a mask around
// the sky's part with the sun in it (x from 100, y down to 50) finds the same sun and horizon, as
// shares of the picture and as plate pixels, in a comp of the plate's size, a larger one, a smaller
// one and one of another shape.
TEST(NbhostMatchPlate, MaskPointsAreThePlatesPixelsAtAnySize) {
  const std::string dir = fresh_folder("mask_size");
  ASSERT_TRUE(write_rgba(dir + "/sky.png", 160, 90, sky_plate));
  for (const char* size : {"", " --size 320x180", " --size 80x45", " --size 240x90"}) {
    SCOPED_TRACE(size);
    const CommandRun r = nbhost("render --plate " + dir + "/sky.png --match-plate --mask 100,0 160,0 160,50 100,50" +
                                size + " -o " + dir + "/out.png");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("alert:"), std::string::npos) << r.out;
    // The sun's centre is plate pixel (120, 20) of 160 x 90; the mask's foot is 50 rows of 90.
    // One layer pixel at 80 x 45 is 1.25 % across and 2.2 % down.
    const std::vector<double> sun = shares(r.out, "Sun Position");
    EXPECT_NEAR(sun[0], 75.3, 1.3) << r.out;
    EXPECT_NEAR(sun[1], 23.1, 1.3) << r.out;
    EXPECT_NEAR(shares(r.out, "Horizon   ")[0], 55.0, 1.3) << r.out;
    EXPECT_NE(r.out.find("Decided by rule      4 "), std::string::npos) << r.out;
    // In plate pixels, whatever the comp's size: one comp pixel at 80 x 45 is two plate pixels.
    const std::vector<double> sun_px = pixels(r.out, "Sun Position");
    EXPECT_NEAR(sun_px[0], 120.5, 2.1) << r.out;
    EXPECT_NEAR(sun_px[1], 20.8, 2.1) << r.out;
    const std::vector<double> horizon_px = pixels(r.out, "Horizon   ");
    EXPECT_NEAR(horizon_px[0], 80.0, 2.1) << r.out;  // the plate's middle
    EXPECT_NEAR(horizon_px[1], 49.5, 2.1) << r.out;
  }
  fs::remove_all(dir);
}

// A plate with nothing in it: every job says so, nothing is pasted, and the frame still renders.
TEST(NbhostMatchPlate, JobsThatFindNothingSayWhyAndPasteNothing) {
  const std::string dir = fresh_folder("empty");
  ASSERT_TRUE(write_rgba(dir + "/clear.png", 64, 36, [](int, int) { return std::vector<int>{0, 0, 0, 0}; }));
  const CommandRun r = nbhost("render --plate " + dir + "/clear.png --match-plate -o " + dir + "/out.png");
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* job : {"Read Sky", "Find Sun", "Find Camera"}) {
    const std::string says = std::string(job) + ":\n  alert: " + job + ": This layer is transparent or switched off";
    EXPECT_NE(r.out.find(says), std::string::npos) << says << "\n" << r.out;
  }
  EXPECT_NE(r.out.find("Nothing was pasted"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir + "/out.png"));
  fs::remove_all(dir);
}

TEST(NbhostMatchPlate, BadInputIsAClearError) {
  const std::string dir = fresh_folder("bad");
  const std::string out = " -o " + dir + "/bad.png";
  struct Case {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      {"render --match-plate" + out, 2, "--match-plate needs --plate IMAGE.png"},
      {"render --match-plate --size 64x36" + out, 2, "--match-plate needs --plate IMAGE.png"},
      {"params --match-plate", 2, "render options go with render only"},
      {"render --plate " + dir + "/missing.png --match-plate" + out, 1, "cannot read the plate"},
      {"render --plate --match-plate" + out, 2, "--plate needs a value"},
      {"render --plate " + dir + "/missing.png --match-plate --job find-sun" + out, 2, "--job goes with skymatch only"},
      {"render --plate " + dir + "/missing.png --mask 0,0 9,0 9,9" + out, 2, "--mask needs --match-plate"},
      {"render --plate " + dir + "/missing.png --sky-area whole" + out, 2, "--sky-area needs --match-plate"},
      {"render --light-from clouds" + out, 2, "--light-from needs --match-plate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandRun r = nbhost(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    if (c.status == 2) {
      EXPECT_NE(r.out.find("\nusage: nbhost"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(dir + "/bad.png"));
  }
  fs::remove_all(dir);
}

}  // namespace
