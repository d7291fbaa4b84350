/*
 * Puts a text input on a toolbar above the system keyboard and reports what is typed to the
 * script. A show stores the options in the shared edit box state, builds or reuses a pair of
 * inputs, focuses the hidden on-view one to raise the keyboard, then hands focus to its twin on
 * the toolbar. Edits reach the delegates, which pass both inputs to applyTextChange; the confirm
 * button, return key, touches, resizes and rotation lead to completeInput, which reports the text
 * and hides the box. Pairs stay in the manager's dictionary between shows. Layout reads the shared
 * state, so that must be set before a pair is prepared.
 */
#include "kestrel/ui/edit-box/EditboxManager.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/ui/edit-box/EditBox.h"
#include "kestrel/ui/edit-box/EditBoxDelegates.h"
#include "kestrel/ui/edit-box/detail/EditBoxState.h"
#include "platform-shims/dispatch/Dispatch.h"
#include "platform-shims/uikit/UIApplication.h"
#include "platform-shims/uikit/UIColor.h"
#include "platform-shims/uikit/UITextInput.h"
#include "platform-shims/uikit/UIView.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string_view>

namespace {

// One slot per kind of input: a multi-line and a single-line pair can exist side by side, and each
// is reused by later shows of its kind.
constexpr const char* TEXT_VIEW_KEY = "textView";
constexpr const char* TEXT_FIELD_KEY = "textField";
// The toolbar input cannot take focus until the keyboard has brought its toolbar into a window,
// hence the wait before the handover.
constexpr int64_t TOOLBAR_FOCUS_DELAY_NS = 100000000; // 0.1 s

// Constant-initialised; the manager itself is made by the first sharedInstance().
struct ManagerState {
    // Spent by the first sharedInstance(), so a destroyed manager is not made again and callers
    // must handle null from then on.
    std::once_flag made;
    EditboxManager* shared = nullptr; // null again after destroySharedInstance()
};

constinit ManagerState gState;

struct ReturnKeyName {
    std::string_view name;
    ui::ReturnKeyType type;
};
constexpr ReturnKeyName RETURN_KEYS[] = {
    {"done", ui::ReturnKeyType::Done},     {"next", ui::ReturnKeyType::Next},
    {"search", ui::ReturnKeyType::Search}, {"go", ui::ReturnKeyType::Go},
    {"send", ui::ReturnKeyType::Send},
};

// The root view controller's view of the application delegate's window.
ui::View* gameView() {
    // Any link of this chain may be missing, for instance before the window exists; the result is
    // then null and callers fall back to zero sizes.
    const auto& delegate = ui::Application::sharedApplication()->delegate();
    ui::Window* window = delegate ? delegate->window() : nullptr;
    ui::ViewController* controller = window ? window->rootViewController() : nullptr;
    return controller ? controller->view() : nullptr;
}

// Width of the game view inside its left and right safe areas.
CGFloat usableWidth() {
    ui::View* view = gameView();
    if (!view) return 0;
    const ui::EdgeInsets insets = view->safeAreaInsets();
    // For example, a view 800 wide with insets of 40 on both sides gives 720.
    return view->bounds().size.width - insets.left - insets.right;
}

// The script's rectangle (origin at the bottom left) in the view's top-left coordinates.
CGRect onViewRect(const ks::InputBoxOptions& options) {
    ui::View* view = gameView();
    // The y axis is flipped: in a view 600 high, originY 100 and height 50 give a top edge of 600
    // - 100 - 50 = 450.
    const CGFloat height = view ? view->bounds().size.height : 0;
    // In floating point: the script's integers may be anything.
    return CGRectMake(CGFloat(options.originX),
                      height - CGFloat(options.originY) - CGFloat(options.height),
                      CGFloat(options.width), CGFloat(options.height));
}

// Follows the state written by the current show(), so calling it before that would give the height
// for the previous kind of input.
CGFloat toolbarHeight() { return ks::detail::editBoxState().isMultiline ? 70 : 50; }

std::shared_ptr<ui::Color> white() { return ui::Color::colorWithRed(1, 1, 1, 1); }
std::shared_ptr<ui::Color> black() { return ui::Color::colorWithRed(0, 0, 0, 1); }

// Runs on every show, since a reused field still carries the traits of its last one. A confirmType
// or inputType that matches nothing leaves the matching trait untouched.
void setTraits(ui::TextField* field, const ks::InputBoxOptions& options) {
    for (const ReturnKeyName& key : RETURN_KEYS) {
        if (options.confirmType == key.name) field->setReturnKeyType(key.type);
    }
    const std::string& kind = options.inputType;
    if (kind == "password") {
        field->setSecureTextEntry(true);
        field->setKeyboardType(ui::KeyboardType::Default);
    } else if (kind == "email" || kind == "number" || kind == "url" || kind == "text") {
        // Secure entry has to be switched off explicitly: the same field may have served a
        // password before.
        field->setSecureTextEntry(false);
        field->setKeyboardType(kind == "email"    ? ui::KeyboardType::EmailAddress
                               : kind == "number" ? ui::KeyboardType::DecimalPad
                               : kind == "url"    ? ui::KeyboardType::URL
                                                  : ui::KeyboardType::Default);
    }
}

std::shared_ptr<ui::Button> makeConfirmButton(const ks::InputBoxOptions& options) {
    // The 60 points of width plus a gap of 10 make up the 70 that setInputWidthOf sets aside for a
    // button.
    auto button = std::make_shared<ui::Button>(CGRectMake(0, 0, 60, 30));
    button->setTitle(options.confirmType, ui::ControlState::Normal);
    button->setTitleColor(ui::Color::colorWithRed(0, 122.0 / 255.0, 1, 1),
                          ui::ControlState::Normal);
    button->setTitleColor(black(), ui::ControlState::Highlighted);
    ButtonHandler* handler = ButtonHandler::shared();
    // The raw pointer may be captured because the handler is never deleted.
    button->addTarget([handler](ui::Button* sender) { handler->buttonTapped(sender); },
                      ui::ControlEvent::TouchUpInside);
    return button;
}

std::shared_ptr<ui::Toolbar> makeToolbar(CGFloat height) {
    auto toolbar = std::make_shared<ui::Toolbar>(CGRectMake(0, 0, usableWidth(), height));
    toolbar->setBackgroundColor(ui::Color::colorWithRed(1.0 / 3, 1.0 / 3, 1.0 / 3, 1));
    return toolbar;
}

// The pair kept in `slot` moved to the options' rectangle, or made there with an input of type
// `Input` and its accessory toolbar on first use; both inputs then show the default text.
template <class Input>
InputBoxPair* preparePair(EditboxManager& manager, std::shared_ptr<InputBoxPair>& slot,
                          const ks::InputBoxOptions& options,
                          void (EditboxManager::*addAccessory)(InputBoxPair*,
                                                               const ks::InputBoxOptions&)) {
    const CGRect rect = onViewRect(options);
    if (slot) {
        slot->inputOnView()->setFrame(rect);
        // The usable width may have changed since the pair was made, so the toolbar and the input
        // inside it are measured again.
        ui::Toolbar* toolbar = slot->inputOnView()->inputAccessoryView();
        toolbar->setFrame(CGRectMake(0, 0, usableWidth(), toolbarHeight()));
        manager.setInputWidthOf(toolbar);
    } else {
        // The slot is a reference into the manager's dictionary, so filling it also stores the
        // pair. The on-view input must be set before the accessory is added, which reads it back
        // from the pair.
        slot = std::make_shared<InputBoxPair>();
        slot->setInputOnView(std::make_unique<Input>(rect));
        (manager.*addAccessory)(slot.get(), options);
    }
    slot->inputOnToolbar()->setText(options.defaultValue);
    slot->inputOnView()->setText(options.defaultValue);
    return slot.get();
}

} // namespace

// Delegates and the confirm target.

std::shared_ptr<TextViewDelegate> TextViewDelegate::initWithPairs(ui::TextView* onView,
                                                                  ui::TextView* onToolbar) {
    return std::make_shared<TextViewDelegate>(onView, onToolbar);
}

// The argument is not needed: the delegate was made with both inputs, and the toolbar one is the
// source of the text.
void TextViewDelegate::textViewDidChange(ui::TextView* /*textView*/) {
    ks::detail::applyTextChange(tViewOnView, tViewOnToolbar);
}

bool TextViewDelegate::textViewShouldChangeTextInRange(ui::TextView* /*textView*/,
                                                       ui::TextRange /*range*/,
                                                       const std::string& /*replacement*/) {
    // Every edit is let through; applyTextChange cuts the text to the limit afterwards, and leaves
    // it alone while it is still being composed.
    return true;
}

std::shared_ptr<TextFieldDelegate> TextFieldDelegate::initWithPairs(ui::TextField* onView,
                                                                    ui::TextField* onToolbar) {
    return std::make_shared<TextFieldDelegate>(onView, onToolbar);
}

void TextFieldDelegate::textFieldDidChange(ui::TextField* /*textField*/) {
    ks::detail::applyTextChange(textFieldOnView, textFieldOntoolbar);
}

bool TextFieldDelegate::textFieldShouldChangeCharactersInRange(ui::TextField* /*textField*/,
                                                               ui::TextRange /*range*/,
                                                               const std::string& /*replacement*/) {
    return true;
}

// Return ends the input: the script gets "complete" without a "confirm" before it.
bool TextFieldDelegate::textFieldShouldReturn(ui::TextField* /*textField*/) {
    ks::detail::completeInput();
    return true;
}

ButtonHandler* ButtonHandler::shared() {
    static ButtonHandler* const handler = new ButtonHandler(); // for the life of the process
    return handler;
}

// Sends "confirm" and then, unless the box is held open, "complete". The hold flag is read after
// the script's callback, so a show() made from that callback decides it.
void ButtonHandler::buttonTapped(ui::Button* /*sender*/) {
    EditboxManager* manager = EditboxManager::sharedInstance();
    if (!manager) return;
    ks::detail::notifyTextInput("confirm", manager->getCurrentText());
    if (!ks::detail::editBoxState().confirmHold) ks::detail::completeInput();
}

// The pair.

InputBoxPair::InputBoxPair() = default;

InputBoxPair::~InputBoxPair() {
    // The inputs go before the delegate their toolbar input points at.
    _inputOnToolbar = nullptr;
    _inputOnView.reset();
}

void InputBoxPair::setInputOnView(std::unique_ptr<ui::TextInputView> input) {
    _inputOnView = std::move(input);
}

// The manager.

EditboxManager* EditboxManager::sharedInstance() {
    std::call_once(gState.made, [] {
        gState.shared = new (std::nothrow) EditboxManager();
        if (!gState.shared) {
            KS_LOG_ERROR("Editbox manager init failed, plz check if you have enough space left");
        }
    });
    // Null when the allocation failed or after destroySharedInstance().
    return gState.shared;
}

void EditboxManager::destroySharedInstance() {
    EditboxManager* manager = gState.shared;
    gState.shared = nullptr; // before the pairs go: nothing reaches a half-destroyed manager
    delete manager;
    // With the flag down, a late completeInput() returns at once and sends the script nothing.
    ks::detail::editBoxState().shown = false;
}

EditboxManager::EditboxManager() {
    // The input's rectangle and toolbar width were computed for the old size, so a resize ends the
    // input. With no box shown, completeInput() does nothing.
    _resizeListener.bind(
        [](int /*width*/, int /*height*/, uint32_t /*windowId*/) { ks::detail::completeInput(); });
    _touchListener.bind([](const ks::TouchEvent& event) {
        // The start of a touch is enough; its later moves and end are ignored.
        if (event.type == ks::TouchEvent::BEGAN) ks::detail::completeInput();
    });
    // Runs inside this listener's own callback: nothing of the manager is touched afterwards.
    _closeListener.bind([] { destroySharedInstance(); });
}

EditboxManager::~EditboxManager() {
    // A plain pointer to a pair the dictionary owns, so it is dropped before the pairs are.
    _curView = nullptr;
    _textInputDictionnary.clear();
}

// The three state fields come first because toolbar height and input height depend on isMultiline
// while the pair is being prepared. The shown flag is left to InputBox::show, which raises it
// after this returns.
void EditboxManager::show(const ks::InputBoxOptions& options) {
    ks::detail::EditBoxState& state = ks::detail::editBoxState();
    state.maxLength = options.maxLength;
    state.isMultiline = options.multiple;
    state.confirmHold = options.confirmHold;

    InputBoxPair* pair = options.multiple ? createTextView(options) : createTextField(options);
    _curView = pair;

    ui::TextInputView* onView = pair->inputOnView();
    // Hidden because it serves to raise the keyboard; the user sees and edits the toolbar input.
    onView->setHidden(true);
    onView->moveToSuperview(gameView());
    onView->becomeFirstResponder(); // brings the keyboard up with the accessory toolbar

    // The pair may be gone (engine closed) or hidden again by the time this runs.
    std::weak_ptr<InputBoxPair> weakPair =
        _textInputDictionnary[options.multiple ? TEXT_VIEW_KEY : TEXT_FIELD_KEY];
    dispatch_after(
        dispatch_time(DISPATCH_TIME_NOW, TOOLBAR_FOCUS_DELAY_NS), dispatch_get_main_queue(),
        [weakPair] {
            const std::shared_ptr<InputBoxPair> current = weakPair.lock();
            // If hide() ran during the delay, the on-view input has lost focus, and focusing the
            // toolbar input now would bring the keyboard back.
            if (!current || !current->inputOnView()->isFirstResponder()) return;
            if (!current->inputOnToolbar() || !current->inputOnToolbar()->becomeFirstResponder()) {
                KS_LOG_ERROR("inputOnToolbar becomeFirstResponder error!");
            }
        });
}

// Either input may hold the focus, the on-view one until the delayed handover and the toolbar one
// after it, so both are checked. The pair and _curView are kept, so the text can still be read and
// a repeated call finds nothing left to resign.
void EditboxManager::hide() {
    if (!_curView) return;
    if (ui::TextInputView* toolbarInput = _curView->inputOnToolbar()) {
        if (toolbarInput->isFirstResponder()) toolbarInput->resignFirstResponder();
    }
    ui::TextInputView* onView = _curView->inputOnView();
    if (onView->isFirstResponder()) onView->resignFirstResponder();
    onView->removeFromSuperview();
}

std::string EditboxManager::getCurrentText() const {
    // Empty before the first show; otherwise the toolbar input's text, which is where typing goes.
    if (!_curView || !_curView->inputOnToolbar()) return std::string();
    return _curView->inputOnToolbar()->text();
}

void EditboxManager::onOrientationChanged() { ks::detail::completeInput(); }

InputBoxPair* EditboxManager::createTextView(const ks::InputBoxOptions& options) {
    return preparePair<ui::TextView>(*this, _textInputDictionnary[TEXT_VIEW_KEY], options,
                                     &EditboxManager::addInputAccessoryViewForTextView);
}

InputBoxPair* EditboxManager::createTextField(const ks::InputBoxOptions& options) {
    InputBoxPair* pair =
        preparePair<ui::TextField>(*this, _textInputDictionnary[TEXT_FIELD_KEY], options,
                                   &EditboxManager::addInputAccessoryViewForTextField);
    // Both inputs get the same traits, so the keyboard keeps its kind when focus moves from one to
    // the other. The casts hold because this slot is filled with text fields alone.
    setTraits(static_cast<ui::TextField*>(pair->inputOnToolbar()), options);
    setTraits(static_cast<ui::TextField*>(pair->inputOnView()), options);
    return pair;
}

void EditboxManager::addInputAccessoryViewForTextView(InputBoxPair* pair,
                                                      const ks::InputBoxOptions& options) {
    auto* onView = static_cast<ui::TextView*>(pair->inputOnView());
    std::shared_ptr<ui::Toolbar> toolbar = makeToolbar(toolbarHeight());

    auto input = std::make_shared<ui::TextView>(CGRectMake(0, 0, 0, 0));
    input->setTextColor(black());
    input->setBackgroundColor(white());
    input->setCornerRadius(5);
    input->setClipsToBounds(true);
    input->setText(options.defaultValue);
    std::shared_ptr<TextViewDelegate> delegate =
        TextViewDelegate::initWithPairs(onView, input.get());
    input->setDelegate(delegate.get());
    // The input was given a bare pointer to its delegate, so the pair has to keep the delegate
    // alive.
    pair->setInputDelegate(delegate);

    toolbar->setItems({std::make_shared<ui::BarButtonItem>(input),
                       std::make_shared<ui::BarButtonItem>(makeConfirmButton(options))},
                      true);
    // Must follow setItems, since it finds the input by walking the toolbar's items; until then
    // the input's frame is empty.
    setInputWidthOf(toolbar.get());
    onView->setInputAccessoryView(toolbar);
    // The pair gets a plain pointer; the input itself is held through its toolbar item.
    pair->setInputOnToolbar(input.get());
}

void EditboxManager::addInputAccessoryViewForTextField(InputBoxPair* pair,
                                                       const ks::InputBoxOptions& options) {
    auto* onView = static_cast<ui::TextField*>(pair->inputOnView());
    std::shared_ptr<ui::Toolbar> toolbar = makeToolbar(50); // a text field's is always 50 high

    auto input = std::make_shared<ui::TextField>(CGRectMake(0, 0, 0, 0));
    input->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    input->setTextColor(black());
    input->setBackgroundColor(white());
    input->setText(options.defaultValue);
    std::shared_ptr<TextFieldDelegate> delegate =
        TextFieldDelegate::initWithPairs(onView, input.get());
    input->setDelegate(delegate.get());
    // Captured as a plain pointer: the pair owns the delegate and lets go of its inputs first when
    // destroyed.
    TextFieldDelegate* target = delegate.get();
    input->addTarget([target](ui::TextField* field) { target->textFieldDidChange(field); },
                     ui::ControlEvent::EditingChanged);
    pair->setInputDelegate(delegate);

    toolbar->setItems({std::make_shared<ui::BarButtonItem>(input),
                       std::make_shared<ui::BarButtonItem>(makeConfirmButton(options))},
                      true);
    setInputWidthOf(toolbar.get());
    onView->setInputAccessoryView(toolbar);
    pair->setInputOnToolbar(input.get());
}

// Gives the text input the width the other items leave. With an input and a confirm button the
// total is 10 + 10 for the input + 10 + 70 for the button = 100, so a usable width of 375 leaves
// 275. Returns the input's item, or null when there is no toolbar or no input on it.
ui::BarButtonItem* EditboxManager::setInputWidthOf(ui::Toolbar* toolbar) {
    if (!toolbar) return nullptr;
    CGFloat total = 10;
    ui::BarButtonItem* inputItem = nullptr;
    for (const auto& item : toolbar->items()) {
        if (!item) continue;
        total += 10;
        ui::View* view = item->customView();
        if (!view) {
            // A plain item counts its own width and a gap on each side: 30 wide adds 50 in all.
            total += item->width() + 10;
        } else if (dynamic_cast<ui::Button*>(view)) {
            total += 70;
        } else if (dynamic_cast<ui::TextInputView*>(view)) {
            inputItem = item.get();
        }
    }
    if (inputItem) {
        // Ten points less than the toolbar's height of 70 or 50.
        const CGFloat height = ks::detail::editBoxState().isMultiline ? 60 : 40;
        // A view narrower than the buttons leaves no room rather than a negative width.
        inputItem->customView()->setFrame(
            CGRectMake(0, 0, std::max<CGFloat>(0, usableWidth() - total), height));
    }
    return inputItem;
}
