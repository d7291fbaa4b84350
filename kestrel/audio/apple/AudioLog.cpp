#include "kestrel/audio/apple/AudioLog.h"

#include <cstdarg>
#include <cstdio>

namespace ks::audio {

void printLine(char level, const char* tag, int line, const char* format, ...) {
    char buffer[1024];
    int len = snprintf(buffer, sizeof buffer, "%c/%s (%d): ", level, tag, line);
    va_list args;
    va_start(args, format);
    const int room = static_cast<int>(sizeof buffer) - len - 1; // keep one byte for the newline
    const int wanted = vsnprintf(buffer + len, static_cast<size_t>(room), format, args);
    va_end(args);
    if (wanted > 0) len += wanted < room ? wanted : room - 1;
    buffer[len++] = '\n';
    fwrite(buffer, 1, static_cast<size_t>(len), stdout); // one write: lines of threads stay whole
    fflush(stdout);
}

} // namespace ks::audio
