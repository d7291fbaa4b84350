/*
 * Sets up what the edit-box tests run against: a window with safe-area insets, a script-side
 * recorder and a main queue driven by hand. SetUp switches the dispatch clock to virtual time, so
 * delayed work waits until runMainQueueFor moves that clock. Script calls gather in the global
 * events array until takeEvents drains it.
 */
#include "tests/ui/edit-box/EditBoxTestSupport.h"

#include "platform-shims/dispatch/Dispatch.h"

namespace kstest {

TestAppDelegate::TestAppDelegate() {
    _window = std::make_shared<ui::Window>(CGRectMake(0, 0, 390, 844));
    auto controller = std::make_shared<ui::ViewController>();
    auto view = std::make_shared<ui::View>(CGRectMake(0, 0, 390, 844));
    view->setSafeAreaInsets({47, 10, 34, 20});
    controller->setView(view);
    _window->setRootViewController(controller);
}

void EditBoxTest::SetUp() {
    ScriptTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the eval below would run after a failed start.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(
        eval("var events = [];"
             "var jsb = { onTextInput: function (e, t) { events.push([e, t]); } };"));
    shim::DispatchClock::setVirtual(true);
    _delegate = std::make_shared<TestAppDelegate>();
    ui::Application::sharedApplication()->setDelegate(_delegate);
}

void EditBoxTest::TearDown() {
    // Hiding comes first, while the delegate and script engine still exist; discarding afterwards
    // also drops anything still queued, so it cannot run in the next test.
    ks::InputBox::hide();
    shim::mainqueue::discardAll();
    ui::Application::sharedApplication()->setDelegate(nullptr);
    ScriptTest::TearDown();
}

std::string EditBoxTest::takeEvents() {
    se::Value result;
    // splice(0) removes every entry and returns them, so a second call in a row gives "[]".
    if (!eval("JSON.stringify(events.splice(0))", &result)) return "<eval failed>";
    return result.toString();
}

void EditBoxTest::runMainQueueFor(uint64_t nanoseconds) {
    shim::DispatchClock::advanceBy(nanoseconds);
    // Runs one block per pass, so work queued by a block runs in this call too if already due.
    while (shim::mainqueue::runOneDue(shim::DispatchClock::now())) {}
}

ks::InputBoxOptions EditBoxTest::singleLine(const std::string& text, int32_t maxLength) {
    ks::InputBoxOptions options;
    options.defaultValue = text;
    options.maxLength = maxLength;
    options.confirmType = "done";
    options.inputType = "text";
    options.originX = 30;
    options.originY = 0;
    options.width = 200;
    options.height = 40;
    return options;
}

void EditBoxTest::showAndFocus(const ks::InputBoxOptions& options) {
    ks::InputBox::show(options);
    runMainQueueFor(100000000);
}

} // namespace kstest
