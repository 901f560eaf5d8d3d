// The host's error codes in words, for messages a person reads.
#ifndef NIMBRELLE_TESTHOST_HOST_ERRORS_H
#define NIMBRELLE_TESTHOST_HOST_ERRORS_H

#include <cstdint>
#include <new>
#include <string>

#include "host/pf_effect.h"

namespace nbth {

// "out of memory (4)", "stopped by the user (517)"...; a code the host does not know: "error N".
std::string error_text(PF_Err err);

// A number of bytes as a person reads it, in powers of 1000: "512 bytes", "33.2 MB", "7.2 GB".
std::string byte_size_text(uint64_t bytes);

// An allocation of the host's that failed, named by what was being made and its size, so that a
// tool can say more than "std::bad_alloc". It is one (code that catches std::bad_alloc still
// catches it); what() is "out of memory making the 1920 x 1080 32-bit output world (33.2 MB)".
class OutOfMemory : public std::bad_alloc {
 public:
  // `item`: what was being made, as a person names it ("the 1920 x 1080 8-bit input world").
  OutOfMemory(const std::string& item, uint64_t bytes);
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& item() const { return item_; }
  uint64_t bytes() const { return bytes_; }

 private:
  std::string item_;
  uint64_t bytes_ = 0;
  std::string text_;
};

// The size of a world of the host's in words: "1920 x 1080 32-bit" (8, 16 or 32 bits a channel,
// as the pixel format holds them).
std::string world_size_text(A_long width, A_long height, PF_PixelFormat format);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_HOST_ERRORS_H
