#pragma once

namespace ks::middleware {

// What the middleware manager drives once per frame: advance, then draw into the mesh buffers.
// Objects belong to their creators; the manager holds a counted one while it is attached, so
// a script may let go of an animation it scheduled.
class IMiddleware {
public:
    virtual ~IMiddleware() = default;
    virtual void update(float dt) = 0;
    virtual void render(float dt) = 0;
};

} // namespace ks::middleware
