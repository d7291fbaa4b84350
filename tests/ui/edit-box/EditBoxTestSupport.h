#pragma once

#include "kestrel/ui/edit-box/EditBox.h"
#include "platform-shims/uikit/UIApplication.h"
#include "platform-shims/uikit/UIView.h"
#include "tests/bindings/jswrapper/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kstest {

// The application's window with a game view of 390 x 844 points whose safe area leaves 10
// points on the left and 20 on the right (usable width 360).
class TestAppDelegate final : public ui::ApplicationDelegate {
public:
    TestAppDelegate();
    ui::Window* window() const override { return _window.get(); }
    ui::View* gameView() const { return _window->rootViewController()->view(); }

private:
    std::shared_ptr<ui::Window> _window;
};

// A running script engine with a jsb.onTextInput that records its calls, a game view, and the
// main queue on virtual time.
class EditBoxTest : public ScriptTest {
public:
    static ks::InputBoxOptions singleLine(const std::string& text = "", int32_t maxLength = -1);

protected:
    void SetUp() override;
    void TearDown() override;

    // The recorded calls as JSON ([["input","abc"], ...]); the record starts afresh.
    static std::string takeEvents();
    // Lets the 0.1 s toolbar focus run.
    static void runMainQueueFor(uint64_t nanoseconds);
    // Shows and moves the keyboard focus into the toolbar input.
    static void showAndFocus(const ks::InputBoxOptions& options);

    std::shared_ptr<TestAppDelegate> _delegate;
};

} // namespace kstest
