// The test host's script engine: completion values and error texts, the time budget, the ES3-only
// library, fresh heaps, the binding helpers, and the ES3 syntax guard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ae_types.h"
#include "testhost/es3_guard.h"
#include "testhost/script_engine.h"

namespace {

using nbth::ScriptEngine;
using nbth::ScriptOutcome;

// One program and the exact text its run must give. Tables of these rows serve several tests
// below, so a row has to stand on its own, without relying on the row before it.
struct ValueCase {
  const char* program;
  const char* value;
};

TEST(ScriptEngine, CompletionValueIsTheLastStatementsValueAsText) {
  // The value is that of the last statement that has one. A var statement has none, so "var x =
  // 5;" alone gives undefined, while adding "x * 2;" gives 10. An empty program counts as a
  // success with the value undefined.
  const ValueCase cases[] = {
      {"1 + 2", "3"},
      {"0.5 * 3", "1.5"},
      {"1 / 0", "Infinity"},
      {"0 / 0", "NaN"},
      {"'a' + 'b'", "ab"},
      {"1 < 2", "true"},
      {"null", "null"},
      {"undefined", "undefined"},
      {"", "undefined"},
      {"var x = 5;", "undefined"},
      {"var x = 5; x * 2;", "10"},
      {"[1, 2, 3]", "1,2,3"},
      {"({})", "[object Object]"},
      {"({toString: function () { return 'mine'; }})", "mine"},
      {"function f(a) { return a + 1; } f(41);", "42"},
      {"if (true) { 'then'; } else { 'else'; }", "then"},
      {"var s = 0; for (var i = 0; i < 4; i++) { s += i; } s;", "6"},
      {"'\\u00e9t\\u00e9'", "\xC3\xA9t\xC3\xA9"},  // UTF-8 out
      {"'\xC3\xA9'.length", "1"},                 // UTF-8 in
  };
  for (const ValueCase& c : cases) {
    // A new engine for each row, because rows declare globals such as x, s and f, and globals
    // persist from run to run within one engine.
    ScriptEngine engine;
    const ScriptOutcome out = engine.run(c.program);
    EXPECT_TRUE(out.ok) << c.program << " -> " << out.error;
    EXPECT_EQ(out.value, c.value) << c.program;
    // The error text must be empty as well as ok being set, so that a caller reading either one
    // reaches the same verdict.
    EXPECT_EQ(out.error, "") << c.program;
  }
}

// One failing program and the error text expected of it. Rows set prefix where the words after the
// error's class are the engine's own, so that only the class is pinned down.
struct ErrorCase {
  const char* program;
  const char* error;  // the whole text, or its start when prefix is set
  bool prefix;
};

TEST(ScriptEngine, ThrownValuesBecomeTheErrorText) {
  // A thrown Error reads as its name, a colon and its message, and a name assigned by the script
  // counts, as in "MyError: m". Other thrown values read as their string conversion, so 42 gives
  // "42" with no class in front. In the last row the finally block completes normally, which
  // leaves the pending error in force.
  const ErrorCase cases[] = {
      {"throw new Error('boom');", "Error: boom", false},
      {"throw new TypeError('bad type');", "TypeError: bad type", false},
      {"throw new RangeError('far');", "RangeError: far", false},
      {"throw 'plain text';", "plain text", false},
      {"throw 42;", "42", false},
      {"throw null;", "null", false},
      {"throw {toString: function () { return 'custom'; }};", "custom", false},
      {"var e = new Error('m'); e.name = 'MyError'; throw e;", "MyError: m", false},
      {"undefinedName + 1", "ReferenceError: ", true},
      {"null.x", "TypeError: ", true},
      {"var o = {}; o.f();", "TypeError: ", true},
      {"try { throw new Error('inner'); } finally { 'cleanup'; }", "Error: inner", false},
  };
  for (const ErrorCase& c : cases) {
    ScriptEngine engine;
    const ScriptOutcome out = engine.run(c.program);
    EXPECT_FALSE(out.ok) << c.program;
    // A failed run has an empty value, not "undefined", which is the text of a successful run that
    // produced nothing.
    EXPECT_EQ(out.value, "") << c.program;
    if (c.prefix) {
      // rfind with position 0 can match only at the very start, so the result is 0 when the text
      // begins with the prefix and npos otherwise. It never searches further into the message.
      EXPECT_EQ(out.error.rfind(c.error, 0), 0u) << c.program << " -> " << out.error;
    } else {
      EXPECT_EQ(out.error, c.error) << c.program;
    }
  }
}

TEST(ScriptEngine, SyntaxErrorsAreReportedNotRun) {
  // The fault may come after valid code, as in "x = 1; }", where a complete statement precedes the
  // stray brace. A program is parsed whole before its first statement runs, so this too must be a
  // syntax error.
  const char* const programs[] = {
      "var = 3;",
      "function (",
      "'unterminated",
      "1 ** 2",  // not in the host's language, so the engine rejects it as well
      "x = 1; }",
  };
  for (const char* program : programs) {
    ScriptEngine engine;
    const ScriptOutcome out = engine.run("var ran = true;\n" + std::string(program));
    EXPECT_FALSE(out.ok) << program;
    EXPECT_EQ(out.error.rfind("SyntaxError: ", 0), 0u) << program << " -> " << out.error;
    // Nothing of the program ran: its first line did not set the global.
    EXPECT_EQ(engine.run("typeof ran").value, "undefined") << program;
  }
}

TEST(ScriptEngine, RunawayProgramsEndWithAnError) {
  // The last two rows would come out as successes, or at least lose the timeout text, if a
  // script's own catch or finally could absorb the interruption: the fourth would end with the
  // value 'caught'.
  const char* const programs[] = {
      "while (true) {}",
      "for (;;) { var a = 1; }",
      // Catching the interruption does not let the program carry on.
      "while (true) { try { while (true) {} } catch (e) {} }",
      "try { while (true) {} } catch (e) { 'caught'; }",
      "try { while (true) {} } finally { 'done'; }",
  };
  for (const char* program : programs) {
    // The budget is in seconds. It is kept short because every program here runs until it is
    // stopped, so the test spends at least this long on each row.
    ScriptEngine engine(0.2);
    const ScriptOutcome out = engine.run(program);
    EXPECT_FALSE(out.ok) << program;
    // Only the words "timed out" are required, anywhere in the text, so the error's class and the
    // rest of the message may change without touching this test.
    EXPECT_NE(out.error.find("timed out"), std::string::npos) << program << " -> " << out.error;
    // The engine is usable again afterwards, with a fresh budget: a run that has no reason to time
    // out does not, however busy the machine (a minute is ample; a budget not renewed is spent).
    engine.set_time_budget(60.0);
    // The loop adds 0 to 999, which is 999 * 1000 / 2 = 499500, and the closing n makes that sum
    // the completion value. The exact number shows the run went to its end and was not cut short.
    const ScriptOutcome next = engine.run("var n = 0; for (var i = 0; i < 1000; i++) n += i; n");
    EXPECT_TRUE(next.ok) << program << " -> " << next.error;
    EXPECT_EQ(next.value, "499500");
  }
}

TEST(ScriptEngine, RunawayRecursionEndsWithAnError) {
  // The "+ 1" after the inner call in f keeps it from being a tail call, which an engine may run
  // without growing the stack. In g, sort calls g as its comparison function, which sorts again.
  // The regular expression can find no b, and the ways to divide the run of a's between the nested
  // stars grow exponentially.
  const char* const programs[] = {
      "function f(n) { return f(n + 1) + 1; } f(0);",
      "function g() { return [1, 2].sort(g); } g();",  // through native calls
      "var o = {toString: function () { return String(this); }}; String(o);",
      // Catastrophic backtracking in a regular expression.
      "/(a*)*b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac')",
  };
  for (const char* program : programs) {
    // The short budget bounds the programs that burn time rather than stack, such as the regular
    // expression.
    ScriptEngine engine(0.2);
    const ScriptOutcome out = engine.run(program);
    EXPECT_FALSE(out.ok) << program;
    // Any text will do, since the test does not fix whether a depth limit or the time budget ends
    // a given program.
    EXPECT_FALSE(out.error.empty()) << program;
  }
}

// A program that uses something absent from ES3, and the class of error it must raise. Only the
// start is compared because the rest is the engine's wording.
struct Es5Case {
  const char* program;
  const char* error_start;
};

// Every library addition after ES3, and Duktape's own extras, are gone before the first program.
TEST(ScriptEngine, LaterLibraryAdditionsAreAbsent) {
  // The class follows from what is missing. Where the global itself is gone, as with JSON, naming
  // it is a ReferenceError. Where the holder stays and only a member is gone, as with Object.keys,
  // calling the undefined member is a TypeError. Such a row has to call the member, since merely
  // reading it would give undefined and succeed.
  const Es5Case cases[] = {
      {"JSON.stringify({a: 1})", "ReferenceError: "},
      {"JSON", "ReferenceError: "},
      {"Object.keys({a: 1})", "TypeError: "},
      {"Object.create(null)", "TypeError: "},
      {"Object.defineProperty({}, 'a', {value: 1})", "TypeError: "},
      {"Object.defineProperties({}, {})", "TypeError: "},
      {"Object.getOwnPropertyNames({})", "TypeError: "},
      {"Object.getPrototypeOf({})", "TypeError: "},
      {"Object.freeze({})", "TypeError: "},
      {"Object.seal({})", "TypeError: "},
      {"Object.preventExtensions({})", "TypeError: "},
      {"Object.isFrozen({})", "TypeError: "},
      {"Object.isSealed({})", "TypeError: "},
      {"Object.isExtensible({})", "TypeError: "},
      {"Object.getOwnPropertyDescriptor({a: 1}, 'a')", "TypeError: "},
      {"Object.assign({}, {})", "TypeError: "},
      {"Object.setPrototypeOf({}, null)", "TypeError: "},
      {"({}).__defineGetter__('a', function () {})", "TypeError: "},
      {"Array.isArray([])", "TypeError: "},
      {"[1].forEach(function () {})", "TypeError: "},
      {"[1].map(function (x) { return x; })", "TypeError: "},
      {"[1].filter(function () { return true; })", "TypeError: "},
      {"[1].reduce(function (a, b) { return a + b; })", "TypeError: "},
      {"[1].reduceRight(function (a, b) { return a + b; })", "TypeError: "},
      {"[1].some(function () { return true; })", "TypeError: "},
      {"[1].every(function () { return true; })", "TypeError: "},
      {"[1].indexOf(1)", "TypeError: "},
      {"[1].lastIndexOf(1)", "TypeError: "},
      {"' a '.trim()", "TypeError: "},
      {"'abc'.startsWith('a')", "TypeError: "},
      {"'ab'.repeat(2)", "TypeError: "},
      {"(function () {}).bind(null)", "TypeError: "},
      {"Date.now()", "TypeError: "},
      {"new Date(0).toISOString()", "TypeError: "},
      {"new Date(0).toJSON()", "TypeError: "},
      {"Number.isFinite(1)", "TypeError: "},
      {"Math.trunc(1.5)", "TypeError: "},
      {"Duktape.version", "ReferenceError: "},
      {"Proxy", "ReferenceError: "},
      {"Reflect.ownKeys({})", "ReferenceError: "},
      {"Symbol('s')", "ReferenceError: "},
      {"Promise", "ReferenceError: "},
      {"print('x')", "ReferenceError: "},
      {"alert('x')", "ReferenceError: "},
      {"new ArrayBuffer(4)", "ReferenceError: "},
      {"new Uint8Array(4)", "ReferenceError: "},
      {"new Float32Array(4)", "ReferenceError: "},
      {"new DataView(null)", "ReferenceError: "},
      {"new TextEncoder()", "ReferenceError: "},
      {"new TextDecoder()", "ReferenceError: "},
      {"performance.now()", "ReferenceError: "},
      {"CBOR.encode(1)", "ReferenceError: "},
      {"globalThis", "ReferenceError: "},
      {"require('fs')", "ReferenceError: "},
      {"Duktape.modSearch", "ReferenceError: "},
  };
  // One engine can serve the whole table because no row declares a global or changes a built-in
  // that a later row uses.
  ScriptEngine engine;
  for (const Es5Case& c : cases) {
    const ScriptOutcome out = engine.run(c.program);
    // The value is printed here, not the error, because this check fails when the program
    // succeeded and its error text is of no help.
    EXPECT_FALSE(out.ok) << c.program << " -> " << out.value;
    EXPECT_EQ(out.error.rfind(c.error_start, 0), 0u) << c.program << " -> " << out.error;
  }
}

TEST(ScriptEngine, NoEs5NamesRemainOnTheBuiltIns) {
  // Names a script could only probe with typeof (ES3's for-in does not list built-ins).
  const char* const probes[] = {
      "typeof JSON",          "typeof Object.keys",         "typeof Array.prototype.map",
      "typeof String.prototype.trim", "typeof Function.prototype.bind", "typeof Date.now",
      "typeof Date.prototype.toISOString", "typeof Duktape", "typeof Proxy", "typeof Reflect",
      "typeof Symbol",        "typeof Uint8Array",          "typeof TextEncoder",
      "typeof performance",   "typeof globalThis",          "typeof Object.prototype.__proto__",
      "typeof Error.prototype.stack", "typeof String.fromCodePoint", "typeof Math.sign",
      "typeof Array.prototype.find", "typeof RegExp.prototype.flags"};
  ScriptEngine engine;
  for (const char* probe : probes) {
    const ScriptOutcome out = engine.run(probe);
    // A probe such as typeof Array.prototype.map still evaluates Array.prototype, so this check
    // also fails if a built-in that ES3 does have was removed along with its later members.
    EXPECT_TRUE(out.ok) << probe << " -> " << out.error;
    // typeof gives "undefined" both for an undeclared global and for a missing property, so one
    // expected text fits every probe. It cannot tell a missing property from one that is present
    // and holds undefined.
    EXPECT_EQ(out.value, "undefined") << probe;
  }
}

TEST(ScriptEngine, Es3LibraryWorks) {
  // Default sort compares as text, so 10 comes before 2. In the push and unshift row the array is
  // 0,1,2,3, reversed to "3,2,1,0"; pop then adds 0 and shift adds 3, giving "3,2,1,003". In the
  // labelled loops i = 0, 1 and 2 score two hits each before j reaches 2, and i = 3 leaves at
  // once, giving 6. Date rows write and read in the same zone, so the machine's time zone does not
  // matter; months count from 0.
  const ValueCase cases[] = {
      {"[1, 2, 3].join('-')", "1-2-3"},
      {"[1, 2, 3, 4].slice(1, 3).join(',')", "2,3"},
      {"var a = [1, 2, 3, 4]; var r = a.splice(1, 2, 'x'); a.join(',') + '|' + r.join(',')",
       "1,x,4|2,3"},
      {"[3, 1, 10, 2].sort().join(',')", "1,10,2,3"},
      {"[3, 1, 10, 2].sort(function (a, b) { return a - b; }).join(',')", "1,2,3,10"},
      {"[1].concat([2, 3], 4).join(',')", "1,2,3,4"},
      {"var a = [1, 2]; a.push(3); a.unshift(0); a.reverse().join(',') + a.pop() + a.shift()",
       "3,2,1,003"},
      {"'a-b-c'.replace(/-/g, '+')", "a+b+c"},
      {"'abc'.replace(/b/, function (m) { return m.toUpperCase() + '!'; })", "aB!c"},
      {"'x1y22'.replace(/(\\d+)/g, '<$1>')", "x<1>y<22>"},
      {"'a,b,,c'.split(',').length", "4"},
      {"'Hello'.charAt(1) + 'Hello'.charCodeAt(0) + 'Hello'.indexOf('l') + 'Hello'.substr(1, 2)",
       "e722el"},
      {"'Hello'.substring(1, 3) + 'Hello'.slice(-2) + 'Hello'.toUpperCase()", "elloHELLO"},
      {"/(\\w+)@(\\w+)/.exec('me@host')[2]", "host"},
      {"/^a.c$/i.test('AbC')", "true"},
      {"'aXbXc'.match(/X/g).length", "2"},
      {"String.fromCharCode(72, 105)", "Hi"},
      {"Math.max(1, 5, 3) + Math.min(4, 2) + Math.abs(-1) + Math.floor(2.7) + Math.ceil(0.2)",
       "11"},
      {"Math.round(Math.PI * 1000) / 1000", "3.142"},
      {"Math.sqrt(16) + Math.pow(2, 10)", "1028"},
      {"var r = Math.random(); r >= 0 && r < 1", "true"},
      {"(255).toString(16) + (3.14159).toFixed(2) + (1234.5).toExponential(1)", "ff3.141.2e+3"},
      {"var d = new Date(2020, 0, 15, 10, 30); d.getFullYear() + '-' + d.getMonth() + '-' + "
       "d.getDate() + ' ' + d.getHours() + ':' + d.getMinutes()",
       "2020-0-15 10:30"},
      {"new Date(Date.UTC(2001, 1, 3)).getUTCDate()", "3"},
      {"var d = new Date(0); d.setFullYear(1999); d.getFullYear()", "1999"},
      {"typeof Date.parse('Jan 1, 2000')", "number"},
      {"var log = ''; try { log += 't'; throw 1; } catch (e) { log += 'c' + e; } "
       "finally { log += 'f'; } log",
       "tc1f"},
      {"function f() { try { return 'try'; } finally { } } f()", "try"},
      {"function counter() { var n = 0; return function () { return ++n; }; } "
       "var c = counter(); c(); c(); c()",
       "3"},
      {"var hits = 0; outer: for (var i = 0; i < 5; i++) { for (var j = 0; j < 5; j++) { "
       "if (j == 2) continue outer; if (i == 3) break outer; hits++; } } hits",
       "6"},
      {"var s = ''; var o = {a: 1, b: 2}; for (var k in o) s += k; s", "ab"},
      {"var o = {a: 1}; o.hasOwnProperty('a') + '' + ('a' in o) + (delete o.a) + ('a' in o)",
       "truetruetruefalse"},
      {"function P(x) { this.x = x; } P.prototype.get = function () { return this.x; }; "
       "var p = new P(7); p.get() + (p instanceof P ? 1 : 0)",
       "8"},
      {"(function () { return arguments.length; })(1, 2, 3)", "3"},
      {"Math.max.apply(null, [4, 9, 2])", "9"},
      {"(function () { return this.v; }).call({v: 'called'})", "called"},
      {"switch (3) { case 1: 'one'; break; case 3: 'three'; break; default: 'other'; }",
       "three"},
      {"typeof function () {} + typeof [] + typeof null + typeof 1", "functionobjectobjectnumber"},
      {"parseInt('ff', 16) + parseFloat('1.5') + (isNaN('x') ? 1 : 0) + (isFinite(1) ? 1 : 0)",
       "258.5"},
      {"encodeURIComponent('a b&') + decodeURIComponent('%41') + escape('a b') + unescape('%41')",
       "a%20b%26Aa%20bA"},
      {"eval('1 + 1')", "2"},
      {"new Error('m').message + new TypeError('t').name", "mTypeError"},
      {"var e; try { null.x; } catch (err) { e = err; } e instanceof TypeError", "true"},
      {"var i = 0; do { i++; } while (i < 3); i", "3"},
      {"with ({w: 'in'}) { w; }", "in"},
      {"Object.prototype.toString.call([])", "[object Array]"},
      {"new Number(5) + new String('s') + new Boolean(false)", "5sfalse"},
  };
  for (const ValueCase& c : cases) {
    ScriptEngine engine;
    const ScriptOutcome out = engine.run(c.program);
    EXPECT_TRUE(out.ok) << c.program << " -> " << out.error;
    EXPECT_EQ(out.value, c.value) << c.program;
  }
}

// Out-of-range numbers reach Duktape's float-to-integer conversions; under UBSan this table also
// checks that they stay defined.
TEST(ScriptEngine, OutOfRangeNumbersConvertAsTheLanguageSays) {
  // Bitwise operators wrap modulo 2^32, so 4294967296 + 5 becomes 5, and 1e300, a multiple of
  // 2^32, becomes 0. String and array positions clamp to the ends instead. fromCharCode wraps
  // modulo 65536 and drops fractions, giving 65 and 66, "AB". The highest array index is
  // 4294967294, so 4294967295 is an ordinary property and the length stays 0.
  const ValueCase cases[] = {
      {"1e300 | 0", "0"},
      {"(-1e300) >>> 0", "0"},
      {"(4294967296 + 5) | 0", "5"},
      {"(-1) >>> 0", "4294967295"},
      {"'abc'.charAt(1e300) + '|'", "|"},
      {"'abc'.substring(-1e300, 1e300)", "abc"},
      {"[1, 2, 3].slice(-1e300, 1e300).join()", "1,2,3"},
      {"String.fromCharCode(65 + 65536 * 3, 66.9)", "AB"},
      {"new Date(1e300).getTime()", "NaN"},
      {"Math.round(1e300) === 1e300", "true"},
      {"(1e21).toFixed(2)", "1e+21"},
      {"var a = []; a[4294967295] = 1; a.length", "0"},
  };
  for (const ValueCase& c : cases) {
    ScriptEngine engine;
    const ScriptOutcome out = engine.run(c.program);
    EXPECT_TRUE(out.ok) << c.program << " -> " << out.error;
    EXPECT_EQ(out.value, c.value) << c.program;
  }
  // An array length may be at most 4294967295. The first program asks for one more than that, and
  // the second for far more, and both must be refused rather than wrapped to a small length.
  const char* const range_errors[] = {"new Array(4294967296)", "var a = []; a.length = 1e300;"};
  for (const char* program : range_errors) {
    ScriptEngine engine;
    const ScriptOutcome out = engine.run(program);
    EXPECT_FALSE(out.ok) << program;
    EXPECT_EQ(out.error.rfind("RangeError: ", 0), 0u) << program << " -> " << out.error;
  }
}

TEST(ScriptEngine, EachEngineHasAFreshHeap) {
  {
    ScriptEngine first;
    // Two kinds of state are left behind: a global of the script's own, and a change to a built-in
    // prototype that every array of that heap inherits.
    ASSERT_TRUE(first.run("var leaked = 'first'; Array.prototype.extra = 1; 'set'").ok);
    EXPECT_EQ(first.run("leaked + [].extra").value, "first1");  // persists within one engine
  }
  // The first engine is already destroyed at this point, so anything still visible here would have
  // to live outside the engine object.
  ScriptEngine second;
  EXPECT_EQ(second.run("typeof leaked").value, "undefined");
  EXPECT_EQ(second.run("typeof [].extra").value, "undefined");
}

TEST(ScriptEngine, TwoEnginesAtOnceAreSeparate) {
  ScriptEngine a;
  ScriptEngine b;
  ASSERT_TRUE(a.run("var who = 'a';").ok);
  ASSERT_TRUE(b.run("var who = 'b';").ok);
  // Both engines have written the same global name before either is read back. With a shared
  // global object, the later write would make this read "b".
  EXPECT_EQ(a.run("who").value, "a");
  EXPECT_EQ(b.run("who").value, "b");
}

TEST(ScriptEngine, EvalToStackLeavesExactlyTheValue) {
  ScriptEngine engine;
  duk_context* ctx = engine.ctx();
  // The starting height is recorded and later checks are relative to it, so the test does not
  // assume that the engine's stack is empty.
  const duk_idx_t base = duk_get_top(ctx);
  std::string error;
  // This must stop the test on failure, because the lines below read the stack top, which would
  // not then hold the program's value.
  ASSERT_TRUE(engine.eval_to_stack("var v = [10, 20]; v[0] + v[1];", &error)) << error;
  EXPECT_EQ(duk_get_top(ctx), base + 1);
  ASSERT_TRUE(duk_is_number(ctx, -1));
  EXPECT_EQ(duk_get_number(ctx, -1), 30.0);
  // On success the caller owns the pushed value and has to pop it. The later comparisons with base
  // depend on each success being popped.
  duk_pop(ctx);

  ASSERT_TRUE(engine.eval_to_stack("[1, 2.5, 3]", &error)) << error;
  // Reading the array leaves it on the stack, so it still needs the pop that follows.
  EXPECT_EQ(nbth::require_number_array(ctx, -1, "value"), (std::vector<double>{1, 2.5, 3}));
  duk_pop(ctx);

  EXPECT_FALSE(engine.eval_to_stack("throw new RangeError('nope')", &error));
  EXPECT_EQ(error, "RangeError: nope");
  // A failed evaluation pushes nothing: the error is delivered only as text, so the caller must
  // not pop. This holds for an error thrown while running and, below, for a program that does not
  // parse.
  EXPECT_EQ(duk_get_top(ctx), base);
  EXPECT_FALSE(engine.eval_to_stack("1 +", &error));
  // The same string still held the RangeError text, so finding "SyntaxError: " at its start shows
  // that a failure replaces the text rather than appending to it.
  EXPECT_EQ(error.rfind("SyntaxError: ", 0), 0u) << error;
  EXPECT_EQ(duk_get_top(ctx), base);
}

TEST(ScriptEngine, NativeFunctionsReadArgumentsAndReturnValues) {
  ScriptEngine engine;
  // The function note keeps a reference to this vector, so it has to be alive whenever a script
  // calls note.
  std::vector<std::string> calls;
  // With no parameter count given, the function sees the arguments actually passed: the stack
  // height is 3 for sum(1, 2, 3.5) and 0 for sum(), where the loop is skipped and the total stays
  // 0.
  engine.define_global_function("sum", [](duk_context* ctx) {
    double total = 0;
    for (duk_idx_t i = 0; i < duk_get_top(ctx); ++i) total += nbth::require_number(ctx, i, "term");
    duk_push_number(ctx, total);
    // By Duktape's convention, returning 1 makes the value on top of the stack the result, and
    // returning 0, as note does, gives the script undefined.
    return 1;
  });
  engine.define_global_function(
      "note",
      [&calls](duk_context* ctx) {
        calls.push_back(nbth::require_string(ctx, 0, "note"));
        return 0;
      },
      1);
  engine.define_global_function(
      "scale",
      [](duk_context* ctx) {
        std::vector<double> v = nbth::require_number_array(ctx, 0, "vector");
        // If the factor is not a number, this raises an error while the vector is alive, so native
        // code written this way depends on errors unwinding C++ objects.
        const double k = nbth::require_number(ctx, 1, "factor");
        for (double& x : v) x *= k;
        // The scaled numbers go into a new script array; the caller's own array is not written to.
        nbth::push_number_array(ctx, v);
        return 1;
      },
      2);
  engine.define_global_function("names", [](duk_context* ctx) {
    nbth::push_string_array(ctx, {"one", "two"});
    return 1;
  });
  // An object of the model with a method, as the bindings will make them.
  duk_context* ctx = engine.ctx();
  // The stack now grows to the global object with the new object above it, so index -1 names the
  // new object for define_function and -2 names the global object for the store that follows.
  duk_push_global_object(ctx);
  duk_push_object(ctx);
  engine.define_function(-1, "twice", [](duk_context* c) {
    // The function works on the context it is called with, not on the ctx of the enclosing test,
    // as the arguments are on the calling context's stack.
    duk_push_number(c, 2 * nbth::require_number(c, 0, "x"));
    return 1;
  }, 1);
  // This stores the object as the global "model" and pops it, so define_function must have left
  // the object on top. The pop after it removes the global object and restores the stack.
  duk_put_prop_string(ctx, -2, "model");
  duk_pop(ctx);

  const ValueCase cases[] = {
      {"sum(1, 2, 3.5)", "6.5"},
      {"sum()", "0"},
      {"note('hello')", "undefined"},
      {"scale([1, 2, 3], 2).join(',')", "2,4,6"},
      {"names().join('+') + names().length", "one+two2"},
      {"model.twice(21)", "42"},
      {"var k = ''; for (var p in model) k += p; k", ""},  // not enumerable, like built-ins
  };
  // All rows share the engine above, since the native functions and model exist only there.
  for (const ValueCase& c : cases) {
    const ScriptOutcome out = engine.run(c.program);
    EXPECT_TRUE(out.ok) << c.program << " -> " << out.error;
    EXPECT_EQ(out.value, c.value) << c.program;
  }
  // Exactly one entry shows that note ran once, with its argument already converted to a C++
  // string.
  EXPECT_EQ(calls, (std::vector<std::string>{"hello"}));
}

TEST(ScriptEngine, NativeFailuresBecomeScriptErrors) {
  ScriptEngine engine;
  // The return type is spelled out so that the result of duk_error and the plain 0 below need not
  // deduce to the same type.
  engine.define_global_function("fail", [](duk_context* ctx) -> duk_ret_t {
    // The row fail(3) ends here: a number is refused, not converted to text, and the label "kind"
    // becomes the first word of the message.
    const std::string kind = nbth::require_string(ctx, 0, "kind");
    const std::string held = "held across the throw";  // destroyed as the error unwinds
    if (kind == "range") nbth::throw_script_error(nbth::ScriptErrorKind::RangeError, "too far");
    if (kind == "type") nbth::throw_script_error(nbth::ScriptErrorKind::TypeError, "wrong");
    // An ordinary C++ exception reaches the script as a plain Error carrying its what() text.
    if (kind == "std") throw std::runtime_error("from the model");
    // The cast matters, since the type of the thrown value selects the handling: an A_Err is
    // reported as a host error with its number in the text.
    if (kind == "host") throw static_cast<A_Err>(516);
    // duk_error does not return; the return in front of it only gives this path a value in the
    // eyes of the compiler.
    if (kind == "duk") return duk_error(ctx, DUK_ERR_URI_ERROR, "raised by %s", "duk_error");
    if (kind == "callback") {
      duk_push_global_object(ctx);
      duk_get_prop_string(ctx, -1, "thrower");
      // This call is unprotected, so the error from thrower is not caught here but travels out
      // through this function. The script's message must arrive unchanged, without being wrapped
      // in a second error.
      duk_call(ctx, 0);  // a script error thrown back through this native frame
      return 0;
    }
    return 0;
  }, 1);
  const ErrorCase cases[] = {
      {"fail(3)", "TypeError: kind must be a string", false},
      {"fail('range')", "RangeError: too far", false},
      {"fail('type')", "TypeError: wrong", false},
      {"fail('std')", "Error: from the model", false},
      {"fail('host')", "Error: host error 516", false},
      {"fail('duk')", "URIError: raised by duk_error", false},
      {"function thrower() { throw new Error('from script'); } fail('callback')",
       "Error: from script", false},
  };
  // The rows share one engine, so each failure must also leave it fit to run the next program.
  for (const ErrorCase& c : cases) {
    const ScriptOutcome out = engine.run(c.program);
    EXPECT_FALSE(out.ok) << c.program;
    // The whole text is compared because every row here has prefix false; a row that set it would
    // need the branch used in ThrownValuesBecomeTheErrorText.
    EXPECT_EQ(out.error, c.error) << c.program;
  }
  // A script can catch what a native function raised.
  const ScriptOutcome caught =
      engine.run("try { fail('range'); } catch (e) { (e instanceof RangeError) + e.message; }");
  EXPECT_TRUE(caught.ok) << caught.error;
  // The first part shows that the caught object is a real RangeError of this heap, the second that
  // its message lacks the class name, which belongs only to the error text.
  EXPECT_EQ(caught.value, "truetoo far");
}

TEST(ScriptEngine, OfFindsTheEngineOfAContext) {
  ScriptEngine a;
  ScriptEngine b;
  // The address is compared, so the lookup must return the very object and not an equal one.
  // Having two engines alive rules out an answer that is simply the latest engine made.
  EXPECT_EQ(&ScriptEngine::of(a.ctx()), &a);
  EXPECT_EQ(&ScriptEngine::of(b.ctx()), &b);
}

// --- The ES3 syntax guard ---

struct GuardCase {
  // A program and the full list of problems the guard must report for it, in source order, with
  // lines counted from 1.
  const char* program;
  std::vector<std::string> problems;
};

TEST(Es3Guard, ReportsLaterSyntaxWithItsLine) {
  // Each occurrence is reported, so {a, b} gives the same text twice. A problem takes the line of
  // the offending token: in "x.\n switch" that is the word's line, not the dot's, and a trailing
  // comma counts where the comma stands, not the bracket. A template that spans lines is reported
  // where it opens. Line ends are \n, a lone \r, or \r\n counted once, and those inside comments
  // and continued strings count too.
  const GuardCase cases[] = {
      {"var f = function (a) {\n  return a;\n};\nvar g = (a) => a;", {"line 4: arrow function (=>)"}},
      {"var g = a =>\n  a + 1;", {"line 1: arrow function (=>)"}},
      {"let x = 1;", {"line 1: let declaration"}},
      {"for (let i = 0; i < 2; i++) {}", {"line 1: let declaration"}},
      {"\nlet [a, b] = [1, 2];", {"line 2: let declaration"}},
      {"const K = 3;", {"line 1: const declaration"}},
      {"var s = `a\nb`;\nvar t = `x${1}y`;",
       {"line 1: template string (`)", "line 3: template string (`)"}},
      {"var p = 2 ** 3;", {"line 1: exponent operator (**)"}},
      {"x **= 2;", {"line 1: exponent operator (**)"}},
      {"var o = {\n  get size() { return 1; }\n};", {"line 2: getter in object literal"}},
      {"var o = {set size(v) {}, get 'q'() { return 0; }};",
       {"line 1: setter in object literal", "line 1: getter in object literal"}},
      {"var o = {a: 1,\n b: 2,\n};", {"line 2: trailing comma in object literal"}},
      {"var a = [1, 2, ];", {"line 1: trailing comma in array literal"}},
      {"var a = [[1,], 2];", {"line 1: trailing comma in array literal"}},
      {"var d = x.default;", {"line 1: reserved word 'default' as a property name after a dot"}},
      {"x\n  .class = 1;", {"line 2: reserved word 'class' as a property name after a dot"}},
      {"p.delete(); q.new = r.in;",
       {"line 1: reserved word 'delete' as a property name after a dot",
        "line 1: reserved word 'new' as a property name after a dot",
        "line 1: reserved word 'in' as a property name after a dot"}},
      {"var o = {delete: 1};", {"line 1: reserved word 'delete' as an object-literal key"}},
      {"var o = {a: 1, int: 2};", {"line 1: reserved word 'int' as an object-literal key"}},
      {"var o = {a: {b: {goto: 1}}};", {"line 1: reserved word 'goto' as an object-literal key"}},
      {"var o = c ? {if: 1} : {};", {"line 1: reserved word 'if' as an object-literal key"}},
      {"var float = 1.5;", {"line 1: reserved word 'float' as an identifier"}},
      {"class A {}", {"line 1: reserved word 'class' as an identifier"}},
      {"for (var x of list) {}", {"line 1: for-of loop"}},
      {"for (x of list) {}", {"line 1: for-of loop"}},
      {"f(...args);", {"line 1: spread or rest (...)"}},
      {"function f(a, ...rest) {}", {"line 1: spread or rest (...)"}},
      {"function f(a, b = 2) {}", {"line 1: default parameter value"}},
      {"var o = {a, b};",
       {"line 1: shorthand property in object literal",
        "line 1: shorthand property in object literal"}},
      {"var o = {m() { return 1; }};", {"line 1: method in object literal"}},
      {"var o = {[k]: 1};", {"line 1: computed key in object literal"}},
      {"var s = 'open;\nvar t = 1;", {"line 1: unterminated string literal"}},
      {"var x = 1; /* never closed\n", {"line 1: unterminated comment"}},
      {"var r = /abc\n;", {"line 1: unterminated regular expression"}},
      {"var a = 1;\n\n\n\nvar b = x.\n  switch;",
       {"line 6: reserved word 'switch' as a property name after a dot"}},
      {"var a = 1;\r\nvar b = 2;\r\nvar c = d.if;",
       {"line 3: reserved word 'if' as a property name after a dot"}},
      {"var a = 1;\rvar c = d.if;", {"line 2: reserved word 'if' as a property name after a dot"}},
      {"var s = 'two \\\nlines';\nconst k = 1;", {"line 3: const declaration"}},
      {"/* one\n two\n three */ let q = 1;", {"line 3: let declaration"}},
  };
  for (const GuardCase& c : cases) {
    // Comparing whole vectors checks order and number as well, so an extra report fails the row
    // just as a missing one does.
    EXPECT_EQ(nbth::es3_syntax_problems(c.program), c.problems) << c.program;
  }
}

TEST(Es3Guard, CleanEs3ProgramsReportNothing) {
  // Several rows turn on context. A slash divides after a name, a number or a closing bracket, but
  // opens a regular expression after "(", "=" or return, and one inside a character class does not
  // close it. The words get, set, of and let are plain names unless the syntax around them makes
  // them something else. A comma directly before "]" is trailing, while [1, , 3] and [, 2] merely
  // skip elements.
  const char* const programs[] = {
      "",
      "var a = 1;",
      // Look-alikes inside strings, comments and regular expressions.
      "var s = 'x => y `z` a ** b let q const r';",
      "var s = \"{get a() {}} x.default [1,] ...\";",
      "// var f = (a) => a; `template`\nvar ok = 1;",
      "/* const x = 1; let y; a ** b; {a: 1,} */ var ok = 2;",
      "var r = /=>|`|\\*\\*|x\\.default/g;",
      "var r = /[/`]/; var q = /a\\/b`/i;",
      "var s = 'it\\'s => fine';",
      "var s = \"say \\\"`hi`\\\"\";",
      // Division is not a regular expression.
      "var a = 4 / 2 / 1; var b = (a) / 2; var c = x[0] / y; c /= 2;",
      "var v = a++ / 2 + b-- / 3;",
      // A regular expression after return, in a condition, as an argument.
      "function t(s) { return /=>/.test(s); }\nif (/`/.test(q)) { r = s.replace(/\\*\\*/g, '^'); }",
      // Reserved words where ES3 allows them.
      "var o = {'default': 1, \"class\": 2}; var d = o['default'];",
      "var of = 1; var get = 2; var set = 3; var let = 4; let = let + 1;",
      "var o = {get: function () { return 1; }, set: 2, of: 3};",
      "for (var k in o) {} for (var i = 0, of = 2; i < of; i++) {}",
      "var x = cond ? {a: 1} : {b: 2};",
      "switch (v) { case 1: { var y = 1; break; } default: y = 2; }",
      "label: { break label; }",
      "var a = [1, 2, 3]; var h = [1, , 3]; var g = [, 2];",  // ES3 elisions (not trailing)
      "var a = [];",
      "var o = {};",
      "function f(a, b) { var c = a ? b : {k: [1, {m: 2}]}; return c; }",
      "var o = {a: 1, b: {c: [1, 2], d: function (x) { return x / 2; }}, 'e f': 3, 4: 5};",
      "do { x++; } while (x < 3); if (a) { b(); } else { c(); }",
      "try { f(); } catch (e) { g(); } finally { h(); }",
      "var x = 1.5e3 + .5 + 0x1F + 1e-3;",
      "var n = 0; n = n << 2 >> 1 >>> 0; n >>>= 1;",
      "var t = typeof x, u = void 0, w = !x && x != y && x !== z;",
      "var name = 'caf\xC3\xA9'; var \xC3\xA9t\xC3\xA9 = 1;",
  };
  for (const char* program : programs) {
    // The comparison is with an empty list, rather than a call to empty(), so that a failure
    // prints the problems that were wrongly reported.
    EXPECT_EQ(nbth::es3_syntax_problems(program), std::vector<std::string>{}) << program;
  }
}

// The clean programs above are also valid for the engine: the guard and Duktape agree on them.
TEST(Es3Guard, GuardedProgramsRunInTheEngine) {
  const char* const programs[] = {
      "var s = 'x => y `z`'; var r = /=>|`/g; s.replace(r, '-');",
      "var o = {'default': 1, get: function () { return 2; }}; o['default'] + o.get();",
      "var a = [1, , 3]; a.length;",
  };
  for (const char* program : programs) {
    // A program the guard objects to ends the test here, as running it would no longer say
    // anything about the two agreeing.
    ASSERT_TRUE(nbth::es3_syntax_problems(program).empty()) << program;
    ScriptEngine engine;
    const ScriptOutcome out = engine.run(program);
    // Only success is required. The values are left unchecked because the point is that the engine
    // accepts and completes what the guard lets through.
    EXPECT_TRUE(out.ok) << program << " -> " << out.error;
  }
}

}  // namespace
