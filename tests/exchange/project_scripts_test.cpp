// The Create Camera and Create Cloud Null programs: their printf formatting into the fixed buffer,
// the shared script functions (the string escaper JSON_Q, the hand reader of string literals, the
// Link renumbering, layer naming, the own-camera test) run in the test host's script engine, and
// the programs run for real by the simulated host from the idle hook against its project model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "effect/camera_model.h"
#include "effect/param_index.h"
#include "exchange/script_job.h"
#include "linked_plugin.h"
#include "testhost/es3_guard.h"
#include "testhost/project.h"
#include "testhost/script_engine.h"

// The functions both programs include, embedded for this test from the same file by the same
// build step (see tests/exchange/CMakeLists.txt).
extern const char project_script_library[];

namespace {

using nbth::ScriptEngine;
using nbth::ScriptOutcome;

// --- helpers ------------------------------------------------------------------------------------

// A JavaScript string literal for UTF-16 text, every character but letters, digits and space as a
// \u escape: the test's own escaper, independent of the one under test.
std::string js_string(const std::u16string& s) {
  // Surrogate pairs need no special care here: each half is written as its own escape, and
  // JavaScript strings are made of the same 16-bit units, so the engine joins them again.
  std::string out = "\"";
  for (char16_t c : s) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
        c == u' ') {
      out += static_cast<char>(c);
    } else {
      // Eight bytes are enough: backslash, u, four hex digits and the terminator make seven, and a
      // 16-bit unit cannot need a fifth digit.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out + "\"";
}

// UTF-8 of BMP text (what the engine gives back).
std::string utf8(const std::u16string& s) {
  // Each 16-bit unit is encoded by itself, which is correct up to U+FFFF but would turn a
  // surrogate pair into two invalid sequences, so expected texts must stay inside the BMP.
  // Example: U+20AC takes the last branch and gives E2 82 AC.
  std::string out;
  for (char16_t c : s) {
    const unsigned u = c;
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// The conversions of a printf format in order ("%ld", "%.17g"); "%%" is no conversion.
std::vector<std::string> conversions(const std::string& format) {
  std::vector<std::string> out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    // Both characters of a doubled percent are skipped together. Otherwise the second one would
    // start a conversion of its own, and "%%ld" would be reported as "%ld".
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    // j passes over flags, width, precision and length modifiers and stops on the conversion
    // letter, so for "%.17g" it ends on the g and five characters are taken. A space counts as a
    // flag, so a stray JavaScript remainder such as "a % b" shows up as the conversion "% b" and
    // breaks the comparison with the expected list.
    size_t j = i + 1;
    while (j < format.size() && std::strchr("-+ #0123456789.lhzjtL", format[j]) != nullptr) ++j;
    out.push_back(format.substr(i, j - i + 1));
    i = j;
  }
  return out;
}

// Formats into a buffer of the real size, kScriptTextSize, so that a program grown too long fails
// here. The failure is not fatal: the buffer starts zeroed and the text is read up to its first
// zero byte, so the caller still gets a string to compare.
std::string format_request(const ScriptRequest& r) {
  std::vector<char> text(kScriptTextSize);
  EXPECT_TRUE(format_script_request(r, text.data(), text.size()));
  return std::string(text.data());
}

// The value of `var NAME = ...` in a formatted program: the text up to the next ',' or ';'.
std::string declared(const std::string& program, const std::string& name) {
  // The first match counts and the equals sign must follow the name directly, so the programs have
  // to declare these variables without blanks around it and before any other text that ends in the
  // same name. An array value would be cut at its first comma, which is why the spot has its own
  // reader.
  const size_t at = program.find(name + "=");
  if (at == std::string::npos) return "<missing>";
  const size_t from = at + name.size() + 1;
  return program.substr(from, program.find_first_of(",;", from) - from);
}

// The three numbers of SPT=[x,y,z] in a formatted null program.
std::vector<double> spot_numbers(const std::string& program) {
  std::vector<double> out;
  size_t at = program.find("SPT=[");
  if (at == std::string::npos) return out;
  // The 5 steps over the marker "SPT=[". After each number strtod leaves end on the comma or
  // closing bracket, and end + 1 is where the next number starts. If the marker is missing the
  // result is empty, so callers check for a size of 3 before they index it.
  const char* p = program.c_str() + at + 5;
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    out.push_back(std::strtod(p, &end));
    p = end + 1;
  }
  return out;
}

// An engine with the shared script functions loaded as globals.
class Library : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so globals set by one test cannot reach another.
  // The fatal check skips the test body if the library does not load, instead of letting every
  // later call fail with an unknown function.
  void SetUp() override {
    const ScriptOutcome load = engine_.run(project_script_library);
    ASSERT_TRUE(load.ok) << load.error;
  }
  // The engine keeps its globals from call to call within a test, so a later program sees the
  // library and also variables such as q, r or names left by an earlier one; the programs assign
  // them anew before they read them. A script error is reported together with its program, and the
  // value is still returned.
  std::string eval(const std::string& program) {
    const ScriptOutcome out = engine_.run(program);
    EXPECT_TRUE(out.ok) << program << " -> " << out.error;
    return out.value;
  }
  ScriptEngine engine_;
};

// --- formatting ---------------------------------------------------------------------------------

TEST(ProjectScriptFormat, ConversionsMatchTheArgumentsAndEveryOtherPercentIsDoubled) {
  // The formats are not literals at the printf call, so the compiler may not check them against
  // the arguments, and a mismatch would be undefined behaviour. The order matters as much as the
  // count: three integers for the camera, and for the null four integers followed by three
  // doubles.
  EXPECT_EQ(conversions(create_camera_script),
            (std::vector<std::string>{"%ld", "%ld", "%ld"}));
  EXPECT_EQ(conversions(create_cloud_null_script),
            (std::vector<std::string>{"%ld", "%ld", "%ld", "%ld", "%.17g", "%.17g", "%.17g"}));
}

TEST(ProjectScriptFormat, TextsAreAsciiAndIncludeTheSharedFunctionsUnchanged) {
  const std::string lib = project_script_library;
  // Without this lower bound an empty library would pass unnoticed, because searching for an empty
  // string succeeds in any text.
  ASSERT_GT(lib.size(), 1000u);
  // No percent sign in the shared part: it reads the same before and after formatting.
  EXPECT_EQ(lib.find('%'), std::string::npos);
  for (const char* text : {create_camera_script, create_cloud_null_script}) {
    for (const char* c = text; *c != '\0'; ++c) {
      // The cast is needed where char is signed: a byte such as 0xE2 would be negative there and
      // would pass a plain comparison with 0x80.
      ASSERT_LT(static_cast<unsigned char>(*c), 0x80u) << "at offset " << (c - text);
    }
    EXPECT_NE(std::string(text).find(lib), std::string::npos);
  }
}

// One request and whether its spot may appear in the program. The kind in the table is a
// placeholder 0, since the test runs each request once for both programs and sets the kind itself.
struct ExtremeCase {
  const char* what;
  ScriptRequest request;
  bool spot_written;  // the spot reaches the program
};

std::vector<ExtremeCase> extreme_cases() {
  // The long cases aim at the widest output. INT_MIN takes 11 characters, and -DBL_MAX as "%.17g"
  // is -1.7976931348623157e+308, 24 characters, as is the smallest denormal with its minus sign.
  // NaN and infinity would print as words that are not JavaScript numbers, so one such coordinate
  // drops the whole spot, not just that coordinate.
  const double nan = std::nan(""), inf = HUGE_VAL;
  return {
      {"plain", {1, 7, 2, 1, 0, 1, 10.25, -20.5, 30.0}, true},
      {"smallest ids, longest numbers",
       {1, INT_MIN, INT_MIN, INT_MIN, 0, 1, -DBL_MAX, -DBL_MIN, -4.9406564584124654e-324},
       true},
      {"largest ids", {1, INT_MAX, INT_MAX, INT_MAX, 0, 1, DBL_MAX, -1e300, -0.0}, true},
      {"use spot other than 1", {1, 3, 1, 1, 0, INT_MIN, 1.5, 2.5, 3.5}, true},
      {"no spot", {1, 3, 1, 1, 0, 0, 1.5, 2.5, 3.5}, false},
      {"NaN x", {1, 3, 1, 1, 0, 1, nan, 2.5, 3.5}, false},
      {"infinite y", {1, 3, 1, 1, 0, 1, 1.5, -inf, 3.5}, false},
      {"infinite z", {1, 3, 1, 1, 0, 1, 1.5, 2.5, inf}, false},
  };
}

TEST(ProjectScriptFormat, ExtremeArgumentsFitTheBufferAndTheTextStillRuns) {
  for (const ExtremeCase& c : extreme_cases()) {
    for (uint8_t kind : {kScriptCreateCamera, kScriptCreateCloudNull}) {
      SCOPED_TRACE(std::string(c.what) + (kind == kScriptCreateCamera ? " camera" : " null"));
      ScriptRequest r = c.request;
      r.kind = kind;
      const std::string text = format_request(r);
      // The check is on the formatted text rather than on the format, so a number that prints in a
      // form the old scripting language cannot read is caught too.
      EXPECT_EQ(nbth::es3_syntax_problems(text), std::vector<std::string>{});
      EXPECT_EQ(declared(text, "CID"), std::to_string(r.comp_item_id));
      EXPECT_EQ(declared(text, "LIX"), std::to_string(r.layer_index));
      EXPECT_EQ(declared(text, "FIX"), std::to_string(r.effect_index));
      if (kind == kScriptCreateCloudNull) {
        // Any use_spot other than 0 is written as 1, even INT_MIN, provided that the three
        // coordinates are finite. Otherwise USP is 0.
        EXPECT_EQ(declared(text, "USP"), c.spot_written ? "1" : "0");
        const size_t at = text.find("SPT=[");
        ASSERT_NE(at, std::string::npos);
        const std::string spt = text.substr(at, text.find(']', at) - at);
        EXPECT_EQ(spt.find_first_of("nN"), std::string::npos) << spt;  // no nan, inf, Infinity
        const std::vector<double> spot = spot_numbers(text);
        ASSERT_EQ(spot.size(), 3u);
        // A spot that is not written leaves three positive zeros, and the byte comparison below
        // accepts nothing else. A plain == would take -0.0 for 0.0 and so miss a lost sign in the
        // case whose z is -0.0.
        const double want[3] = {c.spot_written ? r.spot_x : 0.0, c.spot_written ? r.spot_y : 0.0,
                                c.spot_written ? r.spot_z : 0.0};
        for (int i = 0; i < 3; ++i) {
          // "%.17g" reads back as the same double, sign of zero included.
          EXPECT_EQ(std::memcmp(&spot[static_cast<size_t>(i)], &want[i], sizeof(double)), 0)
              << i << ": " << spot[static_cast<size_t>(i)] << " vs " << want[i];
        }
      }
      // The program runs in the host's language up to its target lookup, which gets the ID.
      ScriptEngine engine;
      // The stub project notes the ID it was asked for and finds nothing, so the program has to
      // stop with its first reply and touches no other part of the host. CompItem is declared so
      // that the name exists in this bare engine.
      const ScriptOutcome out = engine.run(
          "var seen; function CompItem() {}"
          "var app = {project: {itemByID: function (id) { seen = id; return null; }}};\n" + text);
      EXPECT_TRUE(out.ok) << out.error;
      EXPECT_EQ(out.value, "no comp");
      // The engine still holds the global that the stub set, so a second run can read it. This
      // shows that the ID survives the way through the text as a number, for example -2147483648
      // for INT_MIN.
      EXPECT_EQ(engine.run("seen").value, std::to_string(r.comp_item_id));
    }
  }
}

TEST(ProjectScriptFormat, TextThatDoesNotFitIsRefused) {
  // The text is first made in the full buffer to learn its length. A buffer of that length plus
  // one must succeed, and one of exactly that length must fail because the terminator no longer
  // fits: a cut-off program must be refused, not run.
  ScriptRequest r{1, INT_MIN, INT_MIN, INT_MIN, kScriptCreateCloudNull, 1, -DBL_MAX, -DBL_MAX,
                  -DBL_MAX};
  const std::string text = format_request(r);
  std::vector<char> buffer(text.size() + 1);
  EXPECT_TRUE(format_script_request(r, buffer.data(), buffer.size()));
  EXPECT_EQ(std::string(buffer.data()), text);
  EXPECT_FALSE(format_script_request(r, buffer.data(), text.size()));
}

TEST(ProjectScriptFormat, KindSelectsTheProgram) {
  // Each name is looked for with its quotes, as the string literal in the program, and must be
  // missing from the other program. Two swapped formats would fail both ways.
  ScriptRequest r{1, 5, 2, 1, kScriptCreateCamera, 0, 0, 0, 0};
  EXPECT_NE(format_request(r).find("\"Create Camera\""), std::string::npos);
  EXPECT_EQ(format_request(r).find("\"Create Cloud Null\""), std::string::npos);
  r.kind = kScriptCreateCloudNull;
  EXPECT_NE(format_request(r).find("\"Create Cloud Null\""), std::string::npos);
  EXPECT_EQ(format_request(r).find("\"Create Camera\""), std::string::npos);
}

// --- the shared functions -------------------------------------------------------------------------

struct QuoteCase {
  // The input is UTF-16, as the engine holds strings, while the expected text is UTF-8, as the
  // engine returns it.
  std::u16string in;
  const char* out;
};

TEST_F(Library, JsonQEscapesWhatWouldBreakALiteralOrALine) {
  // The rows also fix what stays as it is: single quotes, U+007F and letters beyond ASCII pass
  // through unescaped. The zero character is appended separately, because a string built from a
  // bare literal would end at it.
  const QuoteCase cases[] = {
      {u"Cloud Null", "\"Cloud Null\""},
      {u"", "\"\""},
      {u"say \"hi\"", "\"say \\\"hi\\\"\""},
      {u"back\\slash\\", "\"back\\\\slash\\\\\""},
      {u"a\nb\rc\td\be\ff", "\"a\\nb\\rc\\td\\be\\ff\""},
      {std::u16string(u"\x01\x1f", 2) + u'\0' + u"x", "\"\\u0001\\u001f\\u0000x\""},
      {u"\x7f~ ", "\"\x7f~ \""},
      {u"line\u2028para\u2029end", "\"line\\u2028para\\u2029end\""},
      {u"caf\u00e9 \u20ac", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
      {u"'single'", "\"'single'\""},
      {u"thisComp.layer(\"X\")", "\"thisComp.layer(\\\"X\\\")\""},
  };
  for (const QuoteCase& c : cases) {
    const std::string s = js_string(c.in);
    SCOPED_TRACE(s);
    EXPECT_EQ(eval("JSON_Q(" + s + ")"), c.out);
    // It reads back as the same text, both as a literal and through the hand reader, and holds
    // no character that ends a line.
    EXPECT_EQ(eval("var q = JSON_Q(" + s + "), r = unq(q, 0);"
                   "[eval(q) === " + s + ", r.v === " + s + ", r.e === q.length,"
                   " /[\\x00-\\x1f\\u2028\\u2029]/.test(q)].join()"),
              "true,true,true,false");
  }
  // Any value is quoted as its text.
  EXPECT_EQ(eval("JSON_Q(12.5)"), "\"12.5\"");
}

struct UnquoteCase {
  // The text passes through two levels of escaping, first C++ and then JavaScript, before unq sees
  // it. Four backslashes here are one backslash in the string that is read.
  const char* text;  // JavaScript source of the string to read
  // The index of the opening quote in that string. The end in the result is the index just past
  // the closing quote: for "abc" in quotes, read from 0, it is 5.
  int at;
  const char* result;  // "value|end" or "null"
};

TEST_F(Library, UnqReadsOneLineLiteralsByHand) {
  // The two U+2028 rows differ only in backslashes. With four, unq gets an eight-character literal
  // holding an escape and decodes it; with two, the engine has already made the real separator,
  // and unq must refuse it. An unknown escape such as \z gives the letter itself.
  const UnquoteCase cases[] = {
      {"'\"abc\" rest'", 0, "abc|5"},
      {"'x(\"a\\\\\"b\")'", 2, "a\"b|8"},
      {"\"'it\\\\'s' tail\"", 0, "it's|7"},
      {"'\"\\\\n\\\\t\\\\u00e9\\\\x41\\\\z\\\\\\\\\\\\/\"'", 0, "\n\t\u00e9Az\\/|22"},
      {"'\"\\\\u2028\"'", 0, "\u2028|8"},
      {"'\"abc'", 0, "null"},               // not closed
      {"'\"a\\nb\"'", 0, "null"},           // a line break inside
      {"'\"a\\u2028b\"'", 0, "null"},       // U+2028 inside ends the line too
      {"'\"\\\\u12G4\"'", 0, "null"},       // bad hex
      {"'\"\\\\x4\"'", 0, "null"},          // short hex
      {"'\"abc\\\\'", 0, "null"},           // ends in a backslash
      {"'abc'", 0, "null"},                 // no quote there
  };
  for (const UnquoteCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(eval("var r = unq(" + std::string(c.text) + ", " + std::to_string(c.at) +
                   "); r ? r.v + '|' + r.e : 'null'"),
              c.result);
  }
}

// same_comp says whether the expression belongs to the comp that got the new layer, comp_name is
// the name of that comp, and inserted_at is the new layer's index counted from 1.
struct ShiftCase {
  const char* what;
  std::u16string expression;
  bool same_comp;
  std::u16string comp_name;
  int inserted_at;
  std::u16string expected;
};

TEST_F(Library, ShiftedRenumbersOnlyIndexBasedLinksAtOrBelowTheNewLayer) {
  // The part of a link after the layer, which has to come through untouched. A number at or past
  // the inserted index grows by one: with a new layer at 3, layer(3) becomes layer(4), while with
  // the new layer at 4 it stays layer(3).
  const std::u16string tail = u".effect(\"VantorellNimbrelleH\")(\"VantorellNimbrelleH-0146\")";
  const std::u16string odd = u"a\"b\\c\u2028d\ne";  // written by JSON_Q below
  const std::u16string odd_q = u"\"a\\\"b\\\\c\\u2028d\\ne\"";
  // A comp given by name is matched by its decoded name, not by its source text, and the literal
  // is kept as it was written. The name a"b is only the beginning of the odd name, so a reader
  // that compared prefixes would renumber a link to another comp. Text of any other form is left
  // alone, even when it differs by one blank.
  const ShiftCase cases[] = {
      {"same comp, below", u"thisComp.layer(3)" + tail, true, u"Main", 1, u"thisComp.layer(4)" + tail},
      {"same comp, at", u"thisComp.layer(3)" + tail, true, u"Main", 3, u"thisComp.layer(4)" + tail},
      {"same comp, above", u"thisComp.layer(3)" + tail, true, u"Main", 4, u"thisComp.layer(3)" + tail},
      {"other comp's thisComp", u"thisComp.layer(3)" + tail, false, u"Main", 1,
       u"thisComp.layer(3)" + tail},
      {"by name", u"thisComp.layer(\"Clouds\")" + tail, true, u"Main", 1,
       u"thisComp.layer(\"Clouds\")" + tail},
      {"comp by name", u"comp(\"Main\").layer(2)" + tail, false, u"Main", 1,
       u"comp(\"Main\").layer(3)" + tail},
      {"comp by name, same comp", u"comp(\"Main\").layer(2)" + tail, true, u"Main", 2,
       u"comp(\"Main\").layer(3)" + tail},
      {"another comp's name", u"comp(\"Other\").layer(2)" + tail, false, u"Main", 1,
       u"comp(\"Other\").layer(2)" + tail},
      {"escaped comp name", u"comp(" + odd_q + u").layer(5)" + tail, false, odd, 5,
       u"comp(" + odd_q + u").layer(6)" + tail},
      {"escaped name of another comp", u"comp(" + odd_q + u").layer(5)" + tail, false, u"a\"b", 1,
       u"comp(" + odd_q + u").layer(5)" + tail},
      {"index-based effect", u"thisComp.layer(9).effect(1)(2)", true, u"Main", 1,
       u"thisComp.layer(10).effect(1)(2)"},
      {"two-digit to three", u"thisComp.layer(99)" + tail, true, u"Main", 1,
       u"thisComp.layer(100)" + tail},
      {"not at the start", u" thisComp.layer(3)" + tail, true, u"Main", 1, u" thisComp.layer(3)" + tail},
      {"not an effect link", u"thisComp.layer(3).transform.position", true, u"Main", 1,
       u"thisComp.layer(3).transform.position"},
      {"no call after effect", u"thisComp.layer(3).effectX", true, u"Main", 1,
       u"thisComp.layer(3).effectX"},
      {"blank inside", u"comp(\"Main\") .layer(2)" + tail, false, u"Main", 1,
       u"comp(\"Main\") .layer(2)" + tail},
      {"expression of a layer index", u"thisComp.layer(index+1)" + tail, true, u"Main", 1,
       u"thisComp.layer(index+1)" + tail},
  };
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(eval("shifted(" + js_string(c.expression) + ", " + (c.same_comp ? "true" : "false") +
                   ", " + js_string(c.comp_name) + ", " + std::to_string(c.inserted_at) + ")"),
              utf8(c.expected));
  }
}

struct NameCase {
  std::vector<const char*> layers;
  const char* base;
  const char* expected;
};

// The plain name is taken if it is free, even when a numbered one exists. Otherwise the count
// starts at 2 and stops at the first gap: with Cloud Null, Cloud Null 2 and Cloud Null 4 present,
// the answer is Cloud Null 3. Upper and lower case count as different names.
TEST_F(Library, NewNameAddsTheFirstFreeNumberFromTwo) {
  const NameCase cases[] = {
      {{}, "Nimbrelle Camera", "Nimbrelle Camera"},
      {{"Clouds", "Nimbrelle Camera"}, "Nimbrelle Camera", "Nimbrelle Camera 2"},
      {{"Nimbrelle Camera 2", "Nimbrelle Camera"}, "Nimbrelle Camera", "Nimbrelle Camera 3"},
      {{"Nimbrelle Camera 2"}, "Nimbrelle Camera", "Nimbrelle Camera"},
      {{"Cloud Null", "Cloud Null 2", "Cloud Null 4"}, "Cloud Null", "Cloud Null 3"},
      {{"cloud null"}, "Cloud Null", "Cloud Null"},
  };
  for (const NameCase& c : cases) {
    std::string names = "[";
    // The list starts as a single bracket, so a length above 1 means that a name has already been
    // added and a comma is due. The names go in unescaped between single quotes and must therefore
    // hold no single quote or backslash.
    for (const char* n : c.layers) names += std::string(names.size() > 1 ? "," : "") + "'" + n + "'";
    names += "]";
    SCOPED_TRACE(names);
    // The stub comp counts layers from 1, as the host's scripting does, hence names[i - 1].
    EXPECT_EQ(eval("var names = " + names +
                   ", c = {numLayers: names.length, layer: function (i) { return {name: names[i - 1]}; }};"
                   "newName(c, '" + c.base + "')"),
              c.expected);
  }
}

TEST_F(Library, OwnCameraNamesAgreeWithTheCameraModel) {
  // The same rule exists twice, in C++ for the camera model and in script for the programs. If
  // they disagreed, one side would take a created camera for the user's. Accepted are the base
  // name alone or followed by one space and ASCII digits; the Arabic-Indic digit U+0662 must not
  // count.
  const std::u16string names[] = {
      u"Nimbrelle Camera",      u"Nimbrelle Camera 12",  u"Nimbrelle Camera 2",
      u"Nimbrelle Camera 2a",   u"Nimbrelle Camera ",    u"Nimbrelle Camera2",
      u"Nimbrelle Camera  2",   u"nimbrelle camera",     u"Nimbrelle Camera 2\n",
      u"Nimbrelle Camera \u0662", u" Nimbrelle Camera",  u"Camera 1",
  };
  // This list runs parallel to names, so a name added or moved there needs the same change here;
  // the loop takes its length from names.
  const bool own[] = {true, true, true, false, false, false, false, false, false, false, false, false};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    SCOPED_TRACE(utf8(names[i]));
    // The name is passed with its length, so the trailing newline and trailing blank cases reach
    // the model whole.
    const bool model = is_own_camera_name_text(reinterpret_cast<const uint16_t*>(names[i].data()),
                                               names[i].size());
    EXPECT_EQ(model, own[i]);
    // userCam: a camera at index 1 counts as the user's exactly when it is not one of ours.
    EXPECT_EQ(eval("userCam({index: 1, name: " + js_string(names[i]) + "})"), own[i] ? "false" : "true");
  }
  // No camera, or one whose index is 0, is not a user camera either, whatever its name.
  EXPECT_EQ(eval("userCam(null)"), "false");
  EXPECT_EQ(eval("userCam({index: 0, name: 'Camera 1'})"), "false");
}

// --- the programs, run by the simulated host -------------------------------------------------------

using Vec3 = std::array<double, 3>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
const char* const kMain = "VantorellNimbrelleH";
const char* const kSkyMatch = "VantorellNimbrelleSkyMatch";

double dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross3(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The effect's own view from Tilt and Pan (degrees): forward, right, up.
struct View {
  // Unit vectors in the effect's world, where y points up.
  Vec3 f, r, u;
};
View view_axes(double tilt_deg, double pan_deg) {
  const double p = tilt_deg * kDeg, y = pan_deg * kDeg;
  View v;
  // Positive Tilt looks up and positive Pan turns towards +x. The right vector has no y part, so
  // the view never rolls. With both angles 0 forward is +z, right is +x, and forward cross right
  // gives up as +y; the other order of the product would point down.
  v.f = {std::sin(y) * std::cos(p), std::sin(p), std::cos(y) * std::cos(p)};
  v.r = {std::cos(y), 0, -std::sin(y)};
  v.u = cross3(v.f, v.r);
  return v;
}

// Metres per comp pixel: World Scale for a 1920-pixel-wide comp.
double metres_per_pixel(double width, double world_scale) {
  // A scale of zero or below counts as 1. The width factor keeps the scene the same size in comps
  // of other widths: World Scale 4 gives 2 metres per pixel at a width of 3840 and 8 at 960.
  double s = world_scale > 0 ? world_scale : 1;
  if (width != 1920) s *= 1920 / width;
  return s;
}

// Where the null goes: the cloud centre's offset along the effect's view, in comp pixels in front
// of a camera at the reference zoom.
Vec3 null_place(double width, double height, double world_scale, double altitude, double tilt_deg,
                double pan_deg, const Vec3& position, double ref_zoom) {
  // Comp y grows downwards, hence the minus before the up part, and the reference zoom is
  // subtracted because the camera stands that far in front of the comp plane. Example at scale 4,
  // altitude 100, no tilt or pan and position (0, 2600, 4700): the offset is (0, 2500, 4700) and
  // the place is (960, -85, 1175 - 2666.67 = -1491.67).
  const double s = metres_per_pixel(width, world_scale);
  const View v = view_axes(tilt_deg, pan_deg);
  const Vec3 d = {position[0], position[1] - altitude, position[2]};
  return {width / 2 + dot3(d, v.r) / s, height / 2 - dot3(d, v.u) / s, dot3(d, v.f) / s - ref_zoom};
}

// The null's rotation (degrees) for the effect's Rotation X, Y, Z: M = rY(ry) rX(-rx) rZ(-rz).
Vec3 null_rotation(double rx_deg, double ry_deg, double rz_deg) {
  using M3 = std::array<Vec3, 3>;
  auto mul = [](const M3& a, const M3& b) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
  };
  // X and Z are negated between the effect's rotation and the null's, while Y keeps its sign. For
  // a single axis this shows directly: Rotation X 30 gives the null -30, and Rotation Y -45 gives
  // it -45.
  const double a = -rx_deg * kDeg, b = ry_deg * kDeg, g = -rz_deg * kDeg;
  const M3 rx = {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}};
  const M3 ry = {{{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}}};
  const M3 rz = {{{std::cos(g), -std::sin(g), 0}, {std::sin(g), std::cos(g), 0}, {0, 0, 1}}};
  const M3 m = mul(mul(ry, rx), rz);
  // Splits M into X, Y and Z angles for the product rX rY rZ, in which m[0][2] is the sine of Y.
  // Rounding may push that element just past 1, where asin would give NaN, so it is clamped. Near
  // a Y of 90 degrees X and Z are no longer determined separately, so test rotations should stay
  // away from it.
  return {std::atan2(-m[1][2], m[2][2]) / kDeg, std::asin(std::max(-1.0, std::min(1.0, m[0][2]))) / kDeg,
          std::atan2(-m[0][1], m[0][0]) / kDeg};
}

// The test's own copy of the escaping a name gets in an expression: backslash, double quote,
// line breaks and U+2028/U+2029 escaped. UTF-8 in and out.
std::string quoted_name(const std::string& name) {
  std::string out = "\"";
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (name.compare(i, 3, "\xE2\x80\xA8") == 0 || name.compare(i, 3, "\xE2\x80\xA9") == 0) {
      // Both separators take three UTF-8 bytes that differ in the last, so that byte picks the
      // escape. The index then skips the two extra bytes, and the loop steps over the first.
      out += name[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A name as a literal of nothing but \u escapes (another valid way to write it).
std::string escaped_name(const std::string& name) {
  // Decodes sequences of one to three bytes, which covers the BMP; a longer one would be misread.
  // For E2 80 A8 the three parts combine to 0x2028. The result shares no plain letter with
  // quoted_name's form of the same name, so a program that compared source text would miss the
  // link.
  std::u16string u;
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      u += static_cast<char16_t>(c);
      i += 1;
    } else if (c < 0xE0) {
      u += static_cast<char16_t>(((c & 0x1F) << 6) | (name[i + 1] & 0x3F));
      i += 2;
    } else {
      u += static_cast<char16_t>(((c & 0x0F) << 12) | ((name[i + 1] & 0x3F) << 6) | (name[i + 2] & 0x3F));
      i += 3;
    }
  }
  std::string out = "\"";
  for (char16_t c : u) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
    out += buf;
  }
  return out + "\"";
}

// The ID is padded to four digits, so link_to("thisComp", 3, 113) ends in "-0113". The comp part
// is passed in as finished source, either thisComp or a comp(...) call with its literal already
// quoted.
std::string link_to(const std::string& comp_part, int layer_index, int disk_id) {
  char id[8];
  std::snprintf(id, sizeof id, "%04d", disk_id);
  return comp_part + ".layer(" + std::to_string(layer_index) +
         ").effect(\"VantorellNimbrelleH\")(\"VantorellNimbrelleH-" + id + "\")";
}

void expect_near3(const Vec3& got, const Vec3& want, double tolerance, const char* what) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(got[static_cast<size_t>(i)], want[static_cast<size_t>(i)], tolerance) << what << " [" << i << "]";
  }
}

// Runs the programs through the whole chain: a test builds comps, layers and effects in the host's
// project, queues a request, lets the idle hook run it, and reads the project back. The helpers
// address parameters by effect serial and layer ID, so they stay valid when a run inserts a layer.
class ProjectScripts : public ::testing::Test {
 public:
  void SetUp() override {
    // The plugin is linked into the test binary, so its globals, such as plugin_id and
    // script_request, outlive the fixture. They are reset before and after each test so that no
    // request or ID leaks into the next one.
    reset_plugin_process_state();
    plugin_ = &host_.adopt(linked_plugin());
    ASSERT_EQ(host_.global_setup(host_.apply(*plugin_, kMain)).err, PF_Err_NONE);
    ASSERT_NE(plugin_id.load(), 0u);
    comp_ = &project().add_comp(1920, 1080, "Main");
  }
  void TearDown() override {
    // These two checks end every test of this fixture, so a run that leaks a host resource or
    // leaves the undo state wrong fails even where the test body looks at neither.
    EXPECT_TRUE(host_.ledger().balanced()) << host_.ledger().report();
    EXPECT_EQ(project().undo_problems(), "");
    reset_plugin_process_state();
  }

  nbth::Project& project() { return host_.project(); }

  // A solid added below the comp's other layers.
  nbth::Layer& add_solid(nbth::Comp& comp, const std::string& name) {
    nbth::Layer& l = project().add_solid(comp, name);
    // The size already counts the new layer, so size - 1 is the bottom. Layers thus end up in the
    // order in which a test adds them, and tests count on that when they write layer numbers into
    // links.
    project().move_layer(l.id, comp.layers.size() - 1);
    return l;
  }
  nbth::Layer& add_null(nbth::Comp& comp, const std::string& name) {
    nbth::Layer& l = project().add_null(comp, name);
    project().move_layer(l.id, comp.layers.size() - 1);
    return l;
  }
  // A newly applied effect (its defaults) below the layer's other effects.
  nbth::EffectInstance& add_effect(nbth::Layer& layer, const char* match_name = kMain) {
    // The instance is set up first and attached to a layer last. The address and value helpers
    // below look up its layer and do not check for a missing one, so they work only with an effect
    // made this way or otherwise attached.
    nbth::EffectInstance& fx = host_.apply(*plugin_, match_name);
    EXPECT_EQ(host_.create_instance(fx).err, PF_Err_NONE);
    project().attach_effect(layer, fx);
    return fx;
  }

  nbth::Comp& comp_of(const nbth::EffectInstance& fx) {
    nbth::Comp* c = nullptr;
    project().layer_of_effect(fx.serial, &c);
    return *c;
  }
  nbth::StreamAddress param(const nbth::EffectInstance& fx, int index) {
    // The layer is looked up again on each call and named by its ID, not its position, so an
    // address taken before a run still means the same parameter after a layer has been added
    // above.
    nbth::StreamAddress a;
    a.layer = project().layer_of_effect(fx.serial)->id;
    a.group = nbth::StreamAddress::Group::EffectParam;
    a.effect_serial = fx.serial;
    a.index = index;
    return a;
  }
  static nbth::StreamAddress transform(const nbth::Layer& l, nbth::TransformProp p) {
    nbth::StreamAddress a;
    a.layer = l.id;
    a.group = nbth::StreamAddress::Group::Transform;
    a.index = p;
    return a;
  }
  static nbth::StreamAddress zoom_of(const nbth::Layer& camera) {
    // The index keeps its default, and in the camera options group that addresses the zoom.
    nbth::StreamAddress a;
    a.layer = camera.id;
    a.group = nbth::StreamAddress::Group::CameraOptions;
    return a;
  }
  // A parameter after expressions at the comp's current time.
  double value(const nbth::EffectInstance& fx, int index) {
    return project().value_at(param(fx, index), comp_of(fx).current_time, false).v[0];
  }
  Vec3 position(const nbth::EffectInstance& fx) {
    return {value(fx, P_POSITION_X), value(fx, P_POSITION_Y), value(fx, P_POSITION_Z)};
  }
  Vec3 value3(const nbth::StreamAddress& a, const nbth::Comp& c) {
    const nbth::Value v = project().value_at(a, c.current_time, false);
    return {v.v[0], v.v[1], v.v[2]};
  }
  void set(const nbth::EffectInstance& fx, int index, double v) {
    // A fatal failure inside a helper leaves only the helper, so the test goes on and its later
    // checks may fail as a consequence. The first message is the one to read.
    ASSERT_TRUE(project().set_static_value(param(fx, index), nbth::Value::of(v), "test"));
  }
  nbth::StreamState& stream(const nbth::EffectInstance& fx, int index) {
    // This is a reference to the live state in the project. A test that wants to compare with the
    // state before a run has to copy it.
    return *project().stream_state(param(fx, index));
  }
  void set_expression(const nbth::EffectInstance& fx, int index, const std::string& text,
                      bool enabled = true) {
    ASSERT_TRUE(project().set_expression(param(fx, index), text, enabled, "test"));
  }

  // One request run by the idle hook, as the effect's buttons queue it; the program's reply.
  std::string run(uint8_t kind, AEGP_ItemID comp, int layer_index, int effect_index, int use_spot = 0,
                  const Vec3& spot = {0, 0, 0}) {
    // The leading 1 marks the request as pending. The request is then followed through one idle
    // call: exactly one hook returns without error, the pending flag is cleared, and exactly one
    // script is added to the project's log.
    script_request =
        ScriptRequest{1, comp, layer_index, effect_index, kind, use_spot, spot[0], spot[1], spot[2]};
    const size_t before = project().scripts.size();
    EXPECT_EQ(host_.idle(), std::vector<A_Err>{0});
    EXPECT_EQ(script_request.pending, 0);
    if (project().scripts.size() != before + 1) {
      // A fatal assertion is not allowed in a function that returns a value, so the failure is
      // recorded and an empty reply returned; that also keeps back() away from an empty or stale
      // log.
      ADD_FAILURE() << "the script did not run";
      return "";
    }
    const nbth::ScriptReply& reply = project().scripts.back().reply;
    EXPECT_EQ(reply.error, "") << "reply: " << reply.result;
    return reply.result;
  }
  std::string run_for(uint8_t kind, const nbth::EffectInstance& fx, int use_spot = 0,
                      const Vec3& spot = {0, 0, 0}) {
    // The project counts layers and effects from 0 and the scripts from 1, hence the two
    // additions: the top layer is 1 in the request.
    const nbth::Layer* l = project().layer_of_effect(fx.serial);
    return run(kind, comp_of(fx).item_id, project().layer_index(*l) + 1,
               project().effect_index(fx.serial) + 1, use_spot, spot);
  }

  // What one run must leave: exactly one more undo group, named and closed, and nothing written
  // outside it. Call before the run; check() after.
  struct UndoWatch {
    ProjectScripts* t;
    // The counts at the time of watch(). Setup steps write to the project as well, so the watch
    // has to be taken after the last of them and right before the run.
    size_t groups, outside;
    void check(const char* name) const {
      // This check is fatal because back() on an empty list would be undefined.
      ASSERT_EQ(t->project().undo_groups.size(), groups + 1);
      EXPECT_EQ(t->project().undo_groups.back().name, name);
      EXPECT_TRUE(t->project().undo_groups.back().closed);
      EXPECT_EQ(t->project().writes_outside_undo.size(), outside);
    }
    void check_nothing() const {
      EXPECT_EQ(t->project().undo_groups.size(), groups);
      EXPECT_EQ(t->project().writes_outside_undo.size(), outside);
    }
  };
  UndoWatch watch() {
    return UndoWatch{this, project().undo_groups.size(), project().writes_outside_undo.size()};
  }

  // The host owns the project, and the two pointers refer to objects held through it, so they are
  // valid for as long as this member lives.
  nbth::Host host_;
  nbth::Plugin* plugin_ = nullptr;
  nbth::Comp* comp_ = nullptr;
};

// --- Create Camera -------------------------------------------------------------------------------

TEST_F(ProjectScripts, CreateCameraTakesOverTheViewAndLinksEveryMainEffectOfTheComp) {
  // The expected zoom in comp pixels. With the lens model it follows from the angle of view: half
  // of 60 degrees over half of 1920 pixels gives 960 / tan 30 = 1662.77. Without it, it is a 50 mm
  // lens on a 36 mm film width, 1920 * 50 / 36 = 2666.67.
  struct Case {
    bool lens_model;
    double zoom;
  };
  const Case cases[] = {{true, 960.0 / std::tan(30 * kDeg)}, {false, 1920.0 * 50 / 36}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lens_model ? "Lens Model on" : "Lens Model off");
    nbth::Comp& comp = project().add_comp(1920, 1080, c.lens_model ? "Lens" : "Plain");
    // Two layers already hold the plain name and number 2, in reverse order and as solids, so the
    // camera must be called number 3: layers of every type block a name.
    add_solid(comp, "Nimbrelle Camera 2");
    nbth::Layer& clouds = add_solid(comp, "Clouds");
    add_solid(comp, "Nimbrelle Camera");
    nbth::Layer& more = add_solid(comp, "More Clouds");
    nbth::EffectInstance& a = add_effect(clouds);
    nbth::EffectInstance& sky = add_effect(more, kSkyMatch);
    nbth::EffectInstance& b = add_effect(more);
    nbth::EffectInstance& b2 = add_effect(more);
    // An effect in another comp must not be linked to a camera it cannot see.
    nbth::EffectInstance& elsewhere = add_effect(add_solid(*comp_, "Elsewhere"));
    set(a, P_LENS_MODEL, c.lens_model ? 1 : 0);
    set(a, P_TILT, 28);
    set(a, P_PAN, 15);
    set(a, P_ANGLE_OF_VIEW, 60);
    std::vector<nbth::Value> sky_before;
    // Parameter 0 of an After Effects effect is its input layer, so the values start at 1, and the
    // comparison after the run shifts its index back by one.
    for (size_t i = 1; i < sky.params.size(); ++i) sky_before.push_back(sky.params[i].value);
    const size_t layers = comp.layers.size();
    const UndoWatch w = watch();

    ASSERT_EQ(run_for(kScriptCreateCamera, a), "ok");

    w.check("Create Camera");
    ASSERT_EQ(comp.layers.size(), layers + 1);
    const nbth::Layer& cam = comp.layer_at(0);
    EXPECT_TRUE(cam.is_camera());
    EXPECT_EQ(cam.name, "Nimbrelle Camera 3");
    // The camera stands at the 50 mm distance with either lens setting; only its zoom differs. The
    // point of interest lies the same distance ahead along the old view. For Tilt 28 and Pan 15
    // that is about (1569.4, -711.9, -392.4), above the comp centre because comp y grows
    // downwards.
    const double z50 = 1920.0 * 50 / 36, pc = 28 * kDeg, hc = 15 * kDeg;
    expect_near3(value3(transform(cam, nbth::kPosition), comp), {960, 540, -z50}, 1e-9, "position");
    expect_near3(value3(transform(cam, nbth::kAnchorPoint), comp),
                 {960 + z50 * std::sin(hc) * std::cos(pc), 540 - z50 * std::sin(pc),
                  -z50 + z50 * std::cos(hc) * std::cos(pc)},
                 1e-9, "point of interest");
    EXPECT_NEAR(project().value_at(zoom_of(cam), 0, false).v[0], c.zoom, 1e-9);
    // Checks the test's own formulas against numbers worked out by hand, so that a slip in the
    // table cannot agree with the same slip in the program.
    EXPECT_NEAR(c.zoom, c.lens_model ? 1662.77 : 2666.67, 0.005);
    // The camera carries the view now.
    EXPECT_EQ(value(a, P_TILT), 0);
    EXPECT_EQ(value(a, P_PAN), 0);
    for (const nbth::EffectInstance* fx : {&a, &b, &b2}) EXPECT_EQ(value(*fx, P_CAMERA_LINK), cam.id);
    EXPECT_EQ(value(elsewhere, P_CAMERA_LINK), 0);
    for (size_t i = 1; i < sky.params.size(); ++i) EXPECT_EQ(sky.params[i].value, sky_before[i - 1]) << i;
  }
}

TEST_F(ProjectScripts, CreateCameraLeavesAnAnimatedViewAloneAndLooksStraightAhead) {
  // arrange changes one effect after Tilt 28 and Pan 15 are set, and moves tells whether the
  // camera may take over the view. An expression that is switched off does not count as animation.
  struct Case {
    const char* what;
    std::function<void(ProjectScripts&, nbth::EffectInstance&)> arrange;
    bool moves;
  };
  const Case cases[] = {
      {"Tilt keyframed",
       [](ProjectScripts& t, nbth::EffectInstance& fx) {
         ASSERT_TRUE(t.project().set_value_at(t.param(fx, P_TILT), 0, nbth::Value::of(28), "test"));
         ASSERT_TRUE(t.project().set_value_at(t.param(fx, P_TILT), 2, nbth::Value::of(40), "test"));
       },
       false},
      {"Pan driven by an expression",
       [](ProjectScripts& t, nbth::EffectInstance& fx) { t.set_expression(fx, P_PAN, "15"); }, false},
      {"Pan's expression switched off",
       [](ProjectScripts& t, nbth::EffectInstance& fx) { t.set_expression(fx, P_PAN, "40", false); },
       true},
      {"both static", [](ProjectScripts&, nbth::EffectInstance&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nbth::Comp& comp = project().add_comp(1920, 1080, c.what);
    nbth::EffectInstance& fx = add_effect(add_solid(comp, "Clouds"));
    set(fx, P_TILT, 28);
    set(fx, P_PAN, 15);
    c.arrange(*this, fx);
    // Copies, not references, because the run may change the live streams. The stored values are
    // kept separately because they can differ from what an expression gives.
    const nbth::StreamState tilt = stream(fx, P_TILT), pan = stream(fx, P_PAN);
    const nbth::Value tilt_value = fx.params[P_TILT].value, pan_value = fx.params[P_PAN].value;

    ASSERT_EQ(run_for(kScriptCreateCamera, fx), "ok");

    const nbth::Layer& cam = comp.layer_at(0);
    // One animated angle is enough to leave both alone: with only Tilt keyframed the static Pan is
    // not moved either. Both angles are then 0 here, and the point of interest becomes the comp
    // centre (960, 540, 0).
    const double z50 = 1920.0 * 50 / 36, pc = c.moves ? 28 * kDeg : 0, hc = c.moves ? 15 * kDeg : 0;
    expect_near3(value3(transform(cam, nbth::kAnchorPoint), comp),
                 {960 + z50 * std::sin(hc) * std::cos(pc), 540 - z50 * std::sin(pc),
                  -z50 + z50 * std::cos(hc) * std::cos(pc)},
                 1e-9, "point of interest");
    if (c.moves) {
      EXPECT_EQ(fx.params[P_TILT].value, nbth::Value::of(0));
      EXPECT_EQ(fx.params[P_PAN].value, nbth::Value::of(0));
    } else {
      EXPECT_EQ(fx.params[P_TILT].value, tilt_value);
      EXPECT_EQ(fx.params[P_PAN].value, pan_value);
      EXPECT_EQ(stream(fx, P_TILT).keys.size(), tilt.keys.size());
      EXPECT_EQ(stream(fx, P_PAN).expression, pan.expression);
    }
    EXPECT_EQ(value(fx, P_CAMERA_LINK), cam.id);
  }
}

// Index-based Link expressions that the new layer would break are renumbered, in the comp that
// gets the layer and in other comps that name it; everything else stays.
TEST_F(ProjectScripts, InsertedLayersRenumberIndexBasedLinks) {
  // The camera goes to the top, so even a link to layer 1 must become 2. The null goes right above
  // the effect's layer, which is number 2 here, so layer 1 keeps its number. Links to layer 3
  // become 4 in both cases.
  struct Case {
    const char* what;
    uint8_t kind;
    std::string comp_name;
    int top_link_after;  // the link to layer 1, after the run
  };
  // The odd name holds a quote, a backslash, a newline and U+2028. Its literal is split before
  // "end" because the e would otherwise be read as one more digit of the hex escape.
  const Case cases[] = {
      {"camera", kScriptCreateCamera, "Main Comp", 2},
      {"null", kScriptCreateCloudNull, "Main Comp", 1},
      {"camera, odd comp name", kScriptCreateCamera, "Ma\"in\\ 1\nline\xE2\x80\xA8" "end", 2},
      {"null, odd comp name", kScriptCreateCloudNull, "Ma\"in\\ 1\nline\xE2\x80\xA8" "end", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nbth::Comp& comp = project().add_comp(1920, 1080, c.comp_name);
    nbth::Comp& other = project().add_comp(1920, 1080, std::string("Other ") + c.what);
    nbth::EffectInstance& top = add_effect(add_solid(comp, "Top"));
    nbth::EffectInstance& target = add_effect(add_solid(comp, "Clouds"));
    nbth::EffectInstance& source = add_effect(add_solid(comp, "Source"));
    add_solid(comp, "Bottom");
    nbth::EffectInstance& far = add_effect(add_solid(other, "Far"));
    set(top, P_DETAIL, 11);
    set(source, P_COVERAGE, 42);
    set(source, P_DENSITY, 300);
    set(source, P_EDGE_SOFTNESS, 7);
    const std::string here = "thisComp";
    set_expression(target, P_COVERAGE, link_to(here, 3, 113));
    set_expression(target, P_DENSITY, here + ".layer(\"Source\").effect(\"VantorellNimbrelleH\")(\"VantorellNimbrelleH-0117\")");
    // A link that is switched off is still renumbered, so that it is right when the user switches
    // it on again, but it must stay off.
    set_expression(target, P_EDGE_SOFTNESS, link_to(here, 3, 120), false);
    set_expression(target, P_DETAIL, link_to(here, 1, 119));
    set_expression(target, P_SCALE, link_to("comp(\"Other " + std::string(c.what) + "\")", 1, 118));
    // These two name the same comp in two spellings, and both must be found. The P_DETAIL link
    // below uses thisComp, which there means the other comp; that one got no layer, so its text
    // must not change.
    set_expression(far, P_COVERAGE, link_to("comp(" + quoted_name(c.comp_name) + ")", 3, 113));
    set_expression(far, P_DENSITY, link_to("comp(" + escaped_name(c.comp_name) + ")", 3, 117));
    set_expression(far, P_DETAIL, link_to(here, 1, 119));
    set(far, P_SCALE, 250);
    // Before: every link reads its source.
    ASSERT_EQ(value(target, P_COVERAGE), 42);
    ASSERT_EQ(value(far, P_COVERAGE), 42);
    ASSERT_EQ(value(far, P_DENSITY), 300);

    ASSERT_EQ(run_for(c.kind, target), "ok");

    EXPECT_EQ(stream(target, P_COVERAGE).expression, link_to(here, 4, 113));
    // Text and value are both checked: the new number must also lead to the same source layer as
    // before.
    EXPECT_EQ(value(target, P_COVERAGE), 42);
    EXPECT_EQ(value(target, P_DENSITY), 300);
    EXPECT_EQ(stream(target, P_DENSITY).expression,
              here + ".layer(\"Source\").effect(\"VantorellNimbrelleH\")(\"VantorellNimbrelleH-0117\")");
    EXPECT_EQ(stream(target, P_EDGE_SOFTNESS).expression, link_to(here, 4, 120));
    EXPECT_FALSE(stream(target, P_EDGE_SOFTNESS).expression_enabled);
    EXPECT_EQ(stream(target, P_DETAIL).expression, link_to(here, c.top_link_after, 119));
    EXPECT_EQ(value(target, P_DETAIL), 11);
    EXPECT_EQ(stream(target, P_SCALE).expression,
              link_to("comp(\"Other " + std::string(c.what) + "\")", 1, 118));
    EXPECT_EQ(value(target, P_SCALE), 250);
    EXPECT_EQ(stream(far, P_COVERAGE).expression,
              link_to("comp(" + quoted_name(c.comp_name) + ")", 4, 113));
    EXPECT_EQ(value(far, P_COVERAGE), 42);
    EXPECT_EQ(stream(far, P_DENSITY).expression,
              link_to("comp(" + escaped_name(c.comp_name) + ")", 4, 117));
    EXPECT_EQ(value(far, P_DENSITY), 300);
    EXPECT_EQ(stream(far, P_DETAIL).expression, link_to(here, 1, 119));
  }
}

// --- Create Cloud Null -------------------------------------------------------------------------------

TEST_F(ProjectScripts, CreateNullPutsAFollowedNullAboveTheEffectLayer) {
  // The new null belongs right above Clouds. That puts it at position 2 counted from 0 and moves
  // Clouds to 3, and since Cloud Null is taken it becomes Cloud Null 2.
  add_solid(*comp_, "Top");
  add_solid(*comp_, "Cloud Null");
  nbth::Layer& clouds = add_solid(*comp_, "Clouds");
  add_solid(*comp_, "Bottom");
  clouds.label = 5;
  nbth::EffectInstance& fx = add_effect(clouds);
  set(fx, P_PAN, 30);
  const Vec3 before = position(fx);
  // Fixes the default position, on which the expected numbers here and in the spot test rest.
  ASSERT_EQ(before, (Vec3{0, 2600, 4700}));
  const UndoWatch w = watch();

  ASSERT_EQ(run_for(kScriptCreateCloudNull, fx), "ok");

  w.check("Create Cloud Null");
  ASSERT_EQ(comp_->layers.size(), 5u);
  const nbth::Layer& null = comp_->layer_at(2);
  // Compared by address: the layer object itself has moved down one place.
  EXPECT_EQ(&comp_->layer_at(3), &clouds);
  EXPECT_EQ(null.name, "Cloud Null 2");
  EXPECT_TRUE(null.null_layer);
  EXPECT_TRUE(null.three_d);
  EXPECT_EQ(null.label, 5);
  EXPECT_EQ(null.start, 0);
  EXPECT_EQ(null.in_point, 0);
  EXPECT_EQ(null.out_point, comp_->duration);
  EXPECT_EQ(null.parent, 0);
  // The arguments after the comp size are the default World Scale 4, altitude 100 and Tilt 28,
  // then the Pan set above.
  const Vec3 np = null_place(1920, 1080, 4, 100, 28, 30, before, 1920.0 * 50 / 36);
  expect_near3(value3(transform(null, nbth::kPosition), *comp_), np, 1e-9, "null position");
  // No rotation to give: the null's rotations keep their defaults, unwritten.
  for (nbth::TransformProp p : {nbth::kRotateX, nbth::kRotateY, nbth::kRotateZ}) {
    EXPECT_EQ(null.prop(p).value, nbth::Value{});
  }
  for (const std::string& write : project().undo_groups.back().writes) {
    EXPECT_EQ(write.find("Rotate"), std::string::npos) << write;
  }

  // The follow expressions: the fixed first line, the null named by the first layer reference,
  // the host's language, and the cloud where it was.
  const char* const position_line =
      "// Nimbrelle: follows the \"Cloud Null 2\" layer. Delete this expression to unlink.\n";
  const char* const rotation_line =
      "// Nimbrelle: follows the \"Cloud Null 2\" layer rotation (orientation, X/Y/Z rotation and "
      "parents). Delete to unlink.\n";
  for (int index : {P_POSITION_X, P_POSITION_Y, P_POSITION_Z, P_ROTATION_X, P_ROTATION_Y, P_ROTATION_Z}) {
    SCOPED_TRACE(index);
    const nbth::StreamState& st = stream(fx, index);
    EXPECT_TRUE(st.expression_enabled);
    // Relies on the three position parameters having lower indices than the three rotation
    // parameters.
    const bool is_position = index <= P_POSITION_Z;
    EXPECT_EQ(st.expression.rfind(is_position ? position_line : rotation_line, 0), 0u) << st.expression;
    const std::string reference = "thisComp.layer(\"Cloud Null 2\")";
    // The first layer reference has to be the null's, because Create Camera later finds the
    // followed null by exactly that reference.
    EXPECT_EQ(st.expression.compare(st.expression.find("thisComp.layer("), reference.size(), reference), 0);
    EXPECT_EQ(nbth::es3_syntax_problems(st.expression), std::vector<std::string>{});
  }
  expect_near3(position(fx), before, 1e-6, "cloud position");
  for (int index : {P_ROTATION_X, P_ROTATION_Y, P_ROTATION_Z}) EXPECT_NEAR(value(fx, index), 0, 1e-9);
  for (int index : {P_POSITION_X, P_POSITION_Y, P_POSITION_Z, P_ROTATION_X, P_ROTATION_Y, P_ROTATION_Z}) {
    EXPECT_EQ(stream(fx, index).expression_error, "") << index;
  }

  // Moving the null moves the cloud: a comp pixel is World Scale metres along the view.
  nbth::Layer& moved = comp_->layer_at(2);
  const Vec3 step = {10, -20, 30};
  ASSERT_TRUE(project().set_static_value(transform(moved, nbth::kPosition),
                                         nbth::Value::of(np[0] + step[0], np[1] + step[1], np[2] + step[2]), "test"));
  const View v = view_axes(28, 30);
  Vec3 want;
  for (int i = 0; i < 3; ++i) {
    // Up is subtracted because comp y grows downwards. At 4 metres per pixel the step (10, -20,
    // 30) moves the cloud 40 m right, 80 m up and 120 m forward, as seen in the effect's view.
    want[i] = before[i] + 4 * (step[0] * v.r[i] - step[1] * v.u[i] + step[2] * v.f[i]);
  }
  expect_near3(position(fx), want, 1e-6, "followed position");
}

TEST_F(ProjectScripts, CreateNullTakesTheSpotOnlyWhenItIsMoreThanHalfAPixelAway) {
  const Vec3 defaults = {0, 2600, 4700};
  const Vec3 np = null_place(1920, 1080, 4, 100, 28, 0, defaults, 1920.0 * 50 / 36);
  struct Case {
    const char* what;
    int use_spot;
    Vec3 offset;
    bool at_spot;
  };
  const double nan = std::nan("");
  // The distance is the sum of the three absolute differences, not the straight line: (0.2, 0.2,
  // -0.2) sums to 0.6 and counts, though its length is only about 0.35. A sum of 0.5 still does
  // not. The NaN case never gets this far, since formatting already drops such a spot.
  const Case cases[] = {
      {"no spot", 0, {40, 40, 40}, false},
      {"0.3 px away", 1, {0.3, 0, 0}, false},
      {"0.5 px away", 1, {0.2, -0.2, 0.1}, false},
      {"0.6 px away", 1, {0.2, 0.2, -0.2}, true},
      {"far away", 1, {-300, 120, 50}, true},
      {"not a number", 1, {nan, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nbth::Comp& comp = project().add_comp(1920, 1080, c.what);
    nbth::EffectInstance& fx = add_effect(add_solid(comp, "Clouds"));
    const Vec3 spot = {np[0] + c.offset[0], np[1] + c.offset[1], np[2] + c.offset[2]};

    ASSERT_EQ(run_for(kScriptCreateCloudNull, fx, c.use_spot, spot), "ok");

    const Vec3 got = value3(transform(comp.layer_at(0), nbth::kPosition), comp);
    expect_near3(got, c.at_spot ? spot : np, 1e-9, "null position");
    // Either way the cloud stays where it was.
    expect_near3(position(fx), defaults, 1e-6, "cloud position");
  }
}

TEST_F(ProjectScripts, CreateNullMetresPerPixelFollowTheCompWidth) {
  struct Case {
    A_long width;
    double world_scale;
    double s;
  };
  const Case cases[] = {{1920, 4, 4}, {3840, 4, 2}, {960, 4, 8}, {1920, 0.5, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " wide, World Scale " + std::to_string(c.world_scale));
    // Compares the test's helper with numbers written by hand, so the expected places below do not
    // rest on an unchecked formula.
    EXPECT_EQ(metres_per_pixel(c.width, c.world_scale), c.s);
    nbth::Comp& comp = project().add_comp(c.width, 1080);
    nbth::EffectInstance& fx = add_effect(add_solid(comp, "Clouds"));
    set(fx, P_WORLD_SCALE, c.world_scale);
    const Vec3 before = position(fx);

    ASSERT_EQ(run_for(kScriptCreateCloudNull, fx), "ok");

    const View v = view_axes(28, 0);
    const Vec3 d = {before[0], before[1] - 100, before[2]};
    expect_near3(value3(transform(comp.layer_at(0), nbth::kPosition), comp),
                 {c.width / 2.0 + dot3(d, v.r) / c.s, 540 - dot3(d, v.u) / c.s,
                  dot3(d, v.f) / c.s - c.width * 50.0 / 36},
                 1e-9, "null position");
    expect_near3(position(fx), before, 1e-6, "cloud position");
    // One comp pixel of null movement is S metres of cloud movement.
    nbth::Layer& null = comp.layer_at(0);
    // A copy, because the assignment below changes the property it was read from.
    const nbth::Value p = null.prop(nbth::kPosition).value;
    ASSERT_TRUE(project().set_static_value(transform(null, nbth::kPosition),
                                           nbth::Value::of(p.v[0] + 1, p.v[1], p.v[2]), "test"));
    EXPECT_NEAR(value(fx, P_POSITION_X), before[0] + c.s * v.r[0], 1e-6);
  }
}

TEST_F(ProjectScripts, CreateNullGivesTheNullTheCloudsRotation) {
  struct Case {
    Vec3 rotation;
  };
  // Each axis is turned alone first, which shows a wrong sign, and then the three together, which
  // shows a wrong order of multiplication.
  const Case cases[] = {{{0, 0, 0}}, {{30, 0, 0}}, {{0, -45, 0}}, {{0, 0, 60}}, {{20, 35, -70}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rotation[0]) + ", " + std::to_string(c.rotation[1]) + ", " +
                 std::to_string(c.rotation[2]));
    nbth::Comp& comp = project().add_comp(1920, 1080);
    nbth::EffectInstance& fx = add_effect(add_solid(comp, "Clouds"));
    set(fx, P_ROTATION_X, c.rotation[0]);
    set(fx, P_ROTATION_Y, c.rotation[1]);
    set(fx, P_ROTATION_Z, c.rotation[2]);

    ASSERT_EQ(run_for(kScriptCreateCloudNull, fx), "ok");

    const nbth::Layer& null = comp.layer_at(0);
    const Vec3 want = null_rotation(c.rotation[0], c.rotation[1], c.rotation[2]);
    const nbth::TransformProp props[] = {nbth::kRotateX, nbth::kRotateY, nbth::kRotateZ};
    for (int i = 0; i < 3; ++i) {
      // Written only when not zero; otherwise the default stays.
      if (std::fabs(want[i]) > 1e-9) {
        EXPECT_NEAR(null.prop(props[i]).value.v[0], want[i], 1e-9) << i;
      } else {
        EXPECT_EQ(null.prop(props[i]).value, nbth::Value{}) << i;
      }
    }
    // The rotation expressions give the cloud's rotation back.
    EXPECT_NEAR(value(fx, P_ROTATION_X), c.rotation[0], 1e-6);
    EXPECT_NEAR(value(fx, P_ROTATION_Y), c.rotation[1], 1e-6);
    EXPECT_NEAR(value(fx, P_ROTATION_Z), c.rotation[2], 1e-6);
  }
}

// With a comp camera the null is placed for the comp's reference zoom, and the expressions read
// the camera; where the two disagree the offset K keeps the cloud in place.
TEST_F(ProjectScripts, CreateNullUnderACompCameraKeepsTheCloudInPlace) {
  // tilt_line says whether the expression sets the pitch to 0, and offset whether it ends with an
  // added constant. Both are recognised by their text.
  struct Case {
    const char* what;
    double tilt_rule;
    double pan;
    Vec3 look;  // the camera's point of interest (the camera stands at the default place)
    bool tilt_line;
    bool offset;
  };
  // The expressions add the camera's pan and tilt to the effect's. That composes exactly with the
  // camera's turn unless the effect keeps a tilt under a panned camera; then the offset K keeps the
  // cloud in place.
  const Case cases[] = {
      {"straight camera, tilt rule", 1, 0, {960, 540, 0}, true, false},
      {"straight camera, no tilt rule", 0, 0, {960, 540, 0}, false, false},
      {"camera panned, tilt rule", 1, 30, {2460, 540, 0}, true, false},
      {"camera tilted, tilt rule", 1, 30, {960, -260, 0}, true, false},
      {"camera tilted, no tilt rule", 0, 30, {960, -260, 0}, false, false},
      {"camera panned, no tilt rule", 0, 30, {2460, 540, 0}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nbth::Comp& comp = project().add_comp(1920, 1080, c.what);
    nbth::Layer& cam = project().add_camera(comp, "Camera 1");
    cam.prop(nbth::kAnchorPoint).value = nbth::Value::of(c.look[0], c.look[1], c.look[2]);
    nbth::EffectInstance& fx = add_effect(add_solid(comp, "Clouds"));
    set(fx, P_TILT_RULE, c.tilt_rule);
    set(fx, P_PAN, c.pan);
    const Vec3 before = position(fx);

    ASSERT_EQ(run_for(kScriptCreateCloudNull, fx), "ok");

    // The camera was added first and the solid below it, so the null, placed right above the
    // solid, is at position 1.
    const nbth::Layer& null = comp.layer_at(1);
    ASSERT_TRUE(null.null_layer);
    // The tilt rule drops the effect's Tilt under a user camera; the camera at the 50 mm place is
    // the reference zoom.
    const Vec3 np = null_place(1920, 1080, 4, 100, c.tilt_rule >= 0.5 ? 0 : 28, c.pan, before, 1920.0 * 50 / 36);
    expect_near3(value3(transform(null, nbth::kPosition), comp), np, 1e-9, "null position");
    for (int index : {P_POSITION_X, P_POSITION_Y, P_POSITION_Z}) {
      const std::string& e = stream(fx, index).expression;
      EXPECT_EQ(e.find("pit=0;") != std::string::npos, c.tilt_line) << e;
      EXPECT_EQ(nbth::es3_syntax_problems(e), std::vector<std::string>{});
    }
    const std::string& ex = stream(fx, P_POSITION_X).expression;
    EXPECT_EQ(ex.compare(ex.size() - 1, 1, ")") == 0 && ex.find("+(") != std::string::npos, c.offset)
        << ex;
    expect_near3(position(fx), before, 1e-6, "cloud position");
  }
}

TEST_F(ProjectScripts, CreateNullAgainFollowsTheNewNull) {
  nbth::EffectInstance& fx = add_effect(add_solid(*comp_, "Clouds"));
  const Vec3 before = position(fx);
  ASSERT_EQ(run_for(kScriptCreateCloudNull, fx), "ok");
  // The second run starts from a position that the first null's expressions already give, so it
  // must read the evaluated value and not the stored one. Its null again goes right above the
  // effect layer and thus below the first null.
  ASSERT_EQ(run_for(kScriptCreateCloudNull, fx), "ok");
  ASSERT_EQ(comp_->layers.size(), 3u);
  EXPECT_EQ(comp_->layer_at(0).name, "Cloud Null");
  EXPECT_EQ(comp_->layer_at(1).name, "Cloud Null 2");
  EXPECT_NE(stream(fx, P_POSITION_X).expression.find("thisComp.layer(\"Cloud Null 2\")"), std::string::npos);
  EXPECT_NE(stream(fx, P_ROTATION_Z).expression.find("thisComp.layer(\"Cloud Null 2\")"), std::string::npos);
  expect_near3(position(fx), before, 1e-6, "cloud position");
  // The first null no longer drives the cloud.
  nbth::Layer& first = comp_->layer_at(0);
  ASSERT_TRUE(project().set_static_value(transform(first, nbth::kPosition), nbth::Value::of(0, 0, 0), "test"));
  expect_near3(position(fx), before, 1e-6, "cloud position");
}

// Create Camera after Create Null: the new camera changes what the follow expressions give, so
// the null moves until they give the old position again. The null is found by the first layer
// reference of Position X's expression, read by hand, whatever its name holds.
TEST_F(ProjectScripts, CreateCameraMovesTheFollowedNullSoTheCloudStays) {
  // The name contains a complete layer reference to Decoy, along with quotes, a backslash and line
  // separators. Searching the text for a reference, or cutting the name at the first quote, would
  // go wrong.
  const std::string odd = "Cloud \"Null\" \\ thisComp.layer(\"Decoy\")\nx\xE2\x80\xA8y";
  struct Case {
    const char* what;
    std::string rename;  // "" keeps "Cloud Null"
    bool keyframed;      // the null's Position is animated: it is not moved
  };
  const Case cases[] = {
      {"as created", "", false},
      {"renamed", odd, false},
      {"null animated", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nbth::Comp& comp = project().add_comp(1920, 1080, c.what);
    // Decoy is a real null in the comp, so a wrong lookup would move it and be noticed, instead of
    // merely finding nothing.
    nbth::Layer& decoy = add_null(comp, "Decoy");
    nbth::EffectInstance& fx = add_effect(add_solid(comp, "Clouds"));
    set(fx, P_TILT, 28);
    set(fx, P_PAN, 15);
    ASSERT_EQ(run_for(kScriptCreateCloudNull, fx), "ok");
    nbth::Layer& null = comp.layer_at(1);
    ASSERT_EQ(null.name, "Cloud Null");
    if (!c.rename.empty()) {
      // Renaming a layer rewrites the expressions that name it, as the host does.
      null.name = c.rename;
      for (int index : {P_POSITION_X, P_POSITION_Y, P_POSITION_Z, P_ROTATION_X, P_ROTATION_Y, P_ROTATION_Z}) {
        std::string e = stream(fx, index).expression;
        // Replaces the name in the leading comment of the expression as well as in the references.
        // The quoted form writes line breaks as escapes, so that comment stays on one line. The
        // loop ends because the new name does not contain the old quoted one; 12 is the length of
        // the old name with its quotes.
        for (size_t at; (at = e.find("\"Cloud Null\"")) != std::string::npos;) {
          e.replace(at, 12, quoted_name(c.rename));
        }
        set_expression(fx, index, e);
      }
    }
    if (c.keyframed) {
      const nbth::Value p = null.prop(nbth::kPosition).value;
      // A single key with the current value changes nothing visible, but it makes Position
      // animated, and that alone must keep the program from moving the null.
      ASSERT_TRUE(project().set_value_at(transform(null, nbth::kPosition), 0, p, "test"));
    }
    const Vec3 r0 = position(fx);
    for (int index : {P_POSITION_X, P_POSITION_Y, P_POSITION_Z}) ASSERT_EQ(stream(fx, index).expression_error, "");
    const nbth::Value null_before = null.prop(nbth::kPosition).value;
    const nbth::Value decoy_before = decoy.prop(nbth::kPosition).value;
    const UndoWatch w = watch();

    ASSERT_EQ(run_for(kScriptCreateCamera, fx), "ok");

    w.check("Create Camera");
    ASSERT_TRUE(comp.layer_at(0).is_camera());
    EXPECT_EQ(value(fx, P_TILT), 0);
    EXPECT_EQ(decoy.prop(nbth::kPosition).value, decoy_before);
    if (c.keyframed) {
      EXPECT_EQ(null.prop(nbth::kPosition).keys.size(), 1u);
      EXPECT_EQ(null.prop(nbth::kPosition).keys[0].value, null_before);
      const Vec3 now = position(fx);
      // Shows that the new camera really does shift the cloud when the null stays put, so the
      // unchanged position in the other cases comes from the null's move.
      EXPECT_GT(std::fabs(now[0] - r0[0]) + std::fabs(now[1] - r0[1]) + std::fabs(now[2] - r0[2]), 1.0);
    } else {
      EXPECT_NE(null.prop(nbth::kPosition).value, null_before);
      expect_near3(position(fx), r0, 1e-6, "cloud position");
    }
  }
}

// --- from the panel's buttons ------------------------------------------------------------------------

// The two buttons as the user presses them: the effect records the request (with the cloud's spot
// seen through the comp camera, for the null) and the next idle call runs the program. The spot
// the camera model computes and the place the program computes agree.
TEST_F(ProjectScripts, TheButtonsQueueTheProgramsForTheIdleHook) {
  project().add_camera(*comp_, "Camera 1");
  nbth::EffectInstance& fx = add_effect(add_solid(*comp_, "Clouds"));
  set(fx, P_PAN, 20);
  const Vec3 before = position(fx);

  ASSERT_EQ(host_.user_edit(fx, P_NULL_OBJECT, nbth::Value::of(1)).err, PF_Err_NONE);
  // The button only records the request; nothing has run yet. The program starts with the idle
  // call below.
  ASSERT_EQ(script_request.pending, 1);
  EXPECT_EQ(script_request.kind, kScriptCreateCloudNull);
  EXPECT_EQ(script_request.use_spot, 1);
  const size_t runs = project().scripts.size();
  EXPECT_EQ(host_.idle(), std::vector<A_Err>{0});
  ASSERT_EQ(project().scripts.size(), runs + 1);
  EXPECT_EQ(project().scripts.back().reply.result, "ok");
  EXPECT_NE(project().scripts.back().text.find("USP=1,"), std::string::npos);
  // Under the user camera the tilt rule drops Tilt; the camera stands at the 50 mm place.
  const Vec3 np = null_place(1920, 1080, 4, 100, 0, 20, before, 1920.0 * 50 / 36);
  const nbth::Layer& null = comp_->layer_at(1);
  ASSERT_TRUE(null.null_layer);
  const Vec3 got = value3(transform(null, nbth::kPosition), *comp_);
  // Read after the run, which works because the idle hook clears the pending flag and leaves the
  // other fields of the request. The limit of 0.5 on the summed differences is the one the program
  // applies, so it keeps its own computed place, as the tight comparison below confirms.
  const Vec3 spot = {script_request.spot_x, script_request.spot_y, script_request.spot_z};
  EXPECT_LE(std::fabs(spot[0] - np[0]) + std::fabs(spot[1] - np[1]) + std::fabs(spot[2] - np[2]), 0.5);
  expect_near3(got, np, 1e-9, "null position");
  expect_near3(position(fx), before, 1e-6, "cloud position");

  ASSERT_EQ(host_.user_edit(fx, P_CAMERA_LAYER, nbth::Value::of(1)).err, PF_Err_NONE);
  ASSERT_EQ(script_request.pending, 1);
  EXPECT_EQ(script_request.kind, kScriptCreateCamera);
  EXPECT_EQ(host_.idle(), std::vector<A_Err>{0});
  EXPECT_EQ(project().scripts.back().reply.result, "ok");
  const nbth::Layer& cam = comp_->layer_at(0);
  ASSERT_TRUE(cam.is_camera());
  EXPECT_EQ(cam.name, "Nimbrelle Camera");
  EXPECT_EQ(value(fx, P_CAMERA_LINK), cam.id);
  // The followed null moved with the new camera: the cloud has not.
  expect_near3(position(fx), before, 1e-6, "cloud position");
}

// --- the instance is gone, and failures inside the undo group ------------------------------------

TEST_F(ProjectScripts, ProgramsFindTheInstanceOrReplyWhatIsGone) {
  const nbth::Item& footage = project().add_footage("Plate", 1920, 1080);
  // The values index the ids array in the loop, so the two must keep the same order.
  enum Which { kTheComp, kFootage, kUnknown, kSmallest };
  struct Case {
    const char* what;
    Which comp;
    int layer, effect;
    const char* reply;
  };
  // Layers: 1 Clouds (Sky Match, then the main effect), 2 Bare, 3 Sky only (Sky Match), 4 a camera.
  const Case cases[] = {
      {"the effect at its index", kTheComp, 1, 2, "ok"},
      {"the index names another effect", kTheComp, 1, 1, "ok"},
      {"index unknown", kTheComp, 1, 0, "ok"},
      {"index beyond the effects", kTheComp, 1, 99, "ok"},
      {"layer without effects", kTheComp, 2, 1, "no effect"},
      {"layer with another effect only", kTheComp, 3, 1, "no effect"},
      {"camera layer", kTheComp, 4, 1, "no effect"},
      {"layer index 0", kTheComp, 0, 1, "no layer"},
      {"layer index past the end", kTheComp, 5, 1, "no layer"},
      {"smallest layer index", kTheComp, INT_MIN, 1, "no layer"},
      {"largest layer index", kTheComp, INT_MAX, 1, "no layer"},
      {"a footage item", kFootage, 1, 1, "no comp"},
      {"an unknown item", kUnknown, 1, 1, "no comp"},
      {"smallest item ID", kSmallest, 1, 1, "no comp"},
  };
  for (uint8_t kind : {kScriptCreateCamera, kScriptCreateCloudNull}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (kind == kScriptCreateCamera ? " (camera)" : " (null)"));
      nbth::Comp& comp = project().add_comp(1920, 1080);
      nbth::Layer& clouds = add_solid(comp, "Clouds");
      add_effect(clouds, kSkyMatch);
      nbth::EffectInstance& fx = add_effect(clouds);
      add_solid(comp, "Bare");
      add_effect(add_solid(comp, "Sky only"), kSkyMatch);
      // Position 3 counted from 0 is layer 4 in the table.
      project().move_layer(project().add_camera(comp, "Camera 1").id, 3);
      ASSERT_TRUE(comp.layer_at(3).is_camera());
      set(fx, P_TILT, 28);
      const AEGP_ItemID ids[] = {comp.item_id, footage.id, 99999, INT_MIN};
      const size_t layers = comp.layers.size();
      const UndoWatch w = watch();

      ASSERT_EQ(run(kind, ids[c.comp], c.layer, c.effect), c.reply);

      if (std::string(c.reply) == "ok") {
        w.check(kind == kScriptCreateCamera ? "Create Camera" : "Create Cloud Null");
        EXPECT_EQ(comp.layers.size(), layers + 1);
        // The main effect is the one the program worked on.
        if (kind == kScriptCreateCamera) {
          // The layer also carries another effect, so a changed Tilt or a new expression on fx
          // shows that the program picked the right one.
          EXPECT_EQ(value(fx, P_TILT), 0);
        } else {
          EXPECT_NE(stream(fx, P_POSITION_X).expression, "");
        }
      } else {
        // A failed lookup must end the program before it opens its undo group; otherwise the user
        // would find an empty step in the undo list.
        w.check_nothing();
        EXPECT_EQ(comp.layers.size(), layers);
        EXPECT_EQ(value(fx, P_TILT), 28);
        EXPECT_EQ(stream(fx, P_POSITION_X).expression, "");
      }
    }
  }
}

TEST_F(ProjectScripts, AnErrorInsideTheUndoGroupStillClosesIt) {
  // A label the host's scripting cannot write back: the program fails right after adding the
  // null, inside its undo group.
  nbth::Layer& clouds = add_solid(*comp_, "Clouds");
  clouds.label = 20;
  nbth::EffectInstance& fx = add_effect(clouds);
  // The request is queued directly, because run() treats any script error as a failure and here an
  // error is expected. The layer and effect are both 1, the only ones in the comp.
  script_request = ScriptRequest{1, comp_->item_id, 1, 1, kScriptCreateCloudNull, 0, 0, 0, 0};
  const UndoWatch w = watch();
  EXPECT_EQ(host_.idle(), std::vector<A_Err>{0});
  ASSERT_FALSE(project().scripts.empty());
  // An error leaves no result, only the error text, while the idle hook itself still returns 0.
  EXPECT_EQ(project().scripts.back().reply.result, "");
  EXPECT_NE(project().scripts.back().reply.error, "");
  // The group must be closed and named despite the error, so the user can undo the null that was
  // already added. The follow expressions come later in the program, so none may have been
  // written.
  w.check("Create Cloud Null");
  EXPECT_EQ(stream(fx, P_POSITION_X).expression, "");
}

}  // namespace
