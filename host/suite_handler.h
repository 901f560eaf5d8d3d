// Acquiring host suites by name and version through the basic suite, released at the end of the
// handler's scope on every path (exceptions included). Each suite is acquired at most once per
// handler. A suite the host does not have throws PF_Err_BAD_CALLBACK_PARAM (516); render commands
// use get_render_suite, which shows the host's message and throws PF_Err_ACQUIRE_SUITE_FAILED (13).
//
// One handler belongs to one call on one thread; render threads each make their own.
#ifndef NIMBRELLE_HOST_SUITE_HANDLER_H
#define NIMBRELLE_HOST_SUITE_HANDLER_H

#include <new>
#include <vector>

#include "host/aegp_suites.h"
#include "host/pf_effect.h"
#include "host/pf_suites.h"
#include "host/suite_info.h"

// Host error codes travel inside the plug-in as thrown integers.
[[noreturn]] inline void throw_host_error(PF_Err err) { throw err; }

class SuiteHandler {
 public:
  explicit SuiteHandler(const SPBasicSuite* basic) noexcept : basic_(basic) {}
  ~SuiteHandler();
  SuiteHandler(const SuiteHandler&) = delete;
  SuiteHandler& operator=(const SuiteHandler&) = delete;

  // The suite; throws 516 when the host cannot give it.
  template <typename Suite>
  const Suite* get() {
    return static_cast<const Suite*>(acquire(SuiteInfo<Suite>::name, SuiteInfo<Suite>::version));
  }
  // The suite, or null when the host cannot give it.
  template <typename Suite>
  const Suite* find() {
    return static_cast<const Suite*>(try_acquire(SuiteInfo<Suite>::name, SuiteInfo<Suite>::version));
  }

  const void* acquire(const char* name, int32_t version);
  const void* try_acquire(const char* name, int32_t version);
  // Releases every suite now (the destructor would otherwise), newest first.
  void release_all() noexcept;

  const SPBasicSuite* basic() const { return basic_; }

 private:
  struct Held {
    const char* name;
    int32_t version;
    const void* suite;
  };
  const SPBasicSuite* basic_;
  std::vector<Held> held_;
};

// Writes the host's "missing suite" message into out_data (when there is one): the display-error
// flag and the text, through the in-data's formatted printing.
void report_missing_pf_suite(const PF_InData* in_data, PF_OutData* out_data) noexcept;

// A PF suite for a render command (and the macOS GPU device commands): when it is missing, the
// message is reported and 13 is thrown.
template <typename Suite>
const Suite* get_render_suite(SuiteHandler& suites, const PF_InData* in_data, PF_OutData* out_data) {
  const Suite* suite = suites.find<Suite>();
  if (suite == nullptr) {
    report_missing_pf_suite(in_data, out_data);
    throw_host_error(PF_Err_ACQUIRE_SUITE_FAILED);
  }
  return suite;
}

// Runs an entry point's body and turns whatever escapes it into the host's return value: a thrown
// host error code its value, an allocation failure 4, anything else 512. Nothing crosses the host
// boundary.
template <typename Body>
PF_Err guard_entry_point(Body&& body) noexcept {
  try {
    return body();
  } catch (PF_Err err) {
    return err;
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

#endif  // NIMBRELLE_HOST_SUITE_HANDLER_H
