#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/SpineString.h"
#include "kestrel/editor-support/spine/Vector.h"

#include <cstddef>

namespace spine {

class Attachment;
class BoneData;
class ConstraintData;
class Skeleton;

// A named set of attachments keyed by (slot index, name), plus the bones and constraints that
// exist only while the skin is active. The skin holds one reference to each attachment.
class Skin : public SpineObject {
public:
    class AttachmentMap : public SpineObject {
    public:
        class Entry {
        public:
            Entry(size_t slotIndex, const String& name, Attachment* attachment)
                : _slotIndex(slotIndex), _name(name), _attachment(attachment) {}
            size_t _slotIndex;
            String _name;
            Attachment* _attachment;
        };

        // Slot by slot in ascending index, in insertion order within a slot; empty slots skipped.
        class Entries {
        public:
            explicit Entries(Vector<Vector<Entry>>& buckets) : _buckets(buckets) {}
            bool hasNext();
            Entry& next();

        private:
            Vector<Vector<Entry>>& _buckets;
            size_t _bucketIndex = 0;
            size_t _entryIndex = 0;
        };

        AttachmentMap();
        ~AttachmentMap() override;

        void put(size_t slotIndex, const String& name, Attachment* attachment);
        Attachment* get(size_t slotIndex, const String& name);
        void remove(size_t slotIndex, const String& name);
        Entries getEntries() { return Entries(_buckets); }

    private:
        int findInBucket(Vector<Entry>& bucket, const String& name);
        Vector<Vector<Entry>> _buckets;
    };

    explicit Skin(const String& name);
    ~Skin() override;

    void setAttachment(size_t slotIndex, const String& name, Attachment* attachment);
    Attachment* getAttachment(size_t slotIndex, const String& name);
    void removeAttachment(size_t slotIndex, const String& name);
    // The names and attachments of one slot, appended to the given vectors.
    void findNamesForSlot(size_t slotIndex, Vector<String>& names);
    void findAttachmentsForSlot(size_t slotIndex, Vector<Attachment*>& attachments);
    AttachmentMap::Entries getAttachments() { return _attachments.getEntries(); }

    // Moves the skeleton's slots that show oldSkin's attachments onto this skin's.
    void attachAll(Skeleton& skeleton, Skin& oldSkin);
    void addSkin(Skin* other);
    void copySkin(Skin* other);

    const String& getName() const { return _name; }
    Vector<BoneData*>& getBones() { return _bones; }
    Vector<ConstraintData*>& getConstraints() { return _constraints; }

private:
    void addBonesAndConstraints(Skin* other);

    const String _name;
    AttachmentMap _attachments;
    Vector<BoneData*> _bones;
    Vector<ConstraintData*> _constraints;
};

} // namespace spine
