/*
 * Splits a line at its first colon into name and value, or else scans it as a status line.
 */
#include "kestrel/bindings/manual/detail/XhrHeaderLine.h"

#include <cctype>
#include <cstdio>

namespace jsb_xhr_detail {

HeaderLine parseHeaderLine(const std::string& line) {
    HeaderLine out;
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        out.kind = HeaderLine::Kind::FIELD;
        out.name = line.substr(0, colon);
        // The cast matters because tolower is undefined for negative char values.
        for (char& c : out.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.value = line.substr(colon + 1);
        if (!out.value.empty() && out.value.back() == '\n') out.value.pop_back();
        // "Content-Type: a:b\n" ends as "content-type" and "a:b".
        if (!out.value.empty() && out.value.front() == ' ') out.value.erase(0, 1);
        return out;
    }
    if (!line.starts_with("HTTP")) return out;
    out.kind = HeaderLine::Kind::STATUS;
    int major = 0;
    int minor = 0;
    // Holds the 63 characters sscanf may store plus the terminator; zeroed, so a line without a
    // phrase gives an empty one.
    char phrase[64] = {};
    // The text stops at a zero byte: sscanf reads C strings.
    std::sscanf(line.c_str(), "HTTP/%d.%d %d %63[^\n]", &major, &minor, &out.code, phrase);
    out.phrase = phrase;
    return out;
}

} // namespace jsb_xhr_detail
