// The host's error codes in words, for messages a person reads.
#ifndef NIMBRELLE_TESTHOST_HOST_ERRORS_H
#define NIMBRELLE_TESTHOST_HOST_ERRORS_H

#include <string>

#include "host/pf_effect.h"

namespace nbth {

// "out of memory (4)", "stopped by the user (517)"...; a code the host does not know: "error N".
std::string error_text(PF_Err err);

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_HOST_ERRORS_H
