#pragma once

#include "kestrel/assets/Asset.h"
#include "kestrel/foundation/math/Mat4.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ks {

// The joints of a skinned mesh: each joint's path and bind pose. The inverse bind poses and the
// hash of the bind poses are computed on first request and kept. Main thread only.
class Skeleton final : public Asset {
public:
    Skeleton() = default;
    ~Skeleton() override = default;

    bool destroy() override { return Asset::destroy(); }
    // True with joints and bind poses.
    bool validate() const override { return !_joints.empty() && !_bindposes.empty(); }

    const std::vector<std::string>& getJoints() const { return _joints; }
    void setJoints(const std::vector<std::string>& joints) { _joints = joints; }
    const std::vector<Mat4>& getBindposes() const { return _bindposes; }
    // New poses: the inverses and the hash computed from the old ones go.
    void setBindposes(const std::vector<Mat4>& bindposes) {
        _bindposes = bindposes;
        _invBindposes.reset();
        _hash = 0;
    }

    const std::vector<Mat4>& getInvBindposes();
    // A hash of the bind poses printed to two decimals; a stored non-zero value is kept as is.
    uint32_t getHash();
    void setHash(uint32_t hash) { _hash = hash; }

private:
    std::vector<std::string> _joints;
    std::vector<Mat4> _bindposes;
    std::optional<std::vector<Mat4>> _invBindposes;
    uint32_t _hash{0};
};

} // namespace ks
