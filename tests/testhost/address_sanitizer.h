// Whether this test program is built with AddressSanitizer, for the cases it changes: an
// address-space limit cannot be set under it (its shadow memory alone is terabytes of address
// space), and every render is several times slower.
#ifndef NIMBRELLE_TESTS_TESTHOST_ADDRESS_SANITIZER_H
#define NIMBRELLE_TESTS_TESTHOST_ADDRESS_SANITIZER_H

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

#endif  // NIMBRELLE_TESTS_TESTHOST_ADDRESS_SANITIZER_H
