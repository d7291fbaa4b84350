#pragma once

#include "kestrel/foundation/Events.h"

#include <map>
#include <memory>
#include <string>

namespace ks {
struct InputBoxOptions;
} // namespace ks
namespace ui {
class BarButtonItem;
class Button;
class TextField;
class TextInputView;
class TextView;
class Toolbar;
} // namespace ui

// One kind of input: the hidden input placed in the game view, which owns the keyboard's
// accessory toolbar, and the visible input inside that toolbar.
class InputBoxPair {
public:
    InputBoxPair();
    ~InputBoxPair();
    InputBoxPair(const InputBoxPair&) = delete;
    InputBoxPair& operator=(const InputBoxPair&) = delete;

    ui::TextInputView* inputOnView() const { return _inputOnView.get(); }
    void setInputOnView(std::unique_ptr<ui::TextInputView> input);
    ui::TextInputView* inputOnToolbar() const { return _inputOnToolbar; }
    void setInputOnToolbar(ui::TextInputView* input) { _inputOnToolbar = input; } // the toolbar's
    // The TextViewDelegate or TextFieldDelegate of the toolbar input; owned here.
    void* inputDelegate() const { return _inputDelegate.get(); }
    void setInputDelegate(std::shared_ptr<void> delegate) { _inputDelegate = std::move(delegate); }

private:
    std::unique_ptr<ui::TextInputView> _inputOnView;
    ui::TextInputView* _inputOnToolbar{nullptr};
    std::shared_ptr<void> _inputDelegate;
};

// The edit box's platform side: the two kinds of input, made on first use and reused, and the
// engine events that end input. Made once by sharedInstance; destroyed when the engine closes,
// after which sharedInstance answers null. Main thread only.
class EditboxManager {
public:
    static EditboxManager* sharedInstance();
    ~EditboxManager();
    EditboxManager(const EditboxManager&) = delete;
    EditboxManager& operator=(const EditboxManager&) = delete;

    void show(const ks::InputBoxOptions& options);
    void hide();
    std::string getCurrentText() const;
    InputBoxPair* getCurrentViewInUse() const { return _curView; }
    // The game view changed: input ends like a touch outside would end it.
    void onOrientationChanged();

    InputBoxPair* createTextView(const ks::InputBoxOptions& options);
    InputBoxPair* createTextField(const ks::InputBoxOptions& options);
    void addInputAccessoryViewForTextView(InputBoxPair* pair, const ks::InputBoxOptions& options);
    void addInputAccessoryViewForTextField(InputBoxPair* pair, const ks::InputBoxOptions& options);
    // Lays the toolbar out and answers the item that holds the input.
    ui::BarButtonItem* setInputWidthOf(ui::Toolbar* toolbar);

private:
    EditboxManager();
    static void destroySharedInstance();

    std::map<std::string, std::shared_ptr<InputBoxPair>> _textInputDictionnary;
    InputBoxPair* _curView{nullptr};
    ks::events::Resize::Listener _resizeListener;
    ks::events::Touch::Listener _touchListener;
    ks::events::Close::Listener _closeListener;
};
