#pragma once

#include "kestrel/editor-support/spine/Color.h"
#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/Vector.h"

namespace spine {

class Attachment;
class Bone;
class Skeleton;
class SlotData;

// A slot of a skeleton: what its bone shows, its colours and its deform values.
class Slot : public SpineObject {
public:
    Slot(SlotData& data, Bone& bone);
    ~Slot() override;

    void setToSetupPose();

    SlotData& getData() { return *_data; }
    Bone& getBone() { return *_bone; }
    Skeleton& getSkeleton() { return *_skeleton; }
    Color& getColor() { return _color; }
    Color& getDarkColor() { return _darkColor; }
    bool hasDarkColor() const { return _hasDarkColor; }
    void setHasDarkColor(bool v) { _hasDarkColor = v; }
    Attachment* getAttachment() const { return _attachment; }
    // Nothing when it is already the attachment; else resets the attachment time and deform.
    void setAttachment(Attachment* attachment);
    float getAttachmentTime();
    void setAttachmentTime(float time);
    Vector<float>& getDeform() { return _deform; }

private:
    SlotData* const _data;
    Bone* const _bone;
    Skeleton* const _skeleton;
    Color _color{1, 1, 1, 1};
    Color _darkColor{0, 0, 0, 0};
    bool _hasDarkColor;
    Attachment* _attachment = nullptr;
    float _attachmentTime = 0;
    Vector<float> _deform;
};

} // namespace spine
