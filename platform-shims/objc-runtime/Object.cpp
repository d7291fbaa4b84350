#include "platform-shims/objc-runtime/Object.h"

#include "kestrel/foundation/UTF.h"
#include "platform-shims/objc-runtime/Runtime.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace objc {

bool Object::respondsToSelector(SEL selector) const {
    return _isa != nullptr && _isa->instancesRespondToSelector(selector);
}

std::string Object::description() const {
    char buffer[64];
    snprintf(buffer, sizeof buffer, ": %p>", static_cast<const void*>(this));
    return "<" + (_isa ? _isa->name() : std::string("Object")) + buffer;
}

Number::Number(std::string encoding, int64_t integer, double real, bool isReal)
: Object(Kind::NUMBER), _encoding(std::move(encoding)), _integer(integer), _real(real),
  _isReal(isReal) {}

namespace {
std::shared_ptr<Number> makeInteger(const char* encoding, int64_t value) {
    return std::make_shared<Number>(encoding, value, 0.0, false);
}
std::shared_ptr<Number> makeReal(const char* encoding, double value) {
    return std::make_shared<Number>(encoding, 0, value, true);
}
} // namespace

std::shared_ptr<Number> Number::numberWithBool(bool value) { return makeInteger("c", value); }
std::shared_ptr<Number> Number::boolean(bool value) { return makeInteger("B", value); }
std::shared_ptr<Number> Number::numberWithChar(int8_t value) { return makeInteger("c", value); }
std::shared_ptr<Number> Number::numberWithUnsignedChar(uint8_t value) {
    return makeInteger("C", value);
}
std::shared_ptr<Number> Number::numberWithShort(int16_t value) { return makeInteger("s", value); }
std::shared_ptr<Number> Number::numberWithUnsignedShort(uint16_t value) {
    return makeInteger("S", value);
}
std::shared_ptr<Number> Number::numberWithInt(int32_t value) { return makeInteger("i", value); }
std::shared_ptr<Number> Number::numberWithUnsignedInt(uint32_t value) {
    return makeInteger("I", value);
}
std::shared_ptr<Number> Number::numberWithLongLong(int64_t value) {
    return makeInteger("q", value);
}
std::shared_ptr<Number> Number::numberWithUnsignedLongLong(uint64_t value) {
    return makeInteger("Q", static_cast<int64_t>(value));
}
std::shared_ptr<Number> Number::numberWithFloat(float value) { return makeReal("f", value); }
std::shared_ptr<Number> Number::numberWithDouble(double value) { return makeReal("d", value); }
std::shared_ptr<Number> Number::numberWithEncoding(std::string encoding, double value) {
    return std::make_shared<Number>(std::move(encoding), 0, value, true);
}

int64_t Number::longLongValue() const {
    if (!_isReal) return _integer;
    if (std::isnan(_real)) return 0;
    if (_real >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (_real <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(_real);
}

std::string Number::description() const {
    char buffer[40];
    if (_isReal) {
        snprintf(buffer, sizeof buffer, "%.17g", _real);
    } else if (_encoding == "Q") {
        snprintf(buffer, sizeof buffer, "%llu",
                 static_cast<unsigned long long>(static_cast<uint64_t>(_integer)));
    } else {
        snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(_integer));
    }
    return buffer;
}

std::shared_ptr<String> String::stringWithUTF8String(const std::string& utf8) {
    if (!ks::utf::validateUTF8(utf8.data(), utf8.size())) return nullptr;
    return std::make_shared<String>(utf8);
}

id Dictionary::objectForKey(const std::string& key) const {
    for (const auto& [k, v] : _entries) {
        if (k == key) return v;
    }
    return nullptr;
}

void Dictionary::setObject(id object, const std::string& key) {
    for (auto& [k, v] : _entries) {
        if (k == key) {
            v = std::move(object);
            return;
        }
    }
    _entries.emplace_back(key, std::move(object));
}

std::string Dictionary::description() const {
    std::string text = "{";
    for (const auto& [k, v] : _entries) {
        text += "\n    " + k + " = " + (v ? v->description() : std::string("<null>")) + ";";
    }
    text += _entries.empty() ? "}" : "\n}";
    return text;
}

} // namespace objc
