/*
 * Turns property lists, binary or XML, into trees of Foundation objects, and writes such trees
 * back as XML. The first bytes of the input pick the reader. Binary input is checked from its
 * trailer inwards, sized as an expanded tree and only then built, while XML goes through tinyxml2
 * and a recursive walk over its elements. Both readers give a whole tree or null with an error,
 * never a partial one. The writer recurses in the same way and sorts dictionary keys, so its
 * output does not depend on insertion order.
 */
#include "platform-shims/foundation/PropertyListSerialization.h"

#include "kestrel/foundation/UTF.h"

#include <tinyxml2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>

namespace ns {

namespace {

// Seconds from 1970-01-01 to the property lists' reference date, 2001-01-01.
constexpr double REFERENCE_DATE_OFFSET = 978307200.0;

// Binary lists may share objects; expanded into a tree they could grow exponentially, so a
// document may expand to at most this many objects.
constexpr uint64_t MAX_BINARY_OBJECTS = uint64_t{1} << 20;

// Callers that pass no error pointer still get the null or false result, just without a reason.
void setError(ErrorPtr* error, const std::string& text) {
    if (error) *error = Error::errorWithCode(3840, text); // the platform's plist-parse code
}

// ---- binary form -------------------------------------------------------------------------

class BinaryReader {
public:
    // The reader borrows the bytes, so the buffer must outlive it. It keeps per-document state and
    // serves one read.
    BinaryReader(const uint8_t* bytes, size_t length) : _bytes(bytes), _length(length) {}

    // Order matters here: the trailer supplies the counts that size the two tables, measuring
    // fills the size table, and building relies on both checks having passed.
    ObjectPtr read(ErrorPtr* error) {
        if (!readTrailer()) {
            setError(error, "binary property list: bad trailer");
            return nullptr;
        }
        // The object count comes from the input, but readTrailer has already bounded it by the
        // room in the offset table, so these tables cannot grow far beyond the input's size.
        _visiting.assign(static_cast<size_t>(_objectCount), false);
        // Sizing the expanded tree first refuses cycles and exponential sharing before any
        // object is built.
        _expandedSize.assign(static_cast<size_t>(_objectCount), 0);
        if (measure(_topObject, 0) > MAX_BINARY_OBJECTS) {
            // Measuring also returns an over-limit value for cycles, bad references and deep
            // nesting. Those have recorded their own reason, which fail keeps, so this text
            // appears only when the size itself is the problem.
            fail("too many objects");
            setError(error, "binary property list: " + _failure);
            return nullptr;
        }
        ObjectPtr root = readObject(_topObject, 0);
        if (!root) setError(error, "binary property list: " + _failure);
        return root;
    }

private:
    // Does no bounds check, so callers must have checked the range first. Size is at most 8, as
    // higher bytes would be shifted out. The bytes 01 02 give 258.
    uint64_t readBigEndian(size_t offset, size_t size) const {
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) value = (value << 8) | _bytes[offset + i];
        return value;
    }

    bool readTrailer() {
        // Header, at least one object byte, and the 32-byte trailer.
        if (_length < 8 + 1 + 32 || std::memcmp(_bytes, "bplist0", 7) != 0) return false;
        // Within the trailer, bytes 6 and 7 hold the two widths, followed by three 8-byte numbers:
        // object count, top object and table offset.
        const size_t trailer = _length - 32;
        _offsetSize = _bytes[trailer + 6];
        _refSize = _bytes[trailer + 7];
        _objectCount = readBigEndian(trailer + 8, 8);
        _topObject = readBigEndian(trailer + 16, 8);
        _tableOffset = readBigEndian(trailer + 24, 8);
        // The widths are checked before anything else uses them: zero would divide by zero below,
        // and more than 8 bytes would not fit the 64-bit result.
        if (_offsetSize < 1 || _offsetSize > 8 || _refSize < 1 || _refSize > 8) return false;
        if (_objectCount == 0 || _topObject >= _objectCount) return false;
        // Objects start at byte 8, so a table at 9 leaves room for the smallest one. The upper
        // bound also keeps the subtraction in the next check from wrapping.
        if (_tableOffset < 9 || _tableOffset > trailer) return false;
        // The offset table sits between the objects and the trailer.
        if (_objectCount > (trailer - _tableOffset) / _offsetSize) return false;
        // References must be wide enough to name each object: 1-byte references reach at most 256
        // objects. A width of 8 is left out because shifting by 64 bits is undefined.
        if (_refSize < 8 && _objectCount > (uint64_t{1} << (8 * _refSize))) return false;
        return true;
    }

    // Returns false so that a check can fail in one statement; functions with another return type
    // use the comma operator. The first reason wins, because outer levels may report again while
    // the recursion unwinds.
    bool fail(const char* why) {
        if (_failure.empty()) _failure = why;
        return false;
    }

    // Object bytes lie in [8, table offset).
    bool inObjects(uint64_t offset, uint64_t size) const {
        // Compares against the remaining room instead of adding offset and size, which could wrap
        // for huge values. With the table at 100, offset 90 allows sizes up to 10.
        return offset >= 8 && offset <= _tableOffset && size <= _tableOffset - offset;
    }

    // Turns an object number into a byte position through the offset table. Success guarantees
    // that the marker byte can be read, but nothing after it; each object type checks its own
    // length.
    bool objectOffset(uint64_t ref, uint64_t* offset) {
        if (ref >= _objectCount) return fail("object reference out of range");
        *offset = readBigEndian(static_cast<size_t>(_tableOffset + ref * _offsetSize), _offsetSize);
        if (!inObjects(*offset, 1)) return fail("object offset out of range");
        return true;
    }

    // The element count of a marker: its low nibble, or a following integer object.
    bool readCount(uint8_t marker, uint64_t* pos, uint64_t* count) {
        const uint8_t nibble = marker & 0x0F;
        // Nibbles 0 to 14 are the count itself. For 15 an integer object follows: marker 5F, then
        // 10 14, means a string of 20 characters, and pos moves 2 bytes on to the first one.
        if (nibble != 0x0F) {
            *count = nibble;
            return true;
        }
        if (!inObjects(*pos, 1)) return fail("count runs past the objects");
        const uint8_t intMarker = _bytes[*pos];
        // Only integers of 1, 2, 4 or 8 bytes may serve as a count, so the low nibble is at most
        // 3.
        if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3) return fail("bad count");
        const size_t size = size_t{1} << (intMarker & 0x0F);
        if (!inObjects(*pos + 1, size)) return fail("count runs past the objects");
        *count = readBigEndian(static_cast<size_t>(*pos + 1), size);
        *pos += 1 + size;
        return true;
    }

    // Objects in the tree this reference expands to; past the limit on any failure.
    uint64_t measure(uint64_t ref, int depth) {
        // One past the limit stands for every failure, so a parent that adds it to its own total
        // goes over the limit too and stops.
        constexpr uint64_t TOO_MANY = MAX_BINARY_OBJECTS + 1;
        if (depth > PropertyListSerialization::MAX_DEPTH) return fail("nesting too deep"), TOO_MANY;
        uint64_t offset = 0;
        if (!objectOffset(ref, &offset)) return TOO_MANY;
        const auto index = static_cast<size_t>(ref);
        // Zero means not measured yet, since even a leaf counts as 1. Reusing the size keeps the
        // work in step with the stored objects rather than the expanded tree, however often a
        // container is shared.
        if (_expandedSize[index] != 0) return _expandedSize[index];
        const uint8_t marker = _bytes[offset];
        const uint8_t type = marker >> 4;
        // Leaves count as one object whatever their content. Their markers and lengths are checked
        // later, in readObject.
        if (type != 0xA && type != 0xD) return _expandedSize[index] = 1;
        uint64_t pos = offset + 1;
        uint64_t count = 0;
        std::vector<uint64_t> refs;
        if (!readCount(marker, &pos, &count)) return TOO_MANY;
        if (type == 0xD) {
            // A dictionary stores a key and a value reference per entry, so the count is doubled,
            // and the test keeps that from wrapping.
            if (count > std::numeric_limits<uint64_t>::max() / 2) {
                return fail("bad count"), TOO_MANY;
            }
            count *= 2;
        }
        if (!readRefs(pos, count, &refs)) return TOO_MANY;
        // A container still open has no stored size, so a path leading back to it gets past the
        // lookup above and is caught here. Without this the recursion would run on to the depth
        // limit.
        if (_visiting[index]) return fail("reference cycle"), TOO_MANY;
        _visiting[index] = true;
        // The container counts itself, then its children at their expanded size. An array naming
        // one string ten times measures 11, and an array naming that array ten times measures 1 +
        // 10 * 11 = 111.
        uint64_t total = 1;
        for (uint64_t child : refs) {
            total += measure(child, depth + 1);
            // Stopping here keeps the sum below about twice the limit, so it cannot overflow.
            if (total > MAX_BINARY_OBJECTS) break;
        }
        _visiting[index] = false;
        return _expandedSize[index] = std::min(total, TOO_MANY);
    }

    // Builds the object afresh for each reference, so a shared container becomes separate copies
    // in the tree. That is why the expanded size is limited beforehand. Null always comes with a
    // recorded reason.
    ObjectPtr readObject(uint64_t ref, int depth) {
        // Still needed after measuring: a container first measured near the root has its size
        // reused when it is named again deeper down, without its children's depth being looked at
        // there.
        if (depth > PropertyListSerialization::MAX_DEPTH) return fail("nesting too deep"), nullptr;
        uint64_t offset = 0;
        if (!objectOffset(ref, &offset)) return nullptr;
        const uint8_t marker = _bytes[offset];
        uint64_t pos = offset + 1;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08) return Number::falseValue();
            if (marker == 0x09) return Number::trueValue();
            return fail("unsupported singleton object"), nullptr;
        case 0x1: {
            // The low nibble is the power of two of the byte length, so 0 to 4 stand for 1, 2, 4,
            // 8 and 16 bytes.
            const uint8_t power = marker & 0x0F;
            if (power > 4) return fail("bad integer size"), nullptr;
            const size_t size = size_t{1} << power;
            if (!inObjects(pos, size)) return fail("integer runs past the objects"), nullptr;
            if (size == 16) { // 128-bit: the low half carries the value
                const uint64_t high = readBigEndian(static_cast<size_t>(pos), 8);
                const uint64_t low = readBigEndian(static_cast<size_t>(pos + 8), 8);
                // A zero high half means a non-negative value, so the low half may use all 64
                // bits. With both halves all ones, the line below gives -1.
                if (high == 0) return Number::numberWithUnsignedLongLong(low);
                return Number::numberWithLongLong(static_cast<int64_t>(low));
            }
            // 1, 2 and 4 bytes are unsigned, 8 bytes signed.
            return Number::numberWithLongLong(
                static_cast<int64_t>(readBigEndian(static_cast<size_t>(pos), size)));
        }
        case 0x2: {
            if (marker == 0x22 && inObjects(pos, 4)) {
                const auto bits = static_cast<uint32_t>(readBigEndian(static_cast<size_t>(pos), 4));
                float value;
                // Copying the bits reinterprets them as a float without breaking the aliasing
                // rules; a cast would convert the number instead.
                std::memcpy(&value, &bits, 4);
                return Number::numberWithFloat(value);
            }
            if (marker == 0x23 && inObjects(pos, 8)) {
                const uint64_t bits = readBigEndian(static_cast<size_t>(pos), 8);
                double value;
                std::memcpy(&value, &bits, 8);
                return Number::numberWithDouble(value);
            }
            return fail("bad real"), nullptr;
        }
        case 0x3: {
            // Dates exist only as 8-byte reals. They already count from the 2001 reference date,
            // so no offset is applied here, unlike in the XML form.
            if (marker != 0x33 || !inObjects(pos, 8)) return fail("bad date"), nullptr;
            const uint64_t bits = readBigEndian(static_cast<size_t>(pos), 8);
            double seconds;
            std::memcpy(&seconds, &bits, 8);
            return std::make_shared<Date>(seconds);
        }
        case 0x4: {
            uint64_t count = 0;
            if (!readCount(marker, &pos, &count)) return nullptr;
            if (!inObjects(pos, count)) return fail("data runs past the objects"), nullptr;
            return Data::dataWithBytes(_bytes + pos, static_cast<size_t>(count));
        }
        case 0x5: {
            uint64_t count = 0;
            if (!readCount(marker, &pos, &count)) return nullptr;
            if (!inObjects(pos, count)) return fail("string runs past the objects"), nullptr;
            std::string text;
            text.reserve(static_cast<size_t>(count));
            // Each byte is handed over as a code point of its own, not as a piece of UTF-8. The
            // count was checked against the object area first, so the reserve above stays within
            // the input's size.
            for (uint64_t i = 0; i < count; ++i) ks::utf::appendUTF8(text, _bytes[pos + i]);
            return std::make_shared<String>(std::move(text));
        }
        case 0x6: {
            uint64_t count = 0;
            if (!readCount(marker, &pos, &count)) return nullptr;
            // The count is in 16-bit units. Testing it against half the table offset first keeps
            // count * 2 from wrapping and slipping through the range check.
            if (count > _tableOffset / 2 || !inObjects(pos, count * 2)) {
                return fail("string runs past the objects"), nullptr;
            }
            return std::make_shared<String>(utf16ToUtf8(pos, count));
        }
        case 0xA: return readArray(ref, marker, pos, depth);
        case 0xD: return readDictionary(ref, marker, pos, depth);
        default: return fail("unsupported object type"), nullptr;
        }
    }

    std::string utf16ToUtf8(uint64_t pos, uint64_t count) const {
        std::string text;
        for (uint64_t i = 0; i < count; ++i) {
            auto unit = static_cast<uint32_t>(readBigEndian(static_cast<size_t>(pos + 2 * i), 2));
            // A high surrogate needs a following unit to pair with, so one at the very end falls
            // through and is replaced.
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count) {
                const auto low =
                    static_cast<uint32_t>(readBigEndian(static_cast<size_t>(pos + 2 * i + 2), 2));
                if (low >= 0xDC00 && low < 0xE000) {
                    // The units D83D DE00 give 10000 + (3D << 10) + 200 = 1F600 in hex. The extra
                    // increment skips the low half, which has been used up.
                    ks::utf::appendUTF8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                    continue;
                }
            }
            // Only the lone unit is replaced. A unit after an unpaired high surrogate is still
            // decoded by itself in the next round.
            if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD; // a lone surrogate
            ks::utf::appendUTF8(text, unit);
        }
        return text;
    }

    bool readRefs(uint64_t pos, uint64_t count, std::vector<uint64_t>* refs) {
        // The division bounds the count before it is multiplied and before the vector is resized,
        // so a huge count can neither wrap nor cause a huge allocation.
        if (count > _tableOffset / _refSize || !inObjects(pos, count * _refSize)) {
            return fail("references run past the objects");
        }
        refs->resize(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; ++i) {
            (*refs)[i] = readBigEndian(static_cast<size_t>(pos + i * _refSize), _refSize);
        }
        return true;
    }

    // Marks a container as open while its children are read: a reference back to it is a cycle.
    struct VisitGuard {
        std::vector<bool>& visiting;
        size_t index;
        // Clearing the mark in the destructor covers the early returns too. The mark must go once
        // the container is finished, because naming it again from a sibling is sharing, not a
        // cycle.
        ~VisitGuard() { visiting[index] = false; }
    };

    ObjectPtr readArray(uint64_t ref, uint8_t marker, uint64_t pos, int depth) {
        uint64_t count = 0;
        std::vector<uint64_t> refs;
        if (!readCount(marker, &pos, &count) || !readRefs(pos, count, &refs)) return nullptr;
        const auto index = static_cast<size_t>(ref);
        if (_visiting[index]) return fail("reference cycle"), nullptr;
        _visiting[index] = true;
        VisitGuard guard{_visiting, index};
        auto array = std::make_shared<Array>();
        for (uint64_t child : refs) {
            ObjectPtr object = readObject(child, depth + 1);
            // One unreadable child rejects the array, and through its parents the whole list.
            if (!object) return nullptr;
            array->addObject(std::move(object));
        }
        return array;
    }

    ObjectPtr readDictionary(uint64_t ref, uint8_t marker, uint64_t pos, int depth) {
        uint64_t count = 0;
        std::vector<uint64_t> refs;
        if (!readCount(marker, &pos, &count)) return nullptr;
        if (count > std::numeric_limits<uint64_t>::max() / 2) return fail("bad count"), nullptr;
        if (!readRefs(pos, count * 2, &refs)) return nullptr;
        const auto index = static_cast<size_t>(ref);
        if (_visiting[index]) return fail("reference cycle"), nullptr;
        _visiting[index] = true;
        VisitGuard guard{_visiting, index};
        auto dictionary = std::make_shared<Dictionary>();
        for (uint64_t i = 0; i < count; ++i) {
            // All key references come first, then all values in the same order: with two entries
            // the layout is k0 k1 v0 v1, so value i sits at count + i.
            const auto key = objectAs<String>(readObject(refs[i], depth + 1));
            // If the key failed to read at all, its own reason was recorded first and stays.
            if (!key) return fail("dictionary key is not a string"), nullptr;
            ObjectPtr value = readObject(refs[count + i], depth + 1);
            if (!value) return nullptr;
            // A repeated key keeps its first position but takes the last value.
            dictionary->setObject(std::move(value), key->UTF8String());
        }
        return dictionary;
    }

    const uint8_t* _bytes;
    size_t _length;
    size_t _offsetSize = 0;
    size_t _refSize = 0;
    uint64_t _objectCount = 0;
    uint64_t _topObject = 0;
    // Also the end of the object area, so inObjects measures against it.
    uint64_t _tableOffset = 0;
    // Marks the containers open on the current path. Both passes use it, and the first leaves it
    // all false when it succeeds.
    std::vector<bool> _visiting;
    // Expanded size per object number, where 0 means not measured yet.
    std::vector<uint64_t> _expandedSize;
    std::string _failure;
};

// ---- XML form ----------------------------------------------------------------------------

std::string_view trimmed(const char* text) {
    // An element without text yields null, treated here as empty. The view points into the
    // caller's text and is valid only as long as that is.
    std::string_view view = text ? text : "";
    // The cast is needed because isspace is undefined for negative values, which plain char can
    // give for non-ASCII bytes.
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.front()))) {
        view.remove_prefix(1);
    }
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.back()))) {
        view.remove_suffix(1);
    }
    return view;
}

ObjectPtr parseInteger(std::string_view text) {
    bool negative = false;
    // The sign is taken off first, so it may also precede a hex prefix: -0x10 gives -16.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // Needs at least one digit after the prefix. A bare 0x stays decimal and fails below, where
    // parsing stops at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // The whole text must be consumed and fit 64 bits. A second sign is refused as well, since
    // parsing into an unsigned type accepts no minus.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return nullptr;
    if (!negative) {
        // Values stay signed while they fit, so only those above 9223372036854775807 become
        // unsigned numbers.
        if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return Number::numberWithUnsignedLongLong(magnitude);
        }
        return Number::numberWithLongLong(static_cast<int64_t>(magnitude));
    }
    // The magnitude 2^63 is allowed because -9223372036854775808 exists. Negating in unsigned
    // arithmetic gives its bit pattern without signed overflow.
    if (magnitude > uint64_t{1} << 63) return nullptr;
    return Number::numberWithLongLong(static_cast<int64_t>(0 - magnitude));
}

ObjectPtr parseReal(std::string_view text) {
    // The copy supplies the terminating zero that strtod needs; the trimmed view may end in the
    // middle of the text.
    const std::string value(text);
    if (value == "nan") return Number::numberWithDouble(std::numeric_limits<double>::quiet_NaN());
    if (value == "+infinity" || value == "infinity" || value == "inf" || value == "+inf") {
        return Number::numberWithDouble(std::numeric_limits<double>::infinity());
    }
    if (value == "-infinity" || value == "-inf") {
        return Number::numberWithDouble(-std::numeric_limits<double>::infinity());
    }
    // Without this test empty text would pass as 0, because strtod then stops at the start, which
    // is also the end.
    if (value.empty()) return nullptr;
    char* end = nullptr;
    const double parsed = std::strtod(value.c_str(), &end);
    if (end != value.c_str() + value.size()) return nullptr;
    return Number::numberWithDouble(parsed);
}

ObjectPtr parseDate(std::string_view text) {
    const std::string value(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    // The end position is stored only once the Z has matched, and it does not count towards the 6
    // fields. A missing Z therefore leaves consumed at 0, and trailing text leaves it short; both
    // are refused.
    if (std::sscanf(value.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &year, &month, &day, &hour,
                    &minute, &second, &consumed) != 6 ||
        static_cast<size_t>(consumed) != value.size()) {
        return nullptr;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Reads the fields as UTC, whatever the local time zone. 2001-01-01T00:00:00Z gives 978307200
    // here and so 0 after the offset is taken off.
    const time_t seconds = timegm(&tm);
    return std::make_shared<Date>(static_cast<double>(seconds) - REFERENCE_DATE_OFFSET);
}

ObjectPtr parseData(const char* text) {
    std::vector<uint8_t> bytes;
    uint32_t accumulator = 0;
    int bits = 0;
    for (const char* c = text ? text : ""; *c; ++c) {
        int value;
        if (*c >= 'A' && *c <= 'Z')
            value = *c - 'A';
        else if (*c >= 'a' && *c <= 'z')
            value = *c - 'a' + 26;
        else if (*c >= '0' && *c <= '9')
            value = *c - '0' + 52;
        else if (*c == '+')
            value = 62;
        else if (*c == '/')
            value = 63;
        else
            continue; // whitespace, padding
        // Each character adds 6 bits, and a byte is taken off the top once 8 are waiting. T (19)
        // and W (22) give 1238 with 12 bits; shifted right by 4 that is 77, and 4 bits remain.
        // Older bits drop off the top harmlessly.
        accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>(accumulator >> bits));
        }
    }
    return std::make_shared<Data>(std::move(bytes));
}

// Declared ahead because dictionaries and elements parse each other recursively.
ObjectPtr parseXmlElement(const tinyxml2::XMLElement* element, int depth);

ObjectPtr parseXmlDictionary(const tinyxml2::XMLElement* element, int depth) {
    auto dictionary = std::make_shared<Dictionary>();
    for (const tinyxml2::XMLElement* key = element->FirstChildElement(); key;) {
        // Children must alternate between key and value. A value without a key, or a last key
        // without a value, rejects the dictionary.
        if (std::strcmp(key->Name(), "key") != 0) return nullptr;
        const tinyxml2::XMLElement* value = key->NextSiblingElement();
        if (!value) return nullptr;
        ObjectPtr object = parseXmlElement(value, depth + 1);
        if (!object) return nullptr;
        // An empty key element has no text and becomes the empty key. A repeated key takes the
        // later value.
        dictionary->setObject(std::move(object), key->GetText() ? key->GetText() : "");
        key = value->NextSiblingElement();
    }
    return dictionary;
}

ObjectPtr parseXmlElement(const tinyxml2::XMLElement* element, int depth) {
    // Limits the recursion, so deeply nested input is refused rather than exhausting the stack
    // here.
    if (depth > PropertyListSerialization::MAX_DEPTH) return nullptr;
    const std::string_view name = element->Name();
    if (name == "dict") return parseXmlDictionary(element, depth);
    if (name == "array") {
        auto array = std::make_shared<Array>();
        for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child;
             child = child->NextSiblingElement()) {
            ObjectPtr object = parseXmlElement(child, depth + 1);
            if (!object) return nullptr;
            array->addObject(std::move(object));
        }
        return array;
    }
    if (name == "string") {
        // Text is taken as it stands, with its surrounding whitespace; only numbers and dates are
        // trimmed.
        return std::make_shared<String>(element->GetText() ? element->GetText() : "");
    }
    if (name == "integer") return parseInteger(trimmed(element->GetText()));
    if (name == "real") return parseReal(trimmed(element->GetText()));
    if (name == "true") return Number::trueValue();
    if (name == "false") return Number::falseValue();
    if (name == "date") return parseDate(trimmed(element->GetText()));
    if (name == "data") return parseData(element->GetText());
    return nullptr;
}

ObjectPtr readXml(const uint8_t* bytes, size_t length, ErrorPtr* error) {
    // Entities are decoded, and whitespace is kept because it belongs to the content of strings.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(reinterpret_cast<const char*>(bytes), length) != tinyxml2::XML_SUCCESS) {
        setError(error, "XML property list: not well-formed XML");
        return nullptr;
    }
    const tinyxml2::XMLElement* root = document.RootElement();
    // The plist wrapper is optional, and only its first child element is read.
    if (root && std::strcmp(root->Name(), "plist") == 0) root = root->FirstChildElement();
    ObjectPtr object = root ? parseXmlElement(root, 0) : nullptr;
    if (!object) setError(error, "XML property list: unexpected content");
    return object;
}

// Escapes what would be read as markup in element text. Quotes need no escape there, as the
// function is not used for attributes.
void appendEscaped(std::string& out, const std::string& text) {
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
}

// Infinities and NaN use spellings that parseReal accepts. Other values get the shortest text that
// reads back as the same double, so 0.1 is written as 0.1, and 64 bytes hold any such text.
std::string formatReal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "+infinity" : "-infinity";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Appends as it goes, so after false the output holds a partial document that the caller must
// drop. A null anywhere in the tree ends up here and fails the whole write.
bool writeXml(std::string& out, const ObjectPtr& object, int depth) {
    if (!object || depth > PropertyListSerialization::MAX_DEPTH) return false;
    const std::string indent(static_cast<size_t>(depth), '\t');
    out += indent;
    switch (object->kind()) {
    case Object::Kind::STRING:
        out += "<string>";
        appendEscaped(out, static_cast<const String&>(*object).UTF8String());
        out += "</string>\n";
        return true;
    case Object::Kind::NUMBER: {
        const auto& number = static_cast<const Number&>(*object);
        // Must come first: a boolean is neither real nor unsigned, so it would otherwise reach the
        // last branch and be written as an integer.
        if (number.isBoolean()) {
            out += number.boolValue() ? "<true/>\n" : "<false/>\n";
        } else if (number.isReal()) {
            out += "<real>" + formatReal(number.doubleValue()) + "</real>\n";
        } else if (number.isUnsigned()) {
            out += "<integer>" + std::to_string(number.unsignedLongLongValue()) + "</integer>\n";
        } else {
            out += "<integer>" + std::to_string(number.longLongValue()) + "</integer>\n";
        }
        return true;
    }
    case Object::Kind::DATA: {
        static constexpr char ALPHABET[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const auto& data = static_cast<const Data&>(*object);
        out += "<data>";
        for (size_t i = 0; i < data.length(); i += 3) {
            // Three bytes fill 24 bits, written as four 6-bit characters, with missing bytes left
            // zero and shown as padding. The single byte 4D gives the chunk 4D0000 and the text
            // TQ==.
            uint32_t chunk = uint32_t{data.bytes()[i]} << 16;
            if (i + 1 < data.length()) chunk |= uint32_t{data.bytes()[i + 1]} << 8;
            if (i + 2 < data.length()) chunk |= data.bytes()[i + 2];
            out += ALPHABET[(chunk >> 18) & 63];
            out += ALPHABET[(chunk >> 12) & 63];
            out += i + 1 < data.length() ? ALPHABET[(chunk >> 6) & 63] : '=';
            out += i + 2 < data.length() ? ALPHABET[chunk & 63] : '=';
        }
        out += "</data>\n";
        return true;
    }
    case Object::Kind::DATE: {
        const double seconds = static_cast<const Date&>(*object).timeIntervalSinceReferenceDate() +
                               REFERENCE_DATE_OFFSET;
        // Converting NaN or an infinity to time_t would be undefined, so such dates fail the
        // write.
        if (!std::isfinite(seconds)) return false;
        // Whole seconds only, rounded down rather than toward zero: half a second before 1970
        // becomes 23:59:59 of the day before, not midnight.
        const auto whole = static_cast<time_t>(std::floor(seconds));
        std::tm tm{};
        // Fails when the year does not fit the calendar fields.
        if (!gmtime_r(&whole, &tm)) return false;
        char buffer[32];
        std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
        out += std::string("<date>") + buffer + "</date>\n";
        return true;
    }
    case Object::Kind::ARRAY: {
        const auto& array = static_cast<const Array&>(*object);
        if (array.count() == 0) {
            out += "<array/>\n";
            return true;
        }
        out += "<array>\n";
        for (const ObjectPtr& child : array.objects()) {
            if (!writeXml(out, child, depth + 1)) return false;
        }
        out += indent + "</array>\n";
        return true;
    }
    case Object::Kind::DICTIONARY: {
        const auto& dictionary = static_cast<const Dictionary&>(*object);
        if (dictionary.count() == 0) {
            out += "<dict/>\n";
            return true;
        }
        // Sorted keys: the same dictionary always gives the same bytes.
        std::vector<const std::pair<std::string, ObjectPtr>*> entries;
        // Sorting pointers leaves the dictionary's own order alone and copies no entries. They
        // stay valid because the dictionary is not changed while it is written.
        for (const auto& entry : dictionary.entries()) entries.push_back(&entry);
        // Keys compare byte by byte, so B sorts before a.
        std::sort(entries.begin(), entries.end(),
                  [](const auto* a, const auto* b) { return a->first < b->first; });
        out += "<dict>\n";
        for (const auto* entry : entries) {
            out += indent + "\t<key>";
            appendEscaped(out, entry->first);
            out += "</key>\n";
            if (!writeXml(out, entry->second, depth + 1)) return false;
        }
        out += indent + "</dict>\n";
        return true;
    }
    case Object::Kind::OBJECT: return false; // runtime objects have no property-list form
    }
    return false;
}

} // namespace

ObjectPtr PropertyListSerialization::propertyListWithData(const Data& data,
                                                          PropertyListReadOptions options,
                                                          PropertyListFormat* format,
                                                          ErrorPtr* error) {
    return propertyListWithBytes(data.bytes(), data.length(), options, format, error);
}

ObjectPtr PropertyListSerialization::propertyListWithBytes(const void* bytes, size_t length,
                                                           PropertyListReadOptions /*options*/,
                                                           PropertyListFormat* format,
                                                           ErrorPtr* error) {
    // Clears an error left from an earlier call, so a set error always belongs to this one.
    if (error) error->reset();
    const auto* begin = static_cast<const uint8_t*>(bytes);
    if (begin == nullptr || length == 0) {
        setError(error, "property list: no data");
        return nullptr;
    }
    // Matches only the name, not the version. Input that starts with bplist but not bplist0 is
    // thus reported as a bad binary list instead of being tried as XML.
    if (length >= 6 && std::memcmp(begin, "bplist", 6) == 0) {
        // Set before parsing, so the caller learns the detected form even when reading fails.
        if (format) *format = PropertyListFormat::BINARY;
        return BinaryReader(begin, length).read(error);
    }
    if (format) *format = PropertyListFormat::XML;
    return readXml(begin, length, error);
}

std::shared_ptr<Data> PropertyListSerialization::dataWithPropertyList(const ObjectPtr& plist,
                                                                      PropertyListFormat format,
                                                                      ErrorPtr* error) {
    if (error) error->reset();
    if (format != PropertyListFormat::XML) {
        setError(error, "property list: only the XML form is written");
        return nullptr;
    }
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    // The partial text is dropped on failure. Besides runtime objects, null entries, nesting past
    // MAX_DEPTH and dates that cannot be formatted lead here.
    if (!writeXml(out, plist, 0)) {
        setError(error, "property list: the tree holds an object with no property-list form");
        return nullptr;
    }
    out += "</plist>\n";
    return Data::dataWithBytes(out.data(), out.size());
}

} // namespace ns
