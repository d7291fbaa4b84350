#include "kestrel/foundation/BoundedJson.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace ks {

namespace {

// Passes every parse event on to the document, counting open arrays and objects.
class DepthLimit {
public:
    DepthLimit(rapidjson::Document& document, unsigned maxDepth)
        : _document(document), _maxDepth(maxDepth) {}

    bool tooDeep() const { return _tooDeep; }

    bool Null() { return _document.Null(); }
    bool Bool(bool b) { return _document.Bool(b); }
    bool Int(int i) { return _document.Int(i); }
    bool Uint(unsigned u) { return _document.Uint(u); }
    bool Int64(int64_t i) { return _document.Int64(i); }
    bool Uint64(uint64_t u) { return _document.Uint64(u); }
    bool Double(double d) { return _document.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
        return _document.RawNumber(s, n, copy);
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy) {
        return _document.String(s, n, copy);
    }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return _document.Key(s, n, copy); }
    bool StartObject() { return open() && _document.StartObject(); }
    bool EndObject(rapidjson::SizeType members) {
        --_depth;
        return _document.EndObject(members);
    }
    bool StartArray() { return open() && _document.StartArray(); }
    bool EndArray(rapidjson::SizeType elements) {
        --_depth;
        return _document.EndArray(elements);
    }

private:
    bool open() {
        if (++_depth > _maxDepth) _tooDeep = true;
        return !_tooDeep;
    }

    rapidjson::Document& _document;
    unsigned _maxDepth;
    unsigned _depth{0};
    bool _tooDeep{false};
};

} // namespace

bool parseBoundedJson(rapidjson::Document& document, const char* text, size_t length,
                      std::string* error, unsigned maxDepth) {
    document.SetNull();
    if (text == nullptr) length = 0;
    rapidjson::ParseResult result;
    bool tooDeep = false;
    // The document's own parse recurses once per level; the iterative reader does not.
    auto generate = [&](rapidjson::Document& target) {
        DepthLimit limit(target, maxDepth);
        rapidjson::MemoryStream stream(text != nullptr ? text : "", length);
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(stream);
        rapidjson::Reader reader;
        result = reader.Parse<rapidjson::kParseIterativeFlag>(input, limit);
        tooDeep = limit.tooDeep();
        return !result.IsError();
    };
    document.Populate(generate);
    if (!result.IsError()) return true;
    document.SetNull();
    if (error != nullptr) {
        *error = tooDeep ? "nested deeper than " + std::to_string(maxDepth) + " levels"
                         : std::string(rapidjson::GetParseError_En(result.Code())) + " at offset " +
                               std::to_string(result.Offset());
    }
    return false;
}

} // namespace ks
