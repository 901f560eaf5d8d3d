// A fault sweep: a whole scenario of the product runs once to count the host calls it makes, then
// once more per call it made, with that one use of that call failing (each kind of fault asked for:
// an error code, a thrown exception). The scenario builds its own fresh host every run and makes its
// own assertions about how the run ended (a host error or the documented quiet outcome, the undo log
// closed, masks restored, the ledger balanced); the sweep only chooses the fault and counts.
//
//   nbsweep::Stats st = nbsweep::sweep("copy and paste", [&](nbsweep::Run& run) {
//     nbth::Host host;
//     ... set the project up ...
//     run.arm(host);            // the calls from here on are swept
//     ... the scenario ...
//     run.finish(host);         // the calls up to here are swept
//     EXPECT_TRUE(host.ledger().balanced()) << run.label() << "\n" << host.ledger().report();
//   }, {nbth::Fault::error(PF_Err_OUT_OF_MEMORY), nbth::Fault::throw_bad_alloc()});
#ifndef NIMBRELLE_TESTS_SWEEP_SWEEP_H
#define NIMBRELLE_TESTS_SWEEP_SWEEP_H

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testhost/faults.h"
#include "testhost/host.h"

namespace nbsweep {

class Run {
 public:
  // The run that counts (no fault), or the one that fails use `nth` (1 = the first after arm) of `call`.
  bool counting() const { return counting_; }
  const std::string& call() const { return call_; }
  int nth() const { return nth_; }
  const nbth::Fault& fault() const { return fault_; }
  // "AEGP_GetLayerName #3, error 4" (or "counting run"), for failure messages.
  std::string label() const;

  // Call once on the run's fresh host where the swept part of the scenario starts: installs this
  // run's fault, counted from here.
  void arm(nbth::Host& host);
  // Call where the swept part ends, before the host goes: on the counting run, takes the calls made
  // since arm.
  void finish(nbth::Host& host);

 private:
  friend struct Sweeper;
  bool counting_ = true;
  std::string call_;
  int nth_ = 0;
  nbth::Fault fault_;
  bool armed_ = false;
  std::map<std::string, int> at_arm_;
  std::map<std::string, int> made_;
};

struct Stats {
  int calls = 0;     // host calls the scenario made in its counting run (uses, not names)
  int names = 0;     // distinct call names among them
  int runs = 0;      // faulty runs
  int failures = 0;  // faulty runs that added a test failure
};

struct Options {
  std::vector<nbth::Fault> faults;
  // Calls never failed (e.g. ones the host cannot fail); each skip should say why where it is set.
  std::set<std::string> skip;
  // Faults of kinds other than Error are only injected into these calls (where the call can throw);
  // empty means every call.
  std::set<std::string> throwing_calls;
};

// Runs the scenario as described above and returns its figures. A scenario that does not call arm
// and finish in its counting run is a test failure.
Stats sweep(const std::string& name, const std::function<void(Run&)>& scenario, const Options& options);

// The checks most scenarios end with.
//
// The error answers a host knows; a failed call must come back as one of these (or as success,
// where the product goes on without what the call would have given).
bool host_answer(PF_Err err);
// The host calls that give something back (a suite, a handle, a stream, an effect reference, a
// frame, a checked-out parameter, a drawing object, the undo group).
bool gives_back(const std::string& call);
// Everything the host handed out came back and every undo group was closed; after a failed
// give-back call (the host keeps what the call was to give back), all but that one thing.
void expect_given_back(nbth::Host& host, const Run& run);

}  // namespace nbsweep

#endif  // NIMBRELLE_TESTS_SWEEP_SWEEP_H
