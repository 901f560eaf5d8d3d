// Ties each suite record type to the name and version the host serves it under, so code acquires a
// suite by its type and can never pair a record with the wrong name or version.
#ifndef NIMBRELLE_HOST_SUITE_INFO_H
#define NIMBRELLE_HOST_SUITE_INFO_H

#include <cstdint>

template <typename Suite>
struct SuiteInfo;  // specialised once per suite record by NB_SUITE_INFO

#define NB_SUITE_INFO(Suite, suite_name, suite_version)   \
  template <>                                           \
  struct SuiteInfo<Suite> {                             \
    static constexpr const char* name = suite_name;     \
    static constexpr int32_t version = suite_version;   \
  }

#endif  // NIMBRELLE_HOST_SUITE_INFO_H
