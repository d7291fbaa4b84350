/*
 * Answers run-time type questions by comparing class names as text along the chain of parent
 * records.
 */
#include "kestrel/editor-support/spine/RTTI.h"

#include <cstring>

namespace spine {

RTTI::RTTI(const char* className) : _className(className), _parent(nullptr) {}

// Stores only the parent's address and reads nothing from it, so the parent record may be
// initialised later, in another source file.
RTTI::RTTI(const char* className, const RTTI& parent) : _className(className), _parent(&parent) {}

bool RTTI::isExactly(const RTTI& rtti) const {
    return std::strcmp(_className, rtti._className) == 0;
}

// The walk starts at this record, so a type counts as an instance of itself, and ends after the
// root, whose parent is null.
bool RTTI::instanceOf(const RTTI& rtti) const {
    for (const RTTI* record = this; record != nullptr; record = record->_parent) {
        if (std::strcmp(record->_className, rtti._className) == 0) return true;
    }
    return false;
}

} // namespace spine
