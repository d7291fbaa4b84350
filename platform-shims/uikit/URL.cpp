/*
 * Turns text into a URL object or null: empty text and unfit bytes are rejected first, then a
 * lower-cased scheme is split off while the text itself is kept exactly as given.
 */
#include "platform-shims/uikit/URL.h"

#include <cctype>

namespace ns {

std::shared_ptr<URL> URL::URLWithString(const std::string& text) {
    if (text.empty()) return nullptr;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' ||
            c == '^' || c == '`' || c == '{' || c == '|' || c == '}') {
            return nullptr;
        }
    }
    std::string scheme;
    const size_t colon = text.find(':');
    const size_t slash = text.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        // A scheme is a letter followed by letters, digits, "+", "-" or ".".
        if (colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return nullptr;
        for (size_t i = 0; i < colon; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return nullptr;
            scheme.push_back(static_cast<char>(std::tolower(c)));
        }
    }
    return std::make_shared<URL>(text, scheme);
}

} // namespace ns
