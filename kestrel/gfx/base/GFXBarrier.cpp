/*
 * Builds the three barrier objects: each constructor passes its object type to the base, keeps the
 * record and computes the record's hash once, so getHash costs no more than a field read.
 */
#include "kestrel/gfx/base/GFXBarrier.h"

namespace ks::gfx {

GeneralBarrier::GeneralBarrier(const GeneralBarrierInfo& info)
    : GFXObject(ObjectType::GENERAL_BARRIER), _info(info), _hash(computeHash(info)) {}

GeneralBarrier::~GeneralBarrier() = default;

TextureBarrier::TextureBarrier(const TextureBarrierInfo& info)
    : GFXObject(ObjectType::TEXTURE_BARRIER), _info(info), _hash(computeHash(info)) {}

TextureBarrier::~TextureBarrier() = default;

BufferBarrier::BufferBarrier(const BufferBarrierInfo& info)
    : GFXObject(ObjectType::BUFFER_BARRIER), _info(info), _hash(computeHash(info)) {}

BufferBarrier::~BufferBarrier() = default;

} // namespace ks::gfx
