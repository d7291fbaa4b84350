#pragma once

#include "platform-shims/uikit/UITextInput.h"

#include <memory>

// The delegate of a multi-line toolbar input, made with (on-view input, toolbar input). Both
// inputs live as long as the pair that owns this delegate.
class TextViewDelegate final : public ui::TextViewDelegate {
public:
    static std::shared_ptr<TextViewDelegate> initWithPairs(ui::TextView* onView,
                                                           ui::TextView* onToolbar);
    TextViewDelegate(ui::TextView* onView, ui::TextView* onToolbar)
        : tViewOnView(onView), tViewOnToolbar(onToolbar) {}

    void textViewDidChange(ui::TextView* textView) override;
    bool textViewShouldChangeTextInRange(ui::TextView* textView, ui::TextRange range,
                                         const std::string& replacement) override;

    ui::TextView* const tViewOnView;
    ui::TextView* const tViewOnToolbar;
};

// The delegate of a single-line toolbar input; also the target of its editing changes.
class TextFieldDelegate final : public ui::TextFieldDelegate {
public:
    static std::shared_ptr<TextFieldDelegate> initWithPairs(ui::TextField* onView,
                                                            ui::TextField* onToolbar);
    TextFieldDelegate(ui::TextField* onView, ui::TextField* onToolbar)
        : textFieldOnView(onView), textFieldOntoolbar(onToolbar) {}

    void textFieldDidChange(ui::TextField* textField);
    bool textFieldShouldChangeCharactersInRange(ui::TextField* textField, ui::TextRange range,
                                                const std::string& replacement) override;
    bool textFieldShouldReturn(ui::TextField* textField) override;

    ui::TextField* const textFieldOnView;
    ui::TextField* const textFieldOntoolbar;
};

// The target of every confirm button; one for the process, made with the first toolbar.
class ButtonHandler final {
public:
    static ButtonHandler* shared();
    void buttonTapped(ui::Button* sender);
};
