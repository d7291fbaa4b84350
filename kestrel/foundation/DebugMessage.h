#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace boost {
class any; // only logFormatted's callers build these: they include <boost/any.hpp> themselves
} // namespace boost

// Numbered warnings, errors and assertions: the line carries the message number and a link to
// the error map, where the explanation lives, followed by the parameters.
namespace ks::debug {

inline constexpr uint32_t MODE_LOG = 1;
inline constexpr uint32_t MODE_ASSERT = 2;
inline constexpr uint32_t MODE_WARN = 3;
inline constexpr uint32_t MODE_ERROR = 4;

// Where the numbered messages are explained: the error map that ships with the engine, as a
// path from the engine's root folder. Must hold no "%".
extern const std::string ERROR_MAP_URL;

// "<tag> <id>, please go to <url>#<id> to see details." (at most 1023 characters).
std::string formatMessageWithLink(uint32_t mode, uint32_t id);

// params[0] is a placeholder; params[1..count] are substituted into the first "%d", "%f" or
// "%s" of the text, or appended after a space. Parameter kinds: std::string, int32_t,
// uint32_t, float, const char*.
void logFormatted(uint32_t mode, const std::string& text, const std::vector<boost::any>& params,
                  int count);

// One parameter of a numbered message. Kept as its kind and value (not as boost::any) so that
// the many units that raise messages stay light; the kinds are logFormatted's.
class MessageParam {
public:
    enum class Kind : uint8_t { STRING, INT32, UINT32, FLOAT, C_STRING, OTHER };

    template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, MessageParam>)
        MessageParam(T&& value) { // implicit: built from each argument of warnID and the others
        using Plain = std::decay_t<T>;
        if constexpr (std::is_same_v<Plain, std::string>) {
            _kind = Kind::STRING;
            _string = std::forward<T>(value);
        } else if constexpr (std::is_same_v<Plain, int32_t>) {
            _kind = Kind::INT32;
            _int = value;
        } else if constexpr (std::is_same_v<Plain, uint32_t>) {
            _kind = Kind::UINT32;
            _uint = value;
        } else if constexpr (std::is_same_v<Plain, float>) {
            _kind = Kind::FLOAT;
            _float = value;
        } else if constexpr (std::is_same_v<Plain, const char*> || std::is_same_v<Plain, char*>) {
            // String literals and char arrays travel as const char*.
            _kind = Kind::C_STRING;
            _chars = value;
        } else {
            _kind = Kind::OTHER;
            _typeName = typeid(Plain).name();
        }
    }

    Kind kind() const { return _kind; }
    const std::string& string() const { return _string; }
    int32_t int32() const { return _int; }
    uint32_t uint32() const { return _uint; }
    float float32() const { return _float; }
    const char* chars() const { return _chars; }
    // The mangled name of an OTHER parameter's type.
    const char* typeName() const { return _typeName; }

private:
    Kind _kind{Kind::OTHER};
    std::string _string;
    int32_t _int{0};
    uint32_t _uint{0};
    float _float{0.0F};
    const char* _chars{nullptr};
    const char* _typeName{""};
};

namespace detail {
// params[0..count-1] are the message's parameters (logFormatted's params[1..count]).
void raiseParams(uint32_t mode, uint32_t id, const MessageParam* params, int count);

template <typename... Args>
void raise(uint32_t mode, uint32_t id, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
        raiseParams(mode, id, nullptr, 0);
    } else {
        const MessageParam params[] = {MessageParam(std::forward<Args>(args))...};
        raiseParams(mode, id, params, int(sizeof...(Args)));
    }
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
