#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/SpineString.h"

#include <cstddef>

namespace spine {

class MeshAttachment;

// A linked mesh waiting, during a read, for the mesh it copies; keeps the mesh alive meanwhile.
class LinkedMesh : public SpineObject {
public:
    LinkedMesh(MeshAttachment* mesh, const String& skin, size_t slotIndex, const String& parent,
               bool inheritDeform);
    ~LinkedMesh() override;
    LinkedMesh(const LinkedMesh&) = delete;
    LinkedMesh& operator=(const LinkedMesh&) = delete;

    MeshAttachment* _mesh;
    String _skin;
    size_t _slotIndex;
    String _parent;
    bool _inheritDeform;
};

} // namespace spine
