/*
 * Accepts a query pool description and sets up no GPU queries.
 */
#pragma once

#include "kestrel/gfx/base/GFXQueryPool.h"

namespace ks::gfx {

class EmptyQueryPool final : public QueryPool {
protected:
    void doInit(const QueryPoolInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
