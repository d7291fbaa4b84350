#pragma once

#include "kestrel/editor-support/spine/SpineExtension.h"

#include <functional>

namespace spine {

// Told of every block that the engine extension frees, before it is freed, and of every object
// the runtime hands out again as a new one: the script bindings drop what they keep by that
// address.
using FreeObserver = std::function<void(void* block)>;

// Installs the observer (an empty one removes it). Main thread only.
void setFreeObserver(FreeObserver observer);

// The runtime's allocation and file hook as the engine installs it: the C heap, with every free
// announced to the free observer, and files read through the engine's file utilities.
class Kestrel2dExtension : public DefaultSpineExtension {
public:
    Kestrel2dExtension();
    ~Kestrel2dExtension() override;

    void _free(void* mem, const char* file, int line) override;
    // Told to the free observer as a free is: the holders let go of the object.
    void _recycled(void* object) override;
    // A heap copy of the whole file and its length, or null with length 0 when the file is
    // missing, unreadable or empty (an empty path reads nothing).
    char* _readFile(const String& path, int* length) override;
};

} // namespace spine
