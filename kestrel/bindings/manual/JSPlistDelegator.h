#pragma once

#include "kestrel/platform/apple/SAXParser.h"

#include <cstddef>
#include <string>

// Turns a property-list document into JSON text as the XML reader walks it: dictionaries become
// objects, arrays arrays, keys and strings JSON strings, "true"/"false" literals, "integer" and
// "real" numbers; every other element gives nothing. Keys and strings are escaped, and a number
// element whose text is no JSON number gives null, so document text can never add members.
// The process keeps one (JSPlistDelegator::shared); main thread only.
class JSPlistDelegator final : public ks::SAXDelegator {
public:
    JSPlistDelegator() = default;
    ~JSPlistDelegator() override;

    // The one delegate of the process, made on first use and never freed; null when it cannot
    // be allocated.
    static JSPlistDelegator* shared();

    // The JSON text of the document; line feeds are left as the walk wrote them.
    std::string convertToJson(const char* xml, size_t length);

    void onStartElement(void* ctx, const char* name, const char** atts) override;
    void onEndElement(void* ctx, const char* name) override;
    void onText(void* ctx, const char* s, int len) override;

    // Only the native object behind the script's shared parser object; conversions use their own.
    ks::SAXParser parser;

private:
    std::string _jsonText;
    bool _collectingText{false};
    std::string _elementText;
};

// The text as a JSON string body: quote, backslash and control characters escaped; a line feed
// becomes a blank, as it does anywhere in the JSON text.
void appendJsonStringBody(std::string* json, const std::string& text);
// True when the text (JSON blanks around it allowed) is one JSON number; `number` gets it bare.
bool readJsonNumber(const std::string& text, std::string* number);
