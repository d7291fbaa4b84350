/*
 * Drives the edit box through its public calls and a simulated keyboard, then checks the two text
 * inputs, their toolbar and the events that reach the script. A test usually shows a box, lets the
 * main queue run until the toolbar input has focus, types or raises an engine event, and compares
 * what jsb.onTextInput recorded in the script's events array. takeEvents returns that array as
 * JSON and empties it, so each check sees just what happened since the last one. The manager is a
 * shared instance that keeps its inputs between shows, so state can carry from one show to the
 * next.
 */
#include "kestrel/ui/edit-box/EditBox.h"

#include "kestrel/foundation/Events.h"
#include "kestrel/ui/edit-box/EditboxManager.h"
#include "platform-shims/uikit/UIColor.h"
#include "platform-shims/uikit/UITextInput.h"
#include "tests/ui/edit-box/EditBoxTestSupport.h"

#include <gtest/gtest.h>
#include <v8.h>

#include <climits>
#include <string>

namespace kstest {
namespace {

using ks::InputBox;
using ks::InputBoxOptions;

// Adds quotes but escapes nothing, so it suits only texts that JSON leaves as they are. A text
// with a line break needs its expected JSON written out, as the multi-line test does.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }
// The JSON of an events array with exactly one entry, so comparing with it also proves that no
// second event was sent.
std::string oneEvent(const std::string& name, const std::string& text) {
    return "[[" + quoted(name) + "," + quoted(text) + "]]";
}

// The visible input in the toolbar, which has the focus once the delay is over. Needs a box to
// have been shown; the pair stays current after it is hidden, so tests can still inspect it then.
ui::TextInputView* toolbarInput() {
    return EditboxManager::sharedInstance()->getCurrentViewInUse()->inputOnToolbar();
}
// The hidden input placed in the game view, which raises the keyboard and mirrors the toolbar's
// text.
ui::TextInputView* onViewInput() {
    return EditboxManager::sharedInstance()->getCurrentViewInUse()->inputOnView();
}

// Sends a touch through the engine's event bus, as the platform would, so the edit box gets it as
// a listener and not by a direct call.
void touch(int32_t type) {
    ks::TouchEvent event;
    event.type = type;
    event.touches.push_back({10.0f, 10.0f, 0});
    ks::events::Touch::broadcast(event);
}

// Lengths are UTF-16 units; the cut never splits what a user sees as one character.
struct LengthCase {
    const char* what;
    // A negative value means no limit, while 0 allows no text at all.
    int32_t maxLength;
    const char* initial;
    const char* typed;
    // The full text afterwards in both inputs, and also the text the event must carry.
    const char* expected;
};
// In "combining mark across the limit", "ab" plus e and its accent make four units; a cut at 3
// would part the e from its accent, so both go and "ab" is left. In "second flag cut whole" the
// limit of 6 falls inside the second flag, so only the four units of the first remain.
const LengthCase LENGTH_CASES[] = {
    {"sixth character cut", 5, "abcd", "ef", "abcde"},
    {"exactly at the limit", 5, "abcd", "e", "abcde"},
    {"no limit", -1, "", "0123456789012345678901234567890123456789",
     "0123456789012345678901234567890123456789"},
    {"most negative is no limit", INT_MIN, "abc", "def", "abcdef"},
    {"huge limit", INT_MAX, "abc", "def", "abcdef"},
    {"zero empties", 0, "ab", "c", ""},
    {"surrogate pair across the limit", 3, "ab", "\xF0\x9F\x98\x80", "ab"},
    {"surrogate pair inside the limit", 4, "ab", "\xF0\x9F\x98\x80", "ab\xF0\x9F\x98\x80"},
    {"combining mark across the limit", 3, "ab", "e\xCC\x81", "ab"},
    {"combining mark inside the limit", 4, "ab", "e\xCC\x81!", "abe\xCC\x81"},
    {"emoji with skin tone across the limit", 4, "a", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "a"},
    // man ZWJ woman ZWJ girl: one character of eight units.
    {"joined emoji across the limit", 6, "a",
     "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "a"},
    // Two flags: each is two regional indicators, four units.
    {"second flag cut whole", 6, "",
     "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA",
     "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"},
    {"multi-byte BMP text", 2, "", "\xE4\xBD\xA0\xE5\xA5\xBD\xE5\x90\x97",
     "\xE4\xBD\xA0\xE5\xA5\xBD"},
};

// Adds nothing to the base fixture; it groups the length tests under a name of their own.
class EditBoxLength : public EditBoxTest {};

TEST_F(EditBoxLength, CutsTypedTextAtComposedCharacters) {
    for (const LengthCase& c : LENGTH_CASES) {
        SCOPED_TRACE(c.what);
        // Both kinds of input have to cut alike, so each row runs once with each.
        for (bool multiple : {false, true}) {
            SCOPED_TRACE(multiple ? "text view" : "text field");
            InputBoxOptions options = singleLine(c.initial, c.maxLength);
            options.multiple = multiple;
            showAndFocus(options);
            ASSERT_TRUE(toolbarInput()->isFirstResponder());
            ASSERT_TRUE(shim::Keyboard::type(c.typed));
            EXPECT_EQ(toolbarInput()->text(), c.expected);
            EXPECT_EQ(onViewInput()->text(), c.expected);
            // An event is expected even if nothing typed survives: with the emoji across the limit
            // the text is still "ab", and "ab" is reported.
            EXPECT_EQ(takeEvents(), oneEvent("input", c.expected));
            // Ends the box without a "complete", which would otherwise turn up in the next round's
            // events.
            InputBox::hide();
        }
    }
}

// While an input method is composing, the text is provisional; cutting or reporting it then would
// disturb the composition. Both therefore wait for the commit.
TEST_F(EditBoxLength, WaitsForTheCompositionToEnd) {
    showAndFocus(singleLine("", 2));
    ASSERT_TRUE(shim::Keyboard::compose("\xE3\x81\x8B\xE3\x81\x8B\xE3\x81\x8B")); // three kana
    EXPECT_EQ(takeEvents(), "[]");
    // Counts three UTF-16 units, though the kana take nine bytes in UTF-8, and is one over the
    // limit of 2.
    EXPECT_EQ(toolbarInput()->length(), 3U); // not cut while composing
    ASSERT_TRUE(shim::Keyboard::commitComposition());
    EXPECT_EQ(takeEvents(), oneEvent("input", "\xE3\x81\x8B\xE3\x81\x8B"));
    EXPECT_EQ(onViewInput()->text(), "\xE3\x81\x8B\xE3\x81\x8B");
}

// One backspace removes the whole emoji, two units and four bytes, and the event carries the
// remaining text, not the deleted part.
TEST_F(EditBoxLength, DeletingReportsTheShorterText) {
    showAndFocus(singleLine("ab\xF0\x9F\x98\x80", 10));
    ASSERT_TRUE(shim::Keyboard::deleteBackward());
    EXPECT_EQ(takeEvents(), oneEvent("input", "ab"));
    EXPECT_EQ(onViewInput()->text(), "ab");
}

// Focus moves in two steps. The input in the game view takes it at once, which brings up the
// keyboard with the toolbar on top; only after the delay does it pass to the input inside that
// toolbar.
TEST_F(EditBoxTest, ShowPlacesTheHiddenInputAndFocusesTheToolbarLater) {
    InputBoxOptions options = singleLine("hello");
    InputBox::show(options);
    ui::TextInputView* onView = onViewInput();
    EXPECT_TRUE(onView->isHidden());
    EXPECT_EQ(onView->superview(), _delegate->gameView());
    EXPECT_TRUE(onView->isFirstResponder());
    EXPECT_EQ(shim::Keyboard::accessoryView(), onView->inputAccessoryView());
    EXPECT_EQ(onView->text(), "hello");
    EXPECT_EQ(toolbarInput()->text(), "hello");

    // One tick short of the delay of 100000000, so the focus must not have moved yet; the single
    // tick after it completes the delay.
    runMainQueueFor(99999999);
    EXPECT_TRUE(onView->isFirstResponder());
    runMainQueueFor(1);
    EXPECT_TRUE(toolbarInput()->isFirstResponder());
    // The toolbar has to stay up while the focus moves into it.
    EXPECT_EQ(shim::Keyboard::accessoryView(), onView->inputAccessoryView());
    EXPECT_EQ(takeEvents(), "[]"); // setting the default text is no input
}

TEST_F(EditBoxTest, LaysOutFramesAndToolbar) {
    struct FrameCase {
        const char* what;
        bool multiple;
        CGFloat toolbarHeight;
        CGFloat inputHeight;
    };
    const FrameCase cases[] = {{"text field", false, 50, 40}, {"text view", true, 70, 60}};
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 2; ++round) { // created, then reused
            InputBoxOptions options = singleLine("x");
            options.multiple = c.multiple;
            // Differs between the rounds, so a reused input that kept its old frame would fail the
            // check.
            options.originX = 30 + round;
            options.originY = 0;
            options.height = 40;
            options.width = 200;
            InputBox::show(options);
            const CGRect frame = onViewInput()->frame();
            // originY 0, height 40: the top edge is 40 points above the bottom of the view.
            EXPECT_EQ(frame.origin.x, 30 + round);
            // Script coordinates start at the bottom and the view's at the top, hence 844, the
            // view's height, less originY and height: 804 here.
            EXPECT_EQ(frame.origin.y, 844 - 40);
            EXPECT_EQ(frame.size.width, 200);
            EXPECT_EQ(frame.size.height, 40);

            ui::Toolbar* toolbar = onViewInput()->inputAccessoryView();
            ASSERT_NE(toolbar, nullptr);
            EXPECT_EQ(toolbar->frame().size.width, 360); // 390 less the safe-area sides
            EXPECT_EQ(toolbar->frame().size.height, c.toolbarHeight);
            ASSERT_EQ(toolbar->items().size(), 2U);
            EXPECT_EQ(toolbar->items()[0]->customView(), toolbarInput());
            // The input leaves 100 points of the toolbar to the button and the gaps: 360 - 100 =
            // 260.
            EXPECT_EQ(toolbarInput()->frame().size.width, 360 - 100);
            EXPECT_EQ(toolbarInput()->frame().size.height, c.inputHeight);
            auto* button = dynamic_cast<ui::Button*>(toolbar->items()[1]->customView());
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->frame().size.width, 60);
            EXPECT_EQ(button->frame().size.height, 30);
            // Returns the toolbar item that holds the input, which is the first of the two.
            EXPECT_EQ(EditboxManager::sharedInstance()->setInputWidthOf(toolbar),
                      toolbar->items()[0].get());
            InputBox::hide();
        }
    }
}

// Single-line and multi-line boxes each have their own pair, created at first use and kept.
// Comparing the pair's address shows that a second show of the same kind did not build a new one.
TEST_F(EditBoxTest, ReusesOnePairPerKind) {
    InputBox::show(singleLine("a"));
    InputBoxPair* field = EditboxManager::sharedInstance()->getCurrentViewInUse();
    InputBox::show(singleLine("b"));
    EXPECT_EQ(EditboxManager::sharedInstance()->getCurrentViewInUse(), field);
    EXPECT_NE(dynamic_cast<ui::TextField*>(field->inputOnView()), nullptr);

    InputBoxOptions multi = singleLine("c");
    multi.multiple = true;
    InputBox::show(multi);
    InputBoxPair* view = EditboxManager::sharedInstance()->getCurrentViewInUse();
    EXPECT_NE(view, field);
    EXPECT_NE(dynamic_cast<ui::TextView*>(view->inputOnView()), nullptr);
    InputBox::show(multi);
    EXPECT_EQ(EditboxManager::sharedInstance()->getCurrentViewInUse(), view);
    // No hide came between the two shows, so showing the other kind has to take the focus away
    // from the first.
    EXPECT_FALSE(field->inputOnView()->isFirstResponder());
    EXPECT_TRUE(view->inputOnView()->isFirstResponder());
}

TEST_F(EditBoxTest, SetsReturnKeyAndKeyboardOfTextFields) {
    struct TraitCase {
        const char* confirmType;
        const char* inputType;
        ui::ReturnKeyType returnKey;
        ui::KeyboardType keyboard;
        bool secure;
    };
    // Each row starts from the state the row before left; unknown names change nothing.
    const TraitCase cases[] = {
        {"done", "password", ui::ReturnKeyType::Done, ui::KeyboardType::Default, true},
        {"next", "email", ui::ReturnKeyType::Next, ui::KeyboardType::EmailAddress, false},
        {"search", "password", ui::ReturnKeyType::Search, ui::KeyboardType::Default, true},
        {"bogus", "bogus", ui::ReturnKeyType::Search, ui::KeyboardType::Default, true},
        {"go", "number", ui::ReturnKeyType::Go, ui::KeyboardType::DecimalPad, false},
        {"send", "url", ui::ReturnKeyType::Send, ui::KeyboardType::URL, false},
        {"", "", ui::ReturnKeyType::Send, ui::KeyboardType::URL, false},
        {"done", "text", ui::ReturnKeyType::Done, ui::KeyboardType::Default, false},
    };
    // The box is not hidden between rows and the text field pair is reused, which is how one row's
    // settings reach the next. The order of the rows therefore matters: "bogus" expects Search and
    // secure entry because "search" with "password" came just before.
    for (const TraitCase& c : cases) {
        SCOPED_TRACE(std::string(c.confirmType) + "/" + c.inputType);
        InputBoxOptions options = singleLine();
        options.confirmType = c.confirmType;
        options.inputType = c.inputType;
        InputBox::show(options);
        // The focus moves from one input to the other, so both need the same settings or the
        // keyboard would change midway.
        for (ui::TextInputView* input : {onViewInput(), toolbarInput()}) {
            EXPECT_EQ(input->returnKeyType(), c.returnKey);
            EXPECT_EQ(input->keyboardType(), c.keyboard);
            EXPECT_EQ(input->isSecureTextEntry(), c.secure);
        }
    }
}

TEST_F(EditBoxTest, ConfirmSendsConfirmThenCompletesUnlessHeld) {
    for (bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "confirmHold" : "no confirmHold");
        InputBoxOptions options = singleLine("go");
        options.confirmHold = hold;
        showAndFocus(options);
        ASSERT_TRUE(shim::Keyboard::type("!"));
        // Drops the "input" event of the typed "!", leaving only what the button causes.
        takeEvents();
        auto* button = dynamic_cast<ui::Button*>(
            onViewInput()->inputAccessoryView()->items()[1]->customView());
        ASSERT_NE(button, nullptr);
        // Stands in for a tap on the confirm button, the second toolbar item.
        button->sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
        if (hold) {
            // With confirmHold the button reports the text but neither ends the box nor moves the
            // focus.
            EXPECT_EQ(takeEvents(), oneEvent("confirm", "go!"));
            EXPECT_TRUE(toolbarInput()->isFirstResponder());
            EXPECT_EQ(onViewInput()->superview(), _delegate->gameView());
            // Still shown: a touch ends it.
            touch(ks::TouchEvent::BEGAN);
            EXPECT_EQ(takeEvents(), oneEvent("complete", "go!"));
        } else {
            // The order counts: the script hears of the confirmation before the completion that
            // closes the box.
            EXPECT_EQ(takeEvents(), R"([["confirm","go!"],["complete","go!"]])");
            EXPECT_FALSE(shim::Keyboard::isVisible());
            EXPECT_EQ(onViewInput()->superview(), nullptr);
        }
    }
}

// Four ways to end a box lead to the same result: one "complete" with the current text, the
// keyboard down and the input out of the view.
TEST_F(EditBoxTest, CompletesOncePerShow) {
    struct Trigger {
        const char* what;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*fire)();
    };
    const Trigger triggers[] = {
        {"touch start", [] { touch(ks::TouchEvent::BEGAN); }},
        {"resize", [] { ks::events::Resize::broadcast(320, 480, 1); }},
        {"return key", [] { shim::Keyboard::tapReturnKey(); }},
        {"orientation", [] { EditboxManager::sharedInstance()->onOrientationChanged(); }},
    };
    for (const Trigger& trigger : triggers) {
        SCOPED_TRACE(trigger.what);
        showAndFocus(singleLine("done"));
        trigger.fire();
        EXPECT_EQ(takeEvents(), oneEvent("complete", "done"));
        EXPECT_FALSE(shim::Keyboard::isVisible());
        EXPECT_EQ(onViewInput()->superview(), nullptr);
        // The box is over, so further triggers find nothing to complete and must stay silent.
        touch(ks::TouchEvent::BEGAN);
        ks::events::Resize::broadcast(320, 480, 1);
        EXPECT_EQ(takeEvents(), "[]");
    }
}

// Only the start of a touch ends the box; the remaining phases may belong to a touch that began
// earlier.
TEST_F(EditBoxTest, OtherTouchPhasesKeepTheBox) {
    showAndFocus(singleLine("x"));
    for (int32_t type : {ks::TouchEvent::MOVED, ks::TouchEvent::ENDED, ks::TouchEvent::CANCELLED}) {
        touch(type);
    }
    EXPECT_EQ(takeEvents(), "[]");
    EXPECT_TRUE(toolbarInput()->isFirstResponder());
}

TEST_F(EditBoxTest, ReturnKeyOfMultiLineInputAddsALine) {
    InputBoxOptions options = singleLine("a");
    options.multiple = true;
    showAndFocus(options);
    ASSERT_TRUE(shim::Keyboard::tapReturnKey());
    // In the raw string \n is a backslash and an n, which is how JSON writes the line break in the
    // text.
    EXPECT_EQ(takeEvents(), R"([["input","a\n"]])");
    EXPECT_TRUE(toolbarInput()->isFirstResponder());
}

// Scripts may call hide at any time, so it must work before the first show and twice in a row.
TEST_F(EditBoxTest, HideIsHarmlessWhenNothingIsShown) {
    InputBox::hide();
    InputBox::hide();
    touch(ks::TouchEvent::BEGAN);
    EXPECT_EQ(takeEvents(), "[]");

    showAndFocus(singleLine("x"));
    InputBox::hide();
    InputBox::hide();
    EXPECT_FALSE(shim::Keyboard::isVisible());
    touch(ks::TouchEvent::BEGAN); // hidden by the script: no completion
    EXPECT_EQ(takeEvents(), "[]");
}

TEST_F(EditBoxTest, ToolbarInputThatRefusesFocusIsLogged) {
    InputBox::show(singleLine("x"));
    // Set after show and before the delay ends, so the refusal meets the delayed move of the
    // focus.
    toolbarInput()->setRefusesFirstResponder(true);
    testing::internal::CaptureStdout();
    runMainQueueFor(100000000);
    const std::string log = testing::internal::GetCapturedStdout();
    // Undone before the checks, because the pair is kept for later boxes and would go on refusing
    // there.
    toolbarInput()->setRefusesFirstResponder(false);
    EXPECT_NE(log.find("[ERROR]: inputOnToolbar becomeFirstResponder error!\n"), std::string::npos)
        << log;
    EXPECT_TRUE(onViewInput()->isFirstResponder()); // the hidden input keeps the keyboard
}

// The move of the focus is already queued when hide is called. When its time comes it must neither
// bring the keyboard back nor log that the focus failed, hence the empty output.
TEST_F(EditBoxTest, HiddenBeforeTheFocusDelayStaysHidden) {
    InputBox::show(singleLine("x"));
    InputBox::hide();
    testing::internal::CaptureStdout();
    runMainQueueFor(100000000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(shim::Keyboard::isVisible());
}

// The callback belongs to the script and can be broken in several ways. Cutting the text,
// mirroring it and closing the box must not depend on it.
TEST_F(EditBoxTest, ScriptCallbackProblemsDoNotStopInput) {
    struct CallbackCase {
        const char* what;
        const char* script;
    };
    const CallbackCase cases[] = {
        {"throws", "jsb.onTextInput = function () { throw new Error('boom'); };"},
        {"not a function", "jsb.onTextInput = 5;"},
        {"no jsb", "jsb = undefined;"},
        {"jsb not an object", "jsb = 'text';"},
    };
    for (const CallbackCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh run: the callback is looked up once per run.
        engine()->cleanup();
        // Registered anew before each start, since the cleanup ends the previous run.
        engine()->addRegisterCallback([](se::Object*) { return true; });
        ASSERT_TRUE(engine()->start());
        // Sets up a sound environment first; the row's script then spoils just the callback or
        // jsb.
        ASSERT_TRUE(eval("var events = []; var jsb = {};"));
        ASSERT_TRUE(eval(c.script));
        // With the limit of 3, "abcd" has to end as "abc", which shows that cutting still works
        // when the event cannot be delivered.
        showAndFocus(singleLine("", 3));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(shim::Keyboard::type("abcd"));
        touch(ks::TouchEvent::BEGAN);
        // Ends the capture and drops the output: what gets logged about the callback is not part
        // of this test.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(onViewInput()->text(), "abc");
        EXPECT_FALSE(shim::Keyboard::isVisible());
    }
}

// A failed lookup must not be remembered, or a callback defined after the first key press would
// never be called.
TEST_F(EditBoxTest, CallbackDefinedLaterIsFound) {
    ASSERT_TRUE(eval("jsb = undefined;"));
    showAndFocus(singleLine(""));
    ASSERT_TRUE(shim::Keyboard::type("a"));
    ASSERT_TRUE(eval("jsb = { onTextInput: function (e, t) { events.push([e, t]); } };"));
    ASSERT_TRUE(shim::Keyboard::type("b"));
    // The "a" was typed while there was no callback and its event is lost, not queued. The next
    // event still carries the full text, "ab".
    EXPECT_EQ(takeEvents(), oneEvent("input", "ab"));
}

// The callback found in one run belongs to that run's engine. After a cleanup it has to be dropped
// and looked up again, or input would call into an engine that is gone.
TEST_F(EditBoxTest, LookupIsForgottenAtCleanup) {
    showAndFocus(singleLine(""));
    ASSERT_TRUE(shim::Keyboard::type("a"));
    EXPECT_EQ(takeEvents(), oneEvent("input", "a"));

    // Input while no script engine runs goes nowhere.
    engine()->cleanup();
    ASSERT_TRUE(shim::Keyboard::type("b"));

    engine()->addRegisterCallback([](se::Object*) { return true; });
    ASSERT_TRUE(engine()->start());
    // The new callback fills an array of its own, so an entry in it proves that the new function
    // was called.
    ASSERT_TRUE(
        eval("var second = [];"
             "var jsb = { onTextInput: function (e, t) { second.push([e, t]); } };"
             "var events = [];"));
    ASSERT_TRUE(shim::Keyboard::type("c"));
    se::Value result;
    ASSERT_TRUE(eval("JSON.stringify(second)", &result));
    // The "b" typed between the runs sent no event but did stay in the input, so the text is
    // "abc".
    EXPECT_EQ(result.toString(), oneEvent("input", "abc"));
}

// Scripts can pass any integers and bytes. The frame has to follow from them without integer
// overflow, and the text limit has to hold for broken UTF-8 as well.
TEST_F(EditBoxTest, OddOptionsFromScriptsAreHandled) {
    struct OptionCase {
        const char* what;
        int32_t originX, originY, width, height, maxLength;
        const char* defaultValue;
    };
    const OptionCase cases[] = {
        {"negative sizes", -50, -60, -200, -40, 5, "abc"},
        {"extreme integers", INT_MIN, INT_MAX, INT_MAX, INT_MIN, INT_MAX, ""},
        {"all zero", 0, 0, 0, 0, 0, ""},
        {"invalid UTF-8", 0, 0, 10, 10, 100, "a\xFF\xC0\x80z\xE2\x82"},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.what);
        InputBoxOptions options;
        options.originX = c.originX;
        options.originY = c.originY;
        options.width = c.width;
        options.height = c.height;
        options.maxLength = c.maxLength;
        options.defaultValue = c.defaultValue;
        for (bool multiple : {false, true}) {
            options.multiple = multiple;
            showAndFocus(options);
            const CGRect frame = onViewInput()->frame();
            // Computed in double because the extreme row would overflow in int32_t: 844 -
            // 2147483647 + 2147483648 gives 845.
            EXPECT_EQ(frame.origin.y, 844.0 - double(c.originY) - double(c.height));
            EXPECT_EQ(frame.size.width, double(c.width));
            EXPECT_TRUE(shim::Keyboard::type("q"));
            // No row has a negative limit, so the cast keeps the value. In the "all zero" row even
            // the typed "q" must not stay.
            EXPECT_LE(toolbarInput()->length(),
                      static_cast<size_t>(static_cast<uint32_t>(c.maxLength)));
            // Ends the box so that the next kind starts from a fresh show.
            touch(ks::TouchEvent::BEGAN);
        }
    }
    // Replacement characters, each one UTF-16 unit.
    InputBoxOptions options = singleLine(
        "a\xFF"
        "b");
    InputBox::show(options);
    // The invalid byte becomes U+FFFD, three bytes in UTF-8. The literals are split before the b
    // because it is a hex digit and would otherwise be read as part of the escape.
    EXPECT_EQ(onViewInput()->text(),
              "a\xEF\xBF\xBD"
              "b");
}

TEST_F(EditBoxTest, NarrowViewGivesTheInputNoNegativeWidth) {
    // The 100 points kept for the button and gaps are already more than the whole width of 60, so
    // the input's width has to stop at 0 instead of going negative.
    _delegate->gameView()->setFrame(CGRectMake(0, 0, 60, 100));
    InputBox::show(singleLine("x"));
    EXPECT_EQ(toolbarInput()->frame().size.width, 0);
}

// Without a delegate there is no view to put the input in. Showing a box then does nothing
// visible: no keyboard, no events and no log output.
TEST_F(EditBoxTest, NoGameViewKeepsTheKeyboardDown) {
    ui::Application::sharedApplication()->setDelegate(nullptr);
    testing::internal::CaptureStdout();
    showAndFocus(singleLine("x"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(shim::Keyboard::isVisible());
    EXPECT_EQ(takeEvents(), "[]");
}

// Builds a toolbar for a pair made by hand, without going through show, to check the parts that
// the other tests do not look at.
TEST_F(EditBoxTest, BuildsTheTextFieldToolbar) {
    InputBoxPair pair;
    // The toolbar becomes the accessory view of this input, so it has to be in the pair before the
    // call.
    pair.setInputOnView(std::make_unique<ui::TextField>(CGRectMake(0, 0, 10, 10)));
    InputBoxOptions options = singleLine("seed");
    // Not one of the names that select a return key, yet the button takes it as its title word for
    // word.
    options.confirmType = "OK";
    EditboxManager::sharedInstance()->addInputAccessoryViewForTextField(&pair, options);

    ui::Toolbar* toolbar = pair.inputOnView()->inputAccessoryView();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->frame().size.width, 360);
    EXPECT_EQ(toolbar->frame().size.height, 50);
    auto* input = dynamic_cast<ui::TextField*>(pair.inputOnToolbar());
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->text(), "seed");
    EXPECT_EQ(input->borderStyle(), ui::TextBorderStyle::RoundedRect);
    // Compared as plain addresses: the input has to report to the delegate that the pair holds.
    EXPECT_EQ(static_cast<void*>(input->delegate()), pair.inputDelegate());
    ASSERT_EQ(toolbar->items().size(), 2U);
    auto* button = dynamic_cast<ui::Button*>(toolbar->items()[1]->customView());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->titleForState(ui::ControlState::Normal), "OK");
    CGFloat red = 0, green = 0, blue = 0, alpha = 0;
    button->titleColorForState(ui::ControlState::Normal)->getRed(&red, &green, &blue, &alpha);
    EXPECT_EQ(red, 0);
    // A colour component of 122 out of 255; the tolerance allows for rounding in the division.
    EXPECT_NEAR(green, 122.0 / 255.0, 1e-9);
    EXPECT_EQ(blue, 1);
}

// Natives a script calls from inside jsb.onTextInput.
bool js_test_touchStart(se::State& /*s*/) {
    touch(ks::TouchEvent::BEGAN);
    return true;
}
// Opens a new box while the old one is still reporting its end, the case in which closing late
// would shut the new box.
bool js_test_showAgain(se::State& /*s*/) {
    InputBox::show(EditBoxTest::singleLine("again"));
    return true;
}
// Adapts V8's callback signature to the engine's se::State form; the name passed along identifies
// the native.
void js_test_touchStartWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, js_test_touchStart, "js_test_touchStart");
}
void js_test_showAgainWrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, js_test_showAgain, "js_test_showAgain");
}

// The callback runs in the middle of closing, so it can re-enter the edit box. The first half
// raises another touch from there, the second shows a new box.
TEST_F(EditBoxTest, ScriptReactingToCompleteIsSafe) {
    se::Value jsb;
    ASSERT_TRUE(global()->getProperty("jsb", &jsb));
    ASSERT_TRUE(jsb.toObject()->defineFunction("touchStart", js_test_touchStartWrap));
    ASSERT_TRUE(jsb.toObject()->defineFunction("showAgain", js_test_showAgainWrap));

    // A touch raised from the callback itself: still one "complete".
    ASSERT_TRUE(
        eval("jsb.onTextInput = function (e, t) {"
             "  events.push([e, t]); if (e === 'complete') jsb.touchStart(); };"));
    showAndFocus(singleLine("one"));
    touch(ks::TouchEvent::BEGAN);
    // The box has to count as finished before the script is called; otherwise the nested touch
    // would complete it again, and so on without end.
    EXPECT_EQ(takeEvents(), oneEvent("complete", "one"));

    // A script that shows the box again when input completes keeps it.
    engine()->cleanup();
    engine()->addRegisterCallback([](se::Object*) { return true; });
    ASSERT_TRUE(engine()->start());
    ASSERT_TRUE(eval("var events = []; var jsb = {};"));
    // The new run has a new jsb object, so the native has to be defined on it again.
    ASSERT_TRUE(global()->getProperty("jsb", &jsb));
    ASSERT_TRUE(jsb.toObject()->defineFunction("showAgain", js_test_showAgainWrap));
    ASSERT_TRUE(
        eval("jsb.onTextInput = function (e, t) {"
             "  events.push([e, t]); if (e === 'complete') jsb.showAgain(); };"));
    showAndFocus(singleLine("two"));
    touch(ks::TouchEvent::BEGAN);
    EXPECT_EQ(takeEvents(), oneEvent("complete", "two"));
    // The rest of the closing must not take away the box that the callback has just opened.
    EXPECT_EQ(onViewInput()->superview(), _delegate->gameView());
    EXPECT_EQ(onViewInput()->text(), "again");
    ASSERT_TRUE(eval("jsb.onTextInput = function (e, t) { events.push([e, t]); };"));
    touch(ks::TouchEvent::BEGAN);
    // The reopened box ends by its own touch and reports its own text.
    EXPECT_EQ(takeEvents(), oneEvent("complete", "again"));
}

// Runs in a child process: the engine's close ends the manager for the rest of the process.
TEST(EditBoxCloseDeathTest, CloseDestroysTheManager) {
    // In this style the child starts the test program afresh instead of continuing from a fork, so
    // the manager it closes is one it created itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells which step failed: 2 for no manager at the start, 3 for a manager still
    // there after the close, 4 for a visible keyboard, 0 for success. After the close
    // sharedInstance returns null, and show, hide, touch and resize must all cope with that.
    // std::_Exit leaves without running destructors or exit handlers, so their behaviour cannot
    // change the result.
    EXPECT_EXIT(
        {
            EditboxManager* manager = EditboxManager::sharedInstance();
            if (!manager) std::_Exit(2);
            ks::InputBoxOptions options;
            options.maxLength = -1;
            InputBox::show(options);
            ks::events::Close::broadcast();
            if (EditboxManager::sharedInstance() != nullptr) std::_Exit(3);
            InputBox::show(options);
            InputBox::hide();
            ks::TouchEvent event;
            ks::events::Touch::broadcast(event);
            ks::events::Resize::broadcast(1, 1, 1);
            if (shim::Keyboard::isVisible()) std::_Exit(4);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kstest
