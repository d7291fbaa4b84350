#pragma once

// The reports of the global script functions (their module's own helpers, for its .cpp files).

#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/foundation/Log.h"

#include <string>

namespace se {
class Value;
} // namespace se

namespace jsb_global_detail {

// The module name that every error line of the global functions carries.
inline constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_global";

// The text rule: a String gives its text, a Number its printed form, Undefined and Null the
// empty text; any other kind fails.
bool readText(const se::Value& value, std::string* text);

} // namespace jsb_global_detail

#define JSB_GLOBAL_ARG_COUNT(given, expected)                                                   \
    SE_REPORT_ERROR(jsb_global_detail::SOURCE_FILE,                                             \
                    "wrong number of arguments: %d, was expecting %d", static_cast<int>(given), \
                    static_cast<int>(expected))

// The position line, then the message; written only when the threshold admits errors.
#define JSB_GLOBAL_PRECONDITION(function, ...) \
    JSB_REPORT_AT(jsb_global_detail::SOURCE_FILE, function, __VA_ARGS__)
