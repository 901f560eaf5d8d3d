// Loads and unloads a plug-in, for a debugger to watch what happens at load and at unload: the
// calls between the markers loaded() and unloading() ran inside dlopen, those after unloading()
// inside dlclose. Prints the exported word NvOptimusEnablementCuda as read through dlsym.
#include <dlfcn.h>

#include <cstdio>

extern "C" __attribute__((noinline, used)) void nb_probe_loaded() { __asm__ volatile(""); }
extern "C" __attribute__((noinline, used)) void nb_probe_unloading() { __asm__ volatile(""); }
extern "C" __attribute__((noinline, used)) void nb_probe_unloaded() { __asm__ volatile(""); }

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PLUGIN.so\n", argv[0]);
    return 2;
  }
  void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  nb_probe_loaded();
  const void* word = dlsym(h, "NvOptimusEnablementCuda");
  std::printf("NvOptimusEnablementCuda=%d\n", word != nullptr ? *static_cast<const int*>(word) : -1);
  std::fflush(stdout);
  nb_probe_unloading();
  const int rc = dlclose(h);
  nb_probe_unloaded();
  return rc == 0 ? 0 : 1;
}
