/*
 * Runs the editing logic of text inputs and a simulated keyboard that drives them. A key press
 * goes from Keyboard to the first responder, which picks the range to change, asks its subclass
 * through shouldChangeText, edits the UTF-16 text, moves the caret and finally reports through
 * textDidChange. The first responder and the toolbar above the keyboard are file-wide raw
 * pointers, so the destructors here clear them. An input placed in a toolbar item also gets a back
 * pointer to that toolbar, which lets it take the keyboard without a superview while the toolbar
 * is shown.
 */
#include "platform-shims/uikit/UITextInput.h"

#include "platform-shims/uikit/UIColor.h"

#include <algorithm>
#include <utility>

namespace ui {

namespace {

// Not owned; null means that the keyboard is down.
TextInputView* gFirstResponder = nullptr;
// Not owned. The toolbar may belong to another input than the first responder, when the responder
// sits inside the toolbar.
Toolbar* gShownAccessory = nullptr;

struct ObserverEntry {
    size_t id;
    TextChangeNotifications::Observer observer;
};
// The list is built on the first call, so code that registers during static initialisation finds
// it ready.
std::vector<ObserverEntry>& observers() {
    static std::vector<ObserverEntry> list;
    return list;
}
size_t gNextObserverId = 1;

} // namespace

// Ids count up from 1 and are not handed out again after a removal, so a stale id passed to
// removeObserver matches no entry.
size_t TextChangeNotifications::addObserver(Observer observer) {
    const size_t id = gNextObserverId++;
    observers().push_back({id, std::move(observer)});
    return id;
}

void TextChangeNotifications::removeObserver(size_t id) {
    auto& list = observers();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [id](const ObserverEntry& e) { return e.id == id; }),
               list.end());
}

void TextChangeNotifications::post(const char* name, TextInputView* input) {
    // Observers may remove themselves while the notification is delivered.
    const std::vector<ObserverEntry> snapshot = observers();
    for (const ObserverEntry& entry : snapshot) entry.observer(name, input);
}

TextInputView::TextInputView(const CGRect& frame) : View(frame) {}

TextInputView::~TextInputView() {
    // Neither the keyboard nor the responder chain may keep a destroyed view.
    if (gFirstResponder == this) gFirstResponder = nullptr;
    // Checked apart from the responder, because the keyboard may meanwhile belong to an input
    // inside this toolbar.
    if (_accessory && gShownAccessory == _accessory.get()) gShownAccessory = nullptr;
}

void TextInputView::setText16(std::u16string text) {
    _text = std::move(text);
    _marked.reset();
    _selection = {_text.size(), 0};
}

// The length is cut to what remains after the location, which avoids a sum that could wrap. With 5
// units of text, {3, 10} becomes {3, 2} and {9, 1} becomes {5, 0}.
void TextInputView::setSelectedRange(TextRange range) {
    const size_t location = std::min(range.location, _text.size());
    _selection = {location, std::min(range.length, _text.size() - location)};
}

// Clamps again because the delegate ran after the range was chosen and may have shortened the
// text; std::u16string::replace throws when the position lies past the end.
void TextInputView::replace(TextRange range, std::u16string_view replacement) {
    range.location = std::min(range.location, _text.size());
    range.length = std::min(range.length, _text.size() - range.location);
    _text.replace(range.location, range.length, replacement);
}

// A composition in progress is replaced before the selection is considered. The delegate sees the
// UTF-8 as typed, and its refusal leaves text, selection and composition as they were.
void TextInputView::insertText(std::string_view utf8) {
    const TextRange range = _marked ? *_marked : _selection;
    const std::string replacement(utf8);
    if (!shouldChangeText(range, replacement)) return;
    const std::u16string units = utf16FromUTF8(utf8);
    replace(range, units);
    _marked.reset();
    // The caret goes behind the new text. If the delegate cut the text to 3 units while the range
    // began at 10, one typed unit lands at 3 and the caret is held at 4.
    _selection = {std::min(range.location + units.size(), _text.size()), 0};
    textDidChange();
}

void TextInputView::deleteBackward() {
    TextRange range = _marked ? *_marked : _selection;
    if (range.length == 0) {
        if (range.location == 0) return;
        // With only a caret, the whole sequence before it goes. For "a" followed by a surrogate
        // pair and the caret at 3, index 2 gives {1, 2}, so both halves are removed and the caret
        // ends at 1.
        range = rangeOfComposedCharacterSequenceAtIndex(_text, range.location - 1);
    }
    if (!shouldChangeText(range, std::string())) return;
    replace(range, u"");
    _marked.reset();
    _selection = {std::min(range.location, _text.size()), 0};
    textDidChange();
}

void TextInputView::setMarkedText(std::string_view utf8, TextRange selection) {
    const TextRange range = _marked ? *_marked : _selection;
    const std::string replacement(utf8);
    if (!shouldChangeText(range, replacement)) return;
    const std::u16string units = utf16FromUTF8(utf8);
    replace(range, units);
    const size_t start = std::min(range.location, _text.size());
    // Empty text ends the composition, so a stored marked range is never empty.
    if (units.empty()) {
        _marked.reset();
    } else {
        _marked = TextRange{start, units.size()};
    }
    // The selection counts from the start of the marked text. With 3 new units at 4, a selection
    // of {2, 5} becomes {6, 1}.
    const size_t inside = std::min(selection.location, units.size());
    _selection = {start + inside, std::min(selection.length, units.size() - inside)};
    textDidChange();
}

// The composed text is already part of _text, so committing only drops the mark and puts the caret
// behind it. The delegate is not asked for permission again, but the change is still reported.
void TextInputView::unmarkText() {
    if (!_marked) return;
    _selection = {_marked->end(), 0};
    _marked.reset();
    textDidChange();
}

void TextInputView::moveToSuperview(View* parent) {
    _superview = parent;
    // An input taken out of the hierarchy cannot keep the keyboard.
    if (!parent && isFirstResponder() && !_containingToolbar) resignFirstResponder();
}

void TextInputView::setInputAccessoryView(std::shared_ptr<Toolbar> toolbar) {
    // If the old toolbar is on screen, the shown pointer must move before the assignment below,
    // which may destroy that toolbar. When another input holds the keyboard, no toolbar is shown
    // afterwards.
    if (_accessory && gShownAccessory == _accessory.get()) {
        gShownAccessory = isFirstResponder() ? toolbar.get() : nullptr;
    }
    _accessory = std::move(toolbar);
}

bool TextInputView::canBecomeFirstResponder() const {
    if (_refusesFirstResponder) return false;
    if (_superview) return true;
    // The null check on the container matters: without it, an input in no toolbar would match when
    // no toolbar is shown.
    return _containingToolbar && _containingToolbar == gShownAccessory;
}

bool TextInputView::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    // The keyboard keeps its toolbar when the responder moves into that toolbar.
    Toolbar* accessory = _accessory.get();
    if (!accessory && _containingToolbar == gShownAccessory) accessory = gShownAccessory;
    gFirstResponder = this;
    gShownAccessory = accessory;
    return true;
}

bool TextInputView::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    gFirstResponder = nullptr;
    gShownAccessory = nullptr;
    return true;
}

TextInputView* TextInputView::firstResponder() { return gFirstResponder; }

// Empty actions and other events are dropped silently, so textDidChange can call every stored
// action unchecked.
void TextField::addTarget(Action action, ControlEvent event) {
    if (event == ControlEvent::EditingChanged && action) {
        _editingChanged.push_back(std::move(action));
    }
}

bool TextField::returnKeyPressed() {
    return _delegate ? _delegate->textFieldShouldReturn(this) : true;
}

bool TextField::shouldChangeText(TextRange range, const std::string& replacement) {
    return _delegate ? _delegate->textFieldShouldChangeCharactersInRange(this, range, replacement)
                     : true;
}

// Targets run first, then the notification goes out; both see the updated text and caret.
void TextField::textDidChange() {
    const std::vector<Action> actions = _editingChanged; // a target may add another
    for (const Action& action : actions) action(this);
    TextChangeNotifications::post(TextFieldTextDidChangeNotification, this);
}

bool TextView::shouldChangeText(TextRange range, const std::string& replacement) {
    return _delegate ? _delegate->textViewShouldChangeTextInRange(this, range, replacement) : true;
}

void TextView::textDidChange() {
    if (_delegate) _delegate->textViewDidChange(this);
    TextChangeNotifications::post(TextViewTextDidChangeNotification, this);
}

void Button::setTitle(std::string title, ControlState state) {
    _titles[static_cast<int>(state)] = std::move(title);
}

// An empty title counts as unset, so a highlighted button cannot be given a blank title while the
// normal one has text.
std::string Button::titleForState(ControlState state) const {
    const std::string& title = _titles[static_cast<int>(state)];
    return title.empty() ? _titles[0] : title;
}

void Button::setTitleColor(std::shared_ptr<Color> color, ControlState state) {
    _titleColors[static_cast<int>(state)] = std::move(color);
}

std::shared_ptr<Color> Button::titleColorForState(ControlState state) const {
    const auto& color = _titleColors[static_cast<int>(state)];
    return color ? color : _titleColors[0];
}

void Button::addTarget(Action action, ControlEvent event) {
    if (action) _actions.emplace_back(event, std::move(action));
}

void Button::sendActionsForControlEvents(ControlEvent event) {
    // Iterates over a copy, so an action can add further targets without invalidating the loop;
    // those run from the next event on.
    const auto actions = _actions;
    for (const auto& [kind, action] : actions) {
        if (kind == event) action(this);
    }
}

Toolbar::~Toolbar() {
    // Items are shared and their inputs may outlive the toolbar, so the back pointers must go
    // first.
    releaseItems();
    if (gShownAccessory == this) gShownAccessory = nullptr;
}

void Toolbar::releaseItems() {
    for (const auto& item : _items) {
        if (auto* input = dynamic_cast<TextInputView*>(item ? item->customView() : nullptr)) {
            // Another toolbar may have taken the input over since, and its link must stay.
            if (input->_containingToolbar == this) input->_containingToolbar = nullptr;
        }
    }
}

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool /*animated*/) {
    // Unlinking comes before relinking, so an input present in both the old and the new items ends
    // up linked.
    releaseItems();
    _items = std::move(items);
    for (const auto& item : _items) {
        if (auto* input = dynamic_cast<TextInputView*>(item ? item->customView() : nullptr)) {
            input->_containingToolbar = this;
        }
    }
}

} // namespace ui

namespace shim {

// Visibility is checked because destroying an input inside the toolbar clears the responder
// without clearing the shown toolbar.
ui::Toolbar* Keyboard::accessoryView() { return isVisible() ? ui::gShownAccessory : nullptr; }

bool Keyboard::type(std::string_view utf8) {
    ui::TextInputView* input = ui::TextInputView::firstResponder();
    if (!input) return false;
    input->insertText(utf8);
    return true;
}

bool Keyboard::deleteBackward() {
    ui::TextInputView* input = ui::TextInputView::firstResponder();
    if (!input) return false;
    input->deleteBackward();
    return true;
}

bool Keyboard::compose(std::string_view utf8) {
    ui::TextInputView* input = ui::TextInputView::firstResponder();
    if (!input) return false;
    // The caret offset is counted in UTF-16 units, not bytes: "é" as one code point is 2 bytes but
    // gives 1.
    input->setMarkedText(utf8, {ui::utf16FromUTF8(utf8).size(), 0});
    return true;
}

bool Keyboard::commitComposition() {
    ui::TextInputView* input = ui::TextInputView::firstResponder();
    if (!input) return false;
    input->unmarkText();
    return true;
}

// True means that an input had the keyboard; the field delegate's answer is not passed on.
bool Keyboard::tapReturnKey() {
    ui::TextInputView* input = ui::TextInputView::firstResponder();
    if (!input) return false;
    if (auto* field = dynamic_cast<ui::TextField*>(input)) {
        field->returnKeyPressed();
    } else {
        input->insertText("\n");
    }
    return true;
}

} // namespace shim
