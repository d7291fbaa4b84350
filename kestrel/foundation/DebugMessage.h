#pragma once

#include <boost/any.hpp>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

// Numbered warnings, errors and assertions: the line carries the message number and a link to
// the error map, where the explanation lives, followed by the parameters.
namespace ks::debug {

inline constexpr uint32_t MODE_LOG = 1;
inline constexpr uint32_t MODE_ASSERT = 2;
inline constexpr uint32_t MODE_WARN = 3;
inline constexpr uint32_t MODE_ERROR = 4;

// Where the numbered messages are explained; must hold no "%".
extern const std::string ERROR_MAP_URL;

// "<tag> <id>, please go to <url>#<id> to see details." (at most 1023 characters).
std::string formatMessageWithLink(uint32_t mode, uint32_t id);

// params[0] is a placeholder; params[1..count] are substituted into the first "%d", "%f" or
// "%s" of the text, or appended after a space. Parameter kinds: std::string, int32_t,
// uint32_t, float, const char*.
void logFormatted(uint32_t mode, const std::string& text, const std::vector<boost::any>& params,
                  int count);

namespace detail {
// String literals and char arrays travel as const char*.
template <typename T>
boost::any toParam(T&& value) {
    using Plain = std::decay_t<T>;
    if constexpr (std::is_same_v<Plain, char*>) {
        return boost::any(static_cast<const char*>(value));
    } else {
        return boost::any(Plain(std::forward<T>(value)));
    }
}

template <typename... Args>
void raise(uint32_t mode, uint32_t id, Args&&... args) {
    const std::vector<boost::any> params{boost::any(0), toParam(std::forward<Args>(args))...};
    logFormatted(mode, formatMessageWithLink(mode, id), params, int(sizeof...(Args)));
}
} // namespace detail

template <typename... Args>
void warnID(uint32_t id, Args&&... args) {
    detail::raise(MODE_WARN, id, std::forward<Args>(args)...);
}

template <typename... Args>
void errorID(uint32_t id, Args&&... args) {
    detail::raise(MODE_ERROR, id, std::forward<Args>(args)...);
}

// Logs only when the condition does not hold, and never stops the program.
template <typename... Args>
void assertID(bool condition, uint32_t id, Args&&... args) {
    if (condition) return;
    detail::raise(MODE_ASSERT, id, std::forward<Args>(args)...);
}

} // namespace ks::debug
