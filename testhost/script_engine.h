// The test host's script engine: ExtendScript programs run in an embedded Duktape interpreter.
//
// The host runs ES3 JavaScript with its own object model. Duktape speaks ES5 and later, so each
// engine removes the later library additions (and Duktape's own extras) from its fresh heap before
// any program runs: a program that leans on them fails here as it would in the host. What is left
// is the ES3 library plus the Annex B functions the host also has (escape, unescape, substr,
// getYear/setYear, toGMTString). The engine never exposes the file system or the process.
//
// Binding the host's object model (done by other files): take the engine's context with ctx() and
// define native functions on objects with define_function(). A native function is any callable
// `duk_ret_t(duk_context*)`: it reads its arguments from the value stack (indices 0..n-1), may push
// one result and return 1, or return 0 for undefined. To fail the script call, throw ScriptError
// (or call throw_script_error) from anywhere in the C++ code under it; any other std::exception
// becomes a script Error with its what() text and a thrown A_Err becomes "Error: host error N".
// Duktape errors raised by duk_* calls unwind C++ frames as C++ exceptions (Duktape is built with
// C++ exceptions), so bindings may hold std::string, std::vector and the like across them.
//
// An engine object is not thread-safe: one thread uses it at a time.
#ifndef NIMBRELLE_TESTHOST_SCRIPT_ENGINE_H
#define NIMBRELLE_TESTHOST_SCRIPT_ENGINE_H

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "duktape.h"

namespace nbth {

struct ScriptOutcome {
  bool ok = false;
  std::string value;  // ok: the completion value as ES String(v) gives it ("undefined" for none)
  std::string error;  // not ok: the thrown value as text ("Error: msg", or String(v))
};

// The script error kinds a binding can raise.
enum class ScriptErrorKind { Error, TypeError, RangeError, ReferenceError, SyntaxError };

// Thrown by binding code to end the current native call with a script error of this kind.
class ScriptError : public std::runtime_error {
 public:
  ScriptError(ScriptErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  ScriptErrorKind kind() const { return kind_; }

 private:
  ScriptErrorKind kind_;
};

[[noreturn]] inline void throw_script_error(ScriptErrorKind kind, const std::string& message) {
  throw ScriptError(kind, message);
}

using NativeFunction = std::function<duk_ret_t(duk_context*)>;

class ScriptEngine {
 public:
  // A fresh heap with the ES3 environment. Throws std::runtime_error when the heap cannot be made.
  explicit ScriptEngine(double time_budget_seconds = 5.0);
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  duk_context* ctx() { return ctx_; }
  // The engine that owns a context (the one a native function is called with).
  static ScriptEngine& of(duk_context* ctx);

  // Runs program text as global code. ok: the completion value as text; else the thrown value as
  // text. A run over the time budget ends with an error whose text contains "timed out", even if
  // the program caught the interruption. Globals persist between runs of one engine.
  ScriptOutcome run(const std::string& program, const std::string& file_name = "script");
  // Runs program text the same way but leaves its completion value on the value stack top for the
  // caller to read (exactly one value pushed) and returns true; on failure pushes nothing, sets
  // *error (when given) and returns false.
  bool eval_to_stack(const std::string& program, std::string* error,
                     const std::string& file_name = "expression");

  // --- Binding helpers ---
  // Defines `name` on the object at obj_idx as a native function taking nargs arguments
  // (DUK_VARARGS: any number; duk_get_top tells how many). The property is writable and
  // configurable, not enumerable, like the built-in functions.
  void define_function(duk_idx_t obj_idx, const char* name, NativeFunction fn,
                       duk_idx_t nargs = DUK_VARARGS);
  // The same on the global object.
  void define_global_function(const char* name, NativeFunction fn, duk_idx_t nargs = DUK_VARARGS);
  // Pushes a native function value (e.g. a constructor, or to store it somewhere else).
  void push_function(NativeFunction fn, duk_idx_t nargs = DUK_VARARGS);

  double time_budget_seconds() const { return budget_seconds_; }
  void set_time_budget(double seconds) { budget_seconds_ = seconds; }

  // Called by Duktape's executor through nbth_duk_exec_timeout_check.
  bool over_budget();

 private:
  // Runs the program under the budget; on success the completion value (as_text: its String()) is
  // on the stack top.
  bool execute(const std::string& program, const std::string& file_name, bool as_text,
               std::string* error);

  duk_context* ctx_ = nullptr;
  double budget_seconds_;
  bool deadline_active_ = false;
  bool timed_out_ = false;
  std::chrono::steady_clock::time_point deadline_{};
  // The bound functions, owned here; the heap holds pointers to them. Destroyed after the heap.
  std::vector<std::unique_ptr<NativeFunction>> functions_;
};

// --- Value helpers for bindings (all of them may raise a script error) ---
void push_string(duk_context* ctx, const std::string& text);
void push_number_array(duk_context* ctx, const std::vector<double>& values);
void push_string_array(duk_context* ctx, const std::vector<std::string>& values);
// Reads an argument, or raises a TypeError naming `what` when it has the wrong type.
double require_number(duk_context* ctx, duk_idx_t idx, const char* what);
std::string require_string(duk_context* ctx, duk_idx_t idx, const char* what);
bool require_boolean(duk_context* ctx, duk_idx_t idx, const char* what);
// An array of numbers (every element a number), e.g. a position [x, y, z].
std::vector<double> require_number_array(duk_context* ctx, duk_idx_t idx, const char* what);
// String(v) of the value at idx, as the script would see it.
std::string to_text(duk_context* ctx, duk_idx_t idx);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_SCRIPT_ENGINE_H
