/*
 * Builds the escaped copy in one pass over the bytes, choosing a short escape, a hex escape, a
 * line-separator escape or a plain copy.
 */
#include "kestrel/bindings/jswrapper/JsStringLiteral.h"

#include <cstdio>

namespace se {

std::string escapeScriptStringLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a negative char would pass the c < 0x20 test and never equal 0xE2.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Four characters and the terminating null: byte 0x01 becomes \x01.
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                out += escaped;
            } else if (c == 0xE2 && i + 2 < text.size() &&
                       static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
                // U+2028 and U+2029 end a line for older parsers: keep them as escapes.
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                // Skips the two continuation bytes; the loop's own step passes 0xE2.
                i += 2;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

} // namespace se
