#pragma once

#include <cstddef>
#include <string>

namespace ks {

// Receives the events of one XML document. ctx is the SAXParser running it; atts holds name,
// value, name, value, ... and ends with a null entry.
class SAXDelegator {
public:
    virtual ~SAXDelegator() = default;
    virtual void onStartElement(void* ctx, const char* name, const char** atts) = 0;
    virtual void onEndElement(void* ctx, const char* name) = 0;
    virtual void onText(void* ctx, const char* s, int len) = 0;
};

// Feeds start-element, end-element and text events of a document to its delegator. Short-lived:
// made by its user, who sets the delegator (not owned) before parsing.
class SAXParser {
public:
    SAXParser();
    ~SAXParser();

    // The encoding is ignored: documents are read as UTF-8.
    bool init(const char* encoding);
    void setDelegator(SAXDelegator* delegator);
    // Reads the whole file through the file utilities; false only when it gives no bytes.
    bool parse(const std::string& filename);
    bool parse(const char* xmlData, size_t dataLength);

    // Forwarders used by the document walk.
    static void startElement(void* ctx, const char* name, const char** atts);
    static void endElement(void* ctx, const char* name);
    static void textHandler(void* ctx, const char* s, int len);

private:
    SAXDelegator* _delegator{nullptr};
};

} // namespace ks
