#pragma once

#include "kestrel/foundation/Log.h"

namespace se {

// The script layer's log line: "<tag> <message>" at the given level. It does not test the log
// threshold, so these lines always print. Messages are cut to 511 characters.
void log(int level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace se

// The failure reports of the script host and the bindings. Their texts are pinned (scripts'
// tools and tests read them), so every report goes through one of these instead of being typed
// out: the format and the arguments are the caller's message only.

// "[SE_ERROR]  (<file>, <line>): <message>", always printed.
#define SE_REPORT_ERROR(file, format, ...) \
    ::se::log(1, "[SE_ERROR]", " (%s, %d): " format, file, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// "E/ <message>", always printed.
#define SE_REPORT_E(...) ::se::log(1, "E/", __VA_ARGS__)

// Two error lines, written when the threshold admits errors: the position ("jsb: ERROR: File
// <file>: Line: <line>, Function: <function>"), then the message.
#define JSB_REPORT_AT(file, function, ...) JSB_REPORT_AT_LINE(file, __LINE__, function, __VA_ARGS__)

// The same with the line given: for reports whose line is a pinned number, not where the call
// happens to sit.
#define JSB_REPORT_AT_LINE(file, line, function, ...)                                          \
    do {                                                                                       \
        KS_LOG_ERROR("jsb: ERROR: File %s: Line: %d, Function: %s\n", file, (line), function); \
        KS_LOG_ERROR(__VA_ARGS__);                                                             \
    } while (false)
