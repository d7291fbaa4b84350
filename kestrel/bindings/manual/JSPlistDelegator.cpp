#include "kestrel/bindings/manual/JSPlistDelegator.h"

#include "kestrel/foundation/Log.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

void appendJsonStringBody(std::string* json, const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json->push_back('\\');
            json->push_back(c);
        } else if (c == '\n') {
            json->push_back(' ');
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json->append(escaped);
        } else {
            json->push_back(c);
        }
    }
}

bool readJsonNumber(const std::string& text, std::string* number) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isJsonBlank(text[begin])) ++begin;
    while (end > begin && isJsonBlank(text[end - 1])) --end;
    size_t i = begin;
    if (i < end && text[i] == '-') ++i;
    if (i < end && text[i] == '0') {
        ++i;
    } else if (i < end && isDigit(text[i])) {
        while (i < end && isDigit(text[i])) ++i;
    } else {
        return false;
    }
    if (i < end && text[i] == '.') {
        ++i;
        if (i >= end || !isDigit(text[i])) return false;
        while (i < end && isDigit(text[i])) ++i;
    }
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) ++i;
        if (i >= end || !isDigit(text[i])) return false;
        while (i < end && isDigit(text[i])) ++i;
    }
    if (i != end) return false;
    number->assign(text, begin, end - begin);
    return true;
}

JSPlistDelegator::~JSPlistDelegator() {
    KS_LOG_INFO("deallocing __JSSAXDelegator: %p", static_cast<void*>(this));
}

JSPlistDelegator* JSPlistDelegator::shared() {
    // Never freed: the script object of the shared parser may outlive every other user.
    static JSPlistDelegator* const delegate = new (std::nothrow) JSPlistDelegator();
    return delegate;
}

std::string JSPlistDelegator::convertToJson(const char* xml, size_t length) {
    _jsonText.clear();
    _collectingText = false;
    _elementText.clear();
    ks::SAXParser reader;
    reader.init("UTF-8");
    reader.setDelegator(this);
    reader.parse(xml, length);
    return _jsonText;
}

void JSPlistDelegator::onStartElement(void* /*ctx*/, const char* name, const char** /*atts*/) {
    _collectingText = true;
    _elementText.clear();
    if (!_jsonText.empty()) {
        const char last = _jsonText.back();
        if (last != '{' && last != '[' && last != ':') _jsonText.push_back(',');
    }
    if (std::strcmp(name, "dict") == 0) {
        _jsonText.push_back('{');
    } else if (std::strcmp(name, "array") == 0) {
        _jsonText.push_back('[');
    }
}

void JSPlistDelegator::onEndElement(void* /*ctx*/, const char* name) {
    _collectingText = false;
    if (std::strcmp(name, "dict") == 0) {
        _jsonText.push_back('}');
    } else if (std::strcmp(name, "array") == 0) {
        _jsonText.push_back(']');
    } else if (std::strcmp(name, "key") == 0) {
        _jsonText.push_back('"');
        appendJsonStringBody(&_jsonText, _elementText);
        _jsonText.append("\":");
    } else if (std::strcmp(name, "string") == 0) {
        _jsonText.push_back('"');
        appendJsonStringBody(&_jsonText, _elementText);
        _jsonText.push_back('"');
    } else if (std::strcmp(name, "true") == 0 || std::strcmp(name, "false") == 0) {
        _jsonText.append(name);
    } else if (std::strcmp(name, "real") == 0 || std::strcmp(name, "integer") == 0) {
        std::string number;
        _jsonText.append(readJsonNumber(_elementText, &number) ? number : "null");
    }
}

void JSPlistDelegator::onText(void* /*ctx*/, const char* s, int len) {
    if (!_collectingText || s == nullptr || len <= 0) return;
    _elementText.append(s, strnlen(s, static_cast<size_t>(len)));
}
