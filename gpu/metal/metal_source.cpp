// Assembly of the Metal source; see metal_source.h.
#include "gpu/metal/metal_source.h"

#include <cstdio>
#include <new>

const char* const metal_source_template[2] = {
    "#include <metal_stdlib>\n"
    "using namespace metal;\n"
    "#define NB_FAST_POW %d\n"
    "%s\n"
    "%s",
    "#include <metal_stdlib>\n"
    "using namespace metal;\n"
    "#define NB_FAST_POW %d\n"
    "#define NB_STATIC_FORMATION %d\n"
    "%s\n"
    "%s",
};

namespace {

// printf into a string of the size the text needs.
template <class... Args>
std::string format(const char* fmt, Args... args) {
  const int n = std::snprintf(nullptr, 0, fmt, args...);
  if (n < 0) throw std::bad_alloc();
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(&out[0], out.size(), fmt, args...);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string metal_source_text(unsigned variant) {
  // The soft power is always the precise pow (NB_FAST_POW 0).
  const int fast_pow = 0;
  if (variant == 0) return format(metal_source_template[0], fast_pow, nb_shared_source, metal_kernel_source);
  return format(metal_source_template[1], fast_pow, static_cast<int>(variant), nb_shared_source,
                metal_kernel_source);
}
