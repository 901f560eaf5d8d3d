#include "testhost/host_errors.h"

namespace nbth {

std::string error_text(PF_Err err) {
  const char* words = nullptr;
  switch (err) {
    case PF_Err_OUT_OF_MEMORY: words = "out of memory"; break;
    case PF_Err_ACQUIRE_SUITE_FAILED: words = "a suite could not be acquired"; break;
    case PF_Err_INTERNAL_STRUCT_DAMAGED: words = "internal damage"; break;
    case PF_Err_INVALID_INDEX: words = "invalid index"; break;
    case PF_Err_UNRECOGNIZED_PARAM_TYPE: words = "unsupported GPU pixel format"; break;
    case PF_Err_INVALID_CALLBACK: words = "invalid callback"; break;
    case PF_Err_BAD_CALLBACK_PARAM: words = "bad callback parameter or missing suite"; break;
    case PF_Interrupt_CANCEL: words = "stopped by the user"; break;
    default: return "error " + std::to_string(err);
  }
  return std::string(words) + " (" + std::to_string(err) + ")";
}

}  // namespace nbth
