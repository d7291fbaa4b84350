// The canvas context's drawing calls that take their drawing state as one attributes object,
// and the script function that receives the pixels whenever the canvas publishes them.

#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/detail/KestrelManual.h"
#include "kestrel/foundation/Data.h"
#include "kestrel/platform/canvas/ICanvasRenderingContext2D.h"

#include <string>

namespace {

constexpr const char* SOURCE_FILE = "kestrel/bindings/manual/jsb_kestrel_canvas.cpp";

using Context = ks::ICanvasRenderingContext2D;

struct FloatAttribute {
    const char* name;
    void (Context::*set)(float);
};
struct StringAttribute {
    const char* name;
    void (Context::*set)(const std::string&);
};
// One list in the order the attributes are applied.
struct Attribute {
    const FloatAttribute* number;
    const StringAttribute* text;
};
constexpr FloatAttribute LINE_WIDTH{"lineWidth", &Context::setLineWidth};
constexpr StringAttribute LINE_JOIN{"lineJoin", &Context::setLineJoin};
constexpr StringAttribute FILL_STYLE{"fillStyle", &Context::setFillStyle};
constexpr StringAttribute FONT{"font", &Context::setFont};
constexpr StringAttribute LINE_CAP{"lineCap", &Context::setLineCap};
constexpr StringAttribute TEXT_ALIGN{"textAlign", &Context::setTextAlign};
constexpr StringAttribute TEXT_BASELINE{"textBaseline", &Context::setTextBaseline};
constexpr StringAttribute STROKE_STYLE{"strokeStyle", &Context::setStrokeStyle};
constexpr StringAttribute COMPOSITE{"globalCompositeOperation",
                                    &Context::setGlobalCompositeOperation};
constexpr FloatAttribute SHADOW_BLUR{"shadowBlur", &Context::setShadowBlur};
constexpr StringAttribute SHADOW_COLOR{"shadowColor", &Context::setShadowColor};
constexpr FloatAttribute SHADOW_X{"shadowOffsetX", &Context::setShadowOffsetX};
constexpr FloatAttribute SHADOW_Y{"shadowOffsetY", &Context::setShadowOffsetY};
constexpr Attribute ATTRIBUTES[] = {
    {&LINE_WIDTH, nullptr},    {nullptr, &LINE_JOIN},    {nullptr, &FILL_STYLE},
    {nullptr, &FONT},          {nullptr, &LINE_CAP},     {nullptr, &TEXT_ALIGN},
    {nullptr, &TEXT_BASELINE}, {nullptr, &STROKE_STYLE}, {nullptr, &COMPOSITE},
    {&SHADOW_BLUR, nullptr},   {nullptr, &SHADOW_COLOR}, {&SHADOW_X, nullptr},
    {&SHADOW_Y, nullptr},
};

// Applies what the object sets; an Undefined attribute is left alone, and a string attribute
// holding anything but a String is skipped rather than read as text.
bool applyAttributes(Context* context, const se::Value& attributes, const char* name) {
    se::Object* object = attributes.toObject();
    if (object == nullptr) {
        JSB_REPORT_AT(SOURCE_FILE, name, "no attributes set.");
        return false;
    }
    se::Value value;
    for (const Attribute& attribute : ATTRIBUTES) {
        const char* key = attribute.number ? attribute.number->name : attribute.text->name;
        if (!object->getProperty(key, &value, true) || value.isUndefined()) continue;
        if (attribute.number) {
            (context->*attribute.number->set)(value.toFloat());
        } else if (value.isString()) {
            (context->*attribute.text->set)(value.toString());
        }
    }
    return true;
}

Context* contextOf(se::State& s, const char* name) {
    auto* context = kit::self<Context>(s);
    if (context == nullptr) JSB_REPORT_AT(SOURCE_FILE, name, "Invalid Native Object");
    return context;
}

bool drawText(se::State& s, const char* name, bool fill) {
    Context* context = contextOf(s, name);
    if (context == nullptr) return false;
    if (!kit::checkArgumentCount(s, 5, SOURCE_FILE, __LINE__)) return false;
    const se::ValueVector& args = s.args();
    std::string text;
    const bool converted = sevalue_to_native(args[0], &text);
    const float x = args[1].toFloat();
    const float y = args[2].toFloat();
    if (!applyAttributes(context, args[4], name)) return false;
    const float maxWidth = args[3].isUndefined() ? -1.0F : args[3].toFloat();
    if (!converted) return kit::reportConversion(SOURCE_FILE, __LINE__, name);
    if (fill) {
        context->fillText(text, x, y, maxWidth);
    } else {
        context->strokeText(text, x, y, maxWidth);
    }
    return true;
}

} // namespace

// The canvas context's hand-written members that the rows of jsb_kestrel_auto.toml name.
namespace kestrel_manual {

// script: jsb.ICanvasRenderingContext2D.fillText(text: string, x: float, y: float, maxWidth:
// float or undefined, attributes: object) -- the attributes (lineWidth, font, fillStyle...) are
// applied first
bool js_engine_CanvasRenderingContext2D_fillText(se::State& s) {
    return drawText(s, "js_engine_CanvasRenderingContext2D_fillText", true);
}
// script: jsb.ICanvasRenderingContext2D.strokeText(text: string, x: float, y: float, maxWidth:
// float or undefined, attributes: object) -- the attributes are applied first
bool js_engine_CanvasRenderingContext2D_strokeText(se::State& s) {
    return drawText(s, "js_engine_CanvasRenderingContext2D_strokeText", false);
}

// script: jsb.ICanvasRenderingContext2D.fillRect(x: float, y: float, width: float, height:
// float, attributes: object) -- the attributes are applied first
bool js_engine_CanvasRenderingContext2D_fillRect(se::State& s) {
    constexpr const char* NAME = "js_engine_CanvasRenderingContext2D_fillRect";
    Context* context = contextOf(s, NAME);
    if (context == nullptr) return false;
    if (!kit::checkArgumentCount(s, 5, SOURCE_FILE, __LINE__)) return false;
    const se::ValueVector& args = s.args();
    if (!applyAttributes(context, args[4], NAME)) return false;
    context->fillRect(args[0].toFloat(), args[1].toFloat(), args[2].toFloat(), args[3].toFloat());
    return true;
}

// script: jsb.ICanvasRenderingContext2D.measureText(text: string, attributes: object) -> Size
// -- {width, height}, measured with the attributes applied
bool js_engine_CanvasRenderingContext2D_measureText(se::State& s) {
    constexpr const char* NAME = "js_engine_CanvasRenderingContext2D_measureText";
    Context* context = contextOf(s, NAME);
    if (context == nullptr) return false;
    if (!kit::checkArgumentCount(s, 2, SOURCE_FILE, __LINE__)) return false;
    std::string text;
    if (!kit::convert(s.args()[0], &text, s, SOURCE_FILE, __LINE__, NAME)) return false;
    if (!applyAttributes(context, s.args()[1], NAME)) return false;
    if (!native_to_sevalue(context->measureText(text), &s.rval())) {
        SE_REPORT_LINE("Error processing arguments");
        return false;
    }
    return true;
}

// script: jsb.ICanvasRenderingContext2D._setCanvasBufferUpdatedCallback(callback: function or
// null) -- called with a Uint8Array copy of the pixels (null when empty) each time the canvas
// publishes them
bool js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback(se::State& s) {
    constexpr const char* NAME = "js_CanvasRenderingContext2D_setCanvasBufferUpdatedCallback";
    Context* context = contextOf(s, NAME);
    if (context == nullptr) return false;
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    const se::Value& value = s.args()[0];
    se::Object* function = value.toObject();
    Context::CanvasBufferUpdatedCallback callback;
    if (function != nullptr && function->isFunction()) {
        se::Object* canvas = s.thisObject();
        // The canvas object keeps the function; the callable roots neither, so the two can be
        // collected together. Where no tie can be made the callable's own copy keeps it rooted.
        const bool tied = canvas->registerNativeRef(function);
        se::Value kept = value;
        callback = [kept, canvas](const ks::Data& pixels) {
            se::ScriptEngine::getInstance()->clearException();
            se::HandleScopeGuard scope;
            se::ValueVector args(1);
            if (pixels.isEmpty()) {
                args[0].setNull();
            } else {
                se::Object* copy = se::Object::createTypedArray(
                    se::Object::TypedArrayType::UINT8, pixels.getBytes(), pixels.getSize());
                if (copy == nullptr) return;
                args[0].setObject(copy);
                copy->decRef();
            }
            if (!kept.toObject()->call(args, canvas)) {
                se::ScriptEngine::getInstance()->clearException();
            }
        };
        if (tied) {
            canvas->unroot();
            function->unroot();
        }
    }
    context->setCanvasBufferUpdatedCallback(callback);
    return true;
}

} // namespace kestrel_manual
