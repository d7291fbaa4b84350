#include "kestrel/foundation/EventBus.h"

namespace ks::event {

BusEventListenerContainer::~BusEventListenerContainer() {
    // Containers normally live to the end of the process; one that dies frees its entries and
    // detaches any listener still pointing at them.
    for (BusEventListenerEntry* entry : _pendingRemovals) {
        unlink(entry);
        delete entry;
    }
    _pendingRemovals.clear();
    for (BusEventListenerEntry** head : {&_head, &_pendingAddHead}) {
        while (*head) {
            BusEventListenerEntry* entry = *head;
            unlink(entry);
            if (entry->listener) entry->listener->entry = nullptr;
            delete entry;
        }
    }
}

void BusEventListenerContainer::append(BusEventListenerEntry*& head, BusEventListenerEntry* entry) {
    if (!head) {
        entry->next = entry;
        entry->prev = entry;
        head = entry;
        return;
    }
    BusEventListenerEntry* tail = head->prev;
    entry->prev = tail;
    entry->next = head;
    tail->next = entry;
    head->prev = entry;
}

void BusEventListenerContainer::unlink(BusEventListenerEntry* entry) {
    if (!entry->next) return;
    // The entry is on the active or the pending-add list: moving whichever head it is keeps both
    // lists whole without knowing which one holds it.
    BusEventListenerEntry* const next = entry->next == entry ? nullptr : entry->next;
    if (_head == entry) _head = next;
    if (_pendingAddHead == entry) _pendingAddHead = next;
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->next = nullptr;
    entry->prev = nullptr;
}

void BusEventListenerContainer::addListener(BusEventListenerBase* listener) {
    BusEventListenerEntry* entry = listener ? listener->entry : nullptr;
    if (!entry || entry->next) return; // already linked
    append(_depth == 0 ? _head : _pendingAddHead, entry);
}

void BusEventListenerContainer::removeListener(BusEventListenerBase* listener) {
    BusEventListenerEntry* entry = listener ? listener->entry : nullptr;
    if (!entry) return;
    listener->entry = nullptr;
    if (_depth != 0) {
        // A running walk may still reach the entry: it skips it from now on, and the entry is
        // freed when the outermost broadcast ends.
        entry->listener = nullptr;
        _pendingRemovals.push_back(entry);
        return;
    }
    unlink(entry);
    delete entry;
}

[[gnu::hot]] void BusEventListenerContainer::endBroadcast() {
    --_depth;
    if (_depth == 0 && (!_pendingRemovals.empty() || _pendingAddHead)) applyPendingChanges();
}

void BusEventListenerContainer::applyPendingChanges() {
    for (BusEventListenerEntry* entry : _pendingRemovals) {
        unlink(entry);
        delete entry;
    }
    _pendingRemovals.clear();
    // Taken from the tail towards the head: listeners added during one broadcast become active
    // in the reverse order of their registration.
    while (_pendingAddHead) {
        BusEventListenerEntry* entry = _pendingAddHead->prev;
        unlink(entry);
        append(_head, entry);
    }
}

uint32_t BusEventListenerContainer::activeCount() const {
    uint32_t count = 0;
    if (BusEventListenerEntry* entry = _head) {
        do {
            if (entry->listener) ++count;
            entry = entry->next;
        } while (entry != _head);
    }
    return count;
}

} // namespace ks::event
