// Fault injection of the simulated host: a suite withdrawn (AcquireSuite then fails for it), or a
// host call failing on its Nth use (every later use too, when asked). A failing call returns an
// error code, or throws out of the host callback to exercise the plug-in's exception mapping. A
// call that hands out an object (a handle, a reference) can also fail and hand it out all the
// same, as a careless host may: the plug-in must still give it back.
// Host calls are named as the host's API names them ("AcquireSuite", "AEGP_RegisterWithAEGP",
// "host_new_handle", "checkout_param"...). Every call is counted, faulty or not.
#ifndef NIMBRELLE_TESTHOST_FAULTS_H
#define NIMBRELLE_TESTHOST_FAULTS_H

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace nbth {

struct Fault {
  enum class Kind { Error, ErrorHandingOut, ThrowInt, ThrowBadAlloc, ThrowOther };
  Kind kind = Kind::Error;
  int32_t value = 0;  // the error code returned, or the integer thrown

  static Fault error(int32_t code) { return Fault{Kind::Error, code}; }
  // The call returns `code` yet hands out its object as if it had succeeded. Calls that hand out
  // an object honour it where they ask enter() whether to (AEGP_GetLayerEffectByIndex); every
  // other call just returns the error.
  static Fault error_handing_out(int32_t code) { return Fault{Kind::ErrorHandingOut, code}; }
  static Fault throw_int(int32_t v) { return Fault{Kind::ThrowInt, v}; }
  static Fault throw_bad_alloc() { return Fault{Kind::ThrowBadAlloc, 0}; }
  static Fault throw_other() { return Fault{Kind::ThrowOther, 0}; }
};

class FaultPlan {
 public:
  void withdraw_suite(const std::string& name, int32_t version);
  void restore_suite(const std::string& name, int32_t version);
  bool withdrawn(const std::string& name, int32_t version) const;

  // Call `call` fails on its `nth` use from now (1 = the next one); with `sticky` every use after
  // that fails too.
  void fail_call(const std::string& call, int nth, Fault fault, bool sticky = false);
  void clear_call(const std::string& call);

  // Counts one use of `call`; returns the error to give back (0 when it succeeds) or throws.
  int32_t enter(const std::string& call);
  // As enter(), for a call that hands out an object: `*hand_out` tells whether the call is to make
  // and hand out its object before it returns the error (always true when there is no error).
  int32_t enter(const std::string& call, bool* hand_out);
  int calls(const std::string& call) const;
  // Every call counted so far, by name.
  std::map<std::string, int> call_counts() const;

  void clear();

 private:
  struct Rule {
    int at;  // the use count at which the fault starts
    Fault fault;
    bool sticky;
  };
  mutable std::mutex mu_;
  std::set<std::pair<std::string, int32_t>> withdrawn_;
  std::map<std::string, Rule> rules_;
  std::map<std::string, int> calls_;
};

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_FAULTS_H
