// The project scripts' string escaper JSON_Q (exchange/project_script_lib.js): text from the
// project (a comp's name) becomes a double-quoted literal inside a Link expression that the
// scripts write and later read back by hand (unq). Fuzzed in the test host's script engine (Duktape
// in the host's ES3 environment) on arbitrary script strings: any 16-bit code units, lone
// surrogates, controls, quotes, backslashes and line separators included.
//
// For every string s, with q = JSON_Q(s):
//  - q is a string that starts and ends with a double quote and holds no control character and
//    no U+2028/U+2029 (nothing that ends a line inside an expression);
//  - q's text, compiled by the engine as a program of its own, evaluates to exactly s;
//  - the hand reader unq(q, 0) reads it back as s and ends at q's end.
//
// Input: one byte of mode, then the text. Mode bit 0 clear: each two bytes are one code unit (low
// byte first). Set: each byte is a character: below 0x80 that ASCII code, else one of 32 code units
// picked for what they do to a literal or to the engine's text encoding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testhost/script_engine.h"

extern const char project_script_library[];

namespace {

[[noreturn]] void fail(const std::string& what, int line) {
  std::fprintf(stderr, "json_quote_fuzz.cpp:%d: property does not hold: %s\n", line, what.c_str());
  std::abort();
}
#define CHECK(cond, detail) \
  do {                      \
    if (!(cond)) fail(std::string(#cond) + " | " + (detail), __LINE__); \
  } while (0)

constexpr size_t kMaxUnits = 400;

const unsigned kOddUnits[32] = {
    0x22,   0x5C,   0x0A,   0x0D,   0x2028, 0x2029, 0x00,   0x1F,   0x7F,   0x85,   0xA0,
    0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFE, 0xFFFF, 0xFEFF, 0x27,   0x0B,   0x09,   0x08,
    0x0C,   0xE9,   0x20AC, 0x2027, 0x202A, 0x75,   0x78,   0x30,   0x3D,   0xD83D,
};

nbth::ScriptEngine* engine = nullptr;

// The value at the stack top as the engine holds a string (its internal bytes), then popped.
std::string pop_string_bytes(duk_context* ctx) {
  duk_size_t n = 0;
  const char* p = duk_is_string(ctx, -1) ? duk_get_lstring(ctx, -1, &n) : nullptr;
  std::string out = p != nullptr ? std::string(p, n) : std::string("<not a string>");
  duk_pop(ctx);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine = new nbth::ScriptEngine(30.0);
  const nbth::ScriptOutcome load = engine->run(project_script_library, "project_script_lib.js");
  if (!load.ok) {
    std::fprintf(stderr, "the script library does not load: %s\n", load.error.c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool picked = (data[0] & 1) != 0;
  std::vector<unsigned> units;
  if (picked) {
    for (size_t i = 1; i < size && units.size() < kMaxUnits; ++i) {
      units.push_back(data[i] < 0x80 ? data[i] : kOddUnits[data[i] & 31]);
    }
  } else {
    for (size_t i = 1; i + 1 < size && units.size() < kMaxUnits; i += 2) {
      units.push_back(data[i] | (static_cast<unsigned>(data[i + 1]) << 8));
    }
  }
  // The string is made from numbers alone, so no escaper takes part in building it.
  std::string make = "__nb_s=String.fromCharCode(";
  for (size_t i = 0; i < units.size(); ++i) {
    if (i > 0) make += ',';
    make += std::to_string(units[i]);
  }
  make += ");__nb_q=JSON_Q(__nb_s);__nb_r=unq(__nb_q,0);"
          "[typeof __nb_q,"
          " __nb_q.length>=2&&__nb_q.charAt(0)=='\"'&&__nb_q.charAt(__nb_q.length-1)=='\"',"
          " /[\\x00-\\x1f\\u2028\\u2029]/.test(__nb_q),"
          " __nb_r!==null&&__nb_r.v===__nb_s,"
          " __nb_r!==null&&__nb_r.e===__nb_q.length].join()";
  const nbth::ScriptOutcome out = engine->run(make, "json_quote_fuzz");
  CHECK(out.ok, out.error);
  CHECK(out.value == "string,true,false,true,true", out.value);

  // The literal's own text, compiled as a program, gives the string back.
  duk_context* ctx = engine->ctx();
  std::string error;
  CHECK(engine->eval_to_stack("__nb_q", &error), error);
  const std::string literal = pop_string_bytes(ctx);
  CHECK(engine->eval_to_stack(literal, &error, "literal"), error + " in " + literal);
  CHECK(engine->eval_to_stack("__nb_s", &error), error);
  const bool same = duk_strict_equals(ctx, -1, -2) != 0;
  const std::string want = pop_string_bytes(ctx);
  const std::string got = pop_string_bytes(ctx);
  CHECK(same, literal);
  CHECK(got == want, literal);
  return 0;
}
