// No include guard: ends what detail/UnitName.h began, so the next file of a combined unit logs
// under its own file name again.
#include "kestrel/foundation/Log.h"

#ifdef KS_METAL_UNIT
#undef KS_METAL_UNIT
#undef KS_LOG_ERROR_POS
#define KS_LOG_ERROR_POS(...) KS_FAIL_AT(__FILE__, __LINE__, __VA_ARGS__)
#endif
