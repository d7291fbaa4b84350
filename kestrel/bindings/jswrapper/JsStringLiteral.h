#pragma once

#include <string>
#include <string_view>

namespace se {

// The text escaped for use between single or double quotes of a script string literal: no quote,
// backslash or line break in it can end the literal or change the code around it. UTF-8 bytes
// above 0x7F pass through unchanged.
std::string escapeScriptStringLiteral(std::string_view text);

} // namespace se
