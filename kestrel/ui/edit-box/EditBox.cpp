#include "kestrel/ui/edit-box/EditBox.h"

#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/ui/edit-box/EditboxManager.h"
#include "kestrel/ui/edit-box/detail/EditBoxState.h"
#include "platform-shims/uikit/UITextInput.h"

namespace ks {

namespace detail {

namespace {

// Everything the input box keeps, made on first use (main thread only), never at load time.
struct EditBoxUnitState {
    EditBoxState box;
    // jsb.onTextInput, looked up once per script-engine run; reset by the engine's clean-up.
    se::Value textInputCallback;
    bool cleanupHookAdded = false;

    void resetScriptState() {
        textInputCallback.setUndefined();
        cleanupHookAdded = false;
    }
};

EditBoxUnitState& unitState() {
    static EditBoxUnitState state;
    return state;
}

void getTextInputCallback() {
    EditBoxUnitState& state = unitState();
    se::Value& callback = state.textInputCallback;
    if (!callback.isUndefined()) return;
    se::ScriptEngine* engine = se::ScriptEngine::getInstance();
    se::Object* global = engine ? engine->getGlobalObject() : nullptr;
    if (!global) return;
    se::Value jsb;
    if (!global->getProperty("jsb", &jsb) || !jsb.isObject()) return;
    se::Value found;
    jsb.toObject()->getProperty("onTextInput", &found);
    if (found.isObject()) {
        // Rooted: the script may drop its own reference while we still call it.
        callback.setObject(found.toObject(), true);
    } else {
        callback = found;
    }
    // One hook per run is enough; the hook list is emptied at every clean-up.
    if (!state.cleanupHookAdded) {
        state.cleanupHookAdded = true;
        engine->addBeforeCleanupHook([] { unitState().resetScriptState(); });
    }
}

} // namespace

EditBoxState& editBoxState() { return unitState().box; }

void notifyTextInput(const std::string& event, const std::string& text) {
    // Events with no running script engine have nobody to go to.
    if (!se::ScriptEngine::isValid()) return;
    se::HandleScopeGuard scope;
    getTextInputCallback();
    const se::Value& callback = unitState().textInputCallback;
    if (!callback.isObject() || !callback.toObject()->isFunction()) return;
    se::ValueVector args;
    args.reserve(2);
    args.emplace_back(event);
    args.emplace_back(text);
    callback.toObject()->call(args, nullptr);
}

void completeInput() {
    EditBoxState& state = editBoxState();
    if (!state.shown) return;
    // Cleared before the script runs: a completion it triggers sends nothing more.
    state.shown = false;
    EditboxManager* manager = EditboxManager::sharedInstance();
    notifyTextInput("complete", manager ? manager->getCurrentText() : std::string());
    // A script that showed the box again from its callback keeps it.
    if (state.shown) return;
    if (EditboxManager* current = EditboxManager::sharedInstance()) current->hide();
}

void applyTextChange(ui::TextInputView* onView, ui::TextInputView* onToolbar) {
    if (!onView || !onToolbar) return;
    if (onToolbar->markedTextRange()) return; // still composing
    std::u16string text = onToolbar->text16();
    // Unsigned: a negative limit never cuts.
    const size_t limit = static_cast<uint32_t>(editBoxState().maxLength);
    if (text.size() > limit) {
        text.resize(ui::rangeOfComposedCharacterSequenceAtIndex(text, limit).location);
    }
    onView->setText16(text);
    onToolbar->setText16(text);
    notifyTextInput("input", ui::utf8FromUTF16(text));
}

} // namespace detail

void InputBox::show(const InputBoxOptions& options) {
    EditboxManager* manager = EditboxManager::sharedInstance();
    if (!manager) return;
    manager->show(options);
    detail::editBoxState().shown = true;
}

void InputBox::hide() {
    if (EditboxManager* manager = EditboxManager::sharedInstance()) manager->hide();
    detail::editBoxState().shown = false;
}

} // namespace ks
