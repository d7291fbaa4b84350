/*
 * Holds what a slot starts from: its place, its bone data, two colours, an attachment name and a
 * blend mode. Index and name are fixed at construction, while the rest is filled in afterwards
 * through setters or the colour references.
 */
#pragma once

#include "kestrel/editor-support/spine/BlendMode.h"
#include "kestrel/editor-support/spine/Color.h"
#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/SpineString.h"

namespace spine {

class BoneData;

// Setup state of one slot: a draw-order position bound to a bone.
class SlotData : public SpineObject {
public:
    SlotData(int index, const String& name, BoneData& boneData);
    ~SlotData() override;

    int getIndex() const { return _index; }
    const String& getName() const { return _name; }
    BoneData& getBoneData() const { return *_boneData; }
    Color& getColor() { return _color; }
    Color& getDarkColor() { return _darkColor; }
    bool hasDarkColor() const { return _hasDarkColor; }
    void setHasDarkColor(bool v) { _hasDarkColor = v; }
    const String& getAttachmentName() const { return _attachmentName; }
    void setAttachmentName(const String& v) { _attachmentName = v; }
    BlendMode getBlendMode() const { return _blendMode; }
    void setBlendMode(BlendMode v) { _blendMode = v; }

private:
    const int _index;
    const String _name;
    // Points at the caller's object, which must outlive this one; the destructor does not delete
    // it.
    BoneData* _boneData;
    Color _color{1, 1, 1, 1};
    Color _darkColor{0, 0, 0, 0};
    // The dark colour has a value either way, so readers need this flag to know whether it counts.
    bool _hasDarkColor = false;
    String _attachmentName;
    BlendMode _blendMode = BlendMode_Normal;
};

} // namespace spine
