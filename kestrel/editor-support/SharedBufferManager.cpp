/*
 * Makes the buffer's writer at construction and reads the resize callback only when the buffer
 * grows, so one set or replaced later still takes effect.
 */
#include "kestrel/editor-support/SharedBufferManager.h"

namespace ks::middleware {

SharedBufferManager::SharedBufferManager(Kind kind) : _kind(kind) { init(); }

SharedBufferManager::~SharedBufferManager() = default;

void SharedBufferManager::init() {
    if (_writer) return;
    _writer = std::make_unique<IOTypedArray>(_kind, INITIAL_SIZE, false);
    _writer->setGrowHandler([this]() {
        if (_resizeCallback) _resizeCallback();
    });
}

} // namespace ks::middleware
