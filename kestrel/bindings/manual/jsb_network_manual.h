#pragma once

namespace se {
class Object;
} // namespace se

// The downloader's hand-written task creation and callback setters, on "jsb".
// A register callback of the script engine start: makes "jsb" when absent; always true.
// Generated from the rows naming their hand-written functions in jsb_network_auto.toml.
bool register_all_network_manual(se::Object* global);
