#pragma once

namespace se {
class Object;
} // namespace se

// The hand-written asset methods (image data, listener registration), on "jsb".
// A register callback of the script engine start, right after the generated asset module: makes
// "jsb" when absent and installs setData on ImageAsset and the listener registrations on
// SimpleTexture, TextureBase and Material; always true.
// Generated from the rows naming their hand-written functions in jsb_assets_auto.toml.
bool register_all_assets_manual(se::Object* global);
