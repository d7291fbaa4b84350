#pragma once

#include <memory>
#include <string>

namespace ns {

// An absolute or relative URL made from text, with the parts URL loading and cookies read.
class URL {
public:
    // Null for text that is no URL: empty, or holding a space, a control character, a quote or
    // angle bracket, or a malformed scheme.
    static std::shared_ptr<URL> URLWithString(const std::string& text);

    explicit URL(std::string text, std::string scheme);

    const std::string& absoluteString() const { return _text; }
    const std::string& scheme() const { return _scheme; } // lower case; empty when relative
    // Of "scheme://[user@]host[:port]/path?query#fragment": the host in lower case (brackets of
    // an IPv6 literal removed), -1 without a port, the path ("" when none) and the query.
    const std::string& host() const { return _host; }
    int port() const { return _port; }
    const std::string& path() const { return _path; }
    const std::string& query() const { return _query; }

private:
    std::string _text;
    std::string _scheme;
    std::string _host;
    int _port{-1};
    std::string _path;
    std::string _query;
};

} // namespace ns
