#pragma once

// KS_SANITIZED_BUILD: set when AddressSanitizer or ThreadSanitizer instruments this build. Code
// that reads or writes memory in ways their checks do not follow keeps a plain path for it.

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KS_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KS_SANITIZED_BUILD 1
#endif
