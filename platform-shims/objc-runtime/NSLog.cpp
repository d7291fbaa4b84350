/*
 * Formats a message into a string of the exact size and hands it to the engine log.
 */
#include "platform-shims/objc-runtime/NSLog.h"

#include "kestrel/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace objc {

void NSLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Measuring uses up an argument list, so it gets a copy and args stays fresh for the real
    // write.
    va_list copy;
    va_copy(copy, args);
    const int wanted = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (wanted > 0) {
        // The extra character holds vsnprintf's terminating zero and is cut off again below.
        text.resize(static_cast<size_t>(wanted) + 1);
        vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(wanted));
    }
    va_end(args);
    // The platform log is not filtered by the engine's threshold.
    ks::Log::logMessage(0, ks::LOG_LEVEL_INFO, "%s", text.c_str());
}

} // namespace objc
