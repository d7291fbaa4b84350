#include "kestrel/editor-support/spine/LinkedMesh.h"

#include "kestrel/editor-support/spine/MeshAttachment.h"

namespace spine {

// The queued mesh holds a reference of its own: a later attachment of the same slot and name
// may replace it in its skin before the linking pass reaches it.
LinkedMesh::LinkedMesh(MeshAttachment* mesh, const String& skin, size_t slotIndex,
                       const String& parent, bool inheritDeform)
    : _mesh(mesh),
      _skin(skin),
      _slotIndex(slotIndex),
      _parent(parent),
      _inheritDeform(inheritDeform) {
    if (_mesh != nullptr) _mesh->reference();
}

LinkedMesh::~LinkedMesh() {
    if (_mesh == nullptr) return;
    _mesh->dereference();
    if (_mesh->getRefCount() == 0) delete _mesh;
}

} // namespace spine
