#pragma once

#include <cstddef>

namespace spine {

// One node of a parsed JSON document; the document is its root. The nodes below the root and
// every text live in blocks the root owns (taken from the runtime's extension), so a document
// costs a few allocations instead of one per node and text; a node lives as long as its root.
// The parser reads at most the given length (or up to a byte 0), bounds nesting, and keeps what
// it built before a syntax error.
class Json {
public:
    static constexpr int JSON_FALSE = 0, JSON_TRUE = 1, JSON_NULL = 2, JSON_NUMBER = 3,
                         JSON_STRING = 4, JSON_ARRAY = 5, JSON_OBJECT = 6;
    // Deeper nesting is a syntax error: the parser recurses once per level.
    static constexpr int MAX_DEPTH = 512;

    explicit Json(const char* value);
    Json(const char* value, size_t length);
    ~Json();
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;

    static Json* getItem(Json* object, const char* string) { return findChild(object, string); }
    static Json* findChild(Json* object, const char* key);
    static const char* childText(Json* object, const char* key, const char* defaultValue);
    static const char* getString(Json* object, const char* key, const char* defaultValue) {
        return childText(object, key, defaultValue);
    }
    static float childFloat(Json* object, const char* key, float defaultValue);
    static float getFloat(Json* object, const char* key, float defaultValue) {
        return childFloat(object, key, defaultValue);
    }
    static int childInt(Json* object, const char* key, int defaultValue);
    static int getInt(Json* object, const char* key, int defaultValue) {
        return childInt(object, key, defaultValue);
    }
    static int childBool(Json* object, const char* key, int defaultValue);
    static int getBoolean(Json* object, const char* key, int defaultValue) {
        return childBool(object, key, defaultValue);
    }

    // True when the whole root value parsed; false after a syntax error, a cut text or too
    // deep nesting (the partial tree is kept).
    bool isComplete() const { return _complete; }

    Json* _next = nullptr;
    Json* _child = nullptr;
    int _type = 0;
    int _size = 0;
    char* _valueString = nullptr;
    int _valueInt = 0;
    float _valueFloat = 0;
    char* _name = nullptr;

private:
    Json() = default;
    void parse(const char* value, const char* end);

    bool _complete = false;
    void* _blocks = nullptr; // the root's pool: the newest block first

    friend class JsonParser;
};

} // namespace spine
