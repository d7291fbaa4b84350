#pragma once

#include "kestrel/editor-support/spine/Attachment.h"
#include "kestrel/editor-support/spine/Vector.h"

#include <cstddef>

namespace spine {

class Slot;

// An attachment with vertices, unweighted (x, y per vertex in the bone's space) or weighted
// (per vertex a bone count, then bone index and x, y, weight per influence).
class VertexAttachment : public Attachment {
    SPINE_RTTI_DECL
public:
    explicit VertexAttachment(const String& name);
    ~VertexAttachment() override;

    void computeWorldVertices(Slot& slot, float* worldVertices);
    void computeWorldVertices(Slot& slot, Vector<float>& worldVertices);
    void computeWorldVertices(Slot& slot, size_t start, size_t count, float* worldVertices,
                              size_t offset, size_t stride = 2);
    void computeWorldVertices(Slot& slot, size_t start, size_t count, Vector<float>& worldVertices,
                              size_t offset, size_t stride = 2);

    int getId() const { return _id; }
    Vector<size_t>& getBones() { return _bones; }
    Vector<float>& getVertices() { return _vertices; }
    size_t getWorldVerticesLength() const { return _worldVerticesLength; }
    void setWorldVerticesLength(size_t v) { _worldVerticesLength = v; }
    VertexAttachment* getDeformAttachment() const { return _deformAttachment; }
    void setDeformAttachment(VertexAttachment* v) { _deformAttachment = v; }

    // Gives other copies of the geometry; other keeps its own id.
    void copyTo(VertexAttachment* other);

protected:
    Vector<size_t> _bones;
    Vector<float> _vertices;
    size_t _worldVerticesLength = 0;
    VertexAttachment* _deformAttachment;

private:
    const int _id;
};

} // namespace spine
