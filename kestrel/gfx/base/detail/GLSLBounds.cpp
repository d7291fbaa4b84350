/*
 * Decides whether a GLSL text stays within fixed limits before glslang spends time, memory or
 * stack on it. checkGLSLSource strips the comments, cuts each line into tokens and runs directives
 * and text through a small preprocessor that counts the tokens and bytes it would make instead of
 * building the output. checkPreprocessedGLSL later measures the text glslang itself produced: its
 * length, its tokens and the nesting of its structs. Tokens are views, so the text they point into
 * has to outlive them. The first limit passed sets a cause, and that cause ends the run.
 */
#include "kestrel/gfx/base/detail/GLSLBounds.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_set>

namespace ks::gfx::detail {

namespace {

using Tokens = std::vector<std::string_view>;

// Plain ASCII ranges, so the result does not depend on the locale.
bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c); }
bool isIdent(std::string_view token) { return !token.empty() && isIdentStart(token[0]); }

// The text without comments and line continuations; line breaks are kept.
std::string withoutComments(const std::string& source) {
    std::string out;
    out.reserve(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        const char next = i + 1 < source.size() ? source[i + 1] : '\0';
        // The backslash and the line break both go, so the two lines are joined with nothing
        // between them and a directive can run on.
        if (c == '\\' && next == '\n') {
            ++i;
        } else if (c == '/' && next == '/') {
            while (i + 1 < source.size() && source[i + 1] != '\n') ++i;
            out += ' ';
        } else if (c == '/' && next == '*') {
            i += 2;
            while (i < source.size() &&
                   !(source[i] == '*' && i + 1 < source.size() && source[i + 1] == '/')) {
                // Line breaks inside a block comment survive, so the comment does not pull the
                // lines around it into one.
                if (source[i] == '\n') out += '\n';
                ++i;
            }
            // i is on the "*" here; this step moves to the "/" and the loop's own step passes it.
            // After an unterminated comment i is already at the end, and the loop stops.
            ++i;
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Preprocessing tokens of one line: identifiers, numbers, strings and operators (the longest
// that matches). Counting "v.xyzw" as three tokens matters: each "." is a level of the tree.
void tokenize(std::string_view line, Tokens& tokens) {
    static constexpr std::string_view THREE[] = {"<<=", ">>="};
    static constexpr std::string_view TWO[] = {
        "##", "&&", "||", "==", "!=", "<=", ">=", "<<", ">>", "++",
        "--", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // A character that matches nothing longer becomes a token by itself, so the scan always
        // moves forward.
        size_t end = i + 1;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (isIdentStart(c)) {
            while (end < line.size() && isIdentChar(line[end])) ++end;
        } else if (isDigit(c) || (c == '.' && end < line.size() && isDigit(line[end]))) {
            while (end < line.size()) {
                const char d = line[end];
                const char prev = line[end - 1];
                const bool sign = (d == '+' || d == '-') &&
                                  (prev == 'e' || prev == 'E' || prev == 'p' || prev == 'P');
                if (!isIdentChar(d) && d != '.' && !sign) break;
                ++end;
            }
        } else if (c == '"') {
            while (end < line.size() && line[end] != '"') ++end;
            // A string without a closing quote ends with the line.
            end = std::min(end + 1, line.size());
        } else {
            const std::string_view rest = line.substr(i);
            // Three-character operators are tried first, and the shorter ones only if none fits;
            // otherwise "<<=" would come out as "<<" and "=".
            for (const std::string_view op : THREE) {
                if (rest.starts_with(op)) end = i + op.size();
            }
            if (end == i + 1) {
                for (const std::string_view op : TWO) {
                    if (rest.starts_with(op)) end = i + op.size();
                }
            }
        }
        // The token is a view into the caller's line; nothing is copied.
        tokens.push_back(line.substr(i, end - i));
        i = end;
    }
}

// Names a text may neither define nor undefine here; doing so ends the check, as the table would
// no longer agree with what glslang knows.
bool ownedByCompiler(std::string_view name) {
    return name.starts_with("GL_") || name == "VULKAN" || name == "__VERSION__" ||
           name == "__LINE__" || name == "__FILE__" || name == "defined";
}

// Preprocessing as glslang does it, with every token it would make counted and nothing kept
// beyond the inputs in flight. Calls expand their arguments first (each before the call takes
// its replacement), a macro is not expanded within its own replacement while that is being
// read, and "##" joins the tokens around it with arguments taken unexpanded there.
class Preprocessor {
public:
    Preprocessor(const CompilerMacros& compilerMacros, const std::vector<std::string>& asked) {
        // Names that were put to the compiler. If a condition reads one that has no macro, it is
        // known to be undefined and can count as 0.
        for (const std::string& name : asked) _asked.insert(keep(name));
        for (const auto& [name, macro] : compilerMacros) {
            const std::string_view kept = keep(name);
            if (macro.defined) _compilerDefined.insert(kept);
            // The name comes back as itself, so there is nothing to replace; it may still be
            // marked as defined above.
            if (macro.value == name) continue;
            Macro value;
            // The value is kept first because the tokens of the body are views into it.
            tokenize(keep(macro.value), value.body);
            _macros.emplace(kept, std::move(value));
        }
    }

    bool failed() const { return !_cause.empty(); }
    const std::string& cause() const { return _cause; }
    size_t outputTokens() const { return _output; }

    // Lines outside directives, between two directives: a call may span them.
    void text(const Tokens& tokens) {
        if (failed() || tokens.empty()) return;
        // Works on a copy of the list, since the inputs own the tokens they read from.
        pushList(Tokens(tokens), nullptr);
        std::string_view token;
        for (;;) {
            const Scan scanned = scan(token);
            if (scanned == Scan::END || failed()) break;
            if (scanned == Scan::MARKER) continue;
            if (isIdent(token)) {
                const Expand expanded = expand(token, false);
                // The replacement is now on top of the inputs and its tokens come back through
                // scan, so the name itself is not counted as output.
                if (expanded == Expand::STARTED) continue;
            }
            if (!countOutput(token)) break;
        }
        // Left empty for the next directive: no input then points at a macro, which lets #undef
        // erase one.
        _inputs.clear();
    }

    // One directive line: `tokens` starts with "#".
    void directive(std::string_view line, const Tokens& tokens) {
        // A "#" alone on its line is an empty directive and does nothing.
        if (failed() || tokens.size() < 2) return;
        const std::string_view name = tokens[1];
        const bool active = isActive();
        if (name == "if" || name == "ifdef" || name == "ifndef") {
            bool taken = false;
            if (active) {
                if (name == "if") {
                    taken = condition(tokens, 2);
                } else {
                    taken = tokens.size() > 2 && isDefined(tokens[2]);
                    if (name == "ifndef") taken = !taken;
                }
            }
            // An inactive group's conditions are not read: nothing in it is taken.
            _groups.push_back(Group{active && taken, !active || taken});
        } else if (name == "elif" || name == "else") {
            // An #elif or #else without an open #if is ignored here.
            if (_groups.empty()) return;
            Group& group = _groups.back();
            // The state of the enclosing group decides, as the innermost one may be inactive only
            // because its own earlier branch was not taken.
            const bool outer = _groups.size() < 2 || _groups[_groups.size() - 2].active;
            bool taken = false;
            // The condition is evaluated only if this branch could still be taken. After "#if 1"
            // an #elif is not read, so one that could not be evaluated does not fail the text.
            if (outer && !group.done) taken = name == "else" || condition(tokens, 2);
            group.active = taken;
            group.done = group.done || taken;
        } else if (name == "endif") {
            if (!_groups.empty()) _groups.pop_back();
        } else if (active && name == "define") {
            define(line, tokens);
        } else if (active && name == "undef") {
            if (tokens.size() > 2 && ownedByCompiler(tokens[2])) {
                fail("it undefines \"" + std::string(tokens[2]) + "\", a name the compiler owns");
            } else if (tokens.size() > 2) {
                // Undefining a name that has no macro does nothing.
                _macros.erase(tokens[2]);
            }
        }
    }

    // Looking at the innermost group is enough: a group opened inside an inactive one is itself
    // inactive and marked done, so no branch of it can become active.
    bool isActive() const { return _groups.empty() || _groups.back().active; }

private:
    struct Macro {
        bool function{false};
        Tokens params;
        Tokens body;
        // Set while the replacement is on the inputs, so that the macro's own name within it is
        // left alone.
        bool busy{false};
    };
    // One entry of the reading stack. The last one is read first, and next is the position within
    // its tokens.
    struct Input {
        Tokens tokens;
        size_t next{0};
        Macro* macro{nullptr}; // busy until its replacement has been read
        bool marker{false};    // the end of an argument being expanded
    };
    struct Group {
        bool active;
        bool done; // a branch was taken (or the group is inside an inactive one)
    };
    // MARKER tells an argument or condition that its own tokens are used up, while END means that
    // the whole stack is empty.
    enum class Scan { TOKEN, MARKER, END };
    // ERROR: glslang reports the call and drops it (an argument then stays as written).
    enum class Expand { NOT_STARTED, STARTED, ERROR, FAILED };

    void fail(std::string cause) {
        // Only the first cause is kept; later failures are usually consequences of it.
        if (_cause.empty()) _cause = std::move(cause);
    }

    // Text that must outlive the tokens that view it (names, values, pasted tokens).
    std::string_view keep(std::string text) { return _kept.emplace_back(std::move(text)); }

    // Adds work to totals that run over the whole text and are not reset between lines or calls.
    // Many small expansions therefore reach the limit just as one large expansion does.
    bool count(size_t tokens, size_t bytes) {
        _workTokens += tokens;
        _workBytes += bytes;
        if (_workTokens > MAX_GLSL_EXPANSION_TOKENS) {
            fail("macros expand to more than " + std::to_string(MAX_GLSL_EXPANSION_TOKENS) +
                 " tokens");
        } else if (_workBytes > MAX_GLSL_EXPANSION_BYTES) {
            fail("macros expand to more than " + std::to_string(MAX_GLSL_EXPANSION_BYTES) +
                 " bytes");
        }
        return !failed();
    }
    bool countOutput(std::string_view token) {
        // A token that reaches the output counts twice: towards the output limit, and below as
        // work, with one byte added for a separator.
        if (++_output > MAX_GLSL_TOKENS) {
            fail("the text is more than " + std::to_string(MAX_GLSL_TOKENS) +
                 " tokens after preprocessing");
            return false;
        }
        return count(1, token.size() + 1);
    }

    void pushList(Tokens tokens, Macro* macro) {
        _inputs.push_back(Input{std::move(tokens), 0, macro, false});
        // From here the macro is busy, until scan reads past the end of this list and drops it.
        if (macro != nullptr) macro->busy = true;
    }
    void pushMarker() { _inputs.push_back(Input{{}, 0, nullptr, true}); }

    // Takes the next token from the top of the stack. Lists that are used up are dropped on the
    // way and their macros released, so a token may come from a list further down: this is how a
    // call finds its arguments after the replacement that ended in its name.
    Scan scan(std::string_view& token) {
        while (!_inputs.empty()) {
            Input& input = _inputs.back();
            if (input.marker) {
                // The marker is removed as it is reported. A reader that did not push it has to
                // put it back with unscan, or the argument around it would read on into the text
                // behind.
                _inputs.pop_back();
                return Scan::MARKER;
            }
            if (input.next < input.tokens.size()) {
                token = input.tokens[input.next++];
                return Scan::TOKEN;
            }
            if (input.macro != nullptr) input.macro->busy = false;
            _inputs.pop_back();
        }
        return Scan::END;
    }
    void unscan(Scan scanned, std::string_view token) {
        // The token comes back as a list of its own on top. The list it came from has already
        // moved past it, so nothing is read twice.
        if (scanned == Scan::TOKEN) pushList(Tokens{token}, nullptr);
        if (scanned == Scan::MARKER) pushMarker();
    }

    // The pointer stays valid while other macros are added, as an unordered_map does not move its
    // elements; only erasing the macro itself ends it.
    Macro* find(std::string_view name) {
        const auto found = _macros.find(name);
        return found == _macros.end() ? nullptr : &found->second;
    }
    bool isDefined(std::string_view name) {
        if (ownedByCompiler(name)) {
            // For compiler-owned names the probe's answer decides, whether or not the name has a
            // replacement.
            return _compilerDefined.count(name) != 0 || name == "__LINE__" || name == "__FILE__";
        }
        return find(name) != nullptr;
    }

    // Expands the macro named by `token` (just read) onto the inputs, as glslang's MacroExpand.
    Expand expand(std::string_view token, bool zeroUndefined) {
        // The count needs only one token in their place, so "0" stands in for the value. A
        // condition would depend on the real value and is refused.
        if (token == "__LINE__" || token == "__FILE__") {
            if (zeroUndefined) {
                fail("a condition reads " + std::string(token));
                return Expand::FAILED;
            }
            pushList(Tokens{"0"}, nullptr);
            return count(1, 2) ? Expand::STARTED : Expand::FAILED;
        }
        Macro* macro = find(token);
        if (macro == nullptr) {
            // In a condition an unknown name counts as 0; in ordinary text it is simply not a
            // macro and stays as written.
            if (!zeroUndefined) return Expand::NOT_STARTED;
            // The compiler may define a name the text does not show as such (a pasted one).
            if (ownedByCompiler(token) && _asked.count(token) == 0) {
                fail("a condition reads \"" + std::string(token) +
                     "\", which only the compiler knows");
                return Expand::FAILED;
            }
            pushList(Tokens{"0"}, nullptr);
            return count(1, 2) ? Expand::STARTED : Expand::FAILED;
        }
        // With "#define A A + 1" the text A becomes the three tokens A, + and 1, and the inner A
        // is left alone. Without this test the expansion would not end.
        if (macro->busy) return Expand::NOT_STARTED;
        if (!macro->function) {
            // Counted before the body is copied, so the limit is met before the memory is used.
            // This matters for chains such as "#define B A A" and "#define C B B", which double at
            // every step.
            if (!count(macro->body.size(), bytesOf(macro->body))) return Expand::FAILED;
            pushList(macro->body, macro);
            return Expand::STARTED;
        }
        // A function-like name is a call only when "(" follows.
        std::string_view next;
        const Scan scanned = scan(next);
        if (scanned != Scan::TOKEN || next != "(") {
            // The token, or the marker, that was looked at goes back for whoever reads next.
            unscan(scanned, next);
            return Expand::NOT_STARTED;
        }
        // At least one slot, so a call of a macro without parameters has a place for whatever is
        // between its parentheses.
        std::vector<Tokens> args(std::max<size_t>(macro->params.size(), 1));
        size_t arg = 0;
        size_t level = 0;
        for (;;) {
            std::string_view t;
            const Scan s = scan(t);
            if (s != Scan::TOKEN) {
                // The call runs past its text: glslang reports it, nothing more is made of it.
                unscan(s, t);
                return Expand::ERROR;
            }
            // Commas and the closing parenthesis count only at the outer level: f((a, b), c) has
            // the two arguments "(a, b)" and "c".
            if (level == 0 && t == ")") break;
            if (level == 0 && t == ",") {
                // Surplus commas are dropped and what follows them is added to the last argument,
                // so its tokens are still counted.
                if (arg + 1 < args.size()) ++arg;
                continue;
            }
            if (t == "(") ++level;
            if (t == ")") --level;
            if (!count(1, t.size() + 1)) return Expand::FAILED;
            args[arg].push_back(t);
        }
        // expandArgument calls expand again for calls inside an argument, so this limit also
        // bounds the depth of the C++ call stack.
        if (++_nesting > MAX_GLSL_MACRO_NESTING) {
            fail("macro calls nest deeper than " + std::to_string(MAX_GLSL_MACRO_NESTING) +
                 " levels");
            return Expand::FAILED;
        }
        std::vector<Tokens> expanded(args.size());
        std::vector<bool> expandedOk(args.size(), false);
        // Every argument is expanded, even one the body does not use, so its cost is in the count.
        for (size_t i = 0; i < args.size() && !failed(); ++i) {
            expandedOk[i] = expandArgument(args[i], expanded[i]);
        }
        --_nesting;
        if (failed()) return Expand::FAILED;
        Tokens replacement;
        if (!substitute(*macro, args, expanded, expandedOk, replacement)) return Expand::FAILED;
        // The macro becomes busy only now, after its arguments have been expanded, so the inner
        // call in f(f(1)) is expanded as well.
        pushList(std::move(replacement), macro);
        return Expand::STARTED;
    }

    // An argument with its macros expanded, up to its own end; false when glslang would fall
    // back to the argument as written.
    bool expandArgument(const Tokens& arg, Tokens& out) {
        // The marker goes under the argument's tokens, so a call that is begun inside the argument
        // cannot take its parentheses from the text behind it.
        pushMarker();
        pushList(Tokens(arg), nullptr);
        std::string_view token;
        Scan scanned = Scan::END;
        for (;;) {
            scanned = scan(token);
            if (scanned != Scan::TOKEN || failed()) break;
            if (isIdent(token)) {
                const Expand expanded = expand(token, false);
                if (expanded == Expand::FAILED) return false;
                // expand has put the marker back in this case; the loop below removes it.
                if (expanded == Expand::ERROR) break;
                if (expanded == Expand::STARTED) continue;
            }
            // A token that passes through several levels of arguments is counted again at each, as
            // it is copied at each.
            if (!count(1, token.size() + 1)) return false;
            out.push_back(token);
        }
        // Reaching the marker through this loop means that every token of the argument was read
        // and expanded.
        if (scanned == Scan::MARKER) return true;
        // A call failed inside the argument: drop what is left of it, up to its end.
        while (!failed() && scanned != Scan::MARKER && scanned != Scan::END) scanned = scan(token);
        return false;
    }

    // The replacement list of a call: parameters become their expanded arguments, or their
    // arguments as written next to "##", and "##" joins its neighbours.
    bool substitute(const Macro& macro, const std::vector<Tokens>& args,
                    const std::vector<Tokens>& expanded, const std::vector<bool>& expandedOk,
                    Tokens& out) {
        // Set by "##" and used up by the piece after it. The "##" itself puts nothing into the
        // result.
        bool paste = false;
        const Tokens& body = macro.body;
        for (size_t i = 0; i < body.size(); ++i) {
            if (body[i] == "##") {
                paste = true;
                continue;
            }
            const auto param = std::find(macro.params.begin(), macro.params.end(), body[i]);
            const Tokens* piece = nullptr;
            Tokens single;
            if (param != macro.params.end()) {
                const auto index = static_cast<size_t>(param - macro.params.begin());
                // The argument as written is used on either side of "##", and also where its
                // expansion did not complete.
                const bool raw =
                    paste || (i + 1 < body.size() && body[i + 1] == "##") || !expandedOk[index];
                piece = raw ? &args[index] : &expanded[index];
            } else {
                single.push_back(body[i]);
                piece = &single;
            }
            if (!count(piece->size(), bytesOf(*piece))) return false;
            size_t from = 0;
            // The last token so far is joined with the first one of this piece: with "a##b", x for
            // a, and "1 + 2" for b, the result is x1, + and 2. If one side is empty there is
            // nothing to join, and the piece is added as it is.
            if (paste && !out.empty() && !piece->empty()) {
                std::string joined(out.back());
                joined += (*piece)[0];
                // The piece's tokens are already counted; only the bytes of the new text are
                // added.
                if (!count(0, joined.size())) return false;
                out.back() = keep(std::move(joined));
                from = 1;
            }
            out.insert(out.end(), piece->begin() + static_cast<ptrdiff_t>(from), piece->end());
            paste = false;
        }
        return true;
    }

    static size_t bytesOf(const Tokens& tokens) {
        size_t bytes = 0;
        // One byte more for each token stands for a separator, the same measure countOutput uses.
        for (const std::string_view t : tokens) bytes += t.size() + 1;
        return bytes;
    }

    void define(std::string_view line, const Tokens& tokens) {
        if (tokens.size() < 3 || !isIdent(tokens[2])) return; // glslang reports it
        const std::string_view name = tokens[2];
        if (ownedByCompiler(name)) {
            fail("it defines \"" + std::string(name) + "\", a name the compiler owns");
            return;
        }
        Macro macro;
        // The first three tokens are "#", "define" and the name, so the body starts at index 3.
        size_t body = 3;
        // A function-like macro has its parenthesis right after the name.
        const auto afterName = static_cast<size_t>(name.data() - line.data()) + name.size();
        if (afterName < line.size() && line[afterName] == '(') {
            macro.function = true;
            // Starts behind the opening parenthesis. The loop keeps the identifiers and passes
            // over the commas, and the step after it skips the closing parenthesis.
            body = 4;
            while (body < tokens.size() && tokens[body] != ")") {
                if (isIdent(tokens[body])) macro.params.push_back(tokens[body]);
                ++body;
            }
            ++body;
        }
        for (size_t i = body; i < tokens.size(); ++i) macro.body.push_back(tokens[i]);
        const auto existing = _macros.find(name);
        if (existing != _macros.end()) {
            const Macro& old = existing->second;
            // glslang refuses a different redefinition; which one it keeps is not ours to guess.
            if (old.function != macro.function || old.params != macro.params ||
                old.body != macro.body) {
                fail("it redefines the macro \"" + std::string(name) + "\" differently");
            }
            // An identical definition changes nothing, so the existing macro stays.
            return;
        }
        _macros.emplace(name, std::move(macro));
    }

    // Evaluates an #if or #elif condition from tokens[first]; a condition that is not plain
    // integer arithmetic fails the run (glslang rejects most such texts anyway).
    bool condition(const Tokens& tokens, size_t first) {
        // "defined" is settled before the macros are expanded: afterwards the name it asks about
        // would have been replaced by its value.
        Tokens resolved;
        for (size_t i = first; i < tokens.size(); ++i) {
            if (tokens[i] != "defined") {
                resolved.push_back(tokens[i]);
                continue;
            }
            const bool bracket = i + 1 < tokens.size() && tokens[i + 1] == "(";
            const size_t nameAt = i + (bracket ? 2 : 1);
            if (nameAt >= tokens.size() ||
                (bracket && (nameAt + 1 >= tokens.size() || tokens[nameAt + 1] != ")"))) {
                fail("a condition uses \"defined\" without a name");
                return false;
            }
            resolved.push_back(isDefined(tokens[nameAt]) ? "1" : "0");
            // Moves to the last token used, the name or its closing parenthesis; the loop then
            // steps past it.
            i = nameAt + (bracket ? 1 : 0);
        }
        Tokens expanded;
        pushMarker();
        pushList(std::move(resolved), nullptr);
        std::string_view token;
        for (;;) {
            const Scan scanned = scan(token);
            if (scanned != Scan::TOKEN || failed()) break;
            if (isIdent(token)) {
                // Unknown names become 0 here. A name that is still left, such as a function-like
                // macro without parentheses, is no number and makes evaluate fail.
                const Expand e = expand(token, true);
                if (e == Expand::STARTED) continue;
                if (e == Expand::FAILED) break;
            }
            if (!count(1, token.size() + 1)) break;
            expanded.push_back(token);
        }
        // An expansion cut short can leave lists and markers behind, and the text that follows
        // must not read them.
        _inputs.clear();
        if (failed()) return false;
        size_t at = 0;
        int64_t value = 0;
        // All the tokens have to be used: "1 2" evaluates to 1 but leaves a token over, so it is
        // refused.
        if (!evaluate(expanded, at, 0, value, 0) || at != expanded.size()) {
            fail("a preprocessor condition it cannot evaluate");
            return false;
        }
        return value != 0;
    }

    // A higher number binds tighter. 0 means that the token is no binary operator, as with the ")"
    // that ends a bracketed expression.
    static int precedence(std::string_view op) {
        static constexpr std::pair<std::string_view, int> TABLE[] = {
            {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4},  {"&", 5},  {"==", 6},
            {"!=", 6}, {"<", 7},  {">", 7}, {"<=", 7}, {">=", 7}, {"<<", 8},
            {">>", 8}, {"+", 9},  {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10},
        };
        for (const auto& [text, level] : TABLE) {
            if (op == text) return level;
        }
        return 0;
    }

    // 32-bit integer arithmetic as glslang's, on 64-bit values cut back to 32 bits.
    static int64_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

    static bool number(std::string_view text, int64_t& value) {
        // The suffix is dropped and the value treated as signed, so "0xFFFFFFFFu" is also -1.
        if (text.ends_with("u") || text.ends_with("U")) text.remove_suffix(1);
        if (text.empty() || !isDigit(text[0])) return false;
        int base = 10;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            base = 16;
            text.remove_prefix(2);
        } else if (text.size() > 1 && text[0] == '0') {
            base = 8;
            text.remove_prefix(1);
        }
        uint64_t v = 0;
        for (const char c : text) {
            int digit = 0;
            if (isDigit(c))
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            if (digit >= base) return false;
            // Cutting to 32 bits at every digit keeps the product far within 64 bits, however long
            // the number is.
            v = (v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit)) & 0xFFFFFFFFU;
        }
        value = wrap(static_cast<int64_t>(v));
        return true;
    }

    // Reads one operand with the signs or brackets before it and leaves at behind it. The depth
    // grows with every sign and bracket, which bounds the recursion.
    bool unary(const Tokens& t, size_t& at, int64_t& value, size_t depth) {
        if (depth > MAX_GLSL_MACRO_NESTING || at >= t.size()) return false;
        const std::string_view token = t[at++];
        if (token == "(") {
            // Level 0 lets the inner expression take every operator until the ")", which has no
            // precedence and so ends it.
            if (!evaluate(t, at, 0, value, depth + 1) || at >= t.size() || t[at] != ")") {
                return false;
            }
            ++at;
            return true;
        }
        if (token == "+" || token == "-" || token == "~" || token == "!") {
            // The sign applies to the next operand only: "-1 + 2" is 1, not -3.
            if (!unary(t, at, value, depth + 1)) return false;
            if (token == "-") value = wrap(-value);
            if (token == "~") value = wrap(~value);
            if (token == "!") value = value == 0 ? 1 : 0;
            return true;
        }
        return number(token, value);
    }

    // Precedence climbing: after an operand it takes only operators that bind tighter than
    // minLevel. In "1 + 2 * 3" the right side of "+" is read at level 9, takes the "*" of level 10
    // and returns 6, so the result is 7. In "8 - 2 - 1" the right side stops at the second "-", so
    // the result is (8 - 2) - 1 = 5.
    bool evaluate(const Tokens& t, size_t& at, int minLevel, int64_t& value, size_t depth) {
        if (!unary(t, at, value, depth + 1)) return false;
        while (at < t.size()) {
            const int level = precedence(t[at]);
            if (level == 0 || level <= minLevel) return true;
            const std::string_view op = t[at++];
            int64_t rhs = 0;
            if (!evaluate(t, at, level, rhs, depth + 1)) return false;
            // Both sides of "&&" and "||" are always evaluated, so a division by zero refuses even
            // "0 && 1 / 0".
            if ((op == "/" || op == "%") && rhs == 0) return false;
            if (op == "||")
                value = (value != 0 || rhs != 0) ? 1 : 0;
            else if (op == "&&")
                value = (value != 0 && rhs != 0) ? 1 : 0;
            else if (op == "|")
                value |= rhs;
            else if (op == "^")
                value ^= rhs;
            else if (op == "&")
                value &= rhs;
            else if (op == "==")
                value = value == rhs;
            else if (op == "!=")
                value = value != rhs;
            else if (op == "<")
                value = value < rhs;
            else if (op == ">")
                value = value > rhs;
            else if (op == "<=")
                value = value <= rhs;
            else if (op == ">=")
                value = value >= rhs;
            else if (op == "<<")
                value = wrap(static_cast<int64_t>(static_cast<uint64_t>(value) << (rhs & 31)));
            else if (op == ">>")
                value = wrap(value >> (rhs & 31));
            else if (op == "+")
                value = wrap(value + rhs);
            else if (op == "-")
                value = wrap(value - rhs);
            else if (op == "*")
                value = wrap(value * rhs);
            else if (op == "/")
                value = (value == INT32_MIN && rhs == -1) ? value : wrap(value / rhs);
            else if (op == "%")
                value = (value == INT32_MIN && rhs == -1) ? 0 : wrap(value % rhs);
        }
        return true;
    }

    // A deque, because adding to its end does not move the strings already in it. In a vector a
    // short string would move together with its characters, and the views into it would dangle.
    std::deque<std::string> _kept;
    // The names in these two sets and the keys of the macros are views, into _kept or into the
    // text being checked, so that text has to outlive this object.
    std::unordered_set<std::string_view> _asked; // names the compiler was asked about
    std::unordered_set<std::string_view> _compilerDefined;
    std::unordered_map<std::string_view, Macro> _macros;
    // Used as a stack, with the entry being read at the back.
    std::vector<Input> _inputs;
    std::vector<Group> _groups;
    // Calls whose arguments are being expanded at this moment; it goes down again when they are
    // done, unlike the totals below.
    size_t _nesting{0};
    size_t _workTokens{0};
    size_t _workBytes{0};
    size_t _output{0};
    std::string _cause;
};

} // namespace

// Scans the raw source, comments included, so it may list names that are never used as macros.
// Each name is listed once, in order of first appearance. A name made only by "##" is not found
// here, which is why conditions refuse such a name.
std::vector<std::string> compilerMacroNames(const std::string& source) {
    std::unordered_set<std::string_view> seen;
    std::vector<std::string> names;
    const std::string_view text(source);
    for (size_t i = 0; i < text.size();) {
        // A letter behind a digit continues a number and does not start a name: "1GL_x" gives
        // nothing.
        if (!isIdentStart(text[i]) || (i > 0 && isIdentChar(text[i - 1]))) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && isIdentChar(text[end])) ++end;
        const std::string_view name = text.substr(i, end - i);
        if ((name.starts_with("GL_") || name == "VULKAN" || name == "__VERSION__") &&
            seen.insert(name).second) {
            names.emplace_back(name);
        }
        i = end;
    }
    return names;
}

bool checkGLSLSource(const std::string& source, const CompilerMacros& compilerMacros,
                     std::string& cause) {
    if (source.size() > MAX_GLSL_SOURCE_BYTES) {
        cause = "the source is " + std::to_string(source.size()) + " bytes, more than " +
                std::to_string(MAX_GLSL_SOURCE_BYTES);
        return false;
    }
    const std::string text = withoutComments(source);
    // The asked names come from the same source and the same scan that compilerMacros used for its
    // probe, so both know the same list.
    Preprocessor preprocessor(compilerMacros, compilerMacroNames(source));
    Tokens pending; // lines between directives: a call may span them
    Tokens line;
    size_t start = 0;
    // The equal sign gives an empty last line one harmless pass; start is then past the end, which
    // stops the loop.
    while (start <= text.size() && !preprocessor.failed()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view view(text.data() + start, end - start);
        line.clear();
        tokenize(view, line);
        if (!line.empty() && line[0] == "#") {
            // The collected text is expanded before the directive runs, since it has to see the
            // macros as they were above that line.
            preprocessor.text(pending);
            pending.clear();
            preprocessor.directive(view, line);
        } else if (preprocessor.isActive()) {
            pending.insert(pending.end(), line.begin(), line.end());
        }
        start = end + 1;
    }
    // What follows the last directive has not been expanded yet.
    preprocessor.text(pending);
    if (preprocessor.failed()) {
        cause = preprocessor.cause();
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
        // Lines that start with "#", such as a #version that preprocessing leaves in place, are
        // not part of the grammar and are not counted.
        if (first == std::string_view::npos || line[first] != '#') tokenize(line, tokens);
        start = end + 1;
        // Tested after each line, so the list grows past the limit by no more than one line's
        // tokens.
        if (tokens.size() > MAX_GLSL_TOKENS) {
            cause = "the text is more than " + std::to_string(MAX_GLSL_TOKENS) +
                    " tokens after preprocessing";
            return false;
        }
    }

    // Struct nesting: a struct is one deeper than the deepest struct among its members.
    std::unordered_map<std::string_view, size_t> depths;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] != "struct") continue;
        size_t open = i + 1;
        std::string_view name;
        if (open < tokens.size() && isIdent(tokens[open])) name = tokens[open++];
        // Without an opening brace this is no definition that could add a level.
        if (open >= tokens.size() || tokens[open] != "{") continue;
        size_t deepest = 0;
        // Each token up to the first closing brace is looked up; those that name no known struct
        // do not matter. With "struct A { float x; };" at depth 1, "struct B { A a; };" finds A
        // and gets depth 2.
        for (size_t j = open + 1; j < tokens.size() && tokens[j] != "}"; ++j) {
            const auto member = depths.find(tokens[j]);
            if (member != depths.end()) deepest = std::max(deepest, member->second);
        }
        if (deepest + 1 > MAX_GLSL_STRUCT_NESTING) {
            cause =
                "structs nest deeper than " + std::to_string(MAX_GLSL_STRUCT_NESTING) + " levels";
            return false;
        }
        // A struct without a name is held to the limit too, but no later struct can refer to it,
        // so it is not recorded.
        if (!name.empty()) depths[name] = deepest + 1;
    }
    return true;
}

} // namespace ks::gfx::detail
