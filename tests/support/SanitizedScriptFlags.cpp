// Compiled into every test program that runs the script engine, in thread-sanitized builds only
// (ks_add_test in cmake/kestrel.cmake). V8 sweeps array buffers on its own worker threads and
// runs our backing-store deleters there; the hand-over goes through the atomics of the
// uninstrumented library, which the sanitizer cannot see, so every deleter would read as a race.
// Under the sanitizer the collector keeps to the main thread. Set before any engine starts V8.
#include <v8.h>

namespace {

[[maybe_unused]] const bool gSingleThreadedGc = [] {
    constexpr char FLAGS[] = "--single-threaded-gc";
    v8::V8::SetFlagsFromString(FLAGS, sizeof(FLAGS) - 1);
    return true;
}();

} // namespace
