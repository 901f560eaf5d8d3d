// Sky Match's alert text escaper, escape_script_string (skymatch/job_runner.h), in the test host's
// script engine (Duktape in the host's ES3 environment). The job runner puts its output between
// double quotes in an alert program, so on arbitrary bytes:
//  - the output holds no byte below 0x20, no 0x7F, no UTF-8 line or paragraph separator, and no
//    double quote that is not escaped: nothing that ends the literal or its line;
//  - for text in UTF-8 (shortest forms, no surrogate code points, at most U+10FFFF), the literal
//    evaluates to exactly the input's characters (as UTF-16 code units, which is how the engine
//    holds a string): the escaper's "all other bytes stay" keeps the characters, and the escapes
//    give back what they stand for;
//  - for any other bytes (which the engine reads as UTF-8 too) the program either fails to compile
//    or yields one string, and the literal never ends early: what follows it still runs as written.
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

// Whether the bytes are UTF-8 in the strict sense (RFC 3629).
bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    unsigned cp, min;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1Fu, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0Fu, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07u, min = 0x10000;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Valid UTF-8 as the engine holds the string it reads: the same bytes, except that a character
// beyond U+FFFF is two UTF-16 surrogates, each written as a three-byte sequence (CESU-8).
std::string as_utf16_units(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0xF0) {
      const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
      out.append(s, i, n);
      i += n;
      continue;
    }
    unsigned cp = c & 0x07u;
    for (size_t k = 1; k <= 3; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    cp -= 0x10000;
    for (const unsigned unit : {0xD800u + (cp >> 10), 0xDC00u + (cp & 0x3FFu)}) {
      out += static_cast<char>(0xE0 | (unit >> 12));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
    i += 4;
  }
  return out;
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

  duk_context* ctx = engine->ctx();
  std::string error;
  const bool valid = valid_utf8(text);
  if (engine->eval_to_stack("\"" + esc + "\"", &error, "alert")) {
    duk_size_t n = 0;
    const char* p = duk_is_string(ctx, -1) ? duk_get_lstring(ctx, -1, &n) : nullptr;
    CHECK(p != nullptr, hex(text));
    const std::string got(p, n);
    duk_pop(ctx);
    if (valid) CHECK(got == as_utf16_units(text), hex(text) + " gave " + hex(got));
  } else {
    CHECK(!valid, hex(text) + ": " + error);
  }
  // What follows the literal runs as written (or nothing compiles at all).
  if (engine->eval_to_stack("[\"" + esc + "\", \"after\"][1]", &error, "alert")) {
    duk_size_t n = 0;
    const char* p = duk_is_string(ctx, -1) ? duk_get_lstring(ctx, -1, &n) : nullptr;
    CHECK(p != nullptr && std::string(p, n) == "after", hex(text));
    duk_pop(ctx);
  } else {
    CHECK(!valid, hex(text) + ": " + error);
  }
  return 0;
}
