// Whether the tests run under AddressSanitizer, whose shadow memory does not fit a lowered
// address-space limit.
#pragma once

namespace ostrevo::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace ostrevo::test
