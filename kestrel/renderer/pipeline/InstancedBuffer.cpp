/*
 * Remembers the pass it was made for; the destructor goes through destroy(), which currently
 * releases nothing.
 */
#include "kestrel/renderer/pipeline/InstancedBuffer.h"

namespace ks::pipeline {

InstancedBuffer::InstancedBuffer(const scene::Pass* pass) : _pass(pass) {}

InstancedBuffer::~InstancedBuffer() { destroy(); }

void InstancedBuffer::destroy() {}

} // namespace ks::pipeline
