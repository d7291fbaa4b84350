#pragma once

namespace ks {

class Root;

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

    Root* getRoot() const { return _root; }
    bool isInitialized() const { return _initialized; }

private:
    Root* _root{nullptr}; // not owned
    bool _initialized{false};
};

} // namespace ks
