/*
 * Checks the text input shim in two layers. The first tests call the plain string helpers, which
 * find composed characters and convert between UTF-8 and UTF-16. The others drive text views,
 * mostly through shim::Keyboard, which has no view argument: a key goes to whichever view is first
 * responder at that moment. The fixture therefore puts a field in a view and gives it the keyboard
 * before each test, and takes the keyboard away afterwards. Text is passed as UTF-8, while ranges
 * count UTF-16 units.
 */
#include "platform-shims/uikit/UITextInput.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ui::TextRange;

// The starts must ascend from 0 and count UTF-16 units, because the test derives the end of each
// sequence from the start of the next one.
struct ClusterCase {
    const char* what;
    std::u16string text;
    std::vector<size_t> starts; // where each composed sequence starts
};

// The sequences of each text, checked at every index.
const ClusterCase CLUSTER_CASES[] = {
    {"plain", u"abc", {0, 1, 2}},
    {"surrogate pair", u"a\U0001F600b", {0, 1, 3}},
    {"combining marks", u"e\u0301\u0323x", {0, 3}},
    {"mark at the start stands alone", u"\u0301a", {0, 1}},
    {"variation selector", u"\u2764\uFE0Fa", {0, 2}},
    {"skin tone", u"\U0001F44D\U0001F3FDa", {0, 4}},
    {"joined family", u"\U0001F468\u200D\U0001F469\u200D\U0001F467!", {0, 8}},
    {"flags pair up", u"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\U0001F1EC", {0, 4, 8}},
    {"CR LF", u"a\r\nb", {0, 1, 3}},
    {"no mark on a line break", u"\n\u0301", {0, 1}},
    {"Hangul jamo", u"\u1100\u1161\u11A8\uAC00", {0, 3}},
    {"lone surrogates",
     u"\xD800"
     u"a\xDC00",
     {0, 1, 2}},
    {"spacing mark", u"\u0915\u093F", {0}},
};

// An index in the middle of a sequence must give the same range as its first index. For the
// surrogate pair case, starts 0, 1, 3 mean that indexes 1 and 2 both give location 1, length 2.
TEST(UIKitTextComposition, FindsComposedCharacterSequences) {
    for (const ClusterCase& c : CLUSTER_CASES) {
        SCOPED_TRACE(c.what);
        for (size_t k = 0; k < c.starts.size(); ++k) {
            const size_t start = c.starts[k];
            // The last sequence has no next start and runs to the end of the text. In the flags
            // case five indicators take 10 units, so the odd one left over is the range from 8
            // with length 2.
            const size_t end = k + 1 < c.starts.size() ? c.starts[k + 1] : c.text.size();
            for (size_t index = start; index < end; ++index) {
                EXPECT_EQ(ui::rangeOfComposedCharacterSequenceAtIndex(c.text, index),
                          (TextRange{start, end - start}))
                    << "index " << index;
            }
        }
        // An index equal to the length is valid input and gives an empty range at the end.
        EXPECT_EQ(ui::rangeOfComposedCharacterSequenceAtIndex(c.text, c.text.size()),
                  (TextRange{c.text.size(), 0}));
    }
}

TEST(UIKitTextComposition, ConvertsUTF8AndReplacesBadInput) {
    struct ConvCase {
        const char* what;
        std::string utf8;
        std::u16string utf16;
    };
    // What matters is how many U+FFFD come out. Neither byte of the overlong pair can be part of a
    // valid sequence, so it gives two, while a sequence cut short gives one for the bytes read so
    // far. The literal before "b" is split because b is a hex digit and would otherwise join the
    // \x9F escape.
    const ConvCase cases[] = {
        {"ascii", "abc", u"abc"},
        {"two to four bytes", "\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80", u"\u00E9\u4F60\U0001F600"},
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
        {"truncated at the end", "a\xE2\x82", u"a\uFFFD"},
        {"truncated before ascii",
         "\xF0\x9F"
         "b",
         u"\uFFFDb"},
        {"empty", "", u""},
    };
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ui::utf16FromUTF8(c.utf8), c.utf16);
    }
    EXPECT_EQ(ui::utf8FromUTF16(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
    // A surrogate without its partner has no UTF-8 form, so U+FFFD is written in its place as the
    // bytes EF BF BD.
    EXPECT_EQ(ui::utf8FromUTF16(u"a\xD800"), "a\xEF\xBF\xBD");
}

// Records what a text field's delegate and targets see, and can refuse edits.
class RecordingFieldDelegate : public ui::TextFieldDelegate {
public:
    // Logs the question as location+length:replacement, so typing "c" at the end of "ab" is stored
    // as "2+0:c". The entry is made before the answer is given, so refused edits are logged too.
    bool textFieldShouldChangeCharactersInRange(ui::TextField*, TextRange range,
                                                const std::string& replacement) override {
        asked.push_back(std::to_string(range.location) + "+" + std::to_string(range.length) + ":" +
                        replacement);
        return allow;
    }
    bool textFieldShouldReturn(ui::TextField*) override {
        ++returns;
        return true;
    }
    std::vector<std::string> asked;
    int returns{0};
    bool allow{true};
};

// Gives each test a field that already holds the keyboard, with its delegate and one
// EditingChanged target attached.
class UIKitTextInput : public ::testing::Test {
protected:
    void SetUp() override {
        _field = std::make_unique<ui::TextField>(CGRectMake(0, 0, 100, 30));
        _field->setDelegate(&_delegate);
        _field->addTarget([this](ui::TextField* field) { _changes.push_back(field->text()); },
                          ui::ControlEvent::EditingChanged);
        // This has to come before becomeFirstResponder, since a field that is in no view is
        // refused the keyboard.
        _field->moveToSuperview(&_root);
        ASSERT_TRUE(_field->becomeFirstResponder());
    }
    // The first responder is shared by the whole process, so one left over would receive the keys
    // of the next test. It can be null here, because some tests end with no responder.
    void TearDown() override {
        if (ui::TextInputView* responder = ui::TextInputView::firstResponder()) {
            responder->resignFirstResponder();
        }
    }

    // The view and the delegate are declared before the field that uses them, so they are
    // destroyed after it.
    ui::View _root{CGRectMake(0, 0, 320, 480)};
    RecordingFieldDelegate _delegate;
    std::unique_ptr<ui::TextField> _field;
    std::vector<std::string> _changes;
};

TEST_F(UIKitTextInput, TypingAsksTheDelegateAndReportsChanges) {
    _field->setText("ab");
    EXPECT_TRUE(_changes.empty()); // programmatic text is no edit
    // The expected "2+0:c" also shows that setText left the caret behind the last character.
    ASSERT_TRUE(shim::Keyboard::type("c"));
    // With "a" selected, typing replaces it instead of inserting: the delegate is asked about 0+1,
    // and the caret ends at 1, behind the new "X".
    _field->setSelectedRange({0, 1});
    ASSERT_TRUE(shim::Keyboard::type("X"));
    EXPECT_EQ(_field->text(), "Xbc");
    EXPECT_EQ(_field->selectedRange(), (TextRange{1, 0}));
    EXPECT_EQ(_delegate.asked, (std::vector<std::string>{"2+0:c", "0+1:X"}));

    // A refused edit still makes type() return true. The result says that a responder took the
    // key, not that the text changed, so the text and the change list are checked separately.
    _delegate.allow = false;
    ASSERT_TRUE(shim::Keyboard::type("Z"));
    EXPECT_EQ(_field->text(), "Xbc");
    EXPECT_EQ(_changes, (std::vector<std::string>{"abc", "Xbc"}));
}

// The emoji is two code points in four UTF-16 units and eight UTF-8 bytes, yet one key press has
// to remove it whole. Removing a single unit or code point would leave half a pair or a thumb
// without its skin tone.
TEST_F(UIKitTextInput, DeleteBackwardRemovesAWholeCharacter) {
    _field->setText("a\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"); // a, thumbs up with skin tone
    ASSERT_TRUE(shim::Keyboard::deleteBackward());
    EXPECT_EQ(_field->text(), "a");
    ASSERT_TRUE(shim::Keyboard::deleteBackward());
    ASSERT_TRUE(shim::Keyboard::deleteBackward()); // nothing left: no change
    EXPECT_EQ(_field->text(), "");
    EXPECT_EQ(_changes, (std::vector<std::string>{"a", ""}));
}

// Marked text is provisional: each compose call replaces the previous marked range instead of
// adding to it. The kana takes three UTF-8 bytes but one UTF-16 unit, so the marked range stays at
// location 1, length 1. Committing keeps the text, drops the mark and leaves the caret behind it
// at 2.
TEST_F(UIKitTextInput, MarkedTextIsReplacedUntilCommitted) {
    _field->setText("x");
    ASSERT_TRUE(shim::Keyboard::compose("k"));
    EXPECT_EQ(_field->markedTextRange(), (TextRange{1, 1}));
    ASSERT_TRUE(shim::Keyboard::compose("\xE3\x81\x8B")); // replaces the marked "k"
    EXPECT_EQ(_field->text(), "x\xE3\x81\x8B");
    EXPECT_EQ(_field->markedTextRange(), (TextRange{1, 1}));
    ASSERT_TRUE(shim::Keyboard::commitComposition());
    EXPECT_FALSE(_field->markedTextRange().has_value());
    EXPECT_EQ(_field->selectedRange(), (TextRange{2, 0}));
    EXPECT_EQ(_changes.size(), 3U); // two compositions and the commit
    _field->setText("y");
    EXPECT_FALSE(_field->markedTextRange().has_value());
}

// The same key has two meanings. A text field asks its delegate and its text stays empty, while a
// text view inserts a line break.
TEST_F(UIKitTextInput, ReturnKeyGoesToTheDelegateOrBreaksTheLine) {
    ASSERT_TRUE(shim::Keyboard::tapReturnKey());
    EXPECT_EQ(_delegate.returns, 1);
    EXPECT_EQ(_field->text(), "");

    ui::TextView view(CGRectMake(0, 0, 100, 100));
    view.moveToSuperview(&_root);
    // Taking the keyboard also takes it from the field, so the next return key reaches the view
    // and not the delegate.
    ASSERT_TRUE(view.becomeFirstResponder());
    EXPECT_FALSE(_field->isFirstResponder());
    ASSERT_TRUE(shim::Keyboard::tapReturnKey());
    EXPECT_EQ(view.text(), "\n");
}

TEST_F(UIKitTextInput, PostsTextChangeNotifications) {
    std::vector<std::string> names;
    const size_t id = ui::TextChangeNotifications::addObserver(
        [&names](const char* name, ui::TextInputView*) { names.emplace_back(name); });
    shim::Keyboard::type("a");
    ui::TextView view(CGRectMake(0, 0, 10, 10));
    // This view is in no hierarchy and has no keyboard, but inserting text directly still posts
    // the notification.
    view.insertText("b");
    // The observer refers to the local list, so it must be removed before that list goes out of
    // scope. The "c" typed afterwards shows that removal took effect.
    ui::TextChangeNotifications::removeObserver(id);
    shim::Keyboard::type("c");
    EXPECT_EQ(names, (std::vector<std::string>{"UITextFieldTextDidChangeNotification",
                                               "UITextViewTextDidChangeNotification"}));
}

TEST_F(UIKitTextInput, FirstResponderFollowsTheHierarchyAndTheKeyboardToolbar) {
    ui::TextField outside(CGRectMake(0, 0, 10, 10));
    EXPECT_FALSE(outside.becomeFirstResponder()); // in no view
    EXPECT_TRUE(_field->isFirstResponder());

    // The toolbar input can take the keyboard only while its toolbar is shown.
    auto inner = std::make_shared<ui::TextField>(CGRectMake(0, 0, 10, 10));
    // The inner field gets its place through the bar button item: it knows its toolbar at once,
    // but cannot take the keyboard until that toolbar is on show as an accessory.
    auto toolbar = std::make_shared<ui::Toolbar>(CGRectMake(0, 0, 320, 50));
    toolbar->setItems({std::make_shared<ui::BarButtonItem>(inner)}, true);
    EXPECT_EQ(inner->containingToolbar(), toolbar.get());
    EXPECT_FALSE(inner->becomeFirstResponder());
    _field->resignFirstResponder();
    _field->setInputAccessoryView(toolbar);
    ASSERT_TRUE(_field->becomeFirstResponder());
    EXPECT_EQ(shim::Keyboard::accessoryView(), toolbar.get());
    // The inner field has no accessory view of its own. If the keyboard dropped the toolbar when
    // the responder changed, the input that just took the keyboard would vanish with it.
    ASSERT_TRUE(inner->becomeFirstResponder());
    EXPECT_EQ(shim::Keyboard::accessoryView(), toolbar.get()); // the keyboard keeps its toolbar
    EXPECT_FALSE(_field->isFirstResponder());

    // Once the inner field gives up the keyboard, nothing may take its place: the keyboard is
    // hidden, the accessory is null and typing returns false.
    inner->setRefusesFirstResponder(true);
    inner->resignFirstResponder();
    EXPECT_FALSE(shim::Keyboard::isVisible());
    EXPECT_EQ(shim::Keyboard::accessoryView(), nullptr);
    EXPECT_FALSE(shim::Keyboard::type("x"));

    // A destroyed responder leaves no keyboard behind.
    {
        ui::TextField temporary(CGRectMake(0, 0, 10, 10));
        temporary.moveToSuperview(&_root);
        ASSERT_TRUE(temporary.becomeFirstResponder());
    }
    EXPECT_EQ(ui::TextInputView::firstResponder(), nullptr);
    _field->removeFromSuperview();
    EXPECT_FALSE(_field->becomeFirstResponder());
}

// Actions run in the order they were added, and those registered for another event are skipped,
// hence 1 and 3 without 2. A state with no title of its own falls back to the Normal title.
TEST(UIKitButton, TapRunsTouchUpInsideActionsInOrder) {
    ui::Button button(CGRectMake(0, 0, 60, 30));
    std::vector<int> order;
    button.addTarget([&order](ui::Button*) { order.push_back(1); },
                     ui::ControlEvent::TouchUpInside);
    button.addTarget([&order](ui::Button*) { order.push_back(2); },
                     ui::ControlEvent::EditingChanged);
    button.addTarget([&order](ui::Button*) { order.push_back(3); },
                     ui::ControlEvent::TouchUpInside);
    button.sendActionsForControlEvents(ui::ControlEvent::TouchUpInside);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    button.setTitle("OK", ui::ControlState::Normal);
    EXPECT_EQ(button.titleForState(ui::ControlState::Highlighted), "OK");
}

} // namespace
