#pragma once

// Marks memory a pool or arena holds for reuse as unreadable in AddressSanitizer builds, so a
// record or builder used after it was given back is reported; nothing in other builds.

#if defined(__SANITIZE_ADDRESS__)
#define KS_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KS_POOL_ASAN 1
#endif
#endif

#ifdef KS_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define KS_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KS_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KS_POOL_POISON(p, n) ((void)(p), (void)(n))
#define KS_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
