#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/SpineString.h"
#include "kestrel/editor-support/spine/Vector.h"

#include <cstddef>
#include <cstdint>

namespace spine {

class Animation;
class Atlas;
class Attachment;
class AttachmentLoader;
class Color;
class CurveTimeline;
class LinkedMesh;
class SkeletonData;
class Skin;
class Timeline;
class VertexAttachment;

// Reads skeleton data in the editor's binary form. Every read is checked against the end of
// the bytes, every count against what is left and every index against its list; a failure gives
// null, an error text, and nothing for the caller to free.
class SkeletonBinary : public SpineObject {
public:
    // The read cursor of one read.
    class DataInput : public SpineObject {
    public:
        DataInput(const unsigned char* data, const unsigned char* dataEnd)
            : cursor(data), end(dataEnd) {}
        size_t remaining() const { return size_t(end - cursor); }

        const unsigned char* cursor;
        const unsigned char* end;
        bool overrun = false; // a read wanted more bytes than were left; it gave zeros
    };

    explicit SkeletonBinary(Atlas* atlas);
    explicit SkeletonBinary(AttachmentLoader* attachmentLoader);
    ~SkeletonBinary() override;

    SkeletonData* readSkeletonData(const unsigned char* binary, int length);
    SkeletonData* readSkeletonDataFile(const String& path);
    const String& getError() const { return _error; }
    float getScale() const { return _scale; }
    void setScale(float scale) { _scale = scale; }

    // The message, then the detail cut so that the whole text has at most 255 characters.
    void setError(const char* message, const char* detail);
    Animation* readAnimation(const String& name, DataInput* input, SkeletonData* skeletonData);

private:
    static constexpr size_t MAX_ERROR = 255;

    // Primitive reads; past the end they give zeros and mark the input.
    static unsigned char readByte(DataInput* input);
    static signed char readSByte(DataInput* input);
    static bool readBoolean(DataInput* input);
    static int readInt(DataInput* input);
    static float readFloat(DataInput* input);
    static int readVarint(DataInput* input, bool optimizePositive);
    static char* readString(DataInput* input);
    static void readColor(DataInput* input, Color& color);
    // A count that the remaining bytes can hold at minBytes each, else -1.
    static int readCount(DataInput* input, size_t minBytes = 1);

    char* readStringRef(DataInput* input, SkeletonData* skeletonData, bool& ok);
    // Null without a failure when the file has no default skin.
    Skin* readSkin(DataInput* input, bool defaultSkin, SkeletonData* skeletonData,
                   bool nonessential, bool& ok);
    Attachment* readAttachment(DataInput* input, Skin* skin, int slotIndex,
                               const String& attachmentName, SkeletonData* skeletonData,
                               bool nonessential, bool& ok);
    bool readVertices(DataInput* input, VertexAttachment* attachment, int vertexCount,
                      size_t boneCount);
    bool readFloatArray(DataInput* input, int n, float scale, Vector<float>& array);
    bool readShortArray(DataInput* input, Vector<unsigned short>& array);
    bool readCurve(DataInput* input, int frameIndex, CurveTimeline* timeline);
    // Sets the "corrupt" error and answers false (or null).
    bool corrupt(const char* what);

    AttachmentLoader* _attachmentLoader;
    Vector<LinkedMesh*> _linkedMeshes;
    String _error;
    float _scale = 1;
    bool _ownsLoader;
};

} // namespace spine
