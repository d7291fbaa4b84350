/*
 * Decides whether shader text stays within the size and nesting limits, and names the limit passed
 * when it does not. checkGLSLSource strips comments, walks the raw text line by line and hands
 * #define and #undef to an ExpansionCounter, which adds up the size of the text between
 * directives. checkPreprocessedGLSL tokenizes text that has been through the preprocessor and
 * bounds its expression depth and struct nesting. Tokens are views into the checked text, not
 * copies, so that text has to outlive the token lists and the counter.
 */
#include "kestrel/renderer/gfx-base/detail/GLSLBounds.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ks::gfx::detail {

namespace {

using Tokens = std::vector<std::string_view>;

bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }
bool isIdent(std::string_view token) { return !token.empty() && isIdentStart(token[0]); }

// The text without comments and line continuations; line breaks are kept.
std::string withoutComments(const std::string& source) {
    std::string out;
    out.reserve(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        const char next = i + 1 < source.size() ? source[i + 1] : '\0';
        // Dropping both characters joins a continued #define into one line, which the line-by-line
        // reading of directives relies on.
        if (c == '\\' && next == '\n') {
            ++i;
        } else if (c == '/' && next == '/') {
            while (i + 1 < source.size() && source[i + 1] != '\n') ++i;
            out += ' ';
        } else if (c == '/' && next == '*') {
            // Both opening characters are skipped first, so the opening star cannot also serve as
            // the closing one. An unterminated comment runs to the end of the text.
            i += 2;
            while (i < source.size() &&
                   !(source[i] == '*' && i + 1 < source.size() && source[i + 1] == '/')) {
                if (source[i] == '\n') out += '\n';
                ++i;
            }
            ++i;
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Identifiers, numbers and single punctuation characters of one line.
void tokenize(std::string_view line, Tokens& tokens) {
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
        } else if (isIdentChar(c) ||
                   (c == '.' && i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9')) {
            size_t end = i + 1;
            while (end < line.size() && (isIdentChar(line[end]) || line[end] == '.')) ++end;
            tokens.push_back(line.substr(i, end - i));
            i = end;
        } else {
            tokens.push_back(line.substr(i, 1));
            ++i;
        }
    }
}

// The sum, or cap if it would pass cap. Clamping b first keeps the subtraction from wrapping: with
// cap 10, 7 and 5 give 10 because 7 > 5, while 7 and 2 give 9.
size_t saturatingAdd(size_t a, size_t b, size_t cap) {
    return a > cap - std::min(b, cap) ? cap : a + b;
}
// Dividing tests the product before it is computed, so it cannot overflow: with cap 10, 4 times 3
// gives 10 because 4 > 10 / 3, and 3 times 3 gives 9.
size_t saturatingMul(size_t a, size_t b, size_t cap) {
    if (a == 0 || b == 0) return 0;
    return a > cap / b ? cap : a * b;
}

// Counts the bytes the macros of a text expand to, without expanding them. Every macro's size
// is remembered until a definition changes, so doubling chains cost one pass over each body.
class ExpansionCounter {
public:
    // One above the limit, so a saturated count differs from one that just meets the limit.
    explicit ExpansionCounter(size_t cap) : _cap(cap + 1) {}

    void define(std::string_view line, const Tokens& tokens) {
        if (tokens.size() < 3 || !isIdent(tokens[2])) return;
        Macro macro;
        const std::string_view name = tokens[2];
        // name is a view into line, so the pointer difference is its offset. The tokens alone
        // cannot tell F(x) from F (x), since blanks are dropped.
        const size_t afterName = size_t(name.data() - line.data()) + name.size();
        size_t body = 3;
        // A function-like macro has its parenthesis right after the name.
        if (afterName < line.size() && line[afterName] == '(' && tokens.size() > 3) {
            macro.function = true;
            body = 4;
            while (body < tokens.size() && tokens[body] != ")") {
                if (isIdent(tokens[body])) macro.params.insert(tokens[body]);
                ++body;
            }
            ++body;
        }
        for (size_t i = body; i < tokens.size(); ++i) {
            macro.body.push_back(tokens[i]);
            if (macro.function && macro.params.count(tokens[i]) != 0) ++macro.paramUses;
        }
        _macros[name] = std::move(macro);
        // Any remembered size may include the macro that changed.
        _sizes.clear();
    }
    void undefine(const Tokens& tokens) {
        if (tokens.size() >= 3) _macros.erase(tokens[2]);
        _sizes.clear();
    }

    // The expanded size of tokens; the cap (limit + 1) once too large or too deep.
    size_t measure(const Tokens& tokens, size_t begin, size_t end,
                   const std::unordered_set<std::string_view>* params = nullptr) {
        // Depth counts macro bodies and argument lists alike. A failure sticks: later calls return
        // the cap at once.
        if (++_depth > MAX_NESTING) _failed = true;
        _steps += end - begin;
        if (_steps > MAX_STEPS) _failed = true;
        size_t total = 0;
        for (size_t i = begin; i < end && !_failed && total < _cap; ++i) {
            const std::string_view token = tokens[i];
            if (params != nullptr && params->count(token) != 0) continue; // counted by uses
            const auto found = isIdent(token) ? _macros.find(token) : _macros.end();
            if (found == _macros.end()) {
                total = saturatingAdd(total, token.size() + 1, _cap);
                continue;
            }
            if (_expanding.count(token) != 0) {
                // Not expanded again inside itself: what surrounds it decides its size.
                _dependsOnContext = true;
                total = saturatingAdd(total, token.size() + 1, _cap);
                continue;
            }
            const Macro& macro = found->second;
            if (!macro.function) {
                total = saturatingAdd(total, sizeOf(token, macro), _cap);
                continue;
            }
            const size_t close = matchingClose(tokens, i + 1, end);
            if (close == end) { // a name without arguments stays as it is
                total = saturatingAdd(total, token.size() + 1, _cap);
                continue;
            }
            // The argument list is measured as a whole and charged once per parameter use in the
            // body, or once if there is none. For #define SQ(x) x*x, the call SQ(abc) has
            // arguments of 3 + 1 = 4 bytes and a body of 2 for the star, giving 2 + 2 * 4 = 10.
            const size_t arguments = measure(tokens, i + 2, close);
            const size_t uses = std::max<size_t>(macro.paramUses, 1);
            total = saturatingAdd(total, sizeOf(token, macro), _cap);
            total = saturatingAdd(total, saturatingMul(uses, arguments, _cap), _cap);
            i = close;
        }
        --_depth;
        return _failed ? _cap : total;
    }

    bool failed() const { return _failed; }

private:
    struct Macro {
        bool function{false};
        std::unordered_set<std::string_view> params;
        Tokens body;
        size_t paramUses{0};
    };
    // Macros within macros deeper than this, or more counting work than this, are refused.
    static constexpr size_t MAX_NESTING = 2048;
    static constexpr size_t MAX_STEPS = size_t(16) << 20;

    // The size of the macro's body, taken from _sizes when known. _expanding holds the names being
    // measured up the call chain, so a macro that reaches itself ends there: with A defined as B
    // and B as A, measuring A enters B, meets A again and counts it as 2 bytes.
    size_t sizeOf(std::string_view name, const Macro& macro) {
        const auto known = _sizes.find(name);
        if (known != _sizes.end()) return known->second;
        // The flag is cleared to learn whether this body met a macro being expanded, then merged
        // back so that enclosing bodies are not remembered either.
        const bool outer = _dependsOnContext;
        _dependsOnContext = false;
        _expanding.insert(name);
        const size_t size =
            measure(macro.body, 0, macro.body.size(), macro.function ? &macro.params : nullptr);
        _expanding.erase(name);
        // A size that met a macro being expanded holds for this context only.
        if (!_dependsOnContext) _sizes[name] = size;
        _dependsOnContext = _dependsOnContext || outer;
        return size;
    }
    // The index of the parenthesis closing the one at open, or end when there is no call or it
    // never closes. In F((a),b) the inner pair raises level to 2, so the first closing one does
    // not match.
    static size_t matchingClose(const Tokens& tokens, size_t open, size_t end) {
        if (open >= end || tokens[open] != "(") return end;
        size_t level = 0;
        for (size_t i = open; i < end; ++i) {
            if (tokens[i] == "(") ++level;
            if (tokens[i] == ")" && --level == 0) return i;
        }
        return end;
    }

    size_t _cap;
    size_t _depth{0};
    size_t _steps{0};
    bool _failed{false};
    bool _dependsOnContext{false};
    std::unordered_map<std::string_view, Macro> _macros;
    std::unordered_map<std::string_view, size_t> _sizes;
    std::unordered_set<std::string_view> _expanding;
};

bool isOperator(std::string_view token) {
    return token.size() == 1 && std::strchr("+-*/%<>=!&|^?:~", token[0]) != nullptr;
}

} // namespace

bool checkGLSLSource(const std::string& source, std::string& cause) {
    if (source.size() > MAX_GLSL_SOURCE_BYTES) {
        cause = "the source is " + std::to_string(source.size()) + " bytes, more than " +
                std::to_string(MAX_GLSL_SOURCE_BYTES);
        return false;
    }
    // Kept for the whole function, since the tokens and the counter's keys are views into it.
    const std::string text = withoutComments(source);
    ExpansionCounter counter(MAX_GLSL_PREPROCESSED_BYTES);
    size_t total = 0;
    Tokens pending; // text between directives: a macro call may span its lines
    Tokens directive;
    auto flush = [&] {
        // Pending text is measured with the macros defined so far, so this has to run before a
        // directive changes them.
        total = saturatingAdd(total, counter.measure(pending, 0, pending.size()),
                              MAX_GLSL_PREPROCESSED_BYTES + 1);
        pending.clear();
    };
    size_t start = 0;
    while (start <= text.size() && total <= MAX_GLSL_PREPROCESSED_BYTES && !counter.failed()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        directive.clear();
        tokenize(line, directive);
        if (!directive.empty() && directive[0] == "#") {
            flush();
            // Other directives only end the pending run, so the text in both branches of an #if is
            // counted.
            if (directive.size() > 1 && directive[1] == "define") counter.define(line, directive);
            if (directive.size() > 1 && directive[1] == "undef") counter.undefine(directive);
        } else {
            pending.insert(pending.end(), directive.begin(), directive.end());
        }
        start = end + 1;
    }
    flush();
    if (counter.failed()) {
        cause = "macros nest too deep or expand too often to count";
        return false;
    }
    if (total > MAX_GLSL_PREPROCESSED_BYTES) {
        cause = "macros expand the source to more than " +
                std::to_string(MAX_GLSL_PREPROCESSED_BYTES) + " bytes";
        return false;
    }
    return true;
}

bool checkPreprocessedGLSL(const std::string& text, std::string& cause) {
    if (text.size() > MAX_GLSL_PREPROCESSED_BYTES) {
        cause = "the preprocessed source is " + std::to_string(text.size()) + " bytes, more than " +
                std::to_string(MAX_GLSL_PREPROCESSED_BYTES);
        return false;
    }
    Tokens tokens;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos || line[first] != '#') tokenize(line, tokens);
        start = end + 1;
    }

    // Expression depth: operators chained at each bracket level since its last comma, plus the
    // open brackets. A statement or block boundary starts over.
    std::vector<size_t> chains{0};
    size_t chained = 0;
    for (const std::string_view token : tokens) {
        if (token == ";" || token == "{" || token == "}") {
            chains.assign(1, 0);
            chained = 0;
        } else if (token == "(" || token == "[") {
            chains.push_back(0);
        } else if (token == ")" || token == "]") {
            // A semicolon in a for header has already dropped its open bracket; the closing one
            // then finds only the base entry and is ignored.
            if (chains.size() > 1) {
                chained -= chains.back();
                chains.pop_back();
            }
        } else if (token == ",") {
            // Only this level starts over: in x + f(a * b, c) the plus still counts for c.
            chained -= chains.back();
            chains.back() = 0;
        } else if (isOperator(token)) {
            ++chains.back();
            ++chained;
        }
        if (chained + chains.size() - 1 > MAX_GLSL_EXPRESSION_DEPTH) {
            cause = "an expression nests deeper than " + std::to_string(MAX_GLSL_EXPRESSION_DEPTH) +
                    " levels";
            return false;
        }
    }

    // Struct nesting: a struct is one deeper than the deepest struct among its members.
    std::unordered_map<std::string_view, size_t> depths;
    // One forward pass is enough because GLSL declares a struct before its use. With A holding
    // floats and B holding an A, A gets depth 1 and B gets 2.
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] != "struct") continue;
        size_t open = i + 1;
        std::string_view name;
        if (open < tokens.size() && isIdent(tokens[open])) name = tokens[open++];
        if (open >= tokens.size() || tokens[open] != "{") continue;
        size_t deepest = 0;
        for (size_t j = open + 1; j < tokens.size() && tokens[j] != "}"; ++j) {
            const auto member = depths.find(tokens[j]);
            if (member != depths.end()) deepest = std::max(deepest, member->second);
        }
        if (deepest + 1 > MAX_GLSL_STRUCT_NESTING) {
            cause =
                "structs nest deeper than " + std::to_string(MAX_GLSL_STRUCT_NESTING) + " levels";
            return false;
        }
        if (!name.empty()) depths[name] = deepest + 1;
    }
    return true;
}

} // namespace ks::gfx::detail
