/*
 * Bridges script calls to graphics objects where arguments or lifetimes need care before the
 * native may run. A typical binding fetches the receiver, converts its arguments through argAt
 * into locals, refuses null entries or counts beyond the data, and then makes one native call, so
 * a failed conversion leaves the native untouched. Getters of inner records hand out views, not
 * copies. Samplers and barriers from the device's caches are noted in one process-wide set, which
 * Device.destroy uses to detach their wrappers before the caches go, while a swapchain made by a
 * script belongs to its wrapper.
 */
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_ext.h"
#include "kestrel/bindings/jswrapper/NativeObjectMap.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_gfx_manual.h"
#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXBarrier.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "kestrel/gfx/base/GFXDevice.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/gfx/base/GFXPipelineState.h"
#include "kestrel/gfx/base/GFXQueryPool.h"
#include "kestrel/gfx/base/GFXQueue.h"
#include "kestrel/gfx/base/GFXRenderPass.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/renderer/root/Root.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using namespace ks::gfx;

constexpr const char* SOURCE_FILE = "kestrel/bindings/auto/jsb_gfx_objects_ext.cpp";

// Converts one argument into a local and reports a failure under the binding's name. The reported
// line is this helper's own for every argument, so the name is what tells the bindings apart. The
// index must be below the argument count, as it is not checked here.
template <typename T>
bool argAt(se::State& s, size_t index, T* to, const char* function) {
    return kit::convert(s.args()[index], to, s, SOURCE_FILE, __LINE__, function);
}

// A call the device must not see (a null it would read, a count beyond what the script gave):
// one line saying why, then the conversion report of the form, so the form fails untouched.
bool refuse(const char* function, const char* why) {
    // reportConversion is given no reason, so this line is where the cause is told.
    SE_REPORT_LINE("%s: %s", function, why);
    return kit::reportConversion(SOURCE_FILE, __LINE__, function);
}

// An argument that stands for a native list no script can supply: only undefined or null.
bool noList(se::State& s, size_t index, const char* function) {
    // Any other value, an empty array included, is reported as a failed conversion, so nothing a
    // script did supply is silently dropped when the caller passes a null list on.
    return s.args()[index].isNullOrUndefined() ||
           kit::reportConversion(SOURCE_FILE, __LINE__, function);
}

// Looks at the first count entries, which lets a caller ignore spare ones behind them. The count
// must not exceed the list's size, or the end iterator runs past the list. An empty range gives
// false.
template <typename T>
bool hasNull(const std::vector<T*>& list, size_t count) {
    return std::any_of(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count),
                       [](const T* entry) { return entry == nullptr; });
}

// Narrows the size to the 32-bit counts that the native calls take.
template <typename T>
uint32_t sizeOf(const std::vector<T>& list) {
    return static_cast<uint32_t>(list.size());
}

// A record that lives inside the receiver, handed out as a view of it.
template <typename T>
bool viewOf(const T& field, se::State& s) {
    // The view is made from the field's own address and nothing is copied here, so the field has
    // to live as long as the receiver; a reference to a temporary would leave the view dangling.
    return kit::viewToScript(const_cast<T*>(&field), s, &s.rval());
}

// Serves property reads. The member pointer's type demands a const getter returning a reference,
// so a getter that returns its record by value does not compile here, which keeps viewOf away from
// temporaries. A missing receiver ends the read without a failure and leaves the result unset.
template <typename Owner, typename T>
bool viewGetter(se::State& s, const T& (Owner::*get)() const) {
    auto* self = kit::self<Owner>(s);
    if (self == nullptr) return true;
    return viewOf((self->*get)(), s);
}

// The same view for records that scripts fetch by a call instead of a property read, so stray
// arguments are refused before the receiver is looked up.
template <typename Owner, typename T>
bool viewMethod(se::State& s, const T& (Owner::*get)() const) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    return viewGetter(s, get);
}

// ---- the device's cached samplers and barriers: their wrappers are cut off when the device
// destroys its caches, so no script reads a deleted object.

struct CachedWrappers {
    // Addresses serve as bare keys for the wrapper lookup: the set holds no reference and keeps
    // nothing alive. An object handed out twice has one entry.
    std::unordered_set<void*> handedOut;
};
// Built on the first call and shared by cachedObject and cutCachedWrappers, whichever device they
// serve.
CachedWrappers& cachedWrappers() {
    static CachedWrappers state;
    return state;
}

// Converts the info record, asks the device for the matching object through the given method, and
// notes its address before the script receives it. An object missing from the set would keep a
// wrapper that still points at it after the device has destroyed its caches.
template <typename Info, typename T>
bool cachedObject(se::State& s, T* (Device::*get)(const Info&), const char* function) {
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<Device>(s);
    if (self == nullptr) return true;
    // The braces give members that the conversion leaves alone their default or zero, not whatever
    // was on the stack.
    Info info{};
    if (!argAt(s, 0, &info, function)) return false;
    T* object = (self->*get)(info);
    // A null result still goes to pointerToScript but is not noted, as there is no native for a
    // wrapper to point at.
    if (object != nullptr) cachedWrappers().handedOut.insert(object);
    return kit::pointerToScript(object, &s.rval());
}

// Looks up the wrappers of each noted address and clears their native pointer. It has to run
// before Device::destroy, because afterwards the wrappers would still hold the addresses of
// deleted objects.
void cutCachedWrappers() {
    std::unordered_set<void*> handedOut = std::move(cachedWrappers().handedOut);
    // A moved-from set is valid but its contents are unspecified, so it is cleared to start empty
    // for objects handed out later.
    cachedWrappers().handedOut.clear();
    se::NativeObjectMap::Map* map = se::NativeObjectMap::instance();
    if (map == nullptr) return;
    std::vector<se::Object*> wrappers;
    for (void* native : handedOut) {
        // One native address can have several wrappers in the map, so the whole range is walked,
        // not just the first match.
        const auto range = map->equal_range(native);
        for (auto it = range.first; it != range.second; ++it) {
            se::PrivateObjectBase* holder = it->second->getPrivateObject();
            // Only the device's plain references: a script's own sampler holds a shared one.
            if (holder != nullptr && !holder->holdsSharedPtr() && !holder->holdsIntrusivePtr()) {
                wrappers.push_back(it->second);
            }
        }
    }
    // Detaching waits until the walk is over, because setPrivateObject may change the map that the
    // iterators run through.
    for (se::Object* wrapper : wrappers) wrapper->setPrivateObject(nullptr);
}

// The device deletes its own command buffer, queue and query pool outright on destroy, whatever
// their counts: their wrappers let go first. A counted holder's release would take the count to
// zero and delete the object before the device does, so the object is held once more for it.
template <typename T>
void cutOwnWrappers(T* native) {
    se::NativeObjectMap::Map* map = se::NativeObjectMap::instance();
    // A device without such an object, or a map that does not exist, leaves nothing to detach.
    if (native == nullptr || map == nullptr) return;
    std::vector<se::Object*> wrappers;
    // Every wrapper of the object is gathered here, whatever kind of holder it has, unlike in
    // cutCachedWrappers, because the device's delete leaves none of them a valid target.
    const auto range = map->equal_range(native);
    for (auto it = range.first; it != range.second; ++it) wrappers.push_back(it->second);
    for (se::Object* wrapper : wrappers) {
        se::PrivateObjectBase* holder = wrapper->getPrivateObject();
        if (holder == nullptr) continue;
        // The branch is compiled just for types derived from ks::RefCounted, as others need not
        // have addRef. Traced for a count of 1 held by one wrapper: addRef makes it 2, the
        // holder's release brings it back to 1, and the object is still there for the device to
        // delete.
        if constexpr (std::is_base_of_v<ks::RefCounted, T>) {
            if (holder->holdsIntrusivePtr()) native->addRef();
        }
        wrapper->setPrivateObject(nullptr);
    }
}

// ---- swapchains a script made: its wrapper owns one, and the device forgets it with it.

class OwnedSwapchain final : public se::TypedPrivateObject<Swapchain> {
public:
    // Takes over the swapchain. Null is not expected: js_ks_gfx_Device_createSwapchain returns
    // before building a holder in that case.
    explicit OwnedSwapchain(Swapchain* swapchain) : _swapchain(swapchain) {}
    ~OwnedSwapchain() override {
        // The device is told before the delete, while the address still names a live swapchain.
        // Without a current device there is nobody to tell, and the swapchain is simply deleted.
        if (Device* device = Device::getInstance()) device->forgetSwapchain(_swapchain);
        delete _swapchain;
    }
    // A copied holder would delete the same swapchain a second time.
    OwnedSwapchain(const OwnedSwapchain&) = delete;
    OwnedSwapchain& operator=(const OwnedSwapchain&) = delete;
    void* rawPointer() const override { return _swapchain; }

private:
    Swapchain* _swapchain;
};

// A window handle from a script is only a number: the device dereferences it, so only the
// handle of one of the platform's windows (or none) goes through.
bool acceptedHandle(const void* handle, const char* function) {
    // Null means no window and passes here, so a caller that needs a real window must test for
    // null itself, as js_ks_gfx_Swapchain_createSurface does.
    if (handle == nullptr || jsb_gfx_isSystemWindowHandle(reinterpret_cast<uint64_t>(handle))) {
        return true;
    }
    return refuse(function, "the window handle is no system window's");
}

// ---- beginRenderPass: one clear colour per colour attachment (missing ones are zero), never a
// null pass, framebuffer or secondary buffer.

bool beginPass(se::State& s, const char* function, RenderPass* renderPass, Framebuffer* framebuffer,
               const Rect& area, std::vector<Color> colors, float depth, uint32_t stencil,
               const std::vector<CommandBuffer*>& secondaries) {
    // This has to come first, since the attachment count below is read through renderPass.
    if (renderPass == nullptr || framebuffer == nullptr) {
        return refuse(function, "no render pass or framebuffer");
    }
    if (hasNull(secondaries, secondaries.size())) {
        return refuse(function, "a secondary command buffer is null");
    }
    const size_t attachments = renderPass->getColorAttachments().size();
    // A short list is filled up and a longer one is left as it is. With 3 attachments and 1 colour
    // given, two Color{} entries are added, so reading one colour per attachment stays inside the
    // array; with 4 given, all 4 stay.
    if (colors.size() < attachments) colors.resize(attachments, Color{});
    kit::self<CommandBuffer>(s)->beginRenderPass(
        renderPass, framebuffer, area, colors.empty() ? nullptr : colors.data(), depth, stencil,
        secondaries.empty() ? nullptr : secondaries.data(), sizeOf(secondaries));
    return true;
}

// The arguments that all four beginRenderPass forms share. The colour argument between area and
// depth changes its type from form to form, so each form reads it itself.
struct PassArguments {
    kit::PointerTo<RenderPass> renderPass;
    kit::PointerTo<Framebuffer> framebuffer;
    Rect area;
    float depth{0.0F};
    uint32_t stencil{0};
};

// Reads arguments 0 to 2 and stops at the first that fails, so one bad argument gives one report.
bool readPassHead(se::State& s, const char* function, PassArguments* to) {
    return argAt(s, 0, &to->renderPass, function) && argAt(s, 1, &to->framebuffer, function) &&
           argAt(s, 2, &to->area, function);
}

// Reads arguments 4 and 5. Index 3 is the colour, which the forms read between the two halves,
// keeping the conversions in argument order.
bool readPassTail(se::State& s, const char* function, PassArguments* to) {
    return argAt(s, 4, &to->depth, function) && argAt(s, 5, &to->stencil, function);
}

// Turns the optional single colour into the list beginPass takes. A null colour gives an empty
// list, which beginPass fills with Color{} for each attachment.
std::vector<Color> oneColor(const kit::PointerTo<Color>& color) {
    return color.value ? std::vector<Color>{*color.value} : std::vector<Color>{};
}

// ---- list forms of the device and the queue

template <typename T, typename Call>
bool listForm(se::State& s, const char* function, const char* what, Call&& call) {
    // The array handed to call lives in this local, so its pointer is valid just until call
    // returns.
    std::vector<T*> list;
    if (!argAt(s, 0, &list, function)) return false;
    if (hasNull(list, list.size())) return refuse(function, what);
    // An empty list is no error: the native is called with a null pointer and a count of 0.
    call(list.empty() ? nullptr : list.data(), sizeOf(list));
    return true;
}

// Handles the form that takes a native list and its count. The list must be null or undefined, so
// the one count that passes is 0; a count of 2 would have the native read two entries through a
// null pointer.
template <typename T, typename Call>
bool countForm(se::State& s, const char* function, Call&& call) {
    uint32_t count = 0;
    if (!noList(s, 0, function) || !argAt(s, 1, &count, function)) return false;
    if (count != 0) return refuse(function, "a count with no list");
    call(static_cast<T* const*>(nullptr), 0U);
    return true;
}

} // namespace

namespace gfx_ext {

// ---- CommandBuffer

bool js_ks_gfx_CommandBuffer_copyTexture(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_CommandBuffer_copyTexture";
    if (!kit::checkArgumentCount(s, 4, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<CommandBuffer>(s);
    if (self == nullptr) return true;
    kit::PointerTo<Texture> src;
    kit::PointerTo<Texture> dst;
    kit::PointerTo<TextureCopy> region;
    uint32_t count = 0;
    if (!argAt(s, 0, &src, NAME) || !argAt(s, 1, &dst, NAME) || !argAt(s, 2, &region, NAME) ||
        !argAt(s, 3, &count, NAME)) {
        return false;
    }
    // At most one region can come from a script. With a region, counts 0 and 1 pass and 2 is
    // refused; without one, 1 is already too many.
    if (count > (region.value ? 1U : 0U)) return refuse(NAME, "more regions than given");
    // Textures are demanded once there is something to copy. A count of 0 still reaches the
    // native, even with null textures.
    if (count > 0 && (src.value == nullptr || dst.value == nullptr)) {
        return refuse(NAME, "no texture");
    }
    self->copyTexture(src.value, dst.value, region.value, count);
    return true;
}

bool js_ks_gfx_CommandBuffer_customCommand(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_CommandBuffer_customCommand";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<CommandBuffer>(s);
    if (self == nullptr) return true;
    const se::Value& value = s.args()[0];
    if (value.isNullOrUndefined()) {
        // Null or undefined is forwarded as an empty callable and is not an error.
        self->customCommand(CustomCommand{});
        return true;
    }
    se::Object* function = value.toObject();
    // The value must still be a function although it will not be called, so a wrong type is
    // reported and not swallowed.
    if (function == nullptr || !function->isFunction()) {
        return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    }
    // No backend runs custom commands, and behind the agent the callable ends on the render
    // thread: it holds no script value, and the function stays on the main thread.
    self->customCommand([](void* /*pointer*/) {});
    return true;
}

bool js_ks_gfx_CommandBuffer_bindDescriptorSet__SWIG_0(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_CommandBuffer_bindDescriptorSet__SWIG_0";
    uint32_t set = 0;
    kit::PointerTo<DescriptorSet> descriptorSet;
    uint32_t count = 0;
    kit::Bytes data;
    if (!argAt(s, 0, &set, NAME) || !argAt(s, 1, &descriptorSet, NAME) ||
        !argAt(s, 2, &count, NAME) || !argAt(s, 3, &data, NAME)) {
        return false;
    }
    // The count is widened first because the product can wrap where size_t has 32 bits: 1073741824
    // times 4 would become 0 and pass. With 8 bytes of data, 2 offsets pass and 3, needing 12
    // bytes, are refused.
    if (uint64_t{count} * sizeof(uint32_t) > data.length) {
        return refuse(NAME, "more dynamic offsets than the data holds");
    }
    // The copy gives the native properly aligned offsets wherever the script's bytes start. As the
    // check above has passed, this allocation is no larger than the data given.
    std::vector<uint32_t> offsets(count);
    if (count > 0) std::memcpy(offsets.data(), data.data, count * sizeof(uint32_t));
    kit::self<CommandBuffer>(s)->bindDescriptorSet(set, descriptorSet.value, count,
                                                   offsets.empty() ? nullptr : offsets.data());
    return true;
}

// The form with a list of clear colours at index 3 and no secondary buffers.
bool js_ks_gfx_CommandBuffer_beginRenderPass__SWIG_2(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_CommandBuffer_beginRenderPass__SWIG_2";
    PassArguments pass;
    std::vector<Color> colors;
    if (!readPassHead(s, NAME, &pass) || !argAt(s, 3, &colors, NAME) ||
        !readPassTail(s, NAME, &pass)) {
        return false;
    }
    return beginPass(s, NAME, pass.renderPass.value, pass.framebuffer.value, pass.area,
                     std::move(colors), pass.depth, pass.stencil, {});
}

// The form with one clear colour, or null for none. The colour goes to the first attachment, and
// beginPass gives any others Color{}.
bool js_ks_gfx_CommandBuffer_beginRenderPass__SWIG_3(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_CommandBuffer_beginRenderPass__SWIG_3";
    PassArguments pass;
    kit::PointerTo<Color> color;
    if (!readPassHead(s, NAME, &pass) || !argAt(s, 3, &color, NAME) ||
        !readPassTail(s, NAME, &pass)) {
        return false;
    }
    return beginPass(s, NAME, pass.renderPass.value, pass.framebuffer.value, pass.area,
                     oneColor(color), pass.depth, pass.stencil, {});
}

// The form with a colour list and, at index 6, an array of secondary buffers. An empty array acts
// like none, while a null entry makes beginPass refuse the whole call.
bool js_ks_gfx_CommandBuffer_beginRenderPass__SWIG_1(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_CommandBuffer_beginRenderPass__SWIG_1";
    PassArguments pass;
    std::vector<Color> colors;
    std::vector<CommandBuffer*> secondaries;
    if (!readPassHead(s, NAME, &pass) || !argAt(s, 3, &colors, NAME) ||
        !readPassTail(s, NAME, &pass) || !argAt(s, 6, &secondaries, NAME)) {
        return false;
    }
    return beginPass(s, NAME, pass.renderPass.value, pass.framebuffer.value, pass.area,
                     std::move(colors), pass.depth, pass.stencil, secondaries);
}

// The form that ends in a native list and its count, at indices 6 and 7. Neither can carry
// anything, so once both are checked it does the same as the form with one colour and no
// secondaries.
bool js_ks_gfx_CommandBuffer_beginRenderPass__SWIG_0(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_CommandBuffer_beginRenderPass__SWIG_0";
    PassArguments pass;
    kit::PointerTo<Color> color;
    uint32_t count = 0;
    if (!readPassHead(s, NAME, &pass) || !argAt(s, 3, &color, NAME) ||
        !readPassTail(s, NAME, &pass) || !noList(s, 6, NAME) || !argAt(s, 7, &count, NAME)) {
        return false;
    }
    if (count != 0) return refuse(NAME, "secondary command buffers counted but not given");
    return beginPass(s, NAME, pass.renderPass.value, pass.framebuffer.value, pass.area,
                     oneColor(color), pass.depth, pass.stencil, {});
}

bool js_ks_gfx_CommandBuffer_draw(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_CommandBuffer_draw";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<CommandBuffer>(s);
    if (self == nullptr) return true;
    se::Object* object = s.args()[0].toObject();
    // The lookup goes by type, so an object that wraps something else gives null and is reported
    // just like a value that is no object.
    auto* assembler = object ? object->findTypedPrivateData<InputAssembler>() : nullptr;
    if (assembler == nullptr) return kit::reportConversion(SOURCE_FILE, __LINE__, NAME);
    // What is drawn is the draw info the assembler holds at the moment of this call.
    self->draw(assembler->getDrawInfo());
    return true;
}

bool js_ks_gfx_CommandBuffer_blitTexture__SWIG_0(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_CommandBuffer_blitTexture__SWIG_0";
    kit::PointerTo<Texture> src;
    kit::PointerTo<Texture> dst;
    kit::PointerTo<TextureBlit> region;
    uint32_t count = 0;
    uint32_t filter = 0;
    if (!argAt(s, 0, &src, NAME) || !argAt(s, 1, &dst, NAME) || !argAt(s, 2, &region, NAME) ||
        !argAt(s, 3, &count, NAME) || !argAt(s, 4, &filter, NAME)) {
        return false;
    }
    // The same rule as in copyTexture: the native gets a pointer to one record at most, and a
    // count of 2 would make it read past that record.
    if (count > (region.value ? 1U : 0U)) return refuse(NAME, "more regions than given");
    kit::self<CommandBuffer>(s)->blitTexture(src.value, dst.value, region.value, count,
                                             static_cast<Filter>(filter));
    return true;
}

bool js_ks_gfx_CommandBuffer_pipelineBarrier__SWIG_2(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_CommandBuffer_pipelineBarrier__SWIG_2";
    kit::PointerTo<GeneralBarrier> barrier;
    std::vector<BufferBarrier*> bufferBarriers;
    std::vector<Buffer*> buffers;
    std::vector<TextureBarrier*> textureBarriers;
    std::vector<Texture*> textures;
    if (!argAt(s, 0, &barrier, NAME) || !argAt(s, 1, &bufferBarriers, NAME) ||
        !argAt(s, 2, &buffers, NAME) || !argAt(s, 3, &textureBarriers, NAME) ||
        !argAt(s, 4, &textures, NAME)) {
        return false;
    }
    // One buffer per buffer barrier and one texture per texture barrier, none of them null.
    if (buffers.size() < bufferBarriers.size() || textures.size() < textureBarriers.size()) {
        return refuse(NAME, "fewer objects than barriers");
    }
    // The sizes must have been compared before this, because hasNull walks the object lists up to
    // the barrier counts and would run past a shorter list.
    if (hasNull(bufferBarriers, bufferBarriers.size()) || hasNull(buffers, bufferBarriers.size()) ||
        hasNull(textureBarriers, textureBarriers.size()) ||
        hasNull(textures, textureBarriers.size())) {
        return refuse(NAME, "a barrier or its object is null");
    }
    // The general barrier is optional and is passed on as given, null included.
    kit::self<CommandBuffer>(s)->pipelineBarrier(
        barrier.value, bufferBarriers.data(), buffers.data(), sizeOf(bufferBarriers),
        textureBarriers.data(), textures.data(), sizeOf(textureBarriers));
    return true;
}

// The form spelled with native lists: positions 1, 2, 4 and 5 must be null or undefined and the
// counts at 3 and 6 must be 0. What remains is a call with the general barrier alone.
bool js_ks_gfx_CommandBuffer_pipelineBarrier__SWIG_1(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_CommandBuffer_pipelineBarrier__SWIG_1";
    kit::PointerTo<GeneralBarrier> barrier;
    uint32_t bufferCount = 0;
    uint32_t textureCount = 0;
    if (!argAt(s, 0, &barrier, NAME) || !noList(s, 1, NAME) || !noList(s, 2, NAME) ||
        !argAt(s, 3, &bufferCount, NAME) || !noList(s, 4, NAME) || !noList(s, 5, NAME) ||
        !argAt(s, 6, &textureCount, NAME)) {
        return false;
    }
    if (bufferCount != 0 || textureCount != 0) return refuse(NAME, "barriers counted, not given");
    kit::self<CommandBuffer>(s)->pipelineBarrier(barrier.value, nullptr, nullptr, 0, nullptr,
                                                 nullptr, 0);
    return true;
}

// ---- Device

bool js_ks_gfx_Device_memoryStatus_get(se::State& s) {
    return viewGetter<Device, MemoryStatus>(s, &Device::getMemoryStatus);
}

bool js_ks_gfx_Device_capabilities_get(se::State& s) {
    return viewGetter<Device, DeviceCaps>(s, &Device::getCapabilities);
}

bool js_ks_gfx_Device_bindingMappingInfo(se::State& s) {
    return viewMethod<Device, BindingMappingInfo>(s, &Device::bindingMappingInfo);
}

bool js_ks_gfx_Device_destroy(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<Device>(s);
    if (self == nullptr) return true;
    // The engine's device goes with the engine: its render root, the scenes, the batcher and
    // every material's passes hold what the device made and cached, and a root destroyed by a
    // script may be made again over the same device (a script may also point the root at
    // another device first).
    const ks::Root* root = ks::Root::getInstance();
    // Two tests, because the root's device and the current instance can differ, and both are kept.
    // The refusal returns true, so the script's call does not fail. Without a root the destroy
    // goes ahead.
    if (root != nullptr && (self == Device::getInstance() || root->getDevice() == self)) {
        SE_REPORT_E("Device.destroy: the engine draws with this device; it goes with the engine\n");
        return true;
    }
    cutCachedWrappers(); // the caches go with destroy: their wrappers must not reach them
    // The three objects are fetched and cut while the device still has them, since destroy deletes
    // them.
    cutOwnWrappers(self->getCommandBuffer());
    cutOwnWrappers(self->getQueue());
    cutOwnWrappers(self->getQueryPool());
    self->destroy();
    return true;
}

bool js_ks_gfx_Device_createQueryPool(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_Device_createQueryPool";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<Device>(s);
    if (self == nullptr) return true;
    QueryPoolInfo info;
    if (!argAt(s, 0, &info, NAME)) return false;
    QueryPool* pool = self->createQueryPool(info);
    // Records whether this call made the wrapper, so that ownership is granted for a new wrapper
    // and an existing one keeps the arrangement it has. The isObject test below covers a result
    // that is no object.
    bool made = false;
    if (!kit::pointerToScript(pool, &s.rval(), &made)) return false;
    // The wrapper owns what the script made: the pool goes when the wrapper is collected.
    if (made && s.rval().isObject()) s.rval().toObject()->getPrivateObject()->allowDelete();
    return true;
}

bool js_ks_gfx_Device_createSwapchain(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_Device_createSwapchain";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<Device>(s);
    if (self == nullptr) return true;
    SwapchainInfo info;
    if (!argAt(s, 0, &info, NAME) || !acceptedHandle(info.windowHandle, NAME)) return false;
    Swapchain* swapchain = self->createSwapchain(info);
    // When the device makes no swapchain the script receives null, and no holder is built around a
    // null pointer.
    if (swapchain == nullptr) {
        s.rval().setNull();
        return true;
    }
    // From here the swapchain's life follows the holder: when the holder is destroyed, the device
    // forgets the swapchain and it is deleted.
    return kit::newOwnedObject(typeid(Swapchain).name(), new OwnedSwapchain(swapchain), &s.rval());
}

// This and the three barrier getters below return objects that stay the device's. Going through
// cachedObject is what lets js_ks_gfx_Device_destroy find and detach their wrappers.
bool js_ks_gfx_Device_getSampler(se::State& s) {
    return cachedObject<SamplerInfo, Sampler>(s, &Device::getSampler,
                                              "js_ks_gfx_Device_getSampler");
}

bool js_ks_gfx_Device_getGeneralBarrier(se::State& s) {
    return cachedObject<GeneralBarrierInfo, GeneralBarrier>(s, &Device::getGeneralBarrier,
                                                            "js_ks_gfx_Device_getGeneralBarrier");
}

bool js_ks_gfx_Device_getTextureBarrier(se::State& s) {
    return cachedObject<TextureBarrierInfo, TextureBarrier>(s, &Device::getTextureBarrier,
                                                            "js_ks_gfx_Device_getTextureBarrier");
}

bool js_ks_gfx_Device_getBufferBarrier(se::State& s) {
    return cachedObject<BufferBarrierInfo, BufferBarrier>(s, &Device::getBufferBarrier,
                                                          "js_ks_gfx_Device_getBufferBarrier");
}

bool js_ks_gfx_Device_getQueryPoolResults(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_Device_getQueryPoolResults";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<Device>(s);
    if (self == nullptr) return true;
    kit::PointerTo<QueryPool> pool;
    if (!argAt(s, 0, &pool, NAME)) return false;
    // Null converts without an error, so it has to be stopped here, before the device reads the
    // pool.
    if (pool.value == nullptr) return refuse(NAME, "no query pool");
    self->getQueryPoolResults(pool.value);
    return true;
}

// The array form. The lambda runs inside listForm and is not kept, so capturing the bare receiver
// pointer is enough.
bool js_ks_gfx_Device_flushCommands__SWIG_1(se::State& s) {
    auto* self = kit::self<Device>(s);
    return listForm<CommandBuffer>(
        s, "js_ks_gfx_Device_flushCommands__SWIG_1", "a command buffer is null",
        [self](CommandBuffer* const* list, uint32_t count) { self->flushCommands(list, count); });
}

// The form with a list and a count, which can express just an empty flush: null or undefined with
// 0.
bool js_ks_gfx_Device_flushCommands__SWIG_0(se::State& s) {
    auto* self = kit::self<Device>(s);
    return countForm<CommandBuffer>(
        s, "js_ks_gfx_Device_flushCommands__SWIG_0",
        [self](CommandBuffer* const* list, uint32_t count) { self->flushCommands(list, count); });
}

// A null entry stops the call as a whole, so none of the listed swapchains is acquired.
bool js_ks_gfx_Device_acquire__SWIG_1(se::State& s) {
    auto* self = kit::self<Device>(s);
    return listForm<Swapchain>(
        s, "js_ks_gfx_Device_acquire__SWIG_1", "a swapchain is null",
        [self](Swapchain* const* list, uint32_t count) { self->acquire(list, count); });
}

bool js_ks_gfx_Device_acquire__SWIG_0(se::State& s) {
    auto* self = kit::self<Device>(s);
    return countForm<Swapchain>(
        s, "js_ks_gfx_Device_acquire__SWIG_0",
        [self](Swapchain* const* list, uint32_t count) { self->acquire(list, count); });
}

// ---- Queue

bool js_ks_gfx_Queue_submit__SWIG_1(se::State& s) {
    auto* self = kit::self<Queue>(s);
    return listForm<CommandBuffer>(
        s, "js_ks_gfx_Queue_submit__SWIG_1", "a command buffer is null",
        [self](CommandBuffer* const* list, uint32_t count) { self->submit(list, count); });
}

// As with flushCommands, this form can submit just an empty list, while real command buffers go
// through the array form above.
bool js_ks_gfx_Queue_submit__SWIG_0(se::State& s) {
    auto* self = kit::self<Queue>(s);
    return countForm<CommandBuffer>(
        s, "js_ks_gfx_Queue_submit__SWIG_0",
        [self](CommandBuffer* const* list, uint32_t count) { self->submit(list, count); });
}

// ---- Swapchain

bool js_ks_gfx_Swapchain_initialize(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_Swapchain_initialize";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<Swapchain>(s);
    if (self == nullptr) return true;
    SwapchainInfo info;
    // The conversion has to run first, as the handle is read from its result. A null handle passes
    // and is left to the native's initialize.
    if (!argAt(s, 0, &info, NAME) || !acceptedHandle(info.windowHandle, NAME)) return false;
    self->initialize(info);
    return true;
}

bool js_ks_gfx_Swapchain_destroy(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<Swapchain>(s);
    if (self == nullptr) return true;
    // The root's windows, their framebuffers and the frame in flight name its textures; the root
    // destroys its swapchains itself.
    if (const ks::Root* root = ks::Root::getInstance()) {
        const std::vector<Swapchain*>& swapchains = root->getSwapchains();
        // Compared by address with the root's current list, so a swapchain that the root does not
        // use is destroyed as asked.
        if (std::find(swapchains.begin(), swapchains.end(), self) != swapchains.end()) {
            SE_REPORT_E(
                "Swapchain.destroy: the render root draws into this swapchain; it goes with the "
                "root\n");
            return true;
        }
    }
    // This ends the swapchain's native resources but not the object: a wrapper with an
    // OwnedSwapchain still deletes that later.
    self->destroy();
    return true;
}

bool js_ks_gfx_Swapchain_createSurface(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_Swapchain_createSurface";
    if (!kit::checkArgumentCount(s, 1, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<Swapchain>(s);
    if (self == nullptr) return true;
    void* handle = nullptr;
    if (!argAt(s, 0, &handle, NAME)) return false;
    // Tested apart from acceptedHandle, which lets null through as no window.
    if (handle == nullptr) return refuse(NAME, "no window handle");
    if (!acceptedHandle(handle, NAME)) return false;
    self->setWindowHandle(handle);
    self->createSurface(handle);
    return true;
}

bool js_ks_gfx_Swapchain_getWindowHandle(se::State& s) {
    if (!kit::checkArgumentCount(s, 0, SOURCE_FILE, __LINE__)) return false;
    auto* self = kit::self<Swapchain>(s);
    if (self == nullptr) return true;
    void* handle = self->getWindowHandle();
    if (handle == nullptr) {
        s.rval().setUndefined();
        return true;
    }
    // The handle goes out as a BigInt because a script number is exact just up to 2^53:
    // 9007199254740993 would come back as 9007199254740992 and no longer name the same window. The
    // flag is set before the conversion that produces the result.
    s.setBigIntResult(true);
    return native_to_sevalue(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)), &s.rval());
}

// ---- Texture

bool js_ks_gfx_Texture_info_get(se::State& s) {
    return viewGetter<Texture, TextureInfo>(s, &Texture::getInfo);
}

bool js_ks_gfx_Texture_viewInfo_get(se::State& s) {
    return viewGetter<Texture, TextureViewInfo>(s, &Texture::getViewInfo);
}

bool js_ks_gfx_Texture_initialize__SWIG_0(se::State& s) {
    constexpr const char* NAME = "js_ks_gfx_Texture_initialize__SWIG_0";
    // Read into a local first, so that the refusal below comes before the texture is changed.
    TextureInfo info;
    if (!argAt(s, 0, &info, NAME)) return false;
    // A script address never reaches a device: the backend would dereference it.
    if (info.externalRes != nullptr) return refuse(NAME, "externalRes from a script");
    kit::self<Texture>(s)->initialize(info);
    return true;
}

// ---- records inside objects

bool js_ks_gfx_RenderPass_getDepthStencilAttachment(se::State& s) {
    return viewMethod<RenderPass, DepthStencilAttachment>(s,
                                                          &RenderPass::getDepthStencilAttachment);
}

bool js_ks_gfx_RenderPass_getDepthStencilResolveAttachment(se::State& s) {
    return viewMethod<RenderPass, DepthStencilAttachment>(
        s, &RenderPass::getDepthStencilResolveAttachment);
}

// This and the three getters below point into the pipeline state's own records, so a script sees
// the current contents and not a snapshot.
bool js_ks_gfx_PipelineState_inputState_get(se::State& s) {
    return viewGetter<PipelineState, InputState>(s, &PipelineState::getInputState);
}

bool js_ks_gfx_PipelineState_rasterizerState_get(se::State& s) {
    return viewGetter<PipelineState, RasterizerState>(s, &PipelineState::getRasterizerState);
}

bool js_ks_gfx_PipelineState_depthStencilState_get(se::State& s) {
    return viewGetter<PipelineState, DepthStencilState>(s, &PipelineState::getDepthStencilState);
}

bool js_ks_gfx_PipelineState_blendState_get(se::State& s) {
    return viewGetter<PipelineState, BlendState>(s, &PipelineState::getBlendState);
}

bool js_ks_gfx_Sampler_info_get(se::State& s) {
    return viewGetter<Sampler, SamplerInfo>(s, &Sampler::getInfo);
}

bool js_ks_gfx_GeneralBarrier_info_get(se::State& s) {
    return viewGetter<GeneralBarrier, GeneralBarrierInfo>(s, &GeneralBarrier::getInfo);
}

bool js_ks_gfx_TextureBarrier_info_get(se::State& s) {
    return viewGetter<TextureBarrier, TextureBarrierInfo>(s, &TextureBarrier::getInfo);
}

// Buffer barriers offer their info through a call, where general and texture barriers offer a
// property, hence viewMethod with its argument check.
bool js_ks_gfx_BufferBarrier_getInfo(se::State& s) {
    return viewMethod<BufferBarrier, BufferBarrierInfo>(s, &BufferBarrier::getInfo);
}

// The view is of the same record that js_ks_gfx_CommandBuffer_draw reads when it draws.
bool js_ks_gfx_InputAssembler_drawInfo_get(se::State& s) {
    return viewGetter<InputAssembler, DrawInfo>(s, &InputAssembler::getDrawInfo);
}

// Replaces the draw info whole, so an omitted member does not keep its earlier value. A failed
// conversion returns before setDrawInfo, and the assembler keeps what it had.
bool js_ks_gfx_InputAssembler_drawInfo_set(se::State& s) {
    auto* self = kit::self<InputAssembler>(s);
    if (self == nullptr) return true;
    DrawInfo info{}; // what the value leaves out is 0
    if (!argAt(s, 0, &info, "js_ks_gfx_InputAssembler_drawInfo_set")) return false;
    self->setDrawInfo(info);
    return true;
}

// The queue is compared by address with the one of the current device, and without a current
// device it is destroyed. The pointer must not be null, since destroy is called through it.
void destroyQueue(ks::gfx::Queue* queue) {
    const ks::gfx::Device* device = ks::gfx::Device::getInstance();
    if (device != nullptr && device->getQueue() == queue) {
        SE_REPORT_LINE("Queue.destroy: the device's own queue is kept, it goes with the device");
        return;
    }
    queue->destroy();
}

// The same guard for command buffers: the current device's own one is kept, and any other is
// destroyed. The pointer must not be null here either.
void destroyCommandBuffer(ks::gfx::CommandBuffer* commandBuffer) {
    const ks::gfx::Device* device = ks::gfx::Device::getInstance();
    if (device != nullptr && device->getCommandBuffer() == commandBuffer) {
        SE_REPORT_LINE(
            "CommandBuffer.destroy: the device's own command buffer is kept, it goes "
            "with the device");
        return;
    }
    commandBuffer->destroy();
}

} // namespace gfx_ext
