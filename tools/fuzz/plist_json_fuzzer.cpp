// libFuzzer target: arbitrary bytes as a property-list document through the plist-to-JSON
// conversion that "PlistParser.parse" runs, and as the text of one key, string and number.
// Checked beyond "no crash": an escaped text reads back as exactly that text (a line feed as a
// blank), so document text can never end a JSON string early; a text taken as a number parses as
// one JSON number; and the document's JSON text goes through a JSON parser.
#include "kestrel/bindings/manual/JSPlistDelegator.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::string json = "\"";
    appendJsonStringBody(&json, input);
    json += "\"";
    rapidjson::Document text;
    text.Parse(json.data(), json.size());
    check(!text.HasParseError() && text.IsString());
    std::string expected = input;
    for (char& c : expected) {
        if (c == '\n') c = ' ';
    }
    check(std::string(text.GetString(), text.GetStringLength()) == expected);

    std::string number;
    if (readJsonNumber(input, &number)) {
        rapidjson::Document parsed;
        parsed.Parse(number.data(), number.size());
        check(!parsed.HasParseError() && parsed.IsNumber());
    }

    JSPlistDelegator delegate;
    std::string converted = delegate.convertToJson(input.data(), input.size());
    for (char& c : converted) {
        if (c == '\n') c = ' ';
    }
    rapidjson::Document document;
    document.Parse(converted.data(), converted.size());
    return 0;
}
