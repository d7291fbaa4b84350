#pragma once

#include <optional>
#include <string>

namespace ui {

// The system-wide pasteboard, holding text only here. Main thread only.
class Pasteboard {
public:
    static Pasteboard* generalPasteboard();

    // Nothing when no text was copied.
    const std::optional<std::string>& string() const { return _string; }
    void setString(const std::string& text) { _string = text; }
    void clear() { _string.reset(); }

private:
    Pasteboard() = default;
    std::optional<std::string> _string;
};

} // namespace ui
