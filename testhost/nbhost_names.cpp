/*
 * Turns values into display text: one function rewrites a string byte by byte, the other formats a
 * frame number, and neither keeps state.
 */
#include "testhost/nbhost_names.h"

#include <cstdio>

std::string escaped(const std::string& typed) {
  std::string s;
  s.reserve(typed.size());
  for (size_t i = 0; i < typed.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(typed[i]);
    char code[8];
    if (c == '\n') {
      s += "\\n";
    } else if (c == '\t') {
      s += "\\t";
    } else if (c == '\r') {
      s += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(code, sizeof code, "\\x%02x", c);
      s += code;
    } else if (c == 0xC2 && i + 1 < typed.size() && static_cast<unsigned char>(typed[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(typed[i + 1]) <= 0x9F) {
      // U+0080..U+009F: terminals that read UTF-8 may take U+009B as the escape that starts a
      // control sequence.
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(typed[i + 1]));
      s += code;
      // The pair's second byte is used up here; otherwise the next pass would copy it raw, as a
      // stray continuation byte.
      ++i;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

std::string frame_suffix(long frame) {
  char number[32];
  // The width of four counts a minus sign, so -7 gives "_-007".
  std::snprintf(number, sizeof number, "_%04ld", frame);
  return number;
}
