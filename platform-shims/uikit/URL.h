#pragma once

#include <memory>
#include <string>

namespace ns {

// An absolute or relative URL made from text. Foundation's class; it sits with UIKit because
// opening URLs is its only user so far.
class URL {
public:
    // Null for text that is no URL: empty, or holding a space, a control character, a quote or
    // angle bracket, or a malformed scheme.
    static std::shared_ptr<URL> URLWithString(const std::string& text);

    explicit URL(std::string text, std::string scheme)
        : _text(std::move(text)), _scheme(std::move(scheme)) {}

    const std::string& absoluteString() const { return _text; }
    const std::string& scheme() const { return _scheme; } // lower case; empty when relative

private:
    std::string _text;
    std::string _scheme;
};

} // namespace ns
