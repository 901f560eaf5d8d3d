// `nbhost skymatch` run as a person runs it: an image written here, the jobs through the plug-in's
// buttons and idle hook, what is printed, and the exit status of mistakes.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/testhost/nbhost_run.h"

namespace {

// A file in a folder of its own, both gone with it.
struct TempImage {
  std::string dir, path;
  ~TempImage() {
    if (!path.empty()) std::remove(path.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
};

// A 320 x 180 photograph, opaque everywhere as photographs are: green ground from row 140 under a
// blue sky that, with a sun, brightens toward its bottom and has a white sun disc at (240, 50), and
// without one is even.
void write_photo(const std::string& name, bool with_sun, TempImage* out) {
  const int w = 320, h = 180;
  std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      const bool sun = with_sun && std::hypot(x + 0.5 - 240, y + 0.5 - 50) <= 6;
      if (y >= 140) {
        p[0] = 40, p[1] = 90, p[2] = 30;
      } else if (sun) {
        p[0] = p[1] = p[2] = 255;
      } else {
        p[0] = static_cast<unsigned char>(with_sun ? 60 + y / 2 : 80);
        p[1] = static_cast<unsigned char>(with_sun ? 110 + y / 2 : 130);
        p[2] = 200;
      }
      p[3] = 255;
    }
  }
  char dir[] = "/tmp/nbhost_skymatch_XXXXXX";
  if (mkdtemp(dir) == nullptr) return;
  out->dir = dir;
  const std::string path = std::string(dir) + "/" + name;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) out->path = path;
}

const char* const kSkyMask = " --mask 0,0 320,0 320,130 0,130";

// The line that starts (after its indent) with `label`, from the label on; empty when there is none.
std::string line_of(const std::string& text, const std::string& label) {
  const size_t at = text.find("  " + label + " ");
  if (at == std::string::npos) return "";
  return text.substr(at + 2, text.find('\n', at) - at - 2);
}

// The first or second number of a line "LABEL   x, y px ...".
double number_after(const std::string& text, const std::string& label, int which) {
  double x = NAN, y = NAN;
  const std::string line = line_of(text, label);
  if (line.empty() || std::sscanf(line.c_str() + label.size(), " %lf, %lf px", &x, &y) != 2) return NAN;
  return which == 1 ? x : y;
}

TEST(NbhostSkymatch, PrintsWhatEachJobWrote) {
  TempImage photo;
  write_photo("sun.png", true, &photo);
  const std::string& image = photo.path;
  ASSERT_FALSE(image.empty());
  const CommandRun r = nbhost("skymatch " + image + kSkyMask);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("sun.png: 320 x 180, Sky Area All Masks (1 mask), Light From Sky\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Read Sky (plate 320 x 180, downsample 1):\n"), std::string::npos) << r.out;
  for (const char* name : {"Zenith Color", "Horizon Color", "Sun Color", "Lower Shadow Color", "Upper Shadow Color"}) {
    // Bytes and the same bytes in hex.
    const std::string line = line_of(r.out, name);
    int red = -1, green = -1, blue = -1;
    char hex[8] = {};
    ASSERT_EQ(std::sscanf(line.c_str() + std::strlen(name), " %d %d %d #%6[0-9A-F]", &red, &green, &blue, hex), 4)
        << name << "\n" << r.out;
    char want[8];
    std::snprintf(want, sizeof want, "%02X%02X%02X", red, green, blue);
    EXPECT_STREQ(hex, want) << name;
  }
  const std::string brightness = line_of(r.out, "Sun Brightness");
  ASSERT_FALSE(brightness.empty()) << r.out;
  // A percentage to one decimal: "118.8 %".
  double percent = -1;
  EXPECT_EQ(std::sscanf(brightness.c_str() + std::strlen("Sun Brightness"), " %lf", &percent), 1) << brightness;
  EXPECT_GE(percent, 0.0);
  ASSERT_GE(brightness.size(), 4u);
  EXPECT_EQ(brightness.substr(brightness.size() - 4, 1), ".") << brightness;
  EXPECT_EQ(brightness.substr(brightness.size() - 2), " %") << brightness;
  EXPECT_NEAR(number_after(r.out, "Sun Position", 1), 240.0, 2.0) << r.out;
  EXPECT_NEAR(number_after(r.out, "Sun Position", 2), 50.0, 2.0) << r.out;
  EXPECT_NE(r.out.find("(75.0 %, 27.8 % of the image)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("alert"), std::string::npos) << r.out;
}

TEST(NbhostSkymatch, OneJobAndTheMessageItShows) {
  TempImage photo;
  write_photo("even.png", false, &photo);
  const std::string& image = photo.path;
  ASSERT_FALSE(image.empty());
  const CommandRun r = nbhost("skymatch " + image + kSkyMask + " --job find-sun --sky-area masks");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Read Sky"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Find Sun (plate 320 x 180, downsample 1):\n"
                       "  alert: Find Sun: This sky has no clear sun, so Sun Position was left where it was.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Sun Position  "), std::string::npos) << r.out;

  // Clouds in a sky without clouds, over the whole layer.
  const CommandRun c = nbhost("skymatch " + image + " --job read-sky --sky-area whole --light-from clouds");
  ASSERT_EQ(c.status, 0) << c.out;
  EXPECT_NE(c.out.find("Sky Area Whole Layer, Light From Clouds in the Plate"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("alert: Read Sky: "), std::string::npos) << c.out;
}

// Find Camera's horizon, its angle of view and the rule that decided, which the mask changes: with
// the sky masked down to row 130 the sky's lower edge decides; over the whole photograph the long
// level edge of the ground at row 140 does.
TEST(NbhostSkymatch, FindCameraPrintsTheHorizonAndTheRule) {
  TempImage photo;
  write_photo("ground.png", true, &photo);
  ASSERT_FALSE(photo.path.empty());
  struct Case {
    std::string args;
    double horizon_y;
    const char* rule;
  } cases[] = {
      {kSkyMask, 129.5, "Decided by rule      4 (the lowest sky row over the columns); "},
      {"", 139.0, "Decided by rule      1 (a long level edge with sky above it); "},
      {" --sky-area whole", 139.0, "Decided by rule      1 (a long level edge with sky above it); "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandRun r = nbhost("skymatch " + photo.path + c.args + " --job find-camera");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Find Camera (plate 320 x 180, downsample 1):\n  Horizon "), std::string::npos) << r.out;
    EXPECT_EQ(number_after(r.out, "Horizon", 1), 160.0) << r.out;
    EXPECT_NEAR(number_after(r.out, "Horizon", 2), c.horizon_y, 1.0) << r.out;
    EXPECT_NE(r.out.find("  Angle of View        unknown (0)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.rule), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Read Sky"), std::string::npos) << r.out;
  }
}

TEST(NbhostSkymatch, MistakesOnTheCommandLineAndUnreadableImages) {
  struct Case {
    const char* args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"skymatch", 2, "skymatch needs an image"},
      {"skymatch x.png --job sunset", 2, "bad --job \"sunset\": give read-sky, find-sun, find-camera or all"},
      {"skymatch x.png --job", 2, "--job needs a value"},
      {"skymatch x.png --sky-area sky", 2, "bad --sky-area \"sky\": give whole or masks"},
      {"skymatch x.png --light-from sun", 2, "bad --light-from \"sun\": give sky or clouds"},
      {"skymatch x.png --mask 1,2 3,4", 2, "--mask needs three or more points x,y (image pixels), 2 given"},
      {"skymatch x.png --mask 1,2 3,a 5,6", 2, "bad --mask point \"3,a\""},
      {"skymatch x.png --mask 1,2 3,4 5,nan", 2, "bad --mask point \"5,nan\""},
      // A point may start with '-' (a negative x); one that is not a point is a bad point.
      {"skymatch x.png --mask 1,2 -x,0 5,6", 2, "bad --mask point \"-x,0\""},
      // Numbers are decimal, and a bad point after three good ones is still a bad point.
      {"skymatch x.png --mask 1,2 0x10,4 5,6", 2, "bad --mask point \"0x10,4\""},
      {"skymatch x.png --mask 1,2 3,4 5,6 inf,0", 2, "bad --mask point \"inf,0\""},
      {"render -o out.png --job all", 2, "skymatch options go with skymatch only"},
      {"skymatch x.png --preset Cumulus", 2, "--preset goes with params and render only"},
      {"skymatch /nonexistent/x.png", 1, "cannot read the image /nonexistent/x.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandRun r = nbhost(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    if (c.status == 2) {
      EXPECT_NE(r.out.find("usage: "), std::string::npos) << r.out;
    }
  }
  EXPECT_NE(nbhost("--help").out.find("nbhost skymatch IMAGE.png"), std::string::npos);
}

}  // namespace
