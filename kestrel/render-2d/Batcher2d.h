#pragma once

#include "kestrel/renderer/gfx-base/GFXDef-common.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace ks {

class Node;
class Root;
class UIMeshBuffer;

// The 2D batcher: turns the frame's 2D render entities into draw batches of their scenes.
// So far its frame steps with no entities to batch. Owned by the render root; main thread only.
class Batcher2d final {
public:
    explicit Batcher2d(Root* root);
    ~Batcher2d();
    Batcher2d(const Batcher2d&) = delete;
    Batcher2d& operator=(const Batcher2d&) = delete;

    bool initialize();
    // Builds the frame's batches and hands them to their render scenes.
    void update();
    void uploadBuffers();
    // Clears the frame's batches for the next one.
    void reset();

    // The nodes visited each frame, in order.
    void syncRootNodesToNative(std::vector<Node*> nodes);
    const std::vector<Node*>& getRootNodes() const { return _rootNodes; }
    // Replaces the buffers registered under accId.
    void syncMeshBuffersToNative(uint16_t accId, std::vector<UIMeshBuffer*> buffers);
    // Null, and no entry made, for an unknown accessor or a buffer number past its list.
    UIMeshBuffer* findMeshBuffer(uint16_t accId, uint16_t bufferId) const;

    // Position, uv and colour: 9 floats, 36 bytes per vertex.
    static const std::vector<gfx::Attribute>& getDefaultAttribute();

    Root* getRoot() const { return _root; }
    bool isInitialized() const { return _initialized; }

private:
    Root* _root{nullptr}; // not owned
    bool _initialized{false};
    std::vector<Node*> _rootNodes;
    std::unordered_map<uint16_t, std::vector<UIMeshBuffer*>> _meshBuffers;
};

} // namespace ks
