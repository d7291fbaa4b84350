#pragma once

#include <cstdint>

namespace ks {

// Log levels: a line prints when its level does not exceed LOG_THRESHOLD.
enum LogLevel : int32_t {
    LOG_LEVEL_FATAL = 0,
    LOG_LEVEL_ERROR = 1,
    LOG_LEVEL_WARN = 2,
    LOG_LEVEL_INFO = 3,
    LOG_LEVEL_DEBUG = 4,
};

// Fixed for the life of the process: DEBUG never prints.
inline constexpr int32_t LOG_THRESHOLD = LOG_LEVEL_INFO;

class Log {
public:
    static const char* const levelNames[5];

    // Formats "HH:MM:SS [LEVEL]: message\n" in a stack buffer and writes it to stdout in one
    // call. It does not test the level: the call site does, before its arguments are evaluated.
    static void logMessage(int32_t type, int32_t level, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
};

} // namespace ks

#define KS_LOG_AT_LEVEL(level, ...)                                                     \
    do {                                                                                \
        if (ks::LOG_THRESHOLD >= (level)) ks::Log::logMessage(0, (level), __VA_ARGS__); \
    } while (false)

#define KS_LOG_FATAL(...) KS_LOG_AT_LEVEL(ks::LOG_LEVEL_FATAL, __VA_ARGS__)
#define KS_LOG_ERROR(...) KS_LOG_AT_LEVEL(ks::LOG_LEVEL_ERROR, __VA_ARGS__)
#define KS_LOG_WARNING(...) KS_LOG_AT_LEVEL(ks::LOG_LEVEL_WARN, __VA_ARGS__)
#define KS_LOG_INFO(...) KS_LOG_AT_LEVEL(ks::LOG_LEVEL_INFO, __VA_ARGS__)
#define KS_LOG_DEBUG(...) KS_LOG_AT_LEVEL(ks::LOG_LEVEL_DEBUG, __VA_ARGS__)

// An error at a given position: two level-1 lines, the position first. Units whose reports
// scripts and tools match name a fixed unit path and line instead of __FILE__/__LINE__.
#define KS_FAIL_AT(file, line, ...)                                                \
    do {                                                                           \
        KS_LOG_ERROR("[ERROR] file %s: line %d ", (file), static_cast<int>(line)); \
        KS_LOG_ERROR(__VA_ARGS__);                                                 \
    } while (false)

// An error with its source position.
#define KS_LOG_ERROR_POS(...) KS_FAIL_AT(__FILE__, __LINE__, __VA_ARGS__)

// Fail, log with position, return the neutral value.
#define KS_FAIL_IF(cond, retval, ...)      \
    do {                                   \
        if (cond) [[unlikely]] {           \
            KS_LOG_ERROR_POS(__VA_ARGS__); \
            return retval;                 \
        }                                  \
    } while (false)
