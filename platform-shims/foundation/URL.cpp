#include "platform-shims/foundation/URL.h"

#include <cctype>

namespace ns {

std::shared_ptr<URL> URL::URLWithString(const std::string& text) {
    if (text.empty()) return nullptr;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}') {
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

URL::URL(std::string text, std::string scheme)
    : _text(std::move(text)), _scheme(std::move(scheme)) {
    std::string rest = _scheme.empty() ? _text : _text.substr(_scheme.size() + 1);
    const size_t fragment = rest.find('#');
    if (fragment != std::string::npos) rest.resize(fragment);
    if (rest.starts_with("//")) {
        const size_t end = rest.find_first_of("/?", 2);
        std::string authority = rest.substr(2, end == std::string::npos ? end : end - 2);
        rest = end == std::string::npos ? std::string() : rest.substr(end);
        const size_t at = authority.rfind('@');
        if (at != std::string::npos) authority.erase(0, at + 1);
        std::string portText;
        if (authority.starts_with("[")) {
            const size_t close = authority.find(']');
            if (close != std::string::npos) {
                _host = authority.substr(1, close - 1);
                if (close + 1 < authority.size() && authority[close + 1] == ':') {
                    portText = authority.substr(close + 2);
                }
            }
        } else {
            const size_t portColon = authority.rfind(':');
            _host = authority.substr(0, portColon);
            if (portColon != std::string::npos) portText = authority.substr(portColon + 1);
        }
        for (char& c : _host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!portText.empty() && portText.size() <= 5 &&
            portText.find_first_not_of("0123456789") == std::string::npos) {
            _port = std::stoi(portText);
        }
    }
    const size_t question = rest.find('?');
    _path = rest.substr(0, question);
    if (question != std::string::npos) _query = rest.substr(question + 1);
}

} // namespace ns
