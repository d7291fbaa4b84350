#pragma once

#include "kestrel/foundation/Log.h"

#include <cstdarg>

namespace se {

// The one sink of every report the script host and the bindings write: one line at error level
// (LOG_LEVEL_ERROR unless `level` says otherwise). A tagged line, "<tag> <message>", always
// prints and its message is cut to 511 characters; an untagged line is the message alone and
// prints while the log threshold admits its level. The names below only choose tag and text.
void vreport(int level, const char* tag, const char* format, va_list args);
void report(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The position report of a conversion: "jsb: ERROR: File <file>: Line: <line>, Function:
// <function>\n", then the message, both untagged.
void reportAt(const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The script layer's log line: "<tag> <message>" at the given level, through the sink above.
void log(int level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace se

// The failure reports of the script host and the bindings. Their texts are pinned (scripts'
// tools and tests read them), so every report goes through one of these instead of being typed
// out: the format and the arguments are the caller's message only.

// "[SE_ERROR]  (<file>, <line>): <message>", always printed.
#define SE_REPORT_ERROR(file, format, ...) \
    ::se::report("[SE_ERROR]", " (%s, %d): " format, file, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// "E/ <message>", always printed.
#define SE_REPORT_E(...) ::se::report("E/", __VA_ARGS__)

// Two error lines, written when the threshold admits errors: the position ("jsb: ERROR: File
// <file>: Line: <line>, Function: <function>"), then the message.
#define JSB_REPORT_AT(file, function, ...) JSB_REPORT_AT_LINE(file, __LINE__, function, __VA_ARGS__)

// The same with the line given: for reports whose line is a pinned number, not where the call
// happens to sit.
#define JSB_REPORT_AT_LINE(file, line, function, ...) \
    ::se::reportAt(file, static_cast<int>(line), function, __VA_ARGS__)

// One error line with the message alone, written when the threshold admits errors.
#define SE_REPORT_LINE(...) ::se::report(nullptr, __VA_ARGS__)
