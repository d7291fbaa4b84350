#pragma once

// What the binding kit asks of a script object beyond se::Object's own members, kept out of the
// widely included Object.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace se {

class Object;
class Value;
using ValueVector = std::vector<Value>;

// Keeps exactly `others` alive for as long as `owner` lives, under `slot` (a name of the
// caller's), replacing what the slot held before; an empty list lets go of them all. The
// references are private: no script can read, enumerate or delete them.
bool setHiddenReferences(Object* owner, const char* slot, const std::vector<Object*>& others);
// Adds `other` to what `slot` keeps alive (a list that grows one entry a call, where replacing
// the whole list each time would cost its length).
bool appendHiddenReference(Object* owner, const char* slot, Object* other);
// The index-th object `slot` keeps (undefined when there is none there).
bool hiddenReference(Object* owner, const char* slot, uint32_t index, Value* to);

// A new ArrayBuffer over `length` bytes at `data`, memory of the native that `owner` wraps (never
// freed by the script engine). The buffer keeps `owner` alive; when `owner` loses that native (a
// view cut off because its storage moves, a holder replaced, the engine's clean-up) the buffer is
// detached and reads byteLength 0, so a script never reaches memory that moved or went.
Object* createNativeMemoryView(Object* owner, void* data, size_t length);

// Whether the first `length` elements of an array are all objects, read without making a
// script-object wrapper for each; false sets `firstOther` to the first index that is not.
bool arrayElementsAreObjects(Object* array, uint32_t length, uint32_t* firstOther);

// Calls `function` as Object::call does, for a native callback run inside a script's call: a
// throw is logged and cleared there instead of failing the calling script.
bool callClearing(Object* function, const ValueVector& args, Object* thisObject,
                  Value* rval = nullptr);

// Calls `function` as Object::call does with the one number argument and no `this`, the result
// dropped: a frame's tick call, without an argument list to convert or a second handle scope.
bool callWithNumber(Object* function, double argument);

// One string property of an object made for a single call. `name` is a literal (its script
// string is made once and kept); the text keeps every byte.
struct TextProperty {
    const char* name;
    const std::string* text;
};

// Calls `function` as Object::call does (`thisObject` as this, a throw reported the same way)
// with a new plain object holding `properties` in order as its first argument, then `rest`. The
// object lives only for the call: no se::Object and no persistent handle is made for it, so a
// callback that reports often (a download's progress) costs what a bare script call costs.
bool callWithTextObject(Object* function, Object* thisObject, const TextProperty* properties,
                        size_t propertyCount, const Value* rest, size_t restCount);

} // namespace se
