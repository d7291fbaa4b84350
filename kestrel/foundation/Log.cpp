#include "kestrel/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace ks {

const char* const Log::levelNames[5] = {"FATAL", "ERROR", "WARN", "INFO", "DEBUG"};

namespace {
constexpr int LINE_BUFFER_SIZE = 4094;
constexpr int MAX_TEXT = 4092; // prefix + message; the newline comes after
} // namespace

void Log::logMessage(int32_t /*type*/, int32_t level, const char* format, ...) {
    char buffer[LINE_BUFFER_SIZE];

    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    int len = snprintf(buffer, sizeof buffer, "%02d:%02d:%02d ", local.tm_hour, local.tm_min,
                       local.tm_sec);
    const char* name = (level >= 0 && level <= 4) ? levelNames[level] : "";
    len += snprintf(buffer + len, sizeof buffer - size_t(len), "[%s]: ", name);

    va_list args;
    va_start(args, format);
    const int room = MAX_TEXT - len + 1; // vsnprintf counts the terminating zero
    const int wanted = vsnprintf(buffer + len, size_t(room), format, args);
    va_end(args);
    if (wanted < 0) {
        buffer[len] = '\0'; // a formatting error leaves the message empty
    } else {
        len += wanted < room ? wanted : room - 1;
    }
    buffer[len++] = '\n';
    buffer[len] = '\0';
    fwrite(buffer, 1, static_cast<size_t>(len), stdout);
    fflush(stdout);
}

} // namespace ks
