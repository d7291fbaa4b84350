#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/SpineString.h"
#include "kestrel/editor-support/spine/Vector.h"

#include <cstddef>

namespace spine {

class Animation;
class Atlas;
class AttachmentLoader;
class CurveTimeline;
class Json;
class LinkedMesh;
class SkeletonData;
class VertexAttachment;

// Reads skeleton data in the editor's JSON form. A text the parser could not finish, a missing
// required member or one of another type fails the read with a text naming it.
class SkeletonJson : public SpineObject {
public:
    explicit SkeletonJson(Atlas* atlas);
    explicit SkeletonJson(AttachmentLoader* attachmentLoader);
    ~SkeletonJson() override;

    // Reads up to the terminating byte 0.
    SkeletonData* readSkeletonData(const char* json);
    // Reads at most length bytes; no terminator is needed.
    SkeletonData* readSkeletonData(const char* json, size_t length);
    SkeletonData* readSkeletonDataFile(const String& path);
    const String& getError() const { return _error; }
    float getScale() const { return _scale; }
    void setScale(float scale) { _scale = scale; }

private:
    SkeletonData* readDocument(Json* root);
    bool readVertices(Json* attachmentMap, VertexAttachment* attachment, size_t verticesLength);
    Animation* readAnimation(Json* root, SkeletonData* skeletonData);
    static void readCurve(Json* frame, CurveTimeline* timeline, size_t frameIndex);
    bool fail(const char* message, const char* detail);

    AttachmentLoader* _attachmentLoader;
    Vector<LinkedMesh*> _linkedMeshes;
    float _scale = 1;
    bool _ownsLoader;
    String _error;
    size_t _boneCount = 0; // of the data being read, for weighted vertices
};

} // namespace spine
