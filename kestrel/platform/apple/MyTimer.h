#pragma once

#include <memory>

namespace ca {
class DisplayLink;
} // namespace ca

namespace ks {
class IOSPlatform;
} // namespace ks

// The frame timer: a display link whose every frame runs one platform frame. Made stopped; the
// platform starts it on the main run loop in the default mode. Main thread only.
class MyTimer {
public:
    // initWithApp:fps:
    MyTimer(ks::IOSPlatform* platform, int fps);
    ~MyTimer(); // takes the link off the run loop
    MyTimer(const MyTimer&) = delete;
    MyTimer& operator=(const MyTimer&) = delete;

    void start();
    void pause();
    void resume();
    void changeFPS(int fps);
    int getFPS() const;

    void renderScene(ca::DisplayLink* displayLink);

    ca::DisplayLink* getDisplayLink() const { return _displayLink.get(); }

private:
    ks::IOSPlatform* _platform;
    std::shared_ptr<ca::DisplayLink> _displayLink;
};
