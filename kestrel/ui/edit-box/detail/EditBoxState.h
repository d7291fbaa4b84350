#pragma once

#include <cstdint>
#include <string>

namespace ui {
class TextInputView;
} // namespace ui

// Shared by the input box, its manager and the delegates; main thread only.
namespace ks::detail {

struct EditBoxState {
    int32_t maxLength{2147483647};
    bool isMultiline{false};
    bool confirmHold{false};
    bool shown{false};
};

EditBoxState& editBoxState();

// Calls jsb.onTextInput(event, text) when the script defines it.
void notifyTextInput(const std::string& event, const std::string& text);

// Input ended: "complete" with the current text, then the box goes away. Nothing when the box
// is not shown, so each show completes at most once.
void completeInput();

// The toolbar input changed: cut to the length limit, copy to both inputs, send "input".
void applyTextChange(ui::TextInputView* onView, ui::TextInputView* onToolbar);

} // namespace ks::detail
