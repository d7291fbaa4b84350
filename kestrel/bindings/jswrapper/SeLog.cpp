#include "kestrel/bindings/jswrapper/SeLog.h"

#include "kestrel/foundation/Log.h"

#include <cstdarg>
#include <cstdio>

namespace se {

namespace {
constexpr size_t LOG_BUFFER_SIZE = 512;
} // namespace

void log(int level, const char* tag, const char* format, ...) {
    char buffer[LOG_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0) buffer[0] = '\0';
    ks::Log::logMessage(0, level, "%s %s", tag, buffer);
}

} // namespace se
