// The Metal source the back end assembles at run time, and the texts the CPU device was built from.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "gpu/metal/cpu/kernel_library.h"
#include "gpu/metal/metal_source.h"

namespace {

// Binary mode keeps the line endings as stored, since the result is compared byte for byte. A file
// that cannot be opened gives an empty string, not an error, so callers assert that the text is
// not empty.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string renderer_file(const std::string& name) { return read_file(std::string(NB_SOURCE_DIR) + "/renderer/" + name); }

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa". An empty part matches at every position, size + 1 times, so it must be ruled out
// first.
int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(MetalSource, TemplatesAreTheGivenLines) {
  // The %d and %s slots are filled in order. The second template takes one more integer than the
  // first, so the two need different argument lists.
  EXPECT_STREQ(metal_source_template[0],
               "#include <metal_stdlib>\nusing namespace metal;\n#define NB_FAST_POW %d\n%s\n%s");
  EXPECT_STREQ(metal_source_template[1],
               "#include <metal_stdlib>\nusing namespace metal;\n#define NB_FAST_POW %d\n"
               "#define NB_STATIC_FORMATION %d\n%s\n%s");
}

TEST(MetalSource, AssembledTextOfEachVariant) {
  // This fills the "%s\n%s" tail of either template. It is the same for every variant, so only the
  // head differs: variant 0 has no NB_STATIC_FORMATION line, while 2 and 3 define it as their own
  // number.
  const std::string body = std::string(nb_shared_source) + "\n" + metal_kernel_source;
  const struct {
    unsigned variant;
    const char* head;
  } cases[] = {
      {0, "#include <metal_stdlib>\nusing namespace metal;\n#define NB_FAST_POW 0\n"},
      {2, "#include <metal_stdlib>\nusing namespace metal;\n#define NB_FAST_POW 0\n#define NB_STATIC_FORMATION 2\n"},
      {3, "#include <metal_stdlib>\nusing namespace metal;\n#define NB_FAST_POW 0\n#define NB_STATIC_FORMATION 3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    const std::string text = metal_source_text(c.variant);
    // No newline after the last line: the text ends where the kernel text ends.
    EXPECT_EQ(text, c.head + body);
  }
}

TEST(MetalSource, RunTimeTextIsTheTextCompiledAtBuildTime) {
  std::size_t count = 0;
  const mtl_cpu::CompiledLibrary* const* libs = mtl_cpu::built_libraries(&count);
  // The loop below indexes three libraries, so a wrong count has to stop the test here. Their
  // order matters too: entry 1 must be variant 2, not 1.
  ASSERT_EQ(count, 3u);
  const char* tags[] = {"0", "2", "3"};
  const unsigned variants[] = {0, 2, 3};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(variants[i]);
    EXPECT_STREQ(libs[i]->tag, tags[i]);
    EXPECT_EQ(std::string(libs[i]->source), metal_source_text(variants[i]));
    // Every kernel of the text was compiled.
    ASSERT_EQ(libs[i]->kernel_count, 4u);
    const char* names[] = {"NBRenderKernel", "NBToonAAKernel", "NBAccumKernel", "NBResolveKernel"};
    for (std::size_t k = 0; k < 4; ++k) EXPECT_STREQ(libs[i]->kernels[k].name, names[k]);
  }
}

// The shared text is nb_shared.inl with every renderer file it includes for all targets written in
// its place, once; only the CPU-only include lines stay.
TEST(MetalSource, SharedTextHoldsTheRendererFilesInPlace) {
  const std::string shared = nb_shared_source;
  const std::string top = renderer_file("nb_shared.inl");
  ASSERT_FALSE(top.empty());
  const std::string first_include = "#include \"nb_fog.inl\"";
  const std::size_t cut = top.find(first_include);
  ASSERT_NE(cut, std::string::npos);
  // Everything before the first include must be copied unchanged; compare returns 0 when the two
  // prefixes of cut characters are equal.
  EXPECT_EQ(shared.compare(0, cut, top, 0, cut), 0) << "the text opens as nb_shared.inl does";
  for (const char* name : {"nb_fog.inl", "nb_density.inl", "nb_light.inl", "nb_style.inl", "nb_march.inl",
                           "nb_toon.inl"}) {
    SCOPED_TRACE(name);
    const std::string text = renderer_file(name);
    ASSERT_FALSE(text.empty());
    // Exactly one catches both a file left out and one written in twice.
    EXPECT_EQ(occurrences(shared, text), 1);
  }
  std::istringstream lines(shared);
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. A
    // leftover include of "nb_fog.inl" passes this check and then fails the next.
    if (line.rfind("#include \"", 0) == 0) {
      EXPECT_EQ(line.rfind("#include \"nb_cpu_", 0), 0u) << line;
    }
  }
  // The loop above would also accept a text that was cut short; finding the closing guard line
  // shows that the end of nb_shared.inl came through.
  EXPECT_NE(shared.find("#endif  // NIMBRELLE_SHARED_INL"), std::string::npos);
}
