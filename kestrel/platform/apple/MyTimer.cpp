/*
 * Turns display link callbacks into platform frames: the constructor binds the link to
 * renderScene, start puts it on the current run loop, and each callback then runs one frame.
 */
#include "kestrel/platform/apple/MyTimer.h"

#include "kestrel/platform/apple/IOSPlatform.h"
#include "platform-shims/foundation/RunLoop.h"
#include "platform-shims/quartzcore/DisplayLink.h"

MyTimer::MyTimer(ks::IOSPlatform* platform, int fps) : _platform(platform) {
    _displayLink = ca::DisplayLink::displayLinkWithTarget(
        [this](ca::DisplayLink* link) { renderScene(link); });
    _displayLink->setPreferredFramesPerSecond(fps);
}

// The link is shared and its callback holds a raw this, so it is invalidated rather than just let
// go.
MyTimer::~MyTimer() { _displayLink->invalidate(); }

void MyTimer::start() {
    _displayLink->addToRunLoop(ns::RunLoop::currentRunLoop(), ns::DefaultRunLoopMode);
}

void MyTimer::pause() { _displayLink->setPaused(true); }

void MyTimer::resume() { _displayLink->setPaused(false); }

void MyTimer::changeFPS(int fps) { _displayLink->setPreferredFramesPerSecond(fps); }

int MyTimer::getFPS() const { return _displayLink->preferredFramesPerSecond(); }

[[gnu::hot]] void MyTimer::renderScene(ca::DisplayLink* /*displayLink*/) { _platform->runFrame(); }
