/*
 * Stores attachments in one bucket per slot, indexed by slot number, and searches a bucket by name
 * from its start. Skin passes single lookups and changes to this map, and its bulk operations walk
 * the map through Entries. Storing an attachment takes a reference; replacing or removing it, or
 * destroying the skin, gives that reference up and deletes the attachment when none is left.
 * Adding a skin shares its attachments, while copying makes new ones; both share the bone and
 * constraint pointers.
 */
#include "kestrel/editor-support/spine/Skin.h"

#include "kestrel/editor-support/spine/Attachment.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/Slot.h"

namespace spine {

namespace {
// Null is accepted because an entry may hold it. After this call the pointer is valid only if
// another holder still has a reference.
void releaseAttachment(Attachment* attachment) {
    if (attachment == nullptr) return;
    attachment->dereference();
    if (attachment->getRefCount() == 0) delete attachment;
}
} // namespace

// Must return true before each next(), which checks no bounds: this is the step that leaves a
// finished bucket and passes over empty ones. With entries in slot 2 only, the first call moves
// from bucket 0 to bucket 2. Calling it again without next() skips nothing.
bool Skin::AttachmentMap::Entries::hasNext() {
    if (_bucketIndex >= _buckets.size()) return false;
    if (_entryIndex >= _buckets[_bucketIndex].size()) {
        _entryIndex = 0;
        ++_bucketIndex;
        while (_bucketIndex < _buckets.size() && _buckets[_bucketIndex].size() == 0) ++_bucketIndex;
        return _bucketIndex < _buckets.size();
    }
    return true;
}

Skin::AttachmentMap::Entry& Skin::AttachmentMap::Entries::next() {
    return _buckets[_bucketIndex][_entryIndex++];
}

Skin::AttachmentMap::AttachmentMap() = default;
Skin::AttachmentMap::~AttachmentMap() = default;

int Skin::AttachmentMap::findInBucket(Vector<Entry>& bucket, const String& name) {
    for (size_t i = 0; i < bucket.size(); ++i) {
        if (bucket[i]._name == name) return int(i);
    }
    return -1;
}

void Skin::AttachmentMap::put(size_t slotIndex, const String& name, Attachment* attachment) {
    // Fills any gap with empty buckets: a first put at slot 2 leaves three buckets, with 0 and 1
    // empty.
    if (slotIndex >= _buckets.size()) _buckets.setSize(slotIndex + 1, Vector<Entry>());
    Vector<Entry>& bucket = _buckets[slotIndex];
    const int existing = findInBucket(bucket, name);
    // The new attachment gains its reference first, so putting the same one again keeps it.
    if (attachment != nullptr) attachment->reference();
    if (existing >= 0) {
        // A replaced entry keeps its place in the bucket, so the iteration order does not change.
        Entry& entry = bucket[size_t(existing)];
        releaseAttachment(entry._attachment);
        entry._attachment = attachment;
    } else {
        bucket.add(Entry(slotIndex, name, attachment));
    }
}

// A null result means either that there is no such entry or that the entry holds null.
Attachment* Skin::AttachmentMap::get(size_t slotIndex, const String& name) {
    if (slotIndex >= _buckets.size()) return nullptr;
    Vector<Entry>& bucket = _buckets[slotIndex];
    const int existing = findInBucket(bucket, name);
    return existing >= 0 ? bucket[size_t(existing)]._attachment : nullptr;
}

void Skin::AttachmentMap::remove(size_t slotIndex, const String& name) {
    if (slotIndex >= _buckets.size()) return;
    Vector<Entry>& bucket = _buckets[slotIndex];
    const int existing = findInBucket(bucket, name);
    if (existing < 0) return;
    // Released before removeAt, since the entry is what holds the pointer.
    releaseAttachment(bucket[size_t(existing)]._attachment);
    bucket.removeAt(size_t(existing));
}

Skin::Skin(const String& name) : _name(name) {}

Skin::~Skin() {
    AttachmentMap::Entries entries = _attachments.getEntries();
    while (entries.hasNext()) releaseAttachment(entries.next()._attachment);
}

void Skin::setAttachment(size_t slotIndex, const String& name, Attachment* attachment) {
    _attachments.put(slotIndex, name, attachment);
}

Attachment* Skin::getAttachment(size_t slotIndex, const String& name) {
    return _attachments.get(slotIndex, name);
}

void Skin::removeAttachment(size_t slotIndex, const String& name) {
    _attachments.remove(slotIndex, name);
}

void Skin::findNamesForSlot(size_t slotIndex, Vector<String>& names) {
    AttachmentMap::Entries entries = _attachments.getEntries();
    while (entries.hasNext()) {
        AttachmentMap::Entry& entry = entries.next();
        if (entry._slotIndex == slotIndex) names.add(entry._name);
    }
}

void Skin::findAttachmentsForSlot(size_t slotIndex, Vector<Attachment*>& attachments) {
    AttachmentMap::Entries entries = _attachments.getEntries();
    while (entries.hasNext()) {
        AttachmentMap::Entry& entry = entries.next();
        if (entry._slotIndex == slotIndex) attachments.add(entry._attachment);
    }
}

void Skin::attachAll(Skeleton& skeleton, Skin& oldSkin) {
    Vector<Slot*>& slots = skeleton.getSlots();
    AttachmentMap::Entries entries = oldSkin.getAttachments();
    while (entries.hasNext()) {
        AttachmentMap::Entry& entry = entries.next();
        // The old skin may have entries for slot indices this skeleton does not have.
        if (entry._slotIndex >= slots.size()) continue;
        Slot* slot = slots[entry._slotIndex];
        // A slot showing anything other than the old skin's own attachment is left as it is.
        if (slot->getAttachment() != entry._attachment) continue;
        Attachment* attachment = getAttachment(entry._slotIndex, entry._name);
        // Without a counterpart in this skin, the slot goes on showing the old attachment.
        if (attachment != nullptr) slot->setAttachment(attachment);
    }
}

void Skin::addBonesAndConstraints(Skin* other) {
    for (size_t i = 0; i < other->_bones.size(); ++i) {
        // The check keeps a bone listed once when both skins name it, so adding the same skin
        // twice does not grow the list.
        if (!_bones.contains(other->_bones[i])) _bones.add(other->_bones[i]);
    }
    for (size_t i = 0; i < other->_constraints.size(); ++i) {
        if (!_constraints.contains(other->_constraints[i]))
            _constraints.add(other->_constraints[i]);
    }
}

// Where both skins have the same slot and name, the other skin's entry wins, even if it holds
// null.
void Skin::addSkin(Skin* other) {
    if (other == nullptr) return;
    addBonesAndConstraints(other);
    AttachmentMap::Entries entries = other->getAttachments();
    while (entries.hasNext()) {
        AttachmentMap::Entry& entry = entries.next();
        setAttachment(entry._slotIndex, entry._name, entry._attachment);
    }
}

void Skin::copySkin(Skin* other) {
    if (other == nullptr) return;
    addBonesAndConstraints(other);
    AttachmentMap::Entries entries = other->getAttachments();
    while (entries.hasNext()) {
        AttachmentMap::Entry& entry = entries.next();
        Attachment* source = entry._attachment;
        // Unlike addSkin, a null entry is skipped, so it does not replace one here; the type check
        // below needs an object.
        if (source == nullptr) continue;
        // Only an exact MeshAttachment becomes a linked mesh; a type derived from it goes through
        // copy().
        Attachment* copy = source->getRTTI().isExactly(MeshAttachment::rtti)
                               ? static_cast<MeshAttachment*>(source)->newLinkedMesh()
                               : source->copy();
        setAttachment(entry._slotIndex, entry._name, copy);
    }
}

} // namespace spine
