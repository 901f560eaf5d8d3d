/*
 * Turns error codes, byte counts and world sizes into message text. The functions share no state;
 * OutOfMemory passes its size through byte_size_text and stores the finished message.
 */
#include "testhost/host_errors.h"

#include <cstdio>

namespace nbth {

std::string error_text(PF_Err err) {
  const char* words = nullptr;
  switch (err) {
    case PF_Err_OUT_OF_MEMORY: words = "out of memory"; break;
    case PF_Err_ACQUIRE_SUITE_FAILED: words = "a suite could not be acquired"; break;
    case PF_Err_INTERNAL_STRUCT_DAMAGED: words = "internal damage"; break;
    case PF_Err_INVALID_INDEX: words = "invalid index"; break;
    case PF_Err_UNRECOGNIZED_PARAM_TYPE: words = "unsupported GPU pixel format"; break;
    case PF_Err_INVALID_CALLBACK: words = "invalid callback"; break;
    case PF_Err_BAD_CALLBACK_PARAM: words = "bad callback parameter or missing suite"; break;
    case PF_Interrupt_CANCEL: words = "stopped by the user"; break;
    // Returning here keeps words from being null when the string is built below.
    default: return "error " + std::to_string(err);
  }
  return std::string(words) + " (" + std::to_string(err) + ")";
}

std::string byte_size_text(uint64_t bytes) {
  // Counts below 1000 stay whole numbers, so 999 gives "999 bytes" with no decimal.
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  // For 33177600 bytes v starts at 33177.6 KB, and one more division gives "33.2 MB".
  double v = static_cast<double>(bytes) / 1000.0;
  size_t unit = 0;
  // 999.95 KB would print as "1000.0 KB": it is the next unit's 1.0.
  while (v >= 999.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    v /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", v, kUnits[unit]);
  return text;
}

// The message is built here because what() is noexcept and must only hand back a stored string.
OutOfMemory::OutOfMemory(const std::string& item, uint64_t bytes)
    : item_(item), bytes_(bytes), text_("out of memory making " + item + " (" + byte_size_text(bytes) + ")") {}

std::string world_size_text(A_long width, A_long height, PF_PixelFormat format) {
  int bits = 8;
  if (format == PF_PixelFormat_ARGB64) bits = 16;
  if (format == PF_PixelFormat_ARGB128 || format == PF_PixelFormat_GPU_BGRA128) bits = 32;
  return std::to_string(width) + " x " + std::to_string(height) + " " + std::to_string(bits) + "-bit";
}

}  // namespace nbth
