#pragma once

#include <vector>

namespace se {

class Object;

// Keeps exactly `others` alive for as long as `owner` lives, under `slot` (a name of the
// caller's), replacing what the slot held before; an empty list lets go of them all. The
// references are private: no script can read, enumerate or delete them.
bool setHiddenReferences(Object* owner, const char* slot, const std::vector<Object*>& others);

} // namespace se
