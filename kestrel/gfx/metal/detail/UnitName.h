// No include guard: each Metal unit that logs under a fixed name includes this after defining
// KS_METAL_UNIT, and detail/UnitNameEnd.h at its end.
//
// Error lines carry the unit name the engine first kept, whatever folder the file is in now:
// tools match it. The folder compiles as combined units, so the name must not outlive its file.
#include "kestrel/foundation/Log.h"

#ifdef KS_METAL_UNIT
#undef KS_LOG_ERROR_POS
#define KS_LOG_ERROR_POS(...) KS_FAIL_AT(KS_METAL_UNIT, __LINE__, __VA_ARGS__)
#endif
