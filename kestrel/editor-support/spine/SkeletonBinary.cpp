/*
 * Parses a binary skeleton into a SkeletonData, or returns null with a message in _error. Sections
 * are read in a fixed order, and later ones refer to earlier ones by index: strings, bones, slots,
 * constraints, skins, events and finally animations. The primitive reads do not fail on their own:
 * past the end they return zeros and set the input's overrun flag, which the section loops test
 * after each record. Linked meshes wait in _linkedMeshes until the skins are read, because their
 * parents may come later. New objects join their owner or a local holder straight away, so an
 * early return frees them.
 */
#include "kestrel/editor-support/spine/SkeletonBinary.h"

#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/AtlasAttachmentLoader.h"
#include "kestrel/editor-support/spine/AttachmentTimeline.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/BoundingBoxAttachment.h"
#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/ColorTimeline.h"
#include "kestrel/editor-support/spine/DeformTimeline.h"
#include "kestrel/editor-support/spine/DrawOrderTimeline.h"
#include "kestrel/editor-support/spine/Event.h"
#include "kestrel/editor-support/spine/EventData.h"
#include "kestrel/editor-support/spine/EventTimeline.h"
#include "kestrel/editor-support/spine/IkConstraintData.h"
#include "kestrel/editor-support/spine/IkConstraintTimeline.h"
#include "kestrel/editor-support/spine/LinkedMesh.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/PathAttachment.h"
#include "kestrel/editor-support/spine/PathConstraintData.h"
#include "kestrel/editor-support/spine/PathConstraintMixTimeline.h"
#include "kestrel/editor-support/spine/PathConstraintPositionTimeline.h"
#include "kestrel/editor-support/spine/PathConstraintSpacingTimeline.h"
#include "kestrel/editor-support/spine/PointAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/RotateTimeline.h"
#include "kestrel/editor-support/spine/ScaleTimeline.h"
#include "kestrel/editor-support/spine/ShearTimeline.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/Skin.h"
#include "kestrel/editor-support/spine/SlotData.h"
#include "kestrel/editor-support/spine/TransformConstraintData.h"
#include "kestrel/editor-support/spine/TransformConstraintTimeline.h"
#include "kestrel/editor-support/spine/TranslateTimeline.h"
#include "kestrel/editor-support/spine/TwoColorTimeline.h"

#include <cstring>
#include <memory>

namespace spine {

namespace {

// These numbers are the type bytes found in the data, so changing one changes which records can be
// read.
constexpr int ATTACHMENT_REGION = 0, ATTACHMENT_BOUNDING_BOX = 1, ATTACHMENT_MESH = 2,
              ATTACHMENT_LINKED_MESH = 3, ATTACHMENT_PATH = 4, ATTACHMENT_POINT = 5,
              ATTACHMENT_CLIPPING = 6;
constexpr int SLOT_ATTACHMENT = 0, SLOT_COLOR = 1, SLOT_TWO_COLOR = 2;
constexpr int BONE_ROTATE = 0, BONE_TRANSLATE = 1, BONE_SCALE = 2, BONE_SHEAR = 3;
constexpr int PATH_POSITION = 0, PATH_SPACING = 1, PATH_MIX = 2;
// Any other curve byte counts as linear.
constexpr int CURVE_STEPPED = 1, CURVE_BEZIER = 2;

// Owns what it holds until released: a read that fails frees everything on its way out.
template <typename T>
struct Owned {
    T* object = nullptr;
    explicit Owned(T* o = nullptr) : object(o) {}
    ~Owned() { delete object; }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    // Hands the object to the caller and empties the holder, so the destructor then deletes null,
    // which does nothing.
    T* release() {
        T* o = object;
        object = nullptr;
        return o;
    }
    T* operator->() const { return object; }
};

// Texts read from the file, freed through the extension.
struct OwnedText {
    char* text = nullptr;
    explicit OwnedText(char* t) : text(t) {}
    ~OwnedText() {
        if (text != nullptr) SpineExtension::free(text, __FILE__, __LINE__);
    }
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    // Turns an absent text into an empty one, so the setters are not given null. The pointer is
    // valid only while this holder lives.
    const char* get() const { return text != nullptr ? text : ""; }
};

void deleteTimelines(Vector<Timeline*>& timelines) { deleteOwned(timelines); }

} // namespace

// This constructor makes its own loader and must delete it, while the other borrows the caller's.
// _ownsLoader records which, for the destructor.
SkeletonBinary::SkeletonBinary(Atlas* atlas)
    : _attachmentLoader(new (__FILE__, __LINE__) AtlasAttachmentLoader(atlas)), _ownsLoader(true) {}

SkeletonBinary::SkeletonBinary(AttachmentLoader* attachmentLoader)
    : _attachmentLoader(attachmentLoader), _ownsLoader(false) {}

SkeletonBinary::~SkeletonBinary() {
    deleteOwned(_linkedMeshes);
    if (_ownsLoader) delete _attachmentLoader;
}

void SkeletonBinary::setError(const char* message, const char* detail) {
    // The text is assembled in a separate string before _error is assigned, so message may point
    // into _error itself, as it does when readAnimation passes on an error that readStringRef has
    // set.
    std::string text = message != nullptr ? message : "";
    if (detail != nullptr) text += detail;
    if (text.size() > MAX_ERROR) text.resize(MAX_ERROR);
    _error = text.c_str();
}

bool SkeletonBinary::corrupt(const char* what) {
    // The constant false lets callers set the message and fail in one expression: return
    // corrupt(...) in a bool method, ok = corrupt(...) for a flag, or corrupt(...), nullptr where
    // a pointer is returned.
    setError("Invalid skeleton data: ", what);
    return false;
}

// --- primitive reads ---

unsigned char SkeletonBinary::readByte(DataInput* input) {
    // Past the end the cursor stays put, the flag is set and zero comes back. The flag is not
    // cleared by later reads, so a caller can read a whole record and test it once at the end.
    if (input->cursor >= input->end) {
        input->overrun = true;
        return 0;
    }
    return *input->cursor++;
}

// The byte 0xFF becomes -1, which is how a negative bend direction is stored.
signed char SkeletonBinary::readSByte(DataInput* input) {
    return static_cast<signed char>(readByte(input));
}

bool SkeletonBinary::readBoolean(DataInput* input) { return readByte(input) != 0; }

int SkeletonBinary::readInt(DataInput* input) {
    // The highest byte comes first, so 00 00 01 02 gives 258. The shifts are done on unsigned
    // values because a first byte of 0x80 or more would otherwise reach the sign bit.
    uint32_t result = uint32_t(readByte(input)) << 24;
    result |= uint32_t(readByte(input)) << 16;
    result |= uint32_t(readByte(input)) << 8;
    result |= uint32_t(readByte(input));
    return int(result);
}

float SkeletonBinary::readFloat(DataInput* input) {
    const uint32_t bits = uint32_t(readInt(input));
    float value;
    // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0, not
    // 1065353216.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Reads one to five bytes with seven bits in each, lowest group first, where a set top bit means
// another byte follows. AC 02 gives 0x2C + (2 << 7) = 300. Of a fifth byte only the low four bits
// fit. Such a value can come out negative even with optimizePositive, which is why callers test
// counts and indices for being below zero.
int SkeletonBinary::readVarint(DataInput* input, bool optimizePositive) {
    unsigned char b = readByte(input);
    uint32_t value = b & 0x7F;
    if ((b & 0x80) != 0) {
        b = readByte(input);
        value |= uint32_t(b & 0x7F) << 7;
        if ((b & 0x80) != 0) {
            b = readByte(input);
            value |= uint32_t(b & 0x7F) << 14;
            if ((b & 0x80) != 0) {
                b = readByte(input);
                value |= uint32_t(b & 0x7F) << 21;
                if ((b & 0x80) != 0) value |= uint32_t(readByte(input)) << 28;
            }
        }
    }
    // Signed values are folded so that small negatives stay short: 0, 1, 2, 3 stand for 0, -1, 1,
    // -2. The lowest bit holds the sign and the rest the size.
    if (!optimizePositive) value = (value >> 1) ^ (0u - (value & 1));
    return int(value);
}

// The stored number is the length plus one, so 1 is an empty text and 6 is followed by five bytes.
// The result is a new buffer with a terminator, which the caller must free through the extension
// or hand to an owner.
char* SkeletonBinary::readString(DataInput* input) {
    const int byteCount = readVarint(input, true);
    if (byteCount <= 0) return nullptr; // 0 is no string; a negative length none either
    const size_t length = size_t(byteCount) - 1;
    // Tested before allocating, so a damaged length cannot ask for a huge buffer. Moving the
    // cursor to the end makes later reads fail as well, since the position can no longer be relied
    // on.
    if (length > input->remaining()) {
        input->overrun = true;
        input->cursor = input->end;
        return nullptr;
    }
    char* string = SpineExtension::alloc<char>(length + 1, __FILE__, __LINE__);
    if (length > 0) std::memcpy(string, input->cursor, length);
    string[length] = 0;
    input->cursor += length;
    return string;
}

void SkeletonBinary::readColor(DataInput* input, Color& color) {
    // The channels are read in separate declarations because these run in order, whereas the order
    // of arguments in a single call is not fixed. A byte of 255 gives 1.0 and 51 gives 0.2.
    const float r = float(readByte(input)) / 255, g = float(readByte(input)) / 255;
    const float b = float(readByte(input)) / 255, a = float(readByte(input)) / 255;
    color.set(r, g, b, a);
}

int SkeletonBinary::readCount(DataInput* input, size_t minBytes) {
    const int count = readVarint(input, true);
    if (input->overrun || count < 0) return -1;
    // minBytes is the least that one entry takes in the data. With 20 bytes left and two bytes per
    // entry, a count of 11 is refused before anything is reserved for it. Dividing the remainder
    // avoids the overflow that multiplying the count could cause. The caller must turn -1 into an
    // error message.
    if (minBytes > 0 && size_t(count) > input->remaining() / minBytes) return -1;
    return count;
}

char* SkeletonBinary::readStringRef(DataInput* input, SkeletonData* skeletonData, bool& ok) {
    const int index = readVarint(input, true);
    if (index == 0) return nullptr;
    // References start at 1 because 0 means no text, so 1 picks entry 0 and an index equal to the
    // table's size is still valid. The returned pointer belongs to the table and must not be
    // freed. ok is written only on failure, so the caller has to set it to true first.
    if (index < 0 || size_t(index) > skeletonData->getStrings().size()) {
        ok = corrupt("string reference out of range");
        return nullptr;
    }
    return skeletonData->getStrings()[size_t(index) - 1];
}

bool SkeletonBinary::readFloatArray(DataInput* input, int n, float scale, Vector<float>& array) {
    // Each float takes four bytes, so with 40 bytes left at most 10 are accepted. The test comes
    // before setSize to keep a damaged count from sizing the array.
    if (n < 0 || size_t(n) > input->remaining() / 4) return corrupt("float list runs past the end");
    array.setSize(size_t(n), 0);
    for (int i = 0; i < n; ++i) array[size_t(i)] = readFloat(input) * scale;
    return true;
}

bool SkeletonBinary::readShortArray(DataInput* input, Vector<unsigned short>& array) {
    const int n = readCount(input, 2);
    if (n < 0) return corrupt("short list runs past the end");
    array.setSize(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        // The two bytes are read in separate declarators to fix their order, high byte first: 01
        // 02 gives 258.
        const unsigned hi = readByte(input), lo = readByte(input);
        array[size_t(i)] = (unsigned short)((hi << 8) | lo);
    }
    return true;
}

bool SkeletonBinary::readCurve(DataInput* input, int frameIndex, CurveTimeline* timeline) {
    // A curve is stored only between two keys, so callers skip this for the last one. Only the
    // Bezier kind carries more data, four floats. False means the data ran out, with no message
    // set: callers leave their loop and let the overrun test after it report the error.
    switch (readByte(input)) {
    case CURVE_STEPPED: timeline->setStepped(size_t(frameIndex)); break;
    case CURVE_BEZIER: {
        const float cx1 = readFloat(input), cy1 = readFloat(input);
        const float cx2 = readFloat(input), cy2 = readFloat(input);
        timeline->setCurve(size_t(frameIndex), cx1, cy1, cx2, cy2);
        break;
    }
    default: break; // linear, whatever the byte, with nothing following
    }
    return !input->overrun;
}

// Fills an attachment's vertices in one of two layouts, chosen by a leading flag. Without weights
// there are two scaled floats per vertex and no bones. With weights, bones holds a count followed
// by that many indices for each vertex, and the vertices hold x, y and weight for each of those
// bones. Other code tells the layouts apart by whether the bone list is empty.
bool SkeletonBinary::readVertices(DataInput* input, VertexAttachment* attachment, int vertexCount,
                                  size_t boneCount) {
    // Each vertex takes at least a byte: a count beyond the remaining bytes is corrupt.
    if (vertexCount < 0 || size_t(vertexCount) > input->remaining())
        return corrupt("vertex count runs past the end");
    const size_t verticesLength = size_t(vertexCount) << 1;
    attachment->setWorldVerticesLength(verticesLength);
    if (!readBoolean(input)) {
        return readFloatArray(input, int(verticesLength), _scale, attachment->getVertices()) &&
               !input->overrun;
    }
    Vector<float>& weights = attachment->getVertices();
    Vector<size_t>& bones = attachment->getBones();
    weights.ensureCapacity(verticesLength * 9);
    bones.ensureCapacity(verticesLength * 3);
    for (int i = 0; i < vertexCount; ++i) {
        // One influence takes at least 13 bytes: a bone index of one byte or more and three
        // floats.
        const int count = readCount(input, 13);
        if (count < 0) return corrupt("weighted vertex runs past the end");
        bones.add(size_t(count));
        for (int ii = 0; ii < count; ++ii) {
            const int bone = readVarint(input, true);
            if (bone < 0 || size_t(bone) >= boneCount)
                return corrupt("vertex bone index out of range");
            // A vertex tied to bones 3 and 7 adds 2, 3, 7 here and six floats to the weights. The
            // weight itself is a ratio, so unlike x and y it is not scaled.
            bones.add(size_t(bone));
            weights.add(readFloat(input) * _scale);
            weights.add(readFloat(input) * _scale);
            weights.add(readFloat(input));
        }
    }
    return !input->overrun || corrupt("data ends early");
}

// --- reading ---

SkeletonData* SkeletonBinary::readSkeletonDataFile(const String& path) {
    int length = 0;
    char* binary = SpineExtension::readFile(path, &length);
    // An empty file counts as unreadable, but its buffer may still exist and has to be freed.
    if (binary == nullptr || length == 0) {
        if (binary != nullptr) SpineExtension::free(binary, __FILE__, __LINE__);
        setError("Unable to read skeleton file: ", path.buffer());
        return nullptr;
    }
    SkeletonData* skeletonData = readSkeletonData(reinterpret_cast<unsigned char*>(binary), length);
    // The buffer can go as soon as parsing ends, because readString copies each text out and
    // nothing in the result points into it.
    SpineExtension::free(binary, __FILE__, __LINE__);
    return skeletonData;
}

// Reads the sections in order and gives the finished data to the caller, who then owns it. On
// failure it returns null, the holder deletes the partly filled data, and _error says why.
SkeletonData* SkeletonBinary::readSkeletonData(const unsigned char* binary, int length) {
    deleteOwned(_linkedMeshes);
    // Pending linked meshes never outlive the read, whichever way it ends.
    struct DropPending {
        Vector<LinkedMesh*>& pending;
        ~DropPending() { deleteOwned(pending); }
    } dropPending{_linkedMeshes};
    // A null buffer or a length of zero or less becomes an empty range, which the first read
    // reports as an overrun, so it ends as an ordinary error.
    const unsigned char* begin = binary != nullptr && length > 0 ? binary : nullptr;
    Owned<DataInput> input(new (__FILE__, __LINE__)
                               DataInput(begin, begin != nullptr ? begin + length : nullptr));
    Owned<SkeletonData> data(new (__FILE__, __LINE__) SkeletonData());
    DataInput* in = input.object;
    SkeletonData* skeletonData = data.object;
    // Sets the message if the input ran out. Its value only fits it into the form failed(),
    // nullptr, where the comma runs it and then returns null.
    auto failed = [&]() { return in->overrun ? corrupt("data ends early") : false; };

    {
        OwnedText hash(readString(in));
        skeletonData->setHash(hash.get());
        OwnedText version(readString(in));
        // Just this one version text is refused. Any other text, or none at all, is accepted and
        // stored.
        if (version.text != nullptr && std::strcmp(version.text, "3.8.75") == 0) {
            setError("Unsupported skeleton data, please export with a newer version of Spine.",
                     nullptr);
            return nullptr;
        }
        skeletonData->setVersion(version.get());
    }
    skeletonData->setX(readFloat(in));
    skeletonData->setY(readFloat(in));
    skeletonData->setWidth(readFloat(in));
    skeletonData->setHeight(readFloat(in));
    const bool nonessential = readBoolean(in);
    // The flag governs more than these fields. Bones, attachments and meshes also carry extra
    // values when it is set, and they must be read even where they are thrown away, or all later
    // reads would be out of step.
    if (nonessential) {
        skeletonData->setFps(readFloat(in));
        OwnedText images(readString(in));
        skeletonData->setImagesPath(images.get());
        OwnedText audio(readString(in));
        skeletonData->setAudioPath(audio.get());
    }
    if (in->overrun) return failed(), nullptr;

    // The string table.
    int n = readCount(in);
    if (n < 0) return corrupt("string count runs past the end"), nullptr;
    skeletonData->getStrings().ensureCapacity(size_t(n));
    // The buffers stay with the data and are not freed here, because later sections refer to them
    // by position and receive these same pointers. An entry may be null, so users of readStringRef
    // test for that as well.
    for (int i = 0; i < n; ++i) skeletonData->getStrings().add(readString(in));
    if (in->overrun) return failed(), nullptr;

    // Bones.
    n = readCount(in);
    if (n < 0) return corrupt("bone count runs past the end"), nullptr;
    Vector<BoneData*>& bones = skeletonData->getBones();
    bones.ensureCapacity(size_t(n));
    for (int i = 0; i < n; ++i) {
        OwnedText name(readString(in));
        BoneData* parent = nullptr;
        // Only the first bone comes without a parent index. The others must name a bone already
        // read: bone 3 may point to 0, 1 or 2. That rules out cycles and gives the parent-first
        // order that Skeleton depends on.
        if (i > 0) {
            const int parentIndex = readVarint(in, true);
            if (parentIndex < 0 || parentIndex >= i)
                return corrupt("bone parent out of range"), nullptr;
            parent = bones[size_t(parentIndex)];
        }
        auto* bone = new (__FILE__, __LINE__) BoneData(i, name.get(), parent);
        // The record joins the data before its values are read, so when a later read fails it is
        // freed along with the data.
        bones.add(bone);
        bone->setRotation(readFloat(in));
        // _scale applies to lengths only. With a scale of 0.5 an x of 100 becomes 50, while
        // rotation, scale factors and shear stay as stored.
        bone->setX(readFloat(in) * _scale);
        bone->setY(readFloat(in) * _scale);
        bone->setScaleX(readFloat(in));
        bone->setScaleY(readFloat(in));
        bone->setShearX(readFloat(in));
        bone->setShearY(readFloat(in));
        bone->setLength(readFloat(in) * _scale);
        bone->setTransformMode(TransformMode(readVarint(in, true)));
        bone->setSkinRequired(readBoolean(in));
        if (nonessential) readInt(in); // the editor's bone colour
        if (in->overrun) return failed(), nullptr;
    }

    // Slots.
    n = readCount(in);
    if (n < 0) return corrupt("slot count runs past the end"), nullptr;
    Vector<SlotData*>& slots = skeletonData->getSlots();
    slots.ensureCapacity(size_t(n));
    for (int i = 0; i < n; ++i) {
        OwnedText name(readString(in));
        const int boneIndex = readVarint(in, true);
        // Tested at once because the slot is built with a reference to its bone, so there is no
        // valid slot without one.
        if (boneIndex < 0 || size_t(boneIndex) >= bones.size())
            return corrupt("slot bone out of range"), nullptr;
        auto* slot = new (__FILE__, __LINE__) SlotData(i, name.get(), *bones[size_t(boneIndex)]);
        slots.add(slot);
        readColor(in, slot->getColor());
        const unsigned char r = readByte(in), g = readByte(in), b = readByte(in), a = readByte(in);
        if (!(r == 0xFF && g == 0xFF && b == 0xFF && a == 0xFF)) {
            slot->getDarkColor().set(float(r) / 255, float(g) / 255, float(b) / 255, 1);
            slot->setHasDarkColor(true);
        }
        bool ok = true;
        const char* attachmentName = readStringRef(in, skeletonData, ok);
        if (!ok) return nullptr;
        // The setup attachment is kept by name, not pointer, since the skins that hold the
        // attachments are read later. An empty name means the slot starts with nothing.
        slot->setAttachmentName(attachmentName != nullptr ? attachmentName : "");
        slot->setBlendMode(BlendMode(readVarint(in, true)));
        if (in->overrun) return failed(), nullptr;
    }

    // Reads a constraint's bone list into the record's vector.
    auto readBones = [&](Vector<BoneData*>& into) {
        const int count = readCount(in);
        if (count < 0) return corrupt("constraint bone count runs past the end");
        into.ensureCapacity(size_t(count));
        // The list already belongs to a constraint held by the data, so a failure halfway needs no
        // clean-up here.
        for (int ii = 0; ii < count; ++ii) {
            const int index = readVarint(in, true);
            if (index < 0 || size_t(index) >= bones.size())
                return corrupt("constraint bone out of range");
            into.add(bones[size_t(index)]);
        }
        return true;
    };
    // Used by IK and transform constraints, whose target is a bone. A path constraint targets a
    // slot and checks that index itself.
    auto readBoneIndex = [&](BoneData*& out) {
        const int index = readVarint(in, true);
        if (index < 0 || size_t(index) >= bones.size())
            return corrupt("constraint target out of range");
        out = bones[size_t(index)];
        return true;
    };

    // IK constraints.
    n = readCount(in);
    if (n < 0) return corrupt("IK constraint count runs past the end"), nullptr;
    skeletonData->getIkConstraints().ensureCapacity(size_t(n));
    for (int i = 0; i < n; ++i) {
        OwnedText name(readString(in));
        auto* constraint = new (__FILE__, __LINE__) IkConstraintData(name.get());
        skeletonData->getIkConstraints().add(constraint);
        // Going through unsigned keeps a value with its top bit set from being sign-extended when
        // it widens to size_t. Skeleton matches these orders from 0 upwards, across all three
        // constraint kinds.
        constraint->setOrder(size_t(unsigned(readVarint(in, true))));
        constraint->setSkinRequired(readBoolean(in));
        BoneData* target = nullptr;
        // The bone list precedes the target in the data, and || evaluates its left side first, so
        // the two calls may not be swapped.
        if (!readBones(constraint->getBones()) || !readBoneIndex(target)) return nullptr;
        constraint->setTarget(target);
        constraint->setMix(readFloat(in));
        constraint->setSoftness(readFloat(in) * _scale);
        constraint->setBendDirection(readSByte(in));
        constraint->setCompress(readBoolean(in));
        constraint->setStretch(readBoolean(in));
        constraint->setUniform(readBoolean(in));
        if (in->overrun) return failed(), nullptr;
    }

    // Transform constraints.
    n = readCount(in);
    if (n < 0) return corrupt("transform constraint count runs past the end"), nullptr;
    skeletonData->getTransformConstraints().ensureCapacity(size_t(n));
    for (int i = 0; i < n; ++i) {
        OwnedText name(readString(in));
        auto* constraint = new (__FILE__, __LINE__) TransformConstraintData(name.get());
        skeletonData->getTransformConstraints().add(constraint);
        constraint->setOrder(size_t(unsigned(readVarint(in, true))));
        constraint->setSkinRequired(readBoolean(in));
        BoneData* target = nullptr;
        if (!readBones(constraint->getBones()) || !readBoneIndex(target)) return nullptr;
        constraint->setTarget(target);
        constraint->setLocal(readBoolean(in));
        constraint->setRelative(readBoolean(in));
        constraint->setOffsetRotation(readFloat(in));
        // Of the offsets only x and y are lengths and get scaled. The mixes are ratios and the
        // rest are angles or factors.
        constraint->setOffsetX(readFloat(in) * _scale);
        constraint->setOffsetY(readFloat(in) * _scale);
        constraint->setOffsetScaleX(readFloat(in));
        constraint->setOffsetScaleY(readFloat(in));
        constraint->setOffsetShearY(readFloat(in));
        constraint->setRotateMix(readFloat(in));
        constraint->setTranslateMix(readFloat(in));
        constraint->setScaleMix(readFloat(in));
        constraint->setShearMix(readFloat(in));
        if (in->overrun) return failed(), nullptr;
    }

    // Path constraints.
    n = readCount(in);
    if (n < 0) return corrupt("path constraint count runs past the end"), nullptr;
    skeletonData->getPathConstraints().ensureCapacity(size_t(n));
    for (int i = 0; i < n; ++i) {
        OwnedText name(readString(in));
        auto* constraint = new (__FILE__, __LINE__) PathConstraintData(name.get());
        skeletonData->getPathConstraints().add(constraint);
        constraint->setOrder(size_t(unsigned(readVarint(in, true))));
        constraint->setSkinRequired(readBoolean(in));
        if (!readBones(constraint->getBones())) return nullptr;
        const int slotIndex = readVarint(in, true);
        if (slotIndex < 0 || size_t(slotIndex) >= slots.size())
            return corrupt("path target out of range"), nullptr;
        constraint->setTarget(slots[size_t(slotIndex)]);
        constraint->setPositionMode(PositionMode(readVarint(in, true)));
        constraint->setSpacingMode(SpacingMode(readVarint(in, true)));
        constraint->setRotateMode(RotateMode(readVarint(in, true)));
        constraint->setOffsetRotation(readFloat(in));
        float position = readFloat(in);
        // The modes have to be read before this point, because they decide the unit. With a scale
        // of 0.5 a fixed position of 200 becomes 100, while in another mode the value stays as
        // stored. readAnimation applies the same rule to the keys, and the two must agree.
        if (constraint->getPositionMode() == PositionMode_Fixed) position *= _scale;
        constraint->setPosition(position);
        float spacing = readFloat(in);
        if (constraint->getSpacingMode() == SpacingMode_Length ||
            constraint->getSpacingMode() == SpacingMode_Fixed) {
            spacing *= _scale;
        }
        constraint->setSpacing(spacing);
        constraint->setRotateMix(readFloat(in));
        constraint->setTranslateMix(readFloat(in));
        if (in->overrun) return failed(), nullptr;
    }

    // The default skin, then the named ones; each joins the data as soon as it exists.
    bool skinOk = true;
    // A null result is not an error here, because a skeleton may have no default skin, so success
    // is told by skinOk. For the named skins below, null does mean failure.
    readSkin(in, true, skeletonData, nonessential, skinOk);
    if (!skinOk) return nullptr;
    n = readCount(in);
    if (n < 0) return corrupt("skin count runs past the end"), nullptr;
    for (int i = 0; i < n; ++i) {
        if (readSkin(in, false, skeletonData, nonessential, skinOk) == nullptr || !skinOk)
            return nullptr;
    }

    // Linked meshes, now that every skin is read.
    for (size_t i = 0; i < _linkedMeshes.size(); ++i) {
        LinkedMesh* linkedMesh = _linkedMeshes[i];
        Skin* skin = linkedMesh->_skin.isEmpty() ? skeletonData->getDefaultSkin()
                                                 : skeletonData->findSkin(linkedMesh->_skin);
        if (skin == nullptr) {
            setError("Skin not found: ", linkedMesh->_skin.buffer());
            deleteOwned(_linkedMeshes);
            return nullptr;
        }
        Attachment* parent = skin->getAttachment(linkedMesh->_slotIndex, linkedMesh->_parent);
        // Only a mesh can be a parent: anything else counts as not found.
        if (parent == nullptr || !parent->getRTTI().isExactly(MeshAttachment::rtti)) {
            setError("Parent mesh not found: ", linkedMesh->_parent.buffer());
            deleteOwned(_linkedMeshes);
            return nullptr;
        }
        auto* parentMesh = static_cast<MeshAttachment*>(parent);
        // A mesh that inherits deformation points to its parent as deform attachment, and one that
        // does not points to itself.
        linkedMesh->_mesh->setDeformAttachment(linkedMesh->_inheritDeform ? parentMesh
                                                                          : linkedMesh->_mesh);
        // The parent must be set before updateUVs, because the record of a linked mesh carries no
        // UVs of its own.
        linkedMesh->_mesh->setParentMesh(parentMesh);
        linkedMesh->_mesh->updateUVs();
        _attachmentLoader->configureAttachment(linkedMesh->_mesh);
    }
    deleteOwned(_linkedMeshes);

    // Events.
    n = readCount(in);
    if (n < 0) return corrupt("event count runs past the end"), nullptr;
    skeletonData->getEvents().ensureCapacity(size_t(n));
    for (int i = 0; i < n; ++i) {
        bool ok = true;
        const char* name = readStringRef(in, skeletonData, ok);
        if (!ok) return nullptr;
        auto* event = new (__FILE__, __LINE__) EventData(name != nullptr ? name : "");
        skeletonData->getEvents().add(event);
        // Signed, so it is stored in the folded form where 1 means -1.
        event->setIntValue(readVarint(in, false));
        event->setFloatValue(readFloat(in));
        OwnedText text(readString(in));
        event->setStringValue(text.get());
        OwnedText audio(readString(in));
        event->setAudioPath(audio.get());
        // Volume and balance are present only when the event has an audio path. The event keys in
        // readAnimation test the same path, so the two conditions must stay the same or the
        // reading falls out of step.
        if (!event->getAudioPath().isEmpty()) {
            event->setVolume(readFloat(in));
            event->setBalance(readFloat(in));
        }
        if (in->overrun) return failed(), nullptr;
    }

    // Animations.
    n = readCount(in);
    if (n < 0) return corrupt("animation count runs past the end"), nullptr;
    skeletonData->getAnimations().ensureCapacity(size_t(n));
    // Animations come last because their timelines refer to slots, bones, constraints, skins,
    // events and the string table. A null result has already set the error and freed its own
    // timelines.
    for (int i = 0; i < n; ++i) {
        OwnedText name(readString(in));
        Animation* animation = readAnimation(name.get(), in, skeletonData);
        if (animation == nullptr) return nullptr;
        skeletonData->getAnimations().add(animation);
    }
    if (in->overrun) return failed(), nullptr;
    // Releasing passes ownership to the caller. Every earlier return leaves the data in the
    // holder, which deletes it.
    return data.release();
}

// Reads one skin and adds it to the data as soon as it is created. The default skin has no stored
// name, bones or constraints and starts directly with its slot count; a named skin has all of
// these first.
Skin* SkeletonBinary::readSkin(DataInput* input, bool defaultSkin, SkeletonData* skeletonData,
                               bool nonessential, bool& ok) {
    // Failure is assumed from the start, so each early return reports it without further work.
    // Only the two successful ends set ok to true, and one of them returns null because there is
    // no default skin.
    ok = false;
    Skin* skin;
    int slotCount;
    Vector<SlotData*>& slots = skeletonData->getSlots();
    if (defaultSkin) {
        slotCount = readCount(input);
        if (slotCount < 0) return corrupt("skin slot count runs past the end"), nullptr;
        if (slotCount == 0) {
            ok = true;
            return nullptr;
        }
        skin = new (__FILE__, __LINE__) Skin("default");
        skeletonData->getSkins().add(skin);
        skeletonData->setDefaultSkin(skin);
    } else {
        bool nameOk = true;
        const char* name = readStringRef(input, skeletonData, nameOk);
        if (!nameOk) return nullptr;
        skin = new (__FILE__, __LINE__) Skin(name != nullptr ? name : "");
        skeletonData->getSkins().add(skin);
        int count = readCount(input);
        if (count < 0) return corrupt("skin bone count runs past the end"), nullptr;
        for (int i = 0; i < count; ++i) {
            const int index = readVarint(input, true);
            if (index < 0 || size_t(index) >= skeletonData->getBones().size()) {
                return corrupt("skin bone out of range"), nullptr;
            }
            skin->getBones().add(skeletonData->getBones()[size_t(index)]);
        }
        // Called once for each kind of constraint, in stored order: IK, transform, path. Each list
        // has its own count and its own index range, but the results all go into the skin's one
        // constraint list.
        auto readConstraints = [&](auto& list) {
            const int total = readCount(input);
            if (total < 0) return corrupt("skin constraint count runs past the end");
            for (int i = 0; i < total; ++i) {
                const int index = readVarint(input, true);
                if (index < 0 || size_t(index) >= list.size())
                    return corrupt("skin constraint out of range");
                skin->getConstraints().add(list[size_t(index)]);
            }
            return true;
        };
        if (!readConstraints(skeletonData->getIkConstraints()) ||
            !readConstraints(skeletonData->getTransformConstraints()) ||
            !readConstraints(skeletonData->getPathConstraints())) {
            return nullptr;
        }
        slotCount = readCount(input);
        if (slotCount < 0) return corrupt("skin slot count runs past the end"), nullptr;
    }
    for (int i = 0; i < slotCount; ++i) {
        // Slots appear by index and only where the skin has something for them, so the loop
        // counter i is not the slot number.
        const int slotIndex = readVarint(input, true);
        if (slotIndex < 0 || size_t(slotIndex) >= slots.size())
            return corrupt("skin slot out of range"), nullptr;
        const int attachmentCount = readCount(input);
        if (attachmentCount < 0) return corrupt("attachment count runs past the end"), nullptr;
        for (int ii = 0; ii < attachmentCount; ++ii) {
            bool attachmentOk = true;
            const char* name = readStringRef(input, skeletonData, attachmentOk);
            if (!attachmentOk) return nullptr;
            // This name is the key under which slots and timelines look the attachment up. The
            // record that follows may give the attachment a different name of its own.
            const String attachmentName(name != nullptr ? name : "");
            // A failed record has freed what it made; linked meshes are already in the skin.
            Attachment* attachment = readAttachment(input, skin, slotIndex, attachmentName,
                                                    skeletonData, nonessential, attachmentOk);
            if (!attachmentOk) return nullptr;
            // Null with attachmentOk still true is no error: either the loader supplied nothing
            // for the record, or it was a linked mesh, which has already joined the skin.
            if (attachment != nullptr)
                skin->setAttachment(size_t(slotIndex), attachmentName, attachment);
        }
    }
    if (input->overrun) return corrupt("data ends early"), nullptr;
    ok = true;
    return skin;
}

// Reads one record and returns the new attachment, which the caller adds to the skin. ok must be
// true on entry and turns false on bad data, so null alone does not mean failure.
Attachment* SkeletonBinary::readAttachment(DataInput* input, Skin* skin, int slotIndex,
                                           const String& attachmentName, SkeletonData* skeletonData,
                                           bool nonessential, bool& ok) {
    const char* nameText = readStringRef(input, skeletonData, ok);
    if (!ok) return nullptr;
    // Absent names fall back step by step: the name to the key in the skin, then the path to the
    // name. A record under the key head with neither gets head for both.
    const String name(nameText != nullptr && nameText[0] != 0 ? nameText : attachmentName.buffer());
    const size_t boneCount = skeletonData->getBones().size();
    auto readPath = [&](String& path) {
        const char* text = readStringRef(input, skeletonData, ok);
        path = text != nullptr && text[0] != 0 ? String(text) : name;
        return ok;
    };
    const int type = readByte(input);
    switch (type) {
    case ATTACHMENT_REGION: {
        String path;
        if (!readPath(path)) return nullptr;
        const float rotation = readFloat(input);
        const float x = readFloat(input) * _scale, y = readFloat(input) * _scale;
        const float scaleX = readFloat(input), scaleY = readFloat(input);
        const float width = readFloat(input) * _scale, height = readFloat(input) * _scale;
        Color color(1, 1, 1, 1);
        readColor(input, color);
        // The whole record is read before the loader is asked. If the loader then gives null, the
        // input already stands at the next record and the skin simply goes without this region.
        if (input->overrun) return ok = corrupt("data ends early"), nullptr;
        RegionAttachment* region = _attachmentLoader->newRegionAttachment(*skin, name, path);
        if (region == nullptr) return nullptr;
        region->setPath(path);
        region->setRotation(rotation);
        region->setX(x);
        region->setY(y);
        region->setScaleX(scaleX);
        region->setScaleY(scaleY);
        region->setWidth(width);
        region->setHeight(height);
        region->getColor().set(color);
        // The offsets are worked out from the position, scale, rotation and size, so this call has
        // to follow all the setters above.
        region->updateOffset();
        _attachmentLoader->configureAttachment(region);
        return region;
    }
    case ATTACHMENT_BOUNDING_BOX: {
        const int vertexCount = readVarint(input, true);
        Owned<BoundingBoxAttachment> box(_attachmentLoader->newBoundingBoxAttachment(*skin, name));
        // Unlike a region, a null from the loader is an error here, because the vertices are still
        // unread and there is no object to read them into.
        if (box.object == nullptr) return ok = corrupt("the loader gave no bounding box"), nullptr;
        if (!readVertices(input, box.object, vertexCount, boneCount)) return ok = false, nullptr;
        if (nonessential) readInt(input);
        if (input->overrun) return ok = corrupt("data ends early"), nullptr;
        _attachmentLoader->configureAttachment(box.object);
        return box.release();
    }
    case ATTACHMENT_MESH: {
        String path;
        if (!readPath(path)) return nullptr;
        Color color(1, 1, 1, 1);
        readColor(input, color);
        const int vertexCount = readVarint(input, true);
        MeshAttachment* supplied = _attachmentLoader->newMeshAttachment(*skin, name, path);
        // Without a region the record is still read in full, into a mesh of our own.
        Owned<MeshAttachment> mesh(
            supplied != nullptr ? supplied : new (__FILE__, __LINE__) MeshAttachment(name));
        mesh->setPath(path);
        mesh->getColor().set(color);
        // Each vertex has two UV floats, eight bytes, so 800 remaining bytes allow at most 100
        // vertices. The test also keeps the doubling below from overflowing.
        if (vertexCount < 0 || size_t(vertexCount) > input->remaining() / 8) {
            return ok = corrupt("vertex count runs past the end"), nullptr;
        }
        // UVs are texture coordinates and not lengths, hence the scale of 1.
        if (!readFloatArray(input, vertexCount << 1, 1, mesh->getRegionUVs()) ||
            !readShortArray(input, mesh->getTriangles())) {
            return ok = false, nullptr;
        }
        // Triangles refer to vertices by number. Checking them here means that users of the mesh
        // can index its vertices without a test of their own.
        for (unsigned short index : mesh->getTriangles()) {
            if (index >= unsigned(vertexCount))
                return ok = corrupt("triangle index out of range"), nullptr;
        }
        if (!readVertices(input, mesh.object, vertexCount, boneCount)) return ok = false, nullptr;
        mesh->updateUVs();
        // The hull is stored as a number of vertices and kept as a number of coordinates, so 4
        // becomes 8.
        mesh->setHullLength(int(unsigned(readVarint(input, true)) << 1));
        if (nonessential) {
            if (!readShortArray(input, mesh->getEdges())) return ok = false, nullptr;
            mesh->setWidth(readFloat(input) * _scale);
            mesh->setHeight(readFloat(input) * _scale);
        }
        if (input->overrun) return ok = corrupt("data ends early"), nullptr;
        if (supplied == nullptr) return nullptr;
        _attachmentLoader->configureAttachment(mesh.object);
        return mesh.release();
    }
    case ATTACHMENT_LINKED_MESH: {
        String path;
        if (!readPath(path)) return nullptr;
        Color color(1, 1, 1, 1);
        readColor(input, color);
        // The skin and parent are kept only as names for now, since the parent may not have been
        // read yet.
        const char* skinName = readStringRef(input, skeletonData, ok);
        if (!ok) return nullptr;
        const char* parent = readStringRef(input, skeletonData, ok);
        if (!ok) return nullptr;
        const bool inheritDeform = readBoolean(input);
        float width = 0, height = 0;
        if (nonessential) {
            width = readFloat(input) * _scale;
            height = readFloat(input) * _scale;
        }
        if (input->overrun) return ok = corrupt("data ends early"), nullptr;
        MeshAttachment* mesh = _attachmentLoader->newMeshAttachment(*skin, name, path);
        if (mesh == nullptr) return nullptr;
        mesh->setPath(path);
        mesh->getColor().set(color);
        mesh->setWidth(width);
        mesh->setHeight(height);
        // The mesh joins its skin now and is completed once its parent is read.
        skin->setAttachment(size_t(slotIndex), attachmentName, mesh);
        // The pending record only points to the mesh, which belongs to the skin. The null returned
        // next stops readSkin from adding it a second time.
        _linkedMeshes.add(new (__FILE__, __LINE__) LinkedMesh(
            mesh, skinName != nullptr ? skinName : "", size_t(slotIndex),
            parent != nullptr ? parent : "", inheritDeform));
        return nullptr;
    }
    case ATTACHMENT_PATH: {
        Owned<PathAttachment> path(_attachmentLoader->newPathAttachment(*skin, name));
        if (path.object == nullptr) return ok = corrupt("the loader gave no path"), nullptr;
        path->setClosed(readBoolean(input));
        path->setConstantSpeed(readBoolean(input));
        const int vertexCount = readVarint(input, true);
        if (!readVertices(input, path.object, vertexCount, boneCount)) return ok = false, nullptr;
        // One length is stored for every three vertices, since each curve of the path takes three:
        // 12 vertices give 4 lengths. They are distances and therefore scaled.
        if (!readFloatArray(input, vertexCount / 3, _scale, path->getLengths()))
            return ok = false, nullptr;
        if (nonessential) readInt(input);
        if (input->overrun) return ok = corrupt("data ends early"), nullptr;
        _attachmentLoader->configureAttachment(path.object);
        return path.release();
    }
    case ATTACHMENT_POINT: {
        Owned<PointAttachment> point(_attachmentLoader->newPointAttachment(*skin, name));
        if (point.object == nullptr) return ok = corrupt("the loader gave no point"), nullptr;
        point->setRotation(readFloat(input));
        // The position is scaled like other lengths, and the rotation above is an angle and is
        // not.
        point->setX(readFloat(input) * _scale);
        point->setY(readFloat(input) * _scale);
        if (nonessential) readInt(input);
        if (input->overrun) return ok = corrupt("data ends early"), nullptr;
        _attachmentLoader->configureAttachment(point.object);
        return point.release();
    }
    case ATTACHMENT_CLIPPING: {
        const int endSlotIndex = readVarint(input, true);
        // The slots are complete before any skin is read, so the end slot can be checked and
        // resolved straight away.
        if (endSlotIndex < 0 || size_t(endSlotIndex) >= skeletonData->getSlots().size()) {
            return ok = corrupt("clipping end slot out of range"), nullptr;
        }
        const int vertexCount = readVarint(input, true);
        Owned<ClippingAttachment> clip(_attachmentLoader->newClippingAttachment(*skin, name));
        if (clip.object == nullptr) return ok = corrupt("the loader gave no clipping"), nullptr;
        if (!readVertices(input, clip.object, vertexCount, boneCount)) return ok = false, nullptr;
        clip->setEndSlot(skeletonData->getSlots()[size_t(endSlotIndex)]);
        if (nonessential) readInt(input);
        if (input->overrun) return ok = corrupt("data ends early"), nullptr;
        _attachmentLoader->configureAttachment(clip.object);
        return clip.release();
    }
    default:
        // Nothing tells how long an unknown record is: the rest could only be read out of step.
        ok = corrupt("unknown attachment type");
        return nullptr;
    }
}

// Reads the timelines group by group: slots, bones, the three constraint kinds, deforms, draw
// order and events. On success they go to a new Animation together with the latest key time as its
// duration.
Animation* SkeletonBinary::readAnimation(const String& name, DataInput* input,
                                         SkeletonData* skeletonData) {
    Vector<Timeline*> timelines;
    float duration = 0;
    // Each timeline is put into the list right after it is created, before its keys are read, so
    // this one call frees whatever has been built when a read fails.
    auto fail = [&](const char* message, const char* detail) -> Animation* {
        deleteTimelines(timelines);
        setError(message, detail);
        return nullptr;
    };
    auto corruptAnimation = [&](const char* what) -> Animation* {
        return fail("Invalid skeleton data: ", what);
    };
    // The duration is the largest last-key time over all timelines. Only the last key is looked
    // at, so keys must be stored in rising time order.
    auto endTime = [&](float time) {
        if (time > duration) duration = time;
    };
    Vector<SlotData*>& slots = skeletonData->getSlots();
    Vector<BoneData*>& bones = skeletonData->getBones();

    // Slot timelines.
    int count = readCount(input);
    if (count < 0) return corruptAnimation("slot timeline count runs past the end");
    for (int i = 0; i < count; ++i) {
        const int slotIndex = readVarint(input, true);
        if (slotIndex < 0 || size_t(slotIndex) >= slots.size())
            return corruptAnimation("timeline slot out of range");
        const int timelineCount = readCount(input);
        if (timelineCount < 0) return corruptAnimation("timeline count runs past the end");
        for (int ii = 0; ii < timelineCount; ++ii) {
            const int type = readByte(input);
            const int frameCount = readCount(input);
            if (frameCount < 0) return corruptAnimation("key count runs past the end");
            switch (type) {
            case SLOT_ATTACHMENT: {
                auto* timeline = new (__FILE__, __LINE__) AttachmentTimeline(frameCount);
                timelines.add(timeline);
                timeline->setSlotIndex(size_t(slotIndex));
                // Attachment keys switch at once and have no curve, so nothing follows the name.
                // An absent name is passed on as an empty one.
                for (int frame = 0; frame < frameCount; ++frame) {
                    const float time = readFloat(input);
                    bool ok = true;
                    const char* attachment = readStringRef(input, skeletonData, ok);
                    // readStringRef has already set the message. It goes through fail again only
                    // to free the timelines.
                    if (!ok) return fail(_error.buffer(), nullptr);
                    timeline->setFrame(frame, time,
                                       String(attachment != nullptr ? attachment : ""));
                }
                // A timeline may have no keys at all. Without this test the index would wrap from
                // -1 to the largest size_t.
                if (frameCount > 0) endTime(timeline->getFrames()[size_t(frameCount - 1)]);
                break;
            }
            case SLOT_COLOR: {
                auto* timeline = new (__FILE__, __LINE__) ColorTimeline(frameCount);
                timelines.add(timeline);
                timeline->setSlotIndex(slotIndex);
                for (int frame = 0; frame < frameCount; ++frame) {
                    const float time = readFloat(input);
                    const float r = float(readByte(input)) / 255, g = float(readByte(input)) / 255;
                    const float b = float(readByte(input)) / 255, a = float(readByte(input)) / 255;
                    timeline->setFrame(frame, time, r, g, b, a);
                    // No curve follows the last key, so reading one there would eat the start of
                    // the next timeline. Breaking off leaves later keys unset, which does no harm
                    // because the overrun test after the switch discards the whole animation.
                    if (frame < frameCount - 1 && !readCurve(input, frame, timeline)) break;
                }
                if (frameCount > 0)
                    endTime(timeline->getFrames()[size_t(frameCount - 1) * ColorTimeline::ENTRIES]);
                break;
            }
            case SLOT_TWO_COLOR: {
                auto* timeline = new (__FILE__, __LINE__) TwoColorTimeline(frameCount);
                timelines.add(timeline);
                timeline->setSlotIndex(slotIndex);
                for (int frame = 0; frame < frameCount; ++frame) {
                    const float time = readFloat(input);
                    const float r = float(readByte(input)) / 255, g = float(readByte(input)) / 255;
                    const float b = float(readByte(input)) / 255, a = float(readByte(input)) / 255;
                    readByte(input);
                    const float r2 = float(readByte(input)) / 255,
                                g2 = float(readByte(input)) / 255;
                    const float b2 = float(readByte(input)) / 255;
                    timeline->setFrame(frame, time, r, g, b, a, r2, g2, b2);
                    if (frame < frameCount - 1 && !readCurve(input, frame, timeline)) break;
                }
                if (frameCount > 0) {
                    endTime(
                        timeline->getFrames()[size_t(frameCount - 1) * TwoColorTimeline::ENTRIES]);
                }
                break;
            }
            default:
                return fail("Invalid timeline type for a slot: ",
                            slots[size_t(slotIndex)]->getName().buffer());
            }
            // One test covers all the cases above, since their reads return zeros past the end and
            // none of them reports an overrun itself.
            if (input->overrun) return corruptAnimation("data ends early");
        }
    }

    // Bone timelines.
    count = readCount(input);
    if (count < 0) return corruptAnimation("bone timeline count runs past the end");
    for (int i = 0; i < count; ++i) {
        const int boneIndex = readVarint(input, true);
        if (boneIndex < 0 || size_t(boneIndex) >= bones.size())
            return corruptAnimation("timeline bone out of range");
        const int timelineCount = readCount(input);
        if (timelineCount < 0) return corruptAnimation("timeline count runs past the end");
        for (int ii = 0; ii < timelineCount; ++ii) {
            const int type = readByte(input);
            const int frameCount = readCount(input);
            if (frameCount < 0) return corruptAnimation("key count runs past the end");
            switch (type) {
            case BONE_ROTATE: {
                auto* timeline = new (__FILE__, __LINE__) RotateTimeline(frameCount);
                timelines.add(timeline);
                timeline->setBoneIndex(boneIndex);
                for (int frame = 0; frame < frameCount; ++frame) {
                    const float time = readFloat(input);
                    timeline->setFrame(frame, time, readFloat(input));
                    if (frame < frameCount - 1 && !readCurve(input, frame, timeline)) break;
                }
                // Keys lie flat with ENTRIES values each, the time first. Three rotate keys take
                // indices 0 to 5, and the last time is at 2 * 2 = 4.
                if (frameCount > 0)
                    endTime(
                        timeline->getFrames()[size_t(frameCount - 1) * RotateTimeline::ENTRIES]);
                break;
            }
            // The three kinds share one key layout, a time and two floats, so one loop fills them
            // through the TranslateTimeline base. Only a translation is a length, so only it takes
            // _scale; scale factors and shear stay as stored.
            case BONE_TRANSLATE:
            case BONE_SCALE:
            case BONE_SHEAR: {
                TranslateTimeline* timeline;
                float timelineScale = 1;
                if (type == BONE_SCALE) {
                    timeline = new (__FILE__, __LINE__) ScaleTimeline(frameCount);
                } else if (type == BONE_SHEAR) {
                    timeline = new (__FILE__, __LINE__) ShearTimeline(frameCount);
                } else {
                    timeline = new (__FILE__, __LINE__) TranslateTimeline(frameCount);
                    timelineScale = _scale;
                }
                timelines.add(timeline);
                timeline->setBoneIndex(boneIndex);
                for (int frame = 0; frame < frameCount; ++frame) {
                    const float time = readFloat(input);
                    const float x = readFloat(input) * timelineScale,
                                y = readFloat(input) * timelineScale;
                    timeline->setFrame(frame, time, x, y);
                    if (frame < frameCount - 1 && !readCurve(input, frame, timeline)) break;
                }
                if (frameCount > 0) {
                    endTime(
                        timeline->getFrames()[size_t(frameCount - 1) * TranslateTimeline::ENTRIES]);
                }
                break;
            }
            // The length of an unknown record cannot be told, so reading on is not possible and
            // the animation fails with the bone's name in the message.
            default:
                return fail("Invalid timeline type for a bone: ",
                            bones[size_t(boneIndex)]->getName().buffer());
            }
            if (input->overrun) return corruptAnimation("data ends early");
        }
    }

    // IK constraint timelines.
    count = readCount(input);
    if (count < 0) return corruptAnimation("IK timeline count runs past the end");
    for (int i = 0; i < count; ++i) {
        const int index = readVarint(input, true);
        if (index < 0 || size_t(index) >= skeletonData->getIkConstraints().size()) {
            return corruptAnimation("timeline IK constraint out of range");
        }
        // An IK constraint has just one kind of timeline, so no timeline count or type byte comes
        // before the number of keys.
        const int frameCount = readCount(input);
        if (frameCount < 0) return corruptAnimation("key count runs past the end");
        auto* timeline = new (__FILE__, __LINE__) IkConstraintTimeline(frameCount);
        timelines.add(timeline);
        timeline->setConstraintIndex(index);
        for (int frame = 0; frame < frameCount; ++frame) {
            // Declarators are evaluated from left to right, which matches the stored order.
            // Softness is a length and is scaled, as it is for the setup value.
            const float time = readFloat(input), mix = readFloat(input),
                        softness = readFloat(input) * _scale;
            const int bend = readSByte(input);
            const bool compress = readBoolean(input), stretch = readBoolean(input);
            timeline->setFrame(frame, time, mix, softness, bend, compress, stretch);
            if (frame < frameCount - 1 && !readCurve(input, frame, timeline)) break;
        }
        if (frameCount > 0)
            endTime(timeline->getFrames()[size_t(frameCount - 1) * IkConstraintTimeline::ENTRIES]);
        if (input->overrun) return corruptAnimation("data ends early");
    }

    // Transform constraint timelines.
    count = readCount(input);
    if (count < 0) return corruptAnimation("transform timeline count runs past the end");
    for (int i = 0; i < count; ++i) {
        const int index = readVarint(input, true);
        if (index < 0 || size_t(index) >= skeletonData->getTransformConstraints().size()) {
            return corruptAnimation("timeline transform constraint out of range");
        }
        const int frameCount = readCount(input);
        if (frameCount < 0) return corruptAnimation("key count runs past the end");
        auto* timeline = new (__FILE__, __LINE__) TransformConstraintTimeline(frameCount);
        timelines.add(timeline);
        timeline->setConstraintIndex(index);
        // Each key holds a time and four mixes. All are ratios, so nothing is scaled.
        for (int frame = 0; frame < frameCount; ++frame) {
            const float time = readFloat(input), rotate = readFloat(input),
                        translate = readFloat(input);
            const float scale = readFloat(input), shear = readFloat(input);
            timeline->setFrame(size_t(frame), time, rotate, translate, scale, shear);
            if (frame < frameCount - 1 && !readCurve(input, frame, timeline)) break;
        }
        if (frameCount > 0) {
            endTime(timeline->getFrames()[size_t(frameCount - 1) *
                                          TransformConstraintTimeline::ENTRIES]);
        }
        if (input->overrun) return corruptAnimation("data ends early");
    }

    // Path constraint timelines.
    count = readCount(input);
    if (count < 0) return corruptAnimation("path timeline count runs past the end");
    for (int i = 0; i < count; ++i) {
        const int index = readVarint(input, true);
        if (index < 0 || size_t(index) >= skeletonData->getPathConstraints().size()) {
            return corruptAnimation("timeline path constraint out of range");
        }
        // The constraint's own modes decide whether key values are lengths, so its record is
        // needed while the keys are read.
        PathConstraintData& data = *skeletonData->getPathConstraints()[size_t(index)];
        const int timelineCount = readCount(input);
        if (timelineCount < 0) return corruptAnimation("timeline count runs past the end");
        for (int ii = 0; ii < timelineCount; ++ii) {
            const int type = readByte(input);
            const int frameCount = readCount(input);
            if (frameCount < 0) return corruptAnimation("key count runs past the end");
            switch (type) {
            case PATH_POSITION:
            case PATH_SPACING: {
                PathConstraintPositionTimeline* timeline;
                float timelineScale = 1;
                // Spacing and position keys have the same layout and differ in class and unit.
                // With a scale of 0.5, a key of 40 becomes 20 in a length or fixed mode and stays
                // 40 otherwise.
                if (type == PATH_SPACING) {
                    timeline = new (__FILE__, __LINE__) PathConstraintSpacingTimeline(frameCount);
                    if (data.getSpacingMode() == SpacingMode_Length ||
                        data.getSpacingMode() == SpacingMode_Fixed) {
                        timelineScale = _scale;
                    }
                } else {
                    timeline = new (__FILE__, __LINE__) PathConstraintPositionTimeline(frameCount);
                    if (data.getPositionMode() == PositionMode_Fixed) timelineScale = _scale;
                }
                timelines.add(timeline);
                timeline->setConstraintIndex(index);
                for (int frame = 0; frame < frameCount; ++frame) {
                    const float time = readFloat(input);
                    timeline->setFrame(frame, time, readFloat(input) * timelineScale);
                    if (frame < frameCount - 1 && !readCurve(input, frame, timeline)) break;
                }
                if (frameCount > 0) {
                    endTime(timeline->getFrames()[size_t(frameCount - 1) *
                                                  PathConstraintPositionTimeline::ENTRIES]);
                }
                break;
            }
            case PATH_MIX: {
                auto* timeline = new (__FILE__, __LINE__) PathConstraintMixTimeline(frameCount);
                timelines.add(timeline);
                timeline->setConstraintIndex(index);
                for (int frame = 0; frame < frameCount; ++frame) {
                    const float time = readFloat(input), rotate = readFloat(input),
                                translate = readFloat(input);
                    timeline->setFrame(frame, time, rotate, translate);
                    if (frame < frameCount - 1 && !readCurve(input, frame, timeline)) break;
                }
                if (frameCount > 0) {
                    endTime(timeline->getFrames()[size_t(frameCount - 1) *
                                                  PathConstraintMixTimeline::ENTRIES]);
                }
                break;
            }
            default:
                // Nothing tells how long an unknown timeline is.
                return corruptAnimation("unknown path timeline type");
            }
            if (input->overrun) return corruptAnimation("data ends early");
        }
    }

    // Deform timelines.
    count = readCount(input);
    if (count < 0) return corruptAnimation("deform count runs past the end");
    for (int i = 0; i < count; ++i) {
        const int skinIndex = readVarint(input, true);
        if (skinIndex < 0 || size_t(skinIndex) >= skeletonData->getSkins().size()) {
            return corruptAnimation("deform skin out of range");
        }
        Skin* skin = skeletonData->getSkins()[size_t(skinIndex)];
        const int slotCount = readCount(input);
        if (slotCount < 0) return corruptAnimation("deform slot count runs past the end");
        for (int ii = 0; ii < slotCount; ++ii) {
            const int slotIndex = readVarint(input, true);
            if (slotIndex < 0 || size_t(slotIndex) >= slots.size())
                return corruptAnimation("deform slot out of range");
            const int attachmentCount = readCount(input);
            if (attachmentCount < 0)
                return corruptAnimation("deform attachment count runs past the end");
            for (int iii = 0; iii < attachmentCount; ++iii) {
                bool ok = true;
                const char* attachmentName = readStringRef(input, skeletonData, ok);
                if (!ok) return fail(_error.buffer(), nullptr);
                // The attachment must already be in its skin with its vertices filled in, which is
                // why linked meshes are completed before any animation is read.
                Attachment* found = skin->getAttachment(
                    size_t(slotIndex), attachmentName != nullptr ? attachmentName : "");
                // Only a vertex attachment can be deformed: anything else counts as not found.
                if (found == nullptr || !found->getRTTI().instanceOf(VertexAttachment::rtti)) {
                    return fail("Attachment not found: ", attachmentName);
                }
                auto* attachment = static_cast<VertexAttachment*>(found);
                const bool weighted = attachment->getBones().size() > 0;
                Vector<float>& vertices = attachment->getVertices();
                // Weighted vertices hold x, y and weight, but a deform moves only x and y. So 18
                // stored floats are 6 influences and need 12 deform values. Without weights the
                // two lengths are equal.
                const size_t deformLength = weighted ? vertices.size() / 3 * 2 : vertices.size();
                const int frameCount = readCount(input);
                if (frameCount < 0) return corruptAnimation("key count runs past the end");
                auto* timeline = new (__FILE__, __LINE__) DeformTimeline(frameCount);
                timelines.add(timeline);
                timeline->setSlotIndex(slotIndex);
                timeline->setAttachment(attachment);
                Vector<float> deform;
                for (int frame = 0; frame < frameCount; ++frame) {
                    const float time = readFloat(input);
                    const int end = readVarint(input, true);
                    // Zero means that the key changes nothing, and no start index follows.
                    // Weighted deforms hold offsets, so this is all zeros; the others hold full
                    // positions, so it is a copy of the setup vertices.
                    if (end == 0) {
                        if (weighted) {
                            deform.clear();
                            deform.setSize(deformLength, 0);
                        } else {
                            deform.clearAndAddAll(vertices);
                        }
                    } else {
                        // The vector is reused from key to key, so it is emptied and refilled with
                        // zeros to drop the previous key's values. Only a run of changed values is
                        // stored: a count of 2 with start 4 fills entries 4 and 5 and leaves the
                        // rest at zero.
                        deform.clear();
                        deform.setSize(deformLength, 0);
                        const int start = readVarint(input, true);
                        // end is still a count here. Comparing it with the room left after start,
                        // instead of adding the two, avoids an overflow, and the order of the
                        // tests keeps the subtraction from going below zero.
                        if (start < 0 || end < 0 || size_t(start) > deformLength ||
                            size_t(end) > deformLength - size_t(start)) {
                            return corruptAnimation("deform range out of bounds");
                        }
                        if (size_t(end) > input->remaining() / 4)
                            return corruptAnimation("data ends early");
                        for (size_t v = size_t(start), n = size_t(start) + size_t(end); v < n;
                             ++v) {
                            deform[v] = readFloat(input) * _scale;
                        }
                        // The stored values are offsets. Without weights the timeline expects
                        // positions, so the setup vertices are added; both sides have already been
                        // scaled.
                        if (!weighted) {
                            for (size_t v = 0; v < deformLength; ++v) deform[v] += vertices[v];
                        }
                    }
                    timeline->setFrame(frame, time, deform);
                    if (frame < frameCount - 1 && !readCurve(input, frame, timeline)) break;
                }
                if (frameCount > 0) endTime(timeline->getFrames()[size_t(frameCount - 1)]);
                if (input->overrun) return corruptAnimation("data ends early");
            }
        }
    }

    // The draw-order timeline.
    const int drawOrderCount = readCount(input);
    if (drawOrderCount < 0) return corruptAnimation("draw order count runs past the end");
    if (drawOrderCount > 0) {
        auto* timeline = new (__FILE__, __LINE__) DrawOrderTimeline(drawOrderCount);
        timelines.add(timeline);
        const size_t slotCount = slots.size();
        for (int i = 0; i < drawOrderCount; ++i) {
            const float time = readFloat(input);
            const int offsetCount = readCount(input);
            // Each key stores only the slots that move, and there cannot be more of them than
            // slots. This also keeps the subtraction below from wrapping.
            if (offsetCount < 0 || size_t(offsetCount) > slotCount)
                return corruptAnimation("draw order out of range");
            // Here -1 marks a place not yet taken. With slots 0 to 3 and slot 0 moved by 2,
            // drawOrder becomes -1, -1, 0, -1 and unchanged becomes 1, 2, 3; filling the gaps
            // gives 1, 2, 0, 3. A key with no moves gives the plain slot order.
            Vector<int> drawOrder;
            drawOrder.setSize(slotCount, -1);
            Vector<int> unchanged;
            unchanged.setSize(slotCount - size_t(offsetCount), 0);
            size_t originalIndex = 0, unchangedIndex = 0;
            for (int ii = 0; ii < offsetCount; ++ii) {
                const int slotIndex = readVarint(input, true);
                // Moved slots must be listed in rising order. A slot below originalIndex could not
                // be reached by the loop that follows, which only counts upwards.
                if (slotIndex < 0 || size_t(slotIndex) >= slotCount ||
                    size_t(slotIndex) < originalIndex) {
                    return corruptAnimation("draw order slot out of range");
                }
                while (originalIndex != size_t(slotIndex)) {
                    if (unchangedIndex >= unchanged.size())
                        return corruptAnimation("draw order out of range");
                    unchanged[unchangedIndex++] = int(originalIndex++);
                }
                // The offset counts from the slot's own place and may be negative, when the varint
                // uses all 32 bits. The sum is made in a wider type so that it cannot overflow
                // before the range test. A place already taken is refused, as two slots cannot
                // share one.
                const long long target = (long long)originalIndex + readVarint(input, true);
                if (target < 0 || size_t(target) >= slotCount || drawOrder[size_t(target)] != -1) {
                    return corruptAnimation("draw order offset out of range");
                }
                drawOrder[size_t(target)] = int(originalIndex++);
            }
            // Slots after the last moved one did not come up in the loop above, so they are added
            // to the unchanged list here.
            while (originalIndex < slotCount) {
                if (unchangedIndex >= unchanged.size())
                    return corruptAnimation("draw order out of range");
                unchanged[unchangedIndex++] = int(originalIndex++);
            }
            // Fills the free places from the back while taking unchanged slots from the back,
            // which keeps their order among themselves.
            for (size_t ii = slotCount; ii > 0; --ii) {
                if (drawOrder[ii - 1] == -1) {
                    if (unchangedIndex == 0) return corruptAnimation("draw order out of range");
                    drawOrder[ii - 1] = unchanged[--unchangedIndex];
                }
            }
            timeline->setFrame(size_t(i), time, drawOrder);
            if (input->overrun) return corruptAnimation("data ends early");
        }
        endTime(timeline->getFrames()[size_t(drawOrderCount - 1)]);
    }

    // The event timeline.
    const int eventCount = readCount(input);
    if (eventCount < 0) return corruptAnimation("event count runs past the end");
    if (eventCount > 0) {
        auto* timeline = new (__FILE__, __LINE__) EventTimeline(eventCount);
        timelines.add(timeline);
        for (int i = 0; i < eventCount; ++i) {
            const float time = readFloat(input);
            const int eventIndex = readVarint(input, true);
            if (eventIndex < 0 || size_t(eventIndex) >= skeletonData->getEvents().size()) {
                return corruptAnimation("event out of range");
            }
            EventData* eventData = skeletonData->getEvents()[size_t(eventIndex)];
            auto* event = new (__FILE__, __LINE__) Event(time, *eventData);
            // The event goes into its timeline before the rest of it is read, so a failure below
            // does not leave it without a holder.
            timeline->setFrame(size_t(i), event);
            event->setIntValue(readVarint(input, false));
            event->setFloatValue(readFloat(input));
            // The flag tells whether the key has its own text. If not, the event's setup text is
            // used and nothing more is read for it.
            if (readBoolean(input)) {
                OwnedText text(readString(input));
                event->setStringValue(text.get());
            } else {
                event->setStringValue(eventData->getStringValue());
            }
            // Tests the event's setup data, not the key, because that path decided whether volume
            // and balance were written.
            if (!eventData->getAudioPath().isEmpty()) {
                event->setVolume(readFloat(input));
                event->setBalance(readFloat(input));
            }
            if (input->overrun) return corruptAnimation("data ends early");
        }
        endTime(timeline->getFrames()[size_t(eventCount - 1)]);
    }

    // Catches an input that ends exactly at the last counts, where no loop body has run to test
    // the flag. After this the timelines pass to the Animation and are no longer freed here.
    if (input->overrun) return corruptAnimation("data ends early");
    return new (__FILE__, __LINE__) Animation(name, timelines, duration);
}

} // namespace spine
