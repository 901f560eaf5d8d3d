#include "host/suite_handler.h"

#include <cstdio>
#include <cstring>

SuiteHandler::~SuiteHandler() { release_all(); }

void SuiteHandler::release_all() noexcept {
  while (!held_.empty()) {
    const Held h = held_.back();
    held_.pop_back();
    // A release that fails or throws must not stop the others from being released.
    try {
      basic_->ReleaseSuite(h.name, h.version);
    } catch (...) {
    }
  }
}

const void* SuiteHandler::try_acquire(const char* name, int32_t version) {
  for (const Held& h : held_) {
    if (h.version == version && std::strcmp(h.name, name) == 0) return h.suite;
  }
  if (basic_ == nullptr || basic_->AcquireSuite == nullptr) return nullptr;
  // Make room first, so that recording an acquired suite cannot fail and leave it unreleased.
  held_.reserve(held_.size() + 1);
  const void* suite = nullptr;
  if (basic_->AcquireSuite(name, version, &suite) != kSPNoError) return nullptr;
  if (suite == nullptr) {
    // Acquired but unusable: give it back at once.
    basic_->ReleaseSuite(name, version);
    return nullptr;
  }
  held_.push_back(Held{name, version, suite});
  return suite;
}

const void* SuiteHandler::acquire(const char* name, int32_t version) {
  const void* suite = try_acquire(name, version);
  if (suite == nullptr) throw_host_error(PF_Err_BAD_CALLBACK_PARAM);
  return suite;
}

void report_missing_pf_suite(const PF_InData* in_data, PF_OutData* out_data) noexcept {
  if (out_data == nullptr) return;
  out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
  if (in_data != nullptr && in_data->utils != nullptr && in_data->utils->sprintf != nullptr) {
    in_data->utils->sprintf(out_data->return_msg, "%s", NB_MISSING_PF_SUITE_MESSAGE);
  } else {
    std::snprintf(out_data->return_msg, sizeof out_data->return_msg, "%s",
                  NB_MISSING_PF_SUITE_MESSAGE);
  }
}
