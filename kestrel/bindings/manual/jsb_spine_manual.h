#pragma once

#include <functional>

namespace se {
class Object;
} // namespace se

namespace spine {
class Attachment;
class SkeletonData;
class Slot;
} // namespace spine

// The hand-written skeletal-animation functions, on "spine".
// A register callback of the script engine start: makes "spine" when absent and installs the
// runtime's free observer (removed at clean-up); always true.
// Generated from the rows naming their hand-written functions in jsb_spine_auto.toml.
bool register_all_spine_manual(se::Object* global);

// What the script objects of runtime objects rest on: the runtime frees an object (a container
// that owned it, its skeleton, its atlas) without asking the script side, so every free is
// reported here. Script thread only.
namespace jsb_spine {

// A script-made runtime object at `block` owned through a deleter whose `armed` flag a free of
// the block clears (the owner must not delete it again); forgetOwner when the deleter runs.
void watchOwner(void* block, bool* armed);
void forgetOwner(void* block, const bool* armed);
// A runtime container took over the object at `block` (it frees it): the script owners there
// delete nothing from now on; the container's free detaches their script objects.
void handOver(void* block);
// Whether a script owner still deletes the object at `block`.
bool isScriptOwned(void* block);

// A script object wraps `view`, a field inside the runtime object at `ownerBlock`: a free of the
// owner detaches it too.
void noteView(void* ownerBlock, void* view);

// A script-made object at `block` built on `data`: when the data is the registry's, the object
// holds its entry (data disposed meanwhile stays until the block is freed).
void holdRegistryData(void* block, spine::SkeletonData* data);

// The field `field` of the runtime object at `ownerBlock` now names the object at `targetBlock`
// (null: names nothing), which its own owner may free at any time: when that goes first, `clear`
// sets the field to null. A link goes with its owner, or when the field is set again.
void linkField(void* ownerBlock, const char* field, void* targetBlock, std::function<void()> clear);

// The slot now shows `attachment` (or nothing), which may be another owner's: when it is freed
// while the slot still shows it, the slot shows nothing.
void linkSlotAttachment(spine::Slot* slot, spine::Attachment* attachment);

// The free observer: every script object mapped to the block leaves the native-object map and
// lets go of its native object (members then do nothing), an owning holder there is disarmed,
// and the views into the block are detached, a hold the block took on registry data is given
// back, and the fields naming the block read null. A new object at that address gets a new
// script object.
void unmapSpineObject(void* block);

} // namespace jsb_spine
