#pragma once

namespace se {
class State;
} // namespace se

// The deformable-model members the scene table cannot express.
namespace scene_deform_ext {

// bakedModel.syncAnimInfoForJS(buffer, animInfo, dirty): a Float32Array and a Uint8Array (or
// undefined/null for none) the model keeps with the buffer until the next call; later script
// writes into them reach the model without another call.
bool js_ks_BakedSkinningModel_syncAnimInfoForJS(se::State& s);
// bakedModel.syncDataForJS(frameBounds, modelBound, info0..info3, texture, animInfo).
bool js_ks_BakedSkinningModel_syncDataForJS(se::State& s);

} // namespace scene_deform_ext
