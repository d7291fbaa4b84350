#include "kestrel/bindings/jswrapper/SeLog.h"

#include "kestrel/foundation/Log.h"

#include <cstdarg>
#include <cstdio>

namespace se {

namespace {
// A tagged line's message (the script layer's own limit).
constexpr size_t TAGGED_BUFFER_SIZE = 512;
// An untagged line's message: at least what the log itself keeps of a line, so cutting here
// never shortens what it would have printed.
constexpr size_t UNTAGGED_BUFFER_SIZE = 4093;
} // namespace

void vreport(int level, const char* tag, const char* format, va_list args) {
    if (tag == nullptr) {
        if (ks::LOG_THRESHOLD < level) return;
        char buffer[UNTAGGED_BUFFER_SIZE];
        if (vsnprintf(buffer, sizeof buffer, format, args) < 0) buffer[0] = '\0';
        ks::Log::logMessage(0, level, "%s", buffer);
        return;
    }
    char buffer[TAGGED_BUFFER_SIZE];
    if (vsnprintf(buffer, sizeof buffer, format, args) < 0) buffer[0] = '\0';
    ks::Log::logMessage(0, level, "%s %s", tag, buffer);
}

void report(const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vreport(ks::LOG_LEVEL_ERROR, tag, format, args);
    va_end(args);
}

void reportAt(const char* file, int line, const char* function, const char* format, ...) {
    report(nullptr, "jsb: ERROR: File %s: Line: %d, Function: %s\n", file, line, function);
    va_list args;
    va_start(args, format);
    vreport(ks::LOG_LEVEL_ERROR, nullptr, format, args);
    va_end(args);
}

void log(int level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vreport(level, tag, format, args);
    va_end(args);
}

} // namespace se
