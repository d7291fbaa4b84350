#include "kestrel/assets/BuiltinResMgr.h"

namespace ks {

BuiltinResMgr* BuiltinResMgr::instance = nullptr;

BuiltinResMgr::BuiltinResMgr() { instance = this; }

BuiltinResMgr::~BuiltinResMgr() {
    _resources.clear(); // drops the registry's reference to each asset
    if (instance == this) instance = nullptr;
}

} // namespace ks
