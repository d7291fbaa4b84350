#pragma once

#include <string>

namespace ks::extension {

// The md5 of a whole file as 32 lowercase hex digits, streamed in fixed-size reads; empty when
// the file cannot be opened or read. Safe on any thread.
std::string md5HexOfFile(const std::string& path);

// Whether an md5 text from a manifest can be checked: 32 hex digits, either case.
bool isMd5Hex(const std::string& text);

// Whether a manifest's md5 text names the same digest as a computed one (case aside).
bool md5Matches(const std::string& expected, const std::string& computedHex);

} // namespace ks::extension
