#include "kestrel/editor-support/spine/Json.h"

#include "kestrel/editor-support/spine/MathUtil.h"
#include "kestrel/editor-support/spine/SpineExtension.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace spine {

// The recursive-descent reader of one document. Every read is checked against end. Nodes and
// texts are bumped out of the root's blocks.
class JsonParser {
public:
    JsonParser(const char* end, void*& blocks) : _end(end), _blocks(blocks) {}

    // The position after the value, or null after an error.
    const char* value(Json* item, const char* text, int depth);

private:
    bool more(const char* p) const { return p != nullptr && p < _end && *p != 0; }
    const char* skip(const char* p) const {
        while (more(p) && static_cast<unsigned char>(*p) <= 32) ++p;
        return p;
    }
    bool matches(const char* p, const char* word) const {
        const size_t n = std::strlen(word);
        return size_t(_end - p) >= n && std::memcmp(p, word, n) == 0;
    }
    // Four hex digits, "%4x" style: stops at the first other character; the escape always
    // spans its six characters, which must all be inside the text.
    bool hexUnit(const char* p, unsigned& out) const;
    const char* string(Json* item, const char* text);
    const char* number(Json* item, const char* text);
    const char* array(Json* item, const char* text, int depth);
    const char* object(Json* item, const char* text, int depth);

    // Null when the extension has no memory left: the parse then stops like a syntax error.
    void* take(size_t size, size_t align);
    bool grow(size_t size);
    Json* newNode() {
        void* memory = take(sizeof(Json), alignof(Json));
        return memory != nullptr ? new (memory) Json() : nullptr;
    }

    const char* _end;
    void*& _blocks;
    char* _cursor = nullptr;
    char* _limit = nullptr;
    size_t _nextBlock = FIRST_BLOCK;

    // Small documents take one small block; large ones settle at blocks that the heap reuses
    // from one document to the next instead of mapping fresh pages.
    static constexpr size_t FIRST_BLOCK = 1024, LARGEST_BLOCK = 64 * 1024;
    // A block starts with the link to the one made before it.
    static constexpr size_t BLOCK_HEADER = 16;
};

namespace {

void writeUtf8(char*& out, unsigned code) {
    if (code < 0x80) {
        *out++ = char(code);
    } else if (code < 0x800) {
        *out++ = char(0xC0 | (code >> 6));
        *out++ = char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = char(0xE0 | (code >> 12));
        *out++ = char(0x80 | ((code >> 6) & 0x3F));
        *out++ = char(0x80 | (code & 0x3F));
    } else {
        *out++ = char(0xF0 | (code >> 18));
        *out++ = char(0x80 | ((code >> 12) & 0x3F));
        *out++ = char(0x80 | ((code >> 6) & 0x3F));
        *out++ = char(0x80 | (code & 0x3F));
    }
}

bool keyEquals(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'A' && ca <= 'Z') ca = char(ca + 32);
        if (cb >= 'A' && cb <= 'Z') cb = char(cb + 32);
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

int truncateToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT_MAX;
    if (value <= -2147483648.0) return INT_MIN;
    return int(value);
}

} // namespace

bool JsonParser::grow(size_t size) {
    const size_t blockSize = std::max(_nextBlock, size + BLOCK_HEADER);
    char* block = SpineExtension::alloc<char>(blockSize, __FILE__, __LINE__);
    if (block == nullptr) return false;
    *reinterpret_cast<void**>(block) = _blocks;
    _blocks = block;
    _cursor = block + BLOCK_HEADER;
    _limit = block + blockSize;
    _nextBlock = std::min(_nextBlock * 2, LARGEST_BLOCK);
    return true;
}

void* JsonParser::take(size_t size, size_t align) {
    uintptr_t at = (reinterpret_cast<uintptr_t>(_cursor) + (align - 1)) & ~uintptr_t(align - 1);
    if (_cursor == nullptr || at > reinterpret_cast<uintptr_t>(_limit) ||
        size > reinterpret_cast<uintptr_t>(_limit) - at) {
        // The rest of the current block is left unused.
        if (!grow(size + align)) return nullptr;
        at = (reinterpret_cast<uintptr_t>(_cursor) + (align - 1)) & ~uintptr_t(align - 1);
    }
    _cursor = reinterpret_cast<char*>(at + size);
    return reinterpret_cast<void*>(at);
}

bool JsonParser::hexUnit(const char* p, unsigned& out) const {
    if (_end - p < 6) return false; // the backslash, the u and four characters
    out = 0;
    for (int i = 2; i < 6; ++i) {
        const char c = p[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = unsigned(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = unsigned(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = unsigned(c - 'A' + 10);
        } else {
            break;
        }
        out = out * 16 + digit;
    }
    return true;
}

const char* JsonParser::value(Json* item, const char* text, int depth) {
    if (!more(text)) return nullptr;
    if (depth > Json::MAX_DEPTH) return nullptr;
    switch (*text) {
    case '"': return string(item, text);
    case '[': return array(item, text, depth);
    case '{': return object(item, text, depth);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return number(item, text);
    case 'f':
        if (matches(text, "false")) {
            item->_type = Json::JSON_FALSE;
            return text + 5;
        }
        return nullptr;
    case 'n':
        if (matches(text, "null")) {
            item->_type = Json::JSON_NULL;
            return text + 4;
        }
        return nullptr;
    case 't':
        if (matches(text, "true")) {
            item->_type = Json::JSON_TRUE;
            item->_valueInt = 1;
            return text + 4;
        }
        return nullptr;
    default: return nullptr;
    }
}

const char* JsonParser::string(Json* item, const char* text) {
    if (!more(text) || *text != '"') return nullptr;
    // Size pass, with the same spans as the copy pass: a backslash and its character, six
    // characters for a \u escape and twelve for a surrogate pair. Every escape writes at most
    // as many bytes as it spans, so the span bounds the copy.
    const char* p = text + 1;
    bool escapes = false;
    while (more(p) && *p != '"') {
        if (*p != '\\') {
            // Plain characters, the bulk of any text: no escape bookkeeping.
            ++p;
            while (p < _end && *p != '"' && *p != '\\' && *p != 0) ++p;
            continue;
        }
        escapes = true;
        if (!more(p + 1)) { // the text ends right after a backslash
            p = p + 1;
            break;
        }
        if (p[1] != 'u') {
            p += 2;
            continue;
        }
        unsigned unit;
        if (!hexUnit(p, unit)) { // the escape runs past the end of the text
            p = _end;
            break;
        }
        p += 6;
        if (unit >= 0xD800 && unit <= 0xDBFF && _end - p >= 2 && p[0] == '\\' && p[1] == 'u') {
            unsigned low;
            if (!hexUnit(p, low)) {
                p = _end;
                break;
            }
            p += 6;
        }
    }
    const char* stringEnd = p;
    // The span bounds the text; what the escapes saved goes back to the block below.
    char* out = static_cast<char*>(take(size_t(stringEnd - text) + 1, 1));
    if (out == nullptr) return nullptr;
    char* o = out;
    p = text + 1;
    if (!escapes) {
        // Nothing to decode: the span holds neither a quote nor a byte 0.
        const size_t length = size_t(stringEnd - p);
        std::memcpy(o, p, length);
        o += length;
        p = stringEnd;
    }
    while (p < stringEnd && *p != '"') {
        if (*p != '\\') {
            *o++ = *p++;
            continue;
        }
        if (p + 1 >= stringEnd) break;
        ++p;
        switch (*p) {
        case 'b':
            *o++ = '\b';
            ++p;
            break;
        case 'f':
            *o++ = '\f';
            ++p;
            break;
        case 'n':
            *o++ = '\n';
            ++p;
            break;
        case 'r':
            *o++ = '\r';
            ++p;
            break;
        case 't':
            *o++ = '\t';
            ++p;
            break;
        case 'u': {
            unsigned unit = 0;
            if (!hexUnit(p - 1, unit) || stringEnd - (p - 1) < 6) { // cut inside the escape
                p = stringEnd;
                break;
            }
            p += 5;
            if (unit == 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) break;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (stringEnd - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                    unsigned low = 0;
                    hexUnit(p, low);
                    p += 6;
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        writeUtf8(o, 0x10000 + (((unit & 0x3FF) << 10) | (low & 0x3FF)));
                    }
                }
                break;
            }
            writeUtf8(o, unit);
            break;
        }
        default: *o++ = *p++; break;
        }
    }
    *o = 0;
    _cursor = o + 1; // the text is the newest allocation
    item->_valueString = out;
    item->_type = Json::JSON_STRING;
    if (more(stringEnd) && *stringEnd == '"') return stringEnd + 1;
    return nullptr; // the text ended inside the string
}

const char* JsonParser::number(Json* item, const char* text) {
    const char* p = text;
    double value = 0;
    bool negative = false;
    if (more(p) && *p == '-') {
        negative = true;
        ++p;
    }
    while (more(p) && *p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
    if (more(p) && *p == '.') {
        ++p;
        double fraction = 0;
        uint32_t digits = 0;
        while (more(p) && *p >= '0' && *p <= '9') {
            fraction = fraction * 10 + (*p++ - '0');
            ++digits;
        }
        value += fraction / double(MathUtil::ipow(10, digits));
    }
    if (negative) value = -value;
    if (more(p) && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negativeExponent = false;
        if (more(p) && (*p == '-' || *p == '+')) negativeExponent = *p++ == '-';
        int exponent = 0;
        while (more(p) && *p >= '0' && *p <= '9') {
            const int digit = *p++ - '0';
            exponent =
                exponent > (INT_MAX - digit) / 10 ? INT_MAX : exponent * 10 + digit; // saturates
        }
        const double power = double(MathUtil::ipow(10, uint32_t(exponent)));
        value = negativeExponent ? value / power : value * power;
    }
    item->_valueFloat = float(value);
    item->_valueInt = truncateToInt(value);
    item->_type = Json::JSON_NUMBER;
    return p;
}

const char* JsonParser::array(Json* item, const char* text, int depth) {
    item->_type = Json::JSON_ARRAY;
    text = skip(text + 1);
    if (!more(text)) return nullptr;
    if (*text == ']') return text + 1;
    Json* child = newNode();
    if (child == nullptr) return nullptr;
    item->_child = child;
    item->_size = 1;
    text = skip(value(child, skip(text), depth + 1));
    if (text == nullptr) return nullptr;
    while (more(text) && *text == ',') {
        Json* next = newNode();
        if (next == nullptr) return nullptr;
        child->_next = next;
        child = next;
        ++item->_size;
        text = skip(value(child, skip(text + 1), depth + 1));
        if (text == nullptr) return nullptr;
    }
    if (more(text) && *text == ']') return text + 1;
    return nullptr;
}

const char* JsonParser::object(Json* item, const char* text, int depth) {
    item->_type = Json::JSON_OBJECT;
    text = skip(text + 1);
    if (!more(text)) return nullptr;
    if (*text == '}') return text + 1;
    Json* child = newNode();
    if (child == nullptr) return nullptr;
    item->_child = child;
    item->_size = 1;
    for (;;) {
        // The member is linked before its key and value are read.
        text = skip(string(child, skip(text)));
        if (text == nullptr) return nullptr;
        child->_name = child->_valueString;
        child->_valueString = nullptr;
        child->_type = Json::JSON_FALSE;
        if (!more(text) || *text != ':') return nullptr;
        text = skip(value(child, skip(text + 1), depth + 1));
        if (text == nullptr) return nullptr;
        if (!more(text) || *text != ',') break;
        Json* next = newNode();
        if (next == nullptr) return nullptr;
        child->_next = next;
        child = next;
        ++item->_size;
        text = text + 1;
    }
    if (more(text) && *text == '}') return text + 1;
    return nullptr;
}

Json::Json(const char* value) {
    if (value == nullptr) return;
    // Up to the terminating byte 0.
    parse(value, value + std::strlen(value));
}

Json::Json(const char* value, size_t length) {
    if (value == nullptr) return;
    parse(value, value + length);
}

void Json::parse(const char* value, const char* end) {
    JsonParser parser(end, _blocks);
    const char* p = value;
    while (p < end && *p != 0 && static_cast<unsigned char>(*p) <= 32) ++p;
    _complete = parser.value(this, p, 0) != nullptr;
}

Json::~Json() {
    // Only a root has blocks; the nodes inside them own nothing else.
    void* block = _blocks;
    while (block != nullptr) {
        void* next = *static_cast<void**>(block);
        SpineExtension::free(static_cast<char*>(block), __FILE__, __LINE__);
        block = next;
    }
}

Json* Json::findChild(Json* object, const char* key) {
    if (object == nullptr) return nullptr;
    for (Json* child = object->_child; child != nullptr; child = child->_next) {
        if (key == nullptr) {
            if (child->_name == nullptr) return child;
        } else if (child->_name != nullptr && keyEquals(child->_name, key)) {
            return child;
        }
    }
    return nullptr;
}

const char* Json::childText(Json* object, const char* key, const char* defaultValue) {
    Json* child = findChild(object, key);
    return child != nullptr ? child->_valueString : defaultValue;
}

float Json::childFloat(Json* object, const char* key, float defaultValue) {
    Json* child = findChild(object, key);
    return child != nullptr ? child->_valueFloat : defaultValue;
}

int Json::childInt(Json* object, const char* key, int defaultValue) {
    Json* child = findChild(object, key);
    return child != nullptr ? child->_valueInt : defaultValue;
}

int Json::childBool(Json* object, const char* key, int defaultValue) {
    Json* child = findChild(object, key);
    if (child == nullptr) return defaultValue;
    if (child->_valueString != nullptr)
        return std::strcmp(child->_valueString, "true") == 0 ? 1 : 0;
    switch (child->_type) {
    case JSON_FALSE:
    case JSON_NULL: return 0;
    case JSON_TRUE: return 1;
    case JSON_NUMBER: return child->_valueFloat != 0 ? 1 : 0;
    default: return defaultValue;
    }
}

} // namespace spine
