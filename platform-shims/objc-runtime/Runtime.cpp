/*
 * Keeps the process-wide tables of classes and interned method names, parses type encodings, and
 * dispatches invocations. Adding a method parses its encoding, interns its name and stores
 * signature and body in one of the class's two tables; Invocation::invoke finds the body by
 * selector and passes it the invocation, which carries arguments and result. The tables compare
 * selectors by pointer, so a selector has to come from registerSelector or selectorFromString. The
 * registry's mutex and a class's mutex are never held together, and method bodies and instance
 * factories run with neither held.
 */
#include "platform-shims/objc-runtime/Runtime.h"

#include "kestrel/foundation/Log.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>

namespace objc {

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, Class*> classes; // classes live to the end of the process
    std::unordered_set<std::string> selectors;       // node-based: c_str() stays put
};

// Created on first use, so load-time registration works in any order, and never deleted, so class
// and selector pointers stay valid through shutdown.
Registry& registry() {
    static Registry* const instance = new Registry(); // used by classes registered at load
    return *instance;
}

// Searched with strchr, which also finds the terminating zero, so parseType rules out '\0' before
// each search.
constexpr const char* SIMPLE_TYPES = "cCsSiIlLqQfdBv*#:?";
constexpr const char* QUALIFIERS = "rnNoORV";

// Reads one type from `p` into `out`; false when the encoding is malformed.
bool parseType(const char*& p, std::string& out) {
    while (*p != '\0' && std::strchr(QUALIFIERS, *p) != nullptr) ++p; // const, in, out ...
    const char c = *p;
    if (c == '\0') return false;
    // A pointer takes its pointee with it: "^i" is one type, while "^" alone is malformed.
    if (c == '^') {
        out += *p++;
        return parseType(p, out);
    }
    if (c == '@') {
        out += *p++;
        if (*p == '?') {
            out += *p++; // a block
        } else if (*p == '"') {
            const char* close = std::strchr(p + 1, '"');
            if (close == nullptr) return false;
            out.append(p, close + 1);
            p = close + 1;
        }
        return true;
    }
    // Takes the whole aggregate as one type, so "{A={B=i}d}" does not end at the inner brace. Only
    // brackets of the opening kind are counted, and the fields are not checked here.
    if (c == '{' || c == '(' || c == '[') {
        const char open = c;
        const char closing = c == '{' ? '}' : c == '(' ? ')' : ']';
        int depth = 0;
        const char* start = p;
        do {
            if (*p == '\0') return false;
            if (*p == open) ++depth;
            if (*p == closing) --depth;
            ++p;
        } while (depth > 0);
        out.append(start, p);
        return true;
    }
    if (c == 'b') {
        out += *p++;
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        while (std::isdigit(static_cast<unsigned char>(*p))) out += *p++;
        return true;
    }
    if (std::strchr(SIMPLE_TYPES, c) == nullptr) return false;
    out += *p++;
    return true;
}

// Lets "v16@0:8" parse like "v@:".
void skipOffset(const char*& p) {
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p; // frame offsets of old encodings
}

} // namespace

// --- MethodSignature --------------------------------------------------------------------------

std::shared_ptr<MethodSignature> MethodSignature::signatureWithObjCTypes(const char* types) {
    if (types == nullptr) return nullptr;
    auto signature = std::make_shared<MethodSignature>();
    const char* p = types;
    if (!parseType(p, signature->_returnType)) return nullptr;
    skipOffset(p);
    // Ends because a successful parseType consumes at least one character.
    while (*p != '\0') {
        std::string type;
        if (!parseType(p, type)) return nullptr;
        skipOffset(p);
        signature->_arguments.push_back(std::move(type));
    }
    // "i@:ii" yields the arguments "@", ":", "i" and "i", so a method's own arguments start at
    // index 2. The receiver is tested by its first character, which also admits a quoted class
    // name after the "@".
    if (signature->_arguments.size() < 2 || signature->_arguments[0][0] != '@' ||
        signature->_arguments[1] != ":") {
        return nullptr;
    }
    return signature;
}

// The pointer belongs to this signature and is valid only as long as it lives.
const char* MethodSignature::getArgumentTypeAtIndex(size_t index) const {
    return index < _arguments.size() ? _arguments[index].c_str() : "";
}

size_t MethodSignature::methodReturnLength() const { return sizeOfType(_returnType); }

size_t MethodSignature::sizeOfType(const std::string& type) {
    if (type.empty()) return 0;
    switch (type[0]) {
    case 'v': return 0;
    case 'c':
    case 'C':
    case 'B': return 1;
    case 's':
    case 'S': return 2;
    case 'i':
    case 'I':
    case 'f':
    case 'l':
    case 'L': return 4;
    case 'q':
    case 'Q':
    case 'd': return 8;
    case '@':
    case '#':
    case ':':
    case '*':
    case '^':
    case '?': return 8;
    case '{':
    case '(': {
        // Fields follow the '='; a structure without them still takes room.
        const size_t equals = type.find('=');
        if (equals == std::string::npos) return 1;
        // Drops the name, the '=' and the closing bracket: "{Size=dd}" leaves "dd", which adds up
        // to 16.
        const std::string fields = type.substr(equals + 1, type.size() - equals - 2);
        const char* p = fields.c_str();
        size_t total = 0;
        while (*p != '\0') {
            std::string field;
            if (!parseType(p, field)) break;
            const size_t size = sizeOfType(field);
            // Structure fields add up without alignment padding; union members overlap, so the
            // largest counts and "(U=iq)" takes 8.
            total = type[0] == '{' ? total + size : std::max(total, size);
        }
        return total == 0 ? 1 : total;
    }
    default: return 1;
    }
}

// --- Class ------------------------------------------------------------------------------------

Class* registerClass(const std::string& name) {
    Registry& r = registry();
    // Lookup and insertion share one lock, so two threads registering the same name get the same
    // class.
    std::lock_guard<std::mutex> lock(r.mutex);
    auto found = r.classes.find(name);
    if (found != r.classes.end()) return found->second;
    Class* cls = new Class(name);
    r.classes.emplace(name, cls);
    return cls;
}

Class* classFromString(const std::string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto found = r.classes.find(name);
    return found == r.classes.end() ? nullptr : found->second;
}

SEL selectorFromString(const std::string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto found = r.selectors.find(name);
    return found == r.selectors.end() ? nullptr : found->c_str();
}

SEL registerSelector(const std::string& name) {
    // Null already means "no such selector", so an empty name never enters the table.
    if (name.empty()) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // insert answers the existing entry for a known name, so equal names give equal pointers, as
    // the method tables require.
    return r.selectors.insert(name).first->c_str();
}

bool Class::addMethod(std::unordered_map<SEL, Method>& table, const std::string& name,
                      const char* types, IMP imp) {
    std::shared_ptr<MethodSignature> signature = MethodSignature::signatureWithObjCTypes(types);
    // Checked before anything is stored, so a refused method neither interns its name nor changes
    // the table.
    if (signature == nullptr || name.empty() || !imp) {
        KS_LOG_ERROR("objc: method %s.%s has a malformed type encoding \"%s\"", _name.c_str(),
                     name.c_str(), types ? types : "");
        return false;
    }
    // Interned before the class lock is taken, which keeps the two mutexes from nesting.
    SEL selector = registerSelector(name);
    std::lock_guard<std::mutex> lock(_mutex);
    table[selector] = Method{std::move(signature), std::move(imp)};
    return true;
}

bool Class::addClassMethod(const std::string& name, const char* types, IMP imp) {
    return addMethod(_classMethods, name, types, std::move(imp));
}

bool Class::addInstanceMethod(const std::string& name, const char* types, IMP imp) {
    return addMethod(_instanceMethods, name, types, std::move(imp));
}

// Copies the method out under the lock, so the caller can go on using it after another thread
// replaces the entry. A null selector matches nothing.
bool Class::findMethod(bool classMethod, SEL selector, Method* out) const {
    if (selector == nullptr) return false;
    std::lock_guard<std::mutex> lock(_mutex);
    const auto& table = classMethod ? _classMethods : _instanceMethods;
    auto found = table.find(selector);
    if (found == table.end()) return false;
    *out = found->second;
    return true;
}

std::shared_ptr<MethodSignature> Class::classMethodSignatureForSelector(SEL selector) const {
    Method method;
    return findMethod(true, selector, &method) ? method.signature : nullptr;
}

std::shared_ptr<MethodSignature> Class::instanceMethodSignatureForSelector(SEL selector) const {
    Method method;
    return findMethod(false, selector, &method) ? method.signature : nullptr;
}

bool Class::instancesRespondToSelector(SEL selector) const {
    Method method;
    return findMethod(false, selector, &method);
}

void Class::setAllocInit(std::function<std::shared_ptr<Object>()> make) {
    std::lock_guard<std::mutex> lock(_mutex);
    _allocInit = std::move(make);
}

std::shared_ptr<Object> Class::createInstance() {
    std::function<std::shared_ptr<Object>()> make;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Copied so that make() runs unlocked; it may call back into this class, and the mutex is
        // not recursive.
        make = _allocInit;
    }
    if (!make) return nullptr;
    std::shared_ptr<Object> object = make();
    // Set only after make() returns, so code that runs while the object is being built still sees
    // a null class.
    if (object) object->_isa = this;
    return object;
}

// --- Invocation -------------------------------------------------------------------------------

Invocation::Invocation(std::shared_ptr<MethodSignature> signature)
    : _signature(std::move(signature)) {
    // An empty signature stands in for null, so methodSignature() always has something to refer
    // to; such an invocation has no argument slots and its return slot matches no type.
    if (_signature == nullptr) _signature = std::make_shared<MethodSignature>();
    _arguments.resize(_signature->numberOfArguments());
    for (size_t i = 0; i < _arguments.size(); ++i) {
        _arguments[i].type = _signature->getArgumentTypeAtIndex(i);
    }
    _returnValue.type = _signature->methodReturnType();
}

std::shared_ptr<Invocation> Invocation::invocationWithMethodSignature(
    std::shared_ptr<MethodSignature> signature) {
    if (signature == nullptr) return nullptr;
    return std::make_shared<Invocation>(std::move(signature));
}

bool Invocation::typeMatches(const std::string& slotType, char encoding) {
    if (slotType.empty()) return false;
    // Objects match on the first character, so an id fits "@", "@?" and a quoted class name alike.
    // Other slots must be exactly the one character, which keeps an int32_t out of "^i".
    if (encoding == '@') return slotType[0] == '@';
    return slotType.size() == 1 && slotType[0] == encoding;
}

void Invocation::logMismatch(const char* what, size_t index, const std::string& slotType,
                             char encoding) {
    KS_LOG_ERROR("objc: %s %zu is \"%s\", not \"%c\"", what, index, slotType.c_str(), encoding);
}

bool Invocation::invoke() {
    // Each setTarget clears the other kind of target, so at most one is set. A class target is
    // searched among class methods, an object among its class's instance methods.
    Class* cls = _targetClass ? _targetClass : classOf(_targetObject);
    Class::Method method;
    if (cls == nullptr || !cls->findMethod(_targetClass != nullptr, _selector, &method)) {
        KS_LOG_ERROR("objc: %s does not recognise the selector %s",
                     cls ? cls->name().c_str() : "nil", _selector ? _selector : "(null)");
        return false;
    }
    // Runs the local copy, so the body may replace its own registration while it executes. True
    // means that a method was found and called, not that it set a return value.
    method.imp(*this);
    return true;
}

} // namespace objc
