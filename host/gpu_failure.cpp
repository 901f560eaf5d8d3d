/*
 * Claims and prints the failure line in separate steps; printing never checks the flag, so claim
 * first.
 */
#include "host/gpu_failure.h"

#include <cstdio>

std::atomic<unsigned char> gpu_failure_logged{0};

bool claim_gpu_failure_log() noexcept {
  unsigned char expected = 0;
  // The strong form cannot fail spuriously, which could lose the line.
  return gpu_failure_logged.compare_exchange_strong(expected, 1);
}

void print_gpu_failure_line(const char* text) noexcept {
  std::fprintf(stderr, "Nimbrelle: GPU frame failed (%s); rendered on the CPU instead.\n", text);
}
