// Sky Match's alert text escaper, escape_script_string (skymatch/job_runner.h), in the test host's
// script engine (Duktape in the host's ES3 environment). The job runner puts its output between
// double quotes in an alert program; the text is UTF-8, and a byte that is not part of a UTF-8
// sequence becomes U+FFFD. So on arbitrary bytes:
//  - the output is UTF-8 and holds no byte below 0x20, no 0x7F, no line or paragraph separator, and
//    no double quote that is not escaped: nothing that ends the literal or its line;
//  - the literal compiles and evaluates to exactly the input's characters, U+FFFD standing for
//    each byte that is not UTF-8 (compared as the engine holds strings: UTF-16 code units);
//  - what follows the literal in the program still runs as written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "skymatch/job_runner.h"
#include "testhost/script_engine.h"

namespace {

[[noreturn]] void fail(const std::string& what, int line) {
  std::fprintf(stderr, "alert_text_fuzz.cpp:%d: property does not hold: %s\n", line, what.c_str());
  std::abort();
}
#define CHECK(cond, detail) \
  do {                      \
    if (!(cond)) fail(std::string(#cond) + " | " + (detail), __LINE__); \
  } while (0)

constexpr size_t kMaxBytes = 2000;

nbth::ScriptEngine* engine = nullptr;

// The length of the UTF-8 sequence (RFC 3629: shortest form, no surrogate, at most U+10FFFF) at
// s[i], with its code point; 0 when the byte there does not start one.
size_t utf8_at(const std::string& s, size_t i, unsigned& cp) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t n;
  unsigned min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1Fu, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0Fu, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void append_unit(std::string& out, unsigned unit) {
  if (unit < 0x80) {
    out += static_cast<char>(unit);
  } else if (unit < 0x800) {
    out += static_cast<char>(0xC0 | (unit >> 6));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (unit >> 12));
    out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  }
}

// What the literal must hold, as the engine holds a string (UTF-16 code units, each written in
// UTF-8, so a character beyond U+FFFF is two surrogates of three bytes each): the input's
// characters, with U+FFFD for each byte that is not part of a UTF-8 sequence.
std::string expected_value(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned cp = 0;
    const size_t n = utf8_at(s, i, cp);
    if (n == 0) {
      append_unit(out, 0xFFFD);
      ++i;
      continue;
    }
    if (cp < 0x10000) {
      append_unit(out, cp);
    } else {
      append_unit(out, 0xD800 + ((cp - 0x10000) >> 10));
      append_unit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    i += n;
  }
  return out;
}

bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned cp = 0;
    const size_t n = utf8_at(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine = new nbth::ScriptEngine(30.0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size < kMaxBytes ? size : kMaxBytes);
  const std::string esc = escape_script_string(text);

  // Byte by byte: nothing that ends the literal or its line.
  size_t backslashes = 0;
  for (size_t i = 0; i < esc.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(esc[i]);
    CHECK(c >= 0x20 && c != 0x7F, hex(esc));
    CHECK(c != '"' || backslashes % 2 == 1, hex(esc));
    if (c == 0xE2 && i + 2 < esc.size() && static_cast<unsigned char>(esc[i + 1]) == 0x80) {
      const unsigned char d = static_cast<unsigned char>(esc[i + 2]);
      CHECK(d != 0xA8 && d != 0xA9, hex(esc));
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  CHECK(backslashes % 2 == 0, hex(esc));  // the closing quote is not escaped away

  CHECK(valid_utf8(esc), hex(text) + " escaped to " + hex(esc));

  // The literal compiles whatever the bytes were, and holds the text.
  duk_context* ctx = engine->ctx();
  std::string error;
  CHECK(engine->eval_to_stack("\"" + esc + "\"", &error, "alert"), hex(text) + ": " + error);
  duk_size_t n = 0;
  const char* p = duk_is_string(ctx, -1) ? duk_get_lstring(ctx, -1, &n) : nullptr;
  CHECK(p != nullptr, hex(text));
  const std::string got(p, n);
  duk_pop(ctx);
  CHECK(got == expected_value(text), hex(text) + " gave " + hex(got));

  // What follows the literal runs as written: the literal never ends early.
  CHECK(engine->eval_to_stack("[\"" + esc + "\", \"after\"][1]", &error, "alert"), hex(text) + ": " + error);
  p = duk_is_string(ctx, -1) ? duk_get_lstring(ctx, -1, &n) : nullptr;
  CHECK(p != nullptr && std::string(p, n) == "after", hex(text));
  duk_pop(ctx);
  return 0;
}
