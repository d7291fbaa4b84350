#include "kestrel/bindings/manual/detail/ModuleRewrite.h"

namespace ks::bindings {

namespace {

constexpr std::string_view CALL = "requireModule(";
constexpr std::string_view ADDED_ARGUMENT = ", currentScriptDir)";

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

std::string rewriteRequireModuleCalls(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 64);
    size_t copied = 0;  // everything before this is in out already
    size_t lastEnd = 0; // end of the previous match: its characters cannot start another
    size_t search = 0;
    for (;;) {
        const size_t call = text.find(CALL, search);
        if (call == std::string_view::npos) break;
        search = call + 1;
        // The character before the name belongs to the match, so it must not be part of the
        // previous one; at the very start of the text nothing needs to precede it.
        const bool atStart = call == 0;
        if (!atStart && (call - 1 < lastEnd || isAsciiAlnum(text[call - 1]))) continue;
        // The argument runs to the first ")" on the same line.
        const size_t argStart = call + CALL.size();
        size_t close = argStart;
        while (close < text.size() && text[close] != ')' && text[close] != '\n' &&
               text[close] != '\r') {
            ++close;
        }
        if (close >= text.size() || text[close] != ')') continue;
        out.append(text.substr(copied, argStart - copied));
        out.append(text.substr(argStart, close - argStart));
        out.append(ADDED_ARGUMENT);
        copied = close + 1;
        lastEnd = copied;
        search = copied;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace ks::bindings
