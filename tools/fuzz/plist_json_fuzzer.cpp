// libFuzzer target: arbitrary bytes as a property-list document through the plist-to-JSON
// conversion that "PlistParser.parse" runs, and as the text of one key, string and number.
// Checked beyond "no crash": an escaped text holds no raw quote, backslash or control byte and
// decodes back to exactly that text (a line feed as a blank), so document text can never end a
// JSON string early; and a text taken as a number is one whole number.
#include "kestrel/bindings/manual/JSPlistDelegator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes a JSON string body stands for, with the escapes the converter writes; false for a
// body a JSON parser would end early or refuse.
bool decodeBody(const std::string& body, std::string* out) {
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (static_cast<unsigned char>(c) < 0x20 || c == '"') return false;
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (++i >= body.size()) return false;
        if (body[i] == '"' || body[i] == '\\') {
            out->push_back(body[i]);
        } else if (body[i] == 'u' && i + 4 < body.size()) {
            int code = 0;
            for (int k = 1; k <= 4; ++k) {
                const int digit = hexDigit(body[i + k]);
                if (digit < 0) return false;
                code = code * 16 + digit;
            }
            if (code >= 0x20) return false; // only control bytes are written this way
            out->push_back(static_cast<char>(code));
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string body;
    appendJsonStringBody(&body, input);
    std::string decoded;
    check(decodeBody(body, &decoded));
    std::string expected = input;
    for (char& c : expected) {
        if (c == '\n') c = ' ';
    }
    check(decoded == expected);

    std::string number;
    if (readJsonNumber(input, &number)) {
        check(!number.empty());
        char* end = nullptr;
        std::strtod(number.c_str(), &end);
        check(end == number.c_str() + number.size());
    }

    JSPlistDelegator delegate;
    const std::string converted = delegate.convertToJson(input.data(), input.size());
    check(converted.size() <= 16 * size + 16); // nothing runs away
    return 0;
}
