#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/Vector.h"

namespace spine {

// The bone list and weights of weighted vertices while a reader builds them.
class Vertices : public SpineObject {
public:
    Vector<size_t> _bones;
    Vector<float> _vertices;
};

} // namespace spine
