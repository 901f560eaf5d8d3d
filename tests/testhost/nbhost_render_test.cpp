// `nbhost render` run as a child process: the files it writes for each depth, and its messages for
// bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nbhost_run.h"

namespace {

std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t be32(const std::vector<unsigned char>& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

TEST(NbhostRender, WritesTheImage) {
  struct Case {
    const char* args;
    const char* file;
    int width, height, depth;
  } cases[] = {
      {"--size 64x36", "r8.png", 64, 36, 8},
      {"--size 40x24 --depth 16 --preset \"Towering Cumulus\" --set \"Output=Clouds Only\"", "r16.png", 40,
       24, 16},
      {"--size 32x20 --depth 32 --time 1.5 --set \"Motion Blur=on\"", "r32.pfm", 32, 20, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string path = ::testing::TempDir() + c.file;
    std::remove(path.c_str());
    const CommandRun r = nbhost(std::string("render ") + c.args + " -o " + path);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("rendered in"), std::string::npos) << r.out;
    const std::vector<unsigned char> b = file_bytes(path);
    if (c.depth == 32) {
      const std::string header = "PF\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n-1.0\n";
      ASSERT_GE(b.size(), header.size());
      EXPECT_EQ(std::string(b.begin(), b.begin() + static_cast<long>(header.size())), header);
      EXPECT_EQ(b.size(), header.size() + size_t(c.width) * c.height * 3 * sizeof(float));
    } else {
      ASSERT_GE(b.size(), 33u);
      EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 4), "PNG");
      EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "IHDR");
      EXPECT_EQ(be32(b, 16), uint32_t(c.width));
      EXPECT_EQ(be32(b, 20), uint32_t(c.height));
      EXPECT_EQ(b[24], c.depth);
      EXPECT_EQ(b[25], 6);  // RGBA
    }
    std::remove(path.c_str());
  }
}

TEST(NbhostRender, BadInputIsAClearError) {
  const std::string out = " -o " + ::testing::TempDir() + "bad.png";
  struct Case {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"render --set \"No Such Thing=1\"" + out, 1, "no parameter named \"No Such Thing\""},
      {"render --set \"No Such Thing=1\"" + out, 1, "  Motion Blur\n"},  // lists the valid names
      {"render --set \"Output=Sky Only\"" + out, 1, "\"Clouds Only\""},
      {"render --set \"Motion Blur=maybe\"" + out, 1, "on or off"},
      {"render --set \"Output\"" + out, 1, "no parameter named \"Output\""},
      {"render --preset Stratus9" + out, 1, "no preset named \"Stratus9\""},
      {"render --size 0x10" + out, 1, "bad --size"},
      {"render --size 64" + out, 1, "bad --size"},
      {"render --depth 12" + out, 1, "bad --depth"},
      {"render --time -1" + out, 1, "bad --time"},
      {"render --time nan" + out, 1, "bad --time"},
      {"render --size", 2, "usage: nbhost"},
      {"render --set", 2, "--set needs a value"},
      {"render", 2, "render needs -o"},
      {"params --size 64x36", 2, "usage: nbhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandRun r = nbhost(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

}  // namespace
