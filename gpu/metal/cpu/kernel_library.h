// A Metal library compiled ahead of time for the CPU device: the exact source text it was compiled
// from and, per kernel, a function that runs one thread of a dispatch. The units that define them
// are generated at build time (kernel_gen.cpp) from .metal texts compiled as C++ against the
// stand-in standard library in stdlib/.
#ifndef NIMBRELLE_GPU_METAL_CPU_KERNEL_LIBRARY_H
#define NIMBRELLE_GPU_METAL_CPU_KERNEL_LIBRARY_H

#include <cstddef>
#include <type_traits>

namespace mtl_cpu {

constexpr unsigned kBufferSlots = 31;  // buffer argument slots of a compute encoder

// What a kernel sees in one argument slot: a bound buffer from its offset on, or a copy of the
// bytes set at that slot.
struct Binding {
  void* data = nullptr;
  std::size_t length = 0;
};

// Runs the thread at grid position (x, y) of a dispatch with the slots as bound.
using KernelThread = void (*)(const Binding* slots, unsigned x, unsigned y);

struct KernelEntry {
  const char* name;
  KernelThread run;
  unsigned slots_used;                   // bit n: the kernel takes an argument at slot n
  std::size_t min_length[kBufferSlots];  // bytes a slot must hold (records taken by reference)
};

struct CompiledLibrary {
  const char* tag;     // names the library in the device's journal
  const char* source;  // the text a device must be given to load it
  const KernelEntry* kernels;
  std::size_t kernel_count;
};

// The libraries built into this program (generated).
const CompiledLibrary* const* built_libraries(std::size_t* count);

// An argument of type T taken from a slot: a pointer to the slot's bytes, or the record they hold.
template <class T>
T slot_arg(const Binding& b) {
  if constexpr (std::is_pointer<T>::value) {
    return static_cast<T>(b.data);
  } else {
    static_assert(std::is_reference<T>::value, "kernel buffer arguments are pointers or references");
    return *static_cast<std::remove_reference_t<T>*>(b.data);
  }
}

// The bytes a slot must hold for an argument of type T: a whole record for a reference, nothing for
// a pointer (which may address any number of elements).
template <class T>
constexpr std::size_t slot_min_length() {
  if constexpr (std::is_reference<T>::value) {
    return sizeof(std::remove_reference_t<T>);
  } else {
    return 0;
  }
}

}  // namespace mtl_cpu

#endif  // NIMBRELLE_GPU_METAL_CPU_KERNEL_LIBRARY_H
