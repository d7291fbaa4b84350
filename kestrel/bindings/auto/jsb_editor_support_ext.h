#pragma once

#include <cstdint>

namespace se {
class State;
} // namespace se

// The middleware members the module's table cannot express.
namespace middleware_ext {

// A buffer position from script (unsigned 64-bit): one past every position a manager has when
// it does not fit the native's.
int32_t bufferPosition(uint64_t position);

// Texture2D: the parameter callback (a function, or undefined or null to clear; anything else
// fails and keeps the old one), called with the texture's script object as this; the real
// texture, which only a texture asset sets (the texture holds a count on it) and which reads
// back as that asset's object, or undefined.
bool js_ks_middleware_Texture2D_setTexParamCallback(se::State& s);
bool js_ks_middleware_Texture2D_setRealTexture(se::State& s);
bool js_ks_middleware_Texture2D_getRealTexture(se::State& s);

// SharedBufferManager(kind): one of the nine typed-array kinds; the resize callback as the
// texture's; the current typed array.
bool js_new_ks_middleware_SharedBufferManager__SWIG_0(se::State& s);
bool js_ks_middleware_SharedBufferManager_setResizeCallback(se::State& s);
bool js_ks_middleware_SharedBufferManager_getSharedBuffer(se::State& s);

// MiddlewareManager: the typed arrays of a format's buffer (null when there is none), and
// destroyInstance, which first cuts the wrappers of the manager and of its two buffer managers
// off (they then do nothing and read undefined).
bool js_ks_middleware_MiddlewareManager_getVBTypedArray(se::State& s);
bool js_ks_middleware_MiddlewareManager_getIBTypedArray(se::State& s);
bool js_ks_middleware_MiddlewareManager_destroyInstance_static(se::State& s);

} // namespace middleware_ext
