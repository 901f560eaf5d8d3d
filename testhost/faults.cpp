/*
 * Decides whether each named host call succeeds, returns an error or throws, by comparing a
 * running use count with the rule armed for that name. fail_call arms a rule, and a host callback
 * then passes through enter, which raises the count and applies the rule. One mutex guards the
 * withdrawn suites, the rules and the counts together.
 */
#include "testhost/faults.h"

#include <new>
#include <stdexcept>

namespace nbth {

void FaultPlan::withdraw_suite(const std::string& name, int32_t version) {
  std::lock_guard<std::mutex> lock(mu_);
  withdrawn_.insert({name, version});
}

void FaultPlan::restore_suite(const std::string& name, int32_t version) {
  std::lock_guard<std::mutex> lock(mu_);
  withdrawn_.erase({name, version});
}

bool FaultPlan::withdrawn(const std::string& name, int32_t version) const {
  std::lock_guard<std::mutex> lock(mu_);
  return withdrawn_.count({name, version}) != 0;
}

void FaultPlan::fail_call(const std::string& call, int nth, Fault fault, bool sticky) {
  std::lock_guard<std::mutex> lock(mu_);
  // The rule keeps an absolute count: after 3 uses, nth = 2 gives at = 5. An nth below 1 counts as
  // 1, and a new rule replaces the old one for that name.
  rules_[call] = Rule{calls_[call] + (nth < 1 ? 1 : nth), fault, sticky};
}

void FaultPlan::clear_call(const std::string& call) {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.erase(call);
}

int32_t FaultPlan::enter(const std::string& call) {
  bool hand_out = false;
  return enter(call, &hand_out);
}

int32_t FaultPlan::enter(const std::string& call, bool* hand_out) {
  *hand_out = true;
  Fault fault;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const int n = ++calls_[call];
    auto it = rules_.find(call);
    if (it == rules_.end()) return 0;
    const Rule& rule = it->second;
    // With at = 5 and no sticky, uses 4 and 6 pass and only 5 fails.
    if (n < rule.at || (n > rule.at && !rule.sticky)) return 0;
    // Copied so that the switch can return or throw after the lock is released.
    fault = rule.fault;
  }
  *hand_out = fault.kind == Fault::Kind::ErrorHandingOut;
  switch (fault.kind) {
    case Fault::Kind::Error:
    case Fault::Kind::ErrorHandingOut:
      return fault.value;
    case Fault::Kind::ThrowInt:
      throw static_cast<int32_t>(fault.value);
    case Fault::Kind::ThrowBadAlloc:
      throw std::bad_alloc();
    case Fault::Kind::ThrowOther:
      throw std::runtime_error("fault injected into " + call);
  }
  return 0;
}

int FaultPlan::calls(const std::string& call) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = calls_.find(call);
  return it == calls_.end() ? 0 : it->second;
}

std::map<std::string, int> FaultPlan::call_counts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

void FaultPlan::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  withdrawn_.clear();
  rules_.clear();
  calls_.clear();
}

}  // namespace nbth
