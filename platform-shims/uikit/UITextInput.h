#pragma once

#include "platform-shims/uikit/UITextComposition.h"
#include "platform-shims/uikit/UIView.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text input as the system keyboard drives it: text fields and text views with their delegates,
// the first responder that the keyboard types into, the accessory toolbar above the keyboard and
// its buttons. Main thread only. Tests act as the keyboard through shim::Keyboard.
namespace ui {

class Color;
class TextField;
class TextInputView;
class TextView;
class Toolbar;

enum class KeyboardType : int { Default = 0, URL = 3, EmailAddress = 7, DecimalPad = 8 };
enum class ReturnKeyType : int { Default = 0, Go = 1, Next = 4, Search = 6, Send = 7, Done = 9 };
enum class TextBorderStyle : int { None = 0, Line = 1, Bezel = 2, RoundedRect = 3 };
enum class ControlEvent : int { TouchUpInside, EditingChanged };
enum class ControlState : int { Normal = 0, Highlighted = 1 };

inline constexpr const char* TextFieldTextDidChangeNotification =
    "UITextFieldTextDidChangeNotification";
inline constexpr const char* TextViewTextDidChangeNotification =
    "UITextViewTextDidChangeNotification";

// Posted after every user edit of a text field or text view (never for a programmatic setText).
class TextChangeNotifications {
public:
    using Observer = std::function<void(const char* name, TextInputView* input)>;
    static size_t addObserver(Observer observer); // the id for removeObserver
    static void removeObserver(size_t id);
    static void post(const char* name, TextInputView* input);
};

// What text fields and text views share: UTF-16 text with a selection and marked (composing)
// text, keyboard traits, the responder state and the place in the view hierarchy.
class TextInputView : public View {
public:
    ~TextInputView() override;

    // Programmatic changes: no delegate call, no notification; the caret goes to the end and any
    // composition is dropped.
    std::string text() const { return utf8FromUTF16(_text); }
    void setText(std::string_view utf8) { setText16(utf16FromUTF8(utf8)); }
    const std::u16string& text16() const { return _text; }
    void setText16(std::u16string text);
    size_t length() const { return _text.size(); } // UTF-16 units

    TextRange selectedRange() const { return _selection; }
    void setSelectedRange(TextRange range); // clamped to the text
    std::optional<TextRange> markedTextRange() const { return _marked; }

    // The keyboard's edits (UIKeyInput / UITextInput). Each asks the delegate first, then
    // reports the change.
    void insertText(std::string_view utf8);
    void deleteBackward(); // the composed character before the caret, or the selection
    // Replaces the marked text (or the selection) and keeps it marked; `selection` is inside it.
    void setMarkedText(std::string_view utf8, TextRange selection);
    void unmarkText(); // commits the composition

    KeyboardType keyboardType() const { return _keyboardType; }
    void setKeyboardType(KeyboardType type) { _keyboardType = type; }
    ReturnKeyType returnKeyType() const { return _returnKeyType; }
    void setReturnKeyType(ReturnKeyType type) { _returnKeyType = type; }
    bool isSecureTextEntry() const { return _secure; }
    void setSecureTextEntry(bool secure) { _secure = secure; }

    const std::shared_ptr<Color>& textColor() const { return _textColor; }
    void setTextColor(std::shared_ptr<Color> color) { _textColor = std::move(color); }
    const std::shared_ptr<Color>& backgroundColor() const { return _backgroundColor; }
    void setBackgroundColor(std::shared_ptr<Color> color) { _backgroundColor = std::move(color); }
    bool isHidden() const { return _hidden; }
    void setHidden(bool hidden) { _hidden = hidden; }

    // The parent view (not owned). Only an input in a view, or in the toolbar the keyboard
    // shows, can become first responder.
    View* superview() const { return _superview; }
    void moveToSuperview(View* parent);
    void removeFromSuperview() { moveToSuperview(nullptr); }
    Toolbar* containingToolbar() const { return _containingToolbar; }

    // Shown above the keyboard while this input is first responder; owned by the input.
    Toolbar* inputAccessoryView() const { return _accessory.get(); }
    void setInputAccessoryView(std::shared_ptr<Toolbar> toolbar);

    bool canBecomeFirstResponder() const;
    bool becomeFirstResponder();
    bool resignFirstResponder();
    bool isFirstResponder() const { return firstResponder() == this; }
    static TextInputView* firstResponder();

    // Tests: the next becomeFirstResponder calls fail.
    void setRefusesFirstResponder(bool refuses) { _refusesFirstResponder = refuses; }

protected:
    explicit TextInputView(const CGRect& frame);

    virtual bool shouldChangeText(TextRange range, const std::string& replacement) = 0;
    virtual void textDidChange() = 0;

private:
    friend class Toolbar;

    void replace(TextRange range, std::u16string_view replacement);

    std::u16string _text;
    TextRange _selection;
    std::optional<TextRange> _marked;
    KeyboardType _keyboardType{KeyboardType::Default};
    ReturnKeyType _returnKeyType{ReturnKeyType::Default};
    bool _secure{false};
    bool _hidden{false};
    bool _refusesFirstResponder{false};
    std::shared_ptr<Color> _textColor;
    std::shared_ptr<Color> _backgroundColor;
    View* _superview{nullptr};
    Toolbar* _containingToolbar{nullptr};
    std::shared_ptr<Toolbar> _accessory;
};

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldChangeCharactersInRange(TextField* /*textField*/,
                                                        TextRange /*range*/,
                                                        const std::string& /*replacement*/) {
        return true;
    }
    virtual bool textFieldShouldReturn(TextField* /*textField*/) { return true; }
};

class TextViewDelegate {
public:
    virtual ~TextViewDelegate() = default;
    virtual bool textViewShouldChangeTextInRange(TextView* /*textView*/, TextRange /*range*/,
                                                 const std::string& /*replacement*/) {
        return true;
    }
    virtual void textViewDidChange(TextView* /*textView*/) {}
};

// A single-line input. User edits go to the delegate, then to the editing-changed targets.
class TextField final : public TextInputView {
public:
    using Action = std::function<void(TextField*)>;

    explicit TextField(const CGRect& frame) : TextInputView(frame) {}

    TextFieldDelegate* delegate() const { return _delegate; }
    void setDelegate(TextFieldDelegate* delegate) { _delegate = delegate; } // not owned
    TextBorderStyle borderStyle() const { return _borderStyle; }
    void setBorderStyle(TextBorderStyle style) { _borderStyle = style; }

    // Only ControlEvent::EditingChanged is sent by a text field.
    void addTarget(Action action, ControlEvent event);
    // The return key: the delegate decides; a text field never inserts a line break.
    bool returnKeyPressed();

protected:
    bool shouldChangeText(TextRange range, const std::string& replacement) override;
    void textDidChange() override;

private:
    TextFieldDelegate* _delegate{nullptr};
    TextBorderStyle _borderStyle{TextBorderStyle::None};
    std::vector<Action> _editingChanged;
};

// A multi-line input; the return key inserts a line break.
class TextView final : public TextInputView {
public:
    explicit TextView(const CGRect& frame) : TextInputView(frame) {}

    TextViewDelegate* delegate() const { return _delegate; }
    void setDelegate(TextViewDelegate* delegate) { _delegate = delegate; } // not owned
    // The layer's corner radius and bounds clipping.
    CGFloat cornerRadius() const { return _cornerRadius; }
    void setCornerRadius(CGFloat radius) { _cornerRadius = radius; }
    bool clipsToBounds() const { return _clipsToBounds; }
    void setClipsToBounds(bool clips) { _clipsToBounds = clips; }

protected:
    bool shouldChangeText(TextRange range, const std::string& replacement) override;
    void textDidChange() override;

private:
    TextViewDelegate* _delegate{nullptr};
    CGFloat _cornerRadius{0};
    bool _clipsToBounds{false};
};

class Button final : public View {
public:
    using Action = std::function<void(Button*)>;

    explicit Button(const CGRect& frame) : View(frame) {}

    void setTitle(std::string title, ControlState state);
    std::string titleForState(ControlState state) const; // falls back to the normal title
    void setTitleColor(std::shared_ptr<Color> color, ControlState state);
    std::shared_ptr<Color> titleColorForState(ControlState state) const;

    void addTarget(Action action, ControlEvent event);
    // What a tap does: runs the actions of that event in the order added.
    void sendActionsForControlEvents(ControlEvent event);

private:
    std::string _titles[2];
    std::shared_ptr<Color> _titleColors[2];
    std::vector<std::pair<ControlEvent, Action>> _actions;
};

// One toolbar slot: a custom view, or a plain item of a given width.
class BarButtonItem final {
public:
    explicit BarButtonItem(std::shared_ptr<View> customView) : _customView(std::move(customView)) {}
    BarButtonItem() = default;

    View* customView() const { return _customView.get(); }
    CGFloat width() const { return _width; }
    void setWidth(CGFloat width) { _width = width; }

private:
    std::shared_ptr<View> _customView;
    CGFloat _width{0};
};

// A bar of items; it owns them and their views.
class Toolbar final : public View {
public:
    explicit Toolbar(const CGRect& frame) : View(frame) {}
    ~Toolbar() override;

    const std::shared_ptr<Color>& backgroundColor() const { return _backgroundColor; }
    void setBackgroundColor(std::shared_ptr<Color> color) { _backgroundColor = std::move(color); }

    const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return _items; }
    void setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated);

private:
    void releaseItems();

    std::shared_ptr<Color> _backgroundColor;
    std::vector<std::shared_ptr<BarButtonItem>> _items;
};

} // namespace ui

namespace shim {

// The system keyboard: up while a text input is first responder, with that input's accessory
// toolbar above it (kept while the first responder moves into that toolbar). Tests type with it.
class Keyboard {
public:
    static bool isVisible() { return ui::TextInputView::firstResponder() != nullptr; }
    static ui::Toolbar* accessoryView();

    // Each acts on the first responder; false when there is none.
    static bool type(std::string_view utf8);
    static bool deleteBackward();
    // Composition (marked text) with the caret at its end, then its commit.
    static bool compose(std::string_view utf8);
    static bool commitComposition();
    // Text field: asks its delegate; text view: inserts a line break.
    static bool tapReturnKey();
};

} // namespace shim
