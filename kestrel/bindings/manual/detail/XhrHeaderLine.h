#pragma once

#include <string>

namespace jsb_xhr_detail {

// One line of an answer's header text as XMLHttpRequest reads it: a field (a ':' in the line;
// the name lower-cased, the value without one trailing "\n" and then one leading space), the
// status line (no ':', starting with "HTTP": "HTTP/%d.%d %d %63[^\n]"), or anything else.
struct HeaderLine {
    enum class Kind { FIELD, STATUS, OTHER };
    Kind kind{Kind::OTHER};
    std::string name;
    std::string value;
    int code{0};
    std::string phrase; // at most 63 bytes
};

HeaderLine parseHeaderLine(const std::string& line);

} // namespace jsb_xhr_detail
