/*
 * Runs script programs in a Duktape heap cut down to the ES3 library, under a time budget, and
 * exposes C++ callables to them as script functions. The constructor creates the heap with the
 * engine as its user data, records the engine in the global stash and strips the built-ins before
 * a program can run. Both run and eval_to_stack go through execute, which sets the deadline that
 * the timeout hook checks through over_budget. Script calls to C++ enter native_trampoline, which
 * finds the callable and turns C++ exceptions into script errors. The free functions at the end
 * move values between C++ and the Duktape stack.
 */
#include "testhost/script_engine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "host/ae_types.h"

namespace nbth {
namespace {

// Where a native function keeps the pointer to its NativeFunction, and where the global stash
// keeps the engine. Hidden symbols cannot be reached from script code.
const char* const kFunctionSlot = DUK_HIDDEN_SYMBOL("nbth_fn");
const char* const kEngineSlot = DUK_HIDDEN_SYMBOL("nbth_engine");

// What stays of each built-in object: the ES3 library (with the Annex B functions the host also
// has). Every other own property, ES5 and later additions and Duktape's extras, is removed before
// any program runs. A whitelist, so that whatever a later Duktape adds is removed too.
struct Es3Object {
  const char* path;  // "" for the global object, else dotted from it
  std::vector<const char*> keep;
};

// Order matters: strip_to_es3 walks this table backwards, so an object must be listed before the
// objects reached through it, as "Object" is before "Object.prototype", and the global object must
// stay first. A path that does not lead to an object stops the engine from starting, while a kept
// name that the object lacks is simply ignored.
const std::vector<Es3Object>& es3_library() {
  static const std::vector<Es3Object> table = {
      {"",
       {"NaN", "Infinity", "undefined", "eval", "parseInt", "parseFloat", "isNaN", "isFinite",
        "decodeURI", "decodeURIComponent", "encodeURI", "encodeURIComponent", "escape", "unescape",
        "Object", "Function", "Array", "String", "Boolean", "Number", "Date", "RegExp", "Error",
        "EvalError", "RangeError", "ReferenceError", "SyntaxError", "TypeError", "URIError",
        "Math"}},
      {"Object", {"length", "name", "prototype"}},
      {"Object.prototype",
       {"constructor", "toString", "toLocaleString", "valueOf", "hasOwnProperty", "isPrototypeOf",
        "propertyIsEnumerable"}},
      {"Function", {"length", "name", "prototype"}},
      {"Function.prototype", {"constructor", "toString", "apply", "call", "length", "name"}},
      {"Array", {"length", "name", "prototype"}},
      {"Array.prototype",
       {"constructor", "toString", "toLocaleString", "concat", "join", "pop", "push", "reverse",
        "shift", "slice", "sort", "splice", "unshift", "length"}},
      {"String", {"length", "name", "prototype", "fromCharCode"}},
      {"String.prototype",
       {"constructor", "toString", "valueOf", "charAt", "charCodeAt", "concat", "indexOf",
        "lastIndexOf", "localeCompare", "match", "replace", "search", "slice", "split", "substring",
        "substr", "toLowerCase", "toLocaleLowerCase", "toUpperCase", "toLocaleUpperCase",
        "length"}},
      {"Boolean", {"length", "name", "prototype"}},
      {"Boolean.prototype", {"constructor", "toString", "valueOf"}},
      {"Number",
       {"length", "name", "prototype", "MAX_VALUE", "MIN_VALUE", "NaN", "NEGATIVE_INFINITY",
        "POSITIVE_INFINITY"}},
      {"Number.prototype",
       {"constructor", "toString", "toLocaleString", "valueOf", "toFixed", "toExponential",
        "toPrecision"}},
      {"Date", {"length", "name", "prototype", "parse", "UTC"}},
      {"Date.prototype",
       {"constructor", "toString", "toDateString", "toTimeString", "toLocaleString",
        "toLocaleDateString", "toLocaleTimeString", "valueOf", "getTime", "getFullYear",
        "getUTCFullYear", "getMonth", "getUTCMonth", "getDate", "getUTCDate", "getDay",
        "getUTCDay", "getHours", "getUTCHours", "getMinutes", "getUTCMinutes", "getSeconds",
        "getUTCSeconds", "getMilliseconds", "getUTCMilliseconds", "getTimezoneOffset", "setTime",
        "setMilliseconds", "setUTCMilliseconds", "setSeconds", "setUTCSeconds", "setMinutes",
        "setUTCMinutes", "setHours", "setUTCHours", "setDate", "setUTCDate", "setMonth",
        "setUTCMonth", "setFullYear", "setUTCFullYear", "toUTCString", "getYear", "setYear",
        "toGMTString"}},
      {"RegExp", {"length", "name", "prototype"}},
      // In Duktape source/global/ignoreCase/multiline are accessors here rather than own
      // properties of each instance; a script reads them the same way.
      {"RegExp.prototype",
       {"constructor", "exec", "test", "toString", "source", "global", "ignoreCase", "multiline",
        "lastIndex"}},
      {"Error", {"length", "name", "prototype"}},
      // fileName stays: the host's errors carry it too.
      {"Error.prototype", {"constructor", "name", "message", "toString", "fileName"}},
      {"EvalError", {"length", "name", "prototype"}},
      {"EvalError.prototype", {"constructor", "name", "message"}},
      {"RangeError", {"length", "name", "prototype"}},
      {"RangeError.prototype", {"constructor", "name", "message"}},
      {"ReferenceError", {"length", "name", "prototype"}},
      {"ReferenceError.prototype", {"constructor", "name", "message"}},
      {"SyntaxError", {"length", "name", "prototype"}},
      {"SyntaxError.prototype", {"constructor", "name", "message"}},
      {"TypeError", {"length", "name", "prototype"}},
      {"TypeError.prototype", {"constructor", "name", "message"}},
      {"URIError", {"length", "name", "prototype"}},
      {"URIError.prototype", {"constructor", "name", "message"}},
      {"Math",
       {"E", "LN10", "LN2", "LOG2E", "LOG10E", "PI", "SQRT1_2", "SQRT2", "abs", "acos", "asin",
        "atan", "atan2", "ceil", "cos", "exp", "floor", "log", "max", "min", "pow", "random",
        "round", "sin", "sqrt", "tan"}},
  };
  return table;
}

// Pushes the object at a dotted path from the global object.
void push_path(duk_context* ctx, const std::string& path) {
  duk_push_global_object(ctx);
  std::size_t start = 0;
  // An empty path skips the loop and leaves the global object. For "Object.prototype" the first
  // pass takes "Object" (dot at 6, next start 7), the second takes "prototype" up to the end at
  // 16, and start becomes 17, which ends the loop.
  while (start < path.size()) {
    std::size_t dot = path.find('.', start);
    if (dot == std::string::npos) dot = path.size();
    const std::string part = path.substr(start, dot - start);
    duk_get_prop_lstring(ctx, -1, part.data(), part.size());
    // Drops the parent from under the value just read, so that exactly one object is on the stack
    // after each step.
    duk_remove(ctx, -2);
    start = dot + 1;
  }
}

// Removes every own property (string keys, enumerable or not) that the ES3 table does not keep.
// Objects are visited children first so that the paths still resolve. Hidden and symbol keys are
// Duktape's internals and stay.
duk_ret_t strip_to_es3(duk_context* ctx, void*) {
  const auto& table = es3_library();
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    push_path(ctx, it->path);
    if (!duk_is_object(ctx, -1)) {
      return duk_error(ctx, DUK_ERR_ERROR, "built-in %s is missing", it->path);
    }
    const std::set<std::string> keep(it->keep.begin(), it->keep.end());
    // Names are collected first and deleted only once the enumerator is popped, so the object does
    // not change while it is being enumerated and is back at -1 for the deletions.
    std::vector<std::string> remove;
    // The default enumeration would skip the built-in methods, since they are not enumerable, and
    // nothing would be removed.
    duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE);
    while (duk_next(ctx, -1, 0)) {
      duk_size_t len = 0;
      const char* key = duk_get_lstring(ctx, -1, &len);
      if (key != nullptr) {
        std::string name(key, len);
        if (keep.count(name) == 0) remove.push_back(std::move(name));
      }
      duk_pop(ctx);
    }
    duk_pop(ctx);  // the enumerator
    for (const std::string& name : remove) {
      // Later editions made a few constants non-configurable (Number.EPSILON, MAX_SAFE_INTEGER,
      // MIN_SAFE_INTEGER): they cannot be deleted and stay as plain numbers. Anything else that
      // cannot go is a Duktape we do not know, and the engine refuses to start.
      duk_push_lstring(ctx, name.data(), name.size());
      duk_get_prop_desc(ctx, -2, 0);  // the key on the stack top becomes its descriptor
      duk_get_prop_string(ctx, -1, "configurable");
      const bool configurable = duk_to_boolean(ctx, -1) != 0;
      duk_pop(ctx);
      // An accessor's descriptor has no "value", so this reads undefined and a non-configurable
      // accessor counts as something that cannot stay.
      duk_get_prop_string(ctx, -1, "value");
      const bool constant = duk_is_number(ctx, -1) != 0;
      duk_pop_2(ctx);
      if (configurable) {
        duk_del_prop_lstring(ctx, -1, name.data(), name.size());
      } else if (!constant) {
        return duk_error(ctx, DUK_ERR_TYPE_ERROR, "cannot remove %s.%s", it->path, name.c_str());
      }
    }
    duk_pop(ctx);
  }
  return 0;
}

// Duktape requires that a fatal handler does not return, hence the abort; the message is flushed
// first because abort need not flush streams.
void fatal_handler(void*, const char* message) {
  // An error outside any protected call: a fault of this engine, never of a script.
  std::fprintf(stderr, "script engine fatal error: %s\n", message != nullptr ? message : "?");
  std::fflush(stderr);
  std::abort();
}

// The one C function behind every callable made by push_function. It reads the NativeFunction
// pointer from the hidden slot of the function object being called, so the same code serves them
// all.
duk_ret_t native_trampoline(duk_context* ctx) {
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kFunctionSlot);
  auto* fn = static_cast<NativeFunction*>(duk_get_pointer(ctx, -1));
  // Restores the stack, so that fn finds its arguments from index 0 and the stack top equals their
  // count.
  duk_pop_2(ctx);
  if (fn == nullptr) return duk_error(ctx, DUK_ERR_ERROR, "native function has no body");
  duk_errcode_t code = DUK_ERR_ERROR;
  std::string message;
  try {
    // The result follows Duktape's convention for C functions: 1 returns the value on the stack
    // top, 0 returns undefined.
    return (*fn)(ctx);
  } catch (const ScriptError& e) {
    switch (e.kind()) {
      case ScriptErrorKind::Error: code = DUK_ERR_ERROR; break;
      case ScriptErrorKind::TypeError: code = DUK_ERR_TYPE_ERROR; break;
      case ScriptErrorKind::RangeError: code = DUK_ERR_RANGE_ERROR; break;
      case ScriptErrorKind::ReferenceError: code = DUK_ERR_REFERENCE_ERROR; break;
      case ScriptErrorKind::SyntaxError: code = DUK_ERR_SYNTAX_ERROR; break;
    }
    // The text is copied into message because the exception object is gone once its handler ends,
    // and the script error is raised after that.
    message = e.what();
  } catch (const std::bad_alloc&) {
    // This handler has to come before the one for std::exception, from which std::bad_alloc
    // derives; otherwise the script would get a plain Error with the library's own text.
    code = DUK_ERR_RANGE_ERROR;
    message = "out of memory";
  } catch (const std::exception& e) {
    message = e.what();
  } catch (const A_Err err) {
    // The host's error codes, as the test host's model code throws them.
    message = "host error " + std::to_string(err);
  }
  // Duktape's own errors (raised by duk_* calls inside fn) are not caught above: they pass on
  // through here untouched, as Duktape expects.
  return duk_error(ctx, code, "%s", message.c_str());
}

struct ExecuteArgs {
  const std::string* program;
  const std::string* file_name;
  bool as_text;
};

// Runs inside duk_safe_call, so syntax errors from compiling, errors thrown by the program and
// errors from the text conversion all reach execute the same way.
duk_ret_t execute_body(duk_context* ctx, void* udata) {
  const auto* args = static_cast<const ExecuteArgs*>(udata);
  duk_push_lstring(ctx, args->file_name->data(), args->file_name->size());
  // Takes the file name from the stack top and leaves the compiled function in its place. Flags of
  // 0 compile the text as a whole program, so its completion value becomes the call's result.
  duk_compile_lstring_filename(ctx, 0, args->program->data(), args->program->size());
  duk_call(ctx, 0);
  // The conversion can run the program's own toString, so it is done here, where a throw is caught
  // and the deadline still applies.
  if (args->as_text) duk_to_string(ctx, -1);
  return 1;
}

}  // namespace
}  // namespace nbth

// Receives the heap's user data, which the constructor set to the engine itself; a non-zero result
// tells Duktape to stop the running program. A heap without user data has no time limit.
extern "C" int nbth_duk_exec_timeout_check(void* udata) {
  return udata != nullptr && static_cast<nbth::ScriptEngine*>(udata)->over_budget() ? 1 : 0;
}

namespace nbth {

ScriptEngine::ScriptEngine(double time_budget_seconds) : budget_seconds_(time_budget_seconds) {
  // The null allocators select Duktape's defaults. The user data must be exactly this ScriptEngine
  // pointer, because the timeout check casts it back.
  ctx_ = duk_create_heap(nullptr, nullptr, nullptr, this, fatal_handler);
  if (ctx_ == nullptr) throw std::runtime_error("script engine: cannot create a Duktape heap");
  // The stash cannot be reached from script code. It lets ScriptEngine::of find the engine from a
  // bare context.
  duk_push_global_stash(ctx_);
  duk_push_pointer(ctx_, this);
  duk_put_prop_string(ctx_, -2, kEngineSlot);
  duk_pop(ctx_);
  if (duk_safe_call(ctx_, strip_to_es3, nullptr, 0, 1) != DUK_EXEC_SUCCESS) {
    // The text belongs to the heap, so it is copied before the heap is destroyed. The heap must be
    // freed here by hand, since the destructor does not run when a constructor throws.
    const std::string why = duk_safe_to_string(ctx_, -1);
    duk_destroy_heap(ctx_);
    ctx_ = nullptr;
    throw std::runtime_error("script engine: cannot set up the ES3 library: " + why);
  }
  duk_pop(ctx_);
}

// The heap goes first, while functions_ still exists, because members are destroyed after this
// body. The script functions hold raw pointers into functions_.
ScriptEngine::~ScriptEngine() {
  if (ctx_ != nullptr) duk_destroy_heap(ctx_);
}

// Gives a native function access to its engine when all it has is the context. The thrown
// logic_error becomes a script error when the caller was entered through native_trampoline.
ScriptEngine& ScriptEngine::of(duk_context* ctx) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kEngineSlot);
  auto* engine = static_cast<ScriptEngine*>(duk_get_pointer(ctx, -1));
  duk_pop_2(ctx);
  if (engine == nullptr) throw std::logic_error("script engine: context has no engine");
  return *engine;
}

bool ScriptEngine::over_budget() {
  // Outside execute there is no limit, so Duktape calls the host makes between runs are not cut
  // short.
  if (!deadline_active_) return false;
  if (timed_out_ || std::chrono::steady_clock::now() >= deadline_) {
    // Stays true until the run is over, so that the program cannot catch its way out.
    timed_out_ = true;
    return true;
  }
  return false;
}

// On success the result stays on the Duktape stack and the caller must pop it; on failure nothing
// is left there and error, if given, holds the text. The budget starts anew with each call.
bool ScriptEngine::execute(const std::string& program, const std::string& file_name,
                           bool as_text, std::string* error) {
  timed_out_ = false;
  deadline_ = std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(budget_seconds_));
  deadline_active_ = true;
  ExecuteArgs args{&program, &file_name, as_text};
  // Asks for exactly one result, so a single value is on the stack whether the call succeeded (the
  // result) or failed (the error).
  const bool ok = duk_safe_call(ctx_, execute_body, &args, 0, 1) == DUK_EXEC_SUCCESS;
  std::string thrown;
  // Turning the thrown value into text can call a toString written by the program, so the deadline
  // is switched off only after this.
  if (!ok) thrown = duk_safe_to_string(ctx_, -1);
  deadline_active_ = false;
  // Saved before the reset, because it decides both the outcome and which message is given.
  const bool timed_out = timed_out_;
  timed_out_ = false;
  // A run that was seen to pass its deadline fails even if the program still managed to finish, so
  // its value is dropped below.
  if (ok && !timed_out) return true;
  duk_pop(ctx_);
  if (error != nullptr) {
    if (timed_out) {
      char budget[32];
      // The %g format prints a budget of 5.0 as "5" and one of 0.25 as "0.25", without trailing
      // zeros.
      std::snprintf(budget, sizeof budget, "%g", budget_seconds_);
      *error = "Error: script timed out after " + std::string(budget) + " s";
    } else {
      *error = thrown;
    }
  }
  return false;
}

ScriptOutcome ScriptEngine::run(const std::string& program, const std::string& file_name) {
  ScriptOutcome outcome;
  if (execute(program, file_name, true, &outcome.error)) {
    outcome.ok = true;
    // The string pointer is not null here, since execute was asked for text and has converted the
    // value; it is copied before the pop lets Duktape free it.
    outcome.value = duk_get_string(ctx_, -1);
    duk_pop(ctx_);
  }
  return outcome;
}

// Leaves the completion value unconverted on the stack, for callers that need the object or number
// itself; they must pop it when this returns true.
bool ScriptEngine::eval_to_stack(const std::string& program, std::string* error,
                                 const std::string& file_name) {
  return execute(program, file_name, false, error);
}

void ScriptEngine::push_function(NativeFunction fn, duk_idx_t nargs) {
  // Each callable gets its own allocation, so its address stays the same when the vector grows. It
  // lives as long as the engine, even if the script drops the function.
  functions_.push_back(std::make_unique<NativeFunction>(std::move(fn)));
  duk_push_c_function(ctx_, native_trampoline, nargs);
  duk_push_pointer(ctx_, functions_.back().get());
  duk_put_prop_string(ctx_, -2, kFunctionSlot);
}

void ScriptEngine::define_function(duk_idx_t obj_idx, const char* name, NativeFunction fn,
                                   duk_idx_t nargs) {
  // The name and the function are pushed next, which shifts relative indexes: an object at -1
  // would be at -3 by the time of duk_def_prop.
  obj_idx = duk_require_normalize_index(ctx_, obj_idx);
  duk_push_string(ctx_, name);
  push_function(std::move(fn), nargs);
  // Defines the property directly and takes the name and the function off the stack. Like the
  // built-in methods it is writable and deletable but does not show up in for-in loops.
  duk_def_prop(ctx_, obj_idx,
               DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                   DUK_DEFPROP_CLEAR_ENUMERABLE);
}

void ScriptEngine::define_global_function(const char* name, NativeFunction fn, duk_idx_t nargs) {
  duk_push_global_object(ctx_);
  define_function(-1, name, std::move(fn), nargs);
  duk_pop(ctx_);
}

void push_string(duk_context* ctx, const std::string& text) {
  // The length is passed explicitly, so zero bytes inside the text are kept.
  duk_push_lstring(ctx, text.data(), text.size());
}

void push_number_array(duk_context* ctx, const std::vector<double>& values) {
  const duk_idx_t arr = duk_push_array(ctx);
  for (std::size_t i = 0; i < values.size(); ++i) {
    duk_push_number(ctx, values[i]);
    duk_put_prop_index(ctx, arr, static_cast<duk_uarridx_t>(i));
  }
}

void push_string_array(duk_context* ctx, const std::vector<std::string>& values) {
  const duk_idx_t arr = duk_push_array(ctx);
  for (std::size_t i = 0; i < values.size(); ++i) {
    push_string(ctx, values[i]);
    duk_put_prop_index(ctx, arr, static_cast<duk_uarridx_t>(i));
  }
}

// Checks without converting: the string "5" or a missing argument raises a TypeError. NaN and the
// infinities are numbers and pass, so callers must check ranges themselves.
double require_number(duk_context* ctx, duk_idx_t idx, const char* what) {
  if (!duk_is_number(ctx, idx)) {
    throw_script_error(ScriptErrorKind::TypeError, std::string(what) + " must be a number");
  }
  return duk_get_number(ctx, idx);
}

std::string require_string(duk_context* ctx, duk_idx_t idx, const char* what) {
  if (!duk_is_string(ctx, idx)) {
    throw_script_error(ScriptErrorKind::TypeError, std::string(what) + " must be a string");
  }
  duk_size_t len = 0;
  const char* text = duk_get_lstring(ctx, idx, &len);
  return std::string(text, len);
}

bool require_boolean(duk_context* ctx, duk_idx_t idx, const char* what) {
  if (!duk_is_boolean(ctx, idx)) {
    throw_script_error(ScriptErrorKind::TypeError, std::string(what) + " must be a boolean");
  }
  return duk_get_boolean(ctx, idx) != 0;
}

std::vector<double> require_number_array(duk_context* ctx, duk_idx_t idx, const char* what) {
  if (!duk_is_array(ctx, idx)) {
    throw_script_error(ScriptErrorKind::TypeError, std::string(what) + " must be an array");
  }
  // Each element is pushed on the stack while it is read, so a negative index would no longer
  // point at the array.
  idx = duk_normalize_index(ctx, idx);
  const duk_size_t n = duk_get_length(ctx, idx);
  std::vector<double> values;
  values.reserve(n);
  for (duk_size_t i = 0; i < n; ++i) {
    duk_get_prop_index(ctx, idx, static_cast<duk_uarridx_t>(i));
    // A hole in the array reads as undefined and is refused like any other element that is not a
    // number. An empty array passes, so callers that need a certain length must check it.
    if (!duk_is_number(ctx, -1)) {
      duk_pop(ctx);
      throw_script_error(ScriptErrorKind::TypeError,
                         std::string(what) + " must be an array of numbers");
    }
    values.push_back(duk_get_number(ctx, -1));
    duk_pop(ctx);
  }
  return values;
}

// Converts as String(value) does for ordinary values, which can run a script's toString and so can
// throw.
std::string to_text(duk_context* ctx, duk_idx_t idx) {
  // duk_to_lstring converts in place, so it works on a copy and the caller's value keeps its type.
  duk_dup(ctx, idx);
  duk_size_t len = 0;
  const char* text = duk_to_lstring(ctx, -1, &len);
  std::string out(text, len);
  duk_pop(ctx);
  return out;
}

}  // namespace nbth
