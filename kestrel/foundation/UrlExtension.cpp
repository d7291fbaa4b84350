/*
 * Finds the last dot before the query and returns the text from there.
 */
#include "kestrel/foundation/UrlExtension.h"

namespace ks {

std::string urlExtension(const std::string& url) {
    if (url.empty()) return {};
    size_t end = url.size();
    const size_t query = url.find('?');
    if (query != std::string::npos && query > 0) end = query;
    // Starting at end - 1 keeps a dot in "?v=1.2" from matching.
    const size_t dot = url.rfind('.', end - 1);
    if (dot == std::string::npos) return {};
    return url.substr(dot, end - dot);
}

} // namespace ks
