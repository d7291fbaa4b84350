#pragma once

#include <string>

namespace ks {

// The extension of a URL or path, dot included and case kept: "a/b.png?v=1" gives ".png". A
// query is dropped unless the "?" is the first character; without a dot the result is empty.
std::string urlExtension(const std::string& url);

} // namespace ks
