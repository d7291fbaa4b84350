#pragma once

#include <rapidjson/fwd.h>

#include <cstddef>
#include <string>

namespace ks {

// Far deeper than any bundle file, manifest or script message nests; deeper text is refused
// instead of being parsed into the stack.
inline constexpr unsigned JSON_MAX_DEPTH = 256;

// Parses JSON that comes from outside (bundle files, downloads, script messages) without
// recursion, refusing a document nested deeper than maxDepth arrays and objects. On failure the
// document is null and *error (when given) says why, e.g. "nested deeper than 256 levels" or
// "Invalid value. at offset 0".
bool parseBoundedJson(rapidjson::Document& document, const char* text, size_t length,
                      std::string* error = nullptr, unsigned maxDepth = JSON_MAX_DEPTH);

} // namespace ks
