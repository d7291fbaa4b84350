/*
 * Compares the classes that scripts see with a hand-written table, so any difference in name,
 * order, parent, member kind or native registry key fails a test. The table is grouped by module:
 * a module row gives a namespace, a registration function and its class rows. The fixture feeds
 * every registration function to the base fixture, in table order, before a test body runs. One
 * test then walks all the rows, asking the script engine by evaluating generated JavaScript and
 * asking the native class registry directly. The other shuts the engine down, registers the same
 * modules again and checks that new objects belong to the new classes.
 */
#include "extensions/assets-manager/AssetsManagerEx.h"
#include "extensions/assets-manager/EventAssetsManagerEx.h"
#include "extensions/assets-manager/Manifest.h"
#include "kestrel/audio/AudioEngine.h"
#include "kestrel/bindings/auto/jsb_audio_auto.h"
#include "kestrel/bindings/auto/jsb_extension_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_network_auto.h"
#include "kestrel/bindings/auto/jsb_spine_auto.h"
#include "kestrel/bindings/manual/JSBNativeDataHolder.h"
#include "kestrel/core/platform/FileUtils.h"
#include "kestrel/foundation/math/Color.h"
#include "kestrel/foundation/math/Mat3.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec2.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/platform/apple/SAXParser.h"
#include "kestrel/platform/canvas/CanvasRenderingContext2D.h"
#include "kestrel/platform/interfaces/modules/Device.h"
#include "kestrel/platform/interfaces/modules/ISystemWindowManager.h"
#include "kestrel/renderer/gfx-base/GFXDef-common.h"
#include "kestrel/scene-graph/KSObject.h"
#include "tests/support/bindings/BindingHarness.h"

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

// What scripts must see of each module, written from the engine's documented classes (never
// from the tables the bindings are generated from), so that a table edit that drops, renames or
// reorders a member fails here.

namespace {

using kstest::BindingTest;

// One expected class. Rows are filled by position as an aggregate, so the order of these fields is
// part of the table's format: a field inserted in the middle shifts the values of every row, while
// one added at the end with a default leaves the rows as they are. The pointer fields own nothing;
// they refer to string literals or to type names that last as long as the program.
struct ClassManifest {
    // Joined to the module's namespace to make the script path that gets evaluated:
    // "Manifest.AssetDiff" under "jsb" becomes jsb.Manifest.AssetDiff. The name need not resemble
    // the native one; PlistParser, for instance, is looked up under the type ks::SAXParser. The
    // same name may also occur in several namespaces, as Color does in jsb, gfx and spine.
    const char* scriptName; // a nested class as "Outer.Inner"
    // Either typeid(T).name() or that string written out as a literal, which needs no header for
    // the type. The text of a type name depends on the compiler's ABI, so a literal matches only
    // where typeid yields the very same characters.
    const char* nativeType; // the registry key
    // Resolved in the namespace of the same module, so a parent from another namespace can't be
    // expressed here. Null means that the prototype chain goes straight to Object.prototype, which
    // is checked as strictly as a named parent.
    const char* parent;     // script name, or null
    // True means that `new` without arguments must give an object backed by a native one. False
    // only skips that check; it doesn't assert that construction fails. A class whose constructor
    // needs arguments is therefore marked false, with a remark beside its row.
    bool constructible;
    // Only accessors on the class's own prototype belong here. Inherited ones are listed with the
    // parent: CanvasGradient has empty lists because addColorStop sits on the prototype of
    // ICanvasGradient. An empty list is itself an expectation, and the first accessor bound on
    // such a class fails the test until it is added here.
    std::vector<std::string> properties; // in member order
    // Functions on the class's own prototype. They are compared as one sequence with the
    // properties, which come first, so a function defined ahead of an accessor fails even when
    // both names are right.
    std::vector<std::string> methods;
    // Function-valued members of the constructor itself. The constructor of a nested class counts
    // as one, so Skin lists "AttachmentMap" here and also has a separate row for
    // "Skin.AttachmentMap".
    std::vector<std::string> statics;
    // Each name here must appear in `properties` as well, since the check walks that list and only
    // looks names up in this one; a name found here alone would never be examined. Downloader
    // shows the usual form: onProgress is the last of its properties and the sole entry here.
    std::vector<std::string> writeOnly{}; // properties among `properties` with no getter
    // Whether the registered class must have a finalize function. The check is an equality, so
    // false demands that there is none. Being the last field, it can only be set after an explicit
    // writeOnly list, which is why the EventQueue row carries one more empty pair of braces before
    // its false.
    bool finalizer{true};
};

// One registration function with the classes it is expected to add. Several modules may share a
// namespace: four of the five rows below that are not spine or gfx would be wrong to merge,
// because each keeps its own registration function and its own order.
struct ModuleManifest {
    // The global object that holds the classes. It is put in front of every script name and every
    // parent name of the module.
    const char* ns;
    // Used twice: the fixture hands it to the base class for the first start of the engine, and
    // the restart test adds it to the engine again after the clean-up.
    bool (*registerAll)(se::Object*);
    // The order matters: the namespace's property names, cut down to these classes, must come out
    // in the same sequence. Nested classes are left out of that comparison, but their rows still
    // follow the outer class so that a missing outer class is reported first.
    std::vector<ClassManifest> classes; // in registration order
};

// The table is a function-local static: it is built once, on the first call, and every later call
// returns a reference to the same constant object. The fixture's constructor and both tests
// therefore work from the same rows, and callers may keep references into it for the rest of the
// run.
const std::vector<ModuleManifest>& manifests() {
    // The order of the modules is also the order in which they are registered. A class added to
    // the bindings needs a row at its place in its module, and a member added to a class needs its
    // name at its place in the matching list; appending at the end is right only if the binding is
    // defined last too.
    static const std::vector<ModuleManifest> modules = {
        {"jsb",
         register_all_kestrel,
         {
             {"Vec2", typeid(ks::Vec2).name(), nullptr, true, {}, {}, {}},
             {"Color", typeid(ks::Color).name(), nullptr, true, {}, {}, {}},
             {"Vec3", typeid(ks::Vec3).name(), nullptr, true, {}, {}, {}},
             {"Vec4", typeid(ks::Vec4).name(), nullptr, true, {}, {}, {}},
             {"Mat3", typeid(ks::Mat3).name(), nullptr, true, {}, {}, {}},
             {"Mat4", typeid(ks::Mat4).name(), nullptr, true, {}, {}, {}},
             {"Quat", typeid(ks::Quaternion).name(), nullptr, true, {}, {}, {}},
             {"KSObject",
              typeid(ks::KSObject).name(),
              nullptr,
              true,
              {"_objFlags", "_name", "name", "hideFlags", "isValid"},
              {"destruct", "_destroy", "_destroyImmediate", "toString"},
              {"deferredDestroy"}},
             {"JSBNativeDataHolder",
              typeid(ks::JSBNativeDataHolder).name(),
              nullptr,
              true,
              {},
              {"destroy"},
              {}},
             {"ICanvasGradient",
              typeid(ks::ICanvasGradient).name(),
              nullptr,
              false,
              {},
              {"addColorStop"},
              {}},
             {"ICanvasRenderingContext2D",
              typeid(ks::ICanvasRenderingContext2D).name(),
              nullptr,
              false,
              {"width", "height", "lineWidth", "fillStyle", "font", "globalCompositeOperation",
               "lineCap", "strokeStyle", "lineJoin", "textAlign", "textBaseline"},
              {"rect",           "clearRect",        "createLinearGradient",
               "save",           "beginPath",        "closePath",
               "moveTo",         "lineTo",           "fill",
               "stroke",         "restore",          "setShadowBlur",
               "setShadowColor", "setShadowOffsetX", "setShadowOffsetY",
               "fillImageData",  "translate",        "scale",
               "rotate",         "transform",        "setTransform",
               "fetchData"},
              {},
              {"width", "height", "lineWidth", "fillStyle", "font", "globalCompositeOperation",
               "lineCap", "strokeStyle", "lineJoin", "textAlign", "textBaseline"}},
             {"CanvasGradient",
              typeid(ks::CanvasGradient).name(),
              "ICanvasGradient",
              true,
              {},
              {},
              {}},
             // (its constructor needs width and height: new without them makes no native)
             {"CanvasRenderingContext2D",
              typeid(ks::CanvasRenderingContext2D).name(),
              "ICanvasRenderingContext2D",
              false,
              {"_width", "_height", "_lineWidth", "_lineJoin", "_lineCap", "_font", "_textAlign",
               "_textBaseline", "_fillStyle", "_strokeStyle", "_globalCompositeOperation"},
              {},
              {}},
             {"Device",
              typeid(ks::Device).name(),
              nullptr,
              false,
              {},
              {},
              {"getDPI", "getDevicePixelRatio", "setAccelerometerEnabled",
               "setAccelerometerInterval", "getDeviceOrientation", "getDeviceModel",
               "setKeepScreenOn", "vibrate", "getBatteryLevel", "getNetworkType",
               "getSafeAreaEdge"}},
             {"ISystemWindow",
              typeid(ks::ISystemWindow).name(),
              nullptr,
              false,
              {},
              {"createWindow", "getWindowId", "closeWindow", "getWindowHandle", "getViewSize",
               "setViewSize", "setCursorEnabled"},
              {}},
             {"ISystemWindowInfo",
              typeid(ks::ISystemWindowInfo).name(),
              nullptr,
              true,
              {"title", "x", "y", "width", "height", "flags", "externalHandle"},
              {},
              {}},
             {"ISystemWindowManager",
              typeid(ks::ISystemWindowManager).name(),
              nullptr,
              false,
              {},
              {"init", "processEvent", "createWindow", "getWindow", "getWindows"},
              {}},
             {"FileUtils",
              typeid(ks::FileUtils).name(),
              nullptr,
              false,
              {},
              {"purgeCachedEntries",
               "getStringFromFile",
               "getDataFromFile",
               "getFileDataFromZip",
               "fullPathForFilename",
               "fullPathFromRelativeFile",
               "setSearchPaths",
               "getDefaultResourceRootPath",
               "setDefaultResourceRootPath",
               "addSearchPath",
               "getSearchPaths",
               "getOriginalSearchPaths",
               "getWritablePath",
               "setWritablePath",
               "getValueMapFromFile",
               "getValueMapFromData",
               "writeToFile",
               "writeStringToFile",
               "writeDataToFile",
               "writeValueMapToFile",
               "writeValueVectorToFile",
               "getSuitableFOpen",
               "getValueVectorFromFile",
               "isFileExist",
               "getFileExtension",
               "isAbsolutePath",
               "isDirectoryExist",
               "listFiles",
               "createDirectory",
               "removeDirectory",
               "removeFile",
               "renameFile",
               "getFileSize",
               "normalizePath",
               "getFileDir"},
              {"getInstance"}},
             {"PlistParser",
              typeid(ks::SAXParser).name(),
              nullptr,
              true,
              {},
              {"init", "parse"},
              {}},
         }},
        {"jsb",
         register_all_network,
         {
             {"DownloadTask",
              "N2ks7network12DownloadTaskE",
              nullptr,
              true,
              {"identifier", "requestURL", "storagePath", "header"},
              {},
              {}},
             {"DownloaderHints",
              "N2ks7network15DownloaderHintsE",
              nullptr,
              true,
              {"countOfMaxProcessingTasks", "timeoutInSeconds", "tempFileNameSuffix"},
              {},
              {}},
             {"Downloader",
              "N2ks7network10DownloaderE",
              nullptr,
              true,
              {"onDataTaskSuccess", "onFileTaskSuccess", "onTaskProgress", "onTaskError",
               "onProgress"},
              {"setOnTaskProgress", "abort"},
              {},
              {"onProgress"}},
         }},
        {"jsb",
         register_all_extension,
         {
             // (its constructor needs a name, a manager and a code)
             {"EventAssetsManager",
              typeid(ks::extension::EventAssetsManagerEx).name(),
              nullptr,
              false,
              {},
              {"getEventCode", "getCURLECode", "getCURLMCode", "getMessage", "getAssetId",
               "getAssetsManagerEx", "isResuming", "getPercent", "getPercentByFile",
               "getDownloadedBytes", "getTotalBytes", "getDownloadedFiles", "getTotalFiles"},
              {}},
             {"DownloadUnit",
              typeid(ks::extension::DownloadUnit).name(),
              nullptr,
              true,
              {"srcUrl", "storagePath", "customId", "size"},
              {},
              {}},
             {"ManifestAsset",
              typeid(ks::extension::ManifestAsset).name(),
              nullptr,
              true,
              {"md5", "path", "compressed", "size", "downloadState"},
              {},
              {}},
             // The nested record's constructor is a function property of this one.
             {"Manifest",
              typeid(ks::extension::Manifest).name(),
              nullptr,
              true,
              {},
              {"isVersionLoaded", "isLoaded", "getPackageUrl", "getManifestFileUrl",
               "getVersionFileUrl", "getVersion", "getSearchPaths", "getManifestRoot", "parseFile",
               "parseJSONString", "isUpdating", "setUpdating"},
              {"AssetDiff"}},
             {"Manifest.AssetDiff",
              typeid(ks::extension::Manifest::AssetDiff).name(),
              nullptr,
              true,
              {"asset", "type"},
              {},
              {}},
             // (its constructor needs a manifest and a storage path)
             {"AssetsManager",
              typeid(ks::extension::AssetsManagerEx).name(),
              nullptr,
              false,
              {},
              {"checkUpdate",
               "prepareUpdate",
               "update",
               "downloadFailedAssets",
               "getState",
               "getStoragePath",
               "getLocalManifest",
               "loadLocalManifest",
               "getRemoteManifest",
               "loadRemoteManifest",
               "isResuming",
               "getTotalBytes",
               "getDownloadedBytes",
               "getTotalFiles",
               "getDownloadedFiles",
               "getMaxConcurrentTask",
               "setMaxConcurrentTask",
               "setVersionCompareHandle",
               "setVerifyCallback",
               "setEventCallback"},
              {"create"}},
         }},
        {"jsb",
         register_all_audio,
         {
             {"AudioProfile",
              typeid(ks::AudioProfile).name(),
              nullptr,
              true,
              {"name", "maxInstances", "minDelay"},
              {},
              {}},
             {"AudioEngine",
              typeid(ks::AudioEngine).name(),
              nullptr,
              true,
              {},
              {},
              {"lazyInit",
               "end",
               "getDefaultProfile",
               "play2d",
               "setLoop",
               "isLoop",
               "setVolume",
               "setVolumeFactor",
               "getVolume",
               "pause",
               "pauseAll",
               "resume",
               "resumeAll",
               "stop",
               "stopAll",
               "setCurrentTime",
               "getCurrentTime",
               "getDuration",
               "getDurationFromFile",
               "getState",
               "setFinishCallback",
               "getMaxAudioInstance",
               "setMaxAudioInstance",
               "uncache",
               "uncacheAll",
               "getProfile",
               "preload",
               "getPlayingAudioCount",
               "setEnabled",
               "isEnabled"}},
         }},
        {"gfx",
         register_all_gfx,
         {
             {"Size", typeid(ks::gfx::Size).name(), nullptr, true, {"x", "y", "z"}, {"copy"}, {}},
             {"DeviceCaps",
              typeid(ks::gfx::DeviceCaps).name(),
              nullptr,
              true,
              {"maxVertexAttributes",
               "maxVertexUniformVectors",
               "maxFragmentUniformVectors",
               "maxTextureUnits",
               "maxImageUnits",
               "maxVertexTextureUnits",
               "maxColorRenderTargets",
               "maxShaderStorageBufferBindings",
               "maxShaderStorageBlockSize",
               "maxUniformBufferBindings",
               "maxUniformBlockSize",
               "maxTextureSize",
               "maxCubeMapTextureSize",
               "maxArrayTextureLayers",
               "max3DTextureSize",
               "uboOffsetAlignment",
               "maxComputeSharedMemorySize",
               "maxComputeWorkGroupInvocations",
               "maxComputeWorkGroupSize",
               "maxComputeWorkGroupCount",
               "supportQuery",
               "supportVariableRateShading",
               "supportSubPassShading",
               "clipSpaceMinZ",
               "screenSpaceSignY",
               "clipSpaceSignY"},
              {"copy"},
              {}},
             {"DeviceOptions",
              typeid(ks::gfx::DeviceOptions).name(),
              nullptr,
              true,
              {"enableBarrierDeduce"},
              {},
              {}},
             {"Offset",
              typeid(ks::gfx::Offset).name(),
              nullptr,
              true,
              {"x", "y", "z"},
              {"copy"},
              {}},
             {"Rect",
              typeid(ks::gfx::Rect).name(),
              nullptr,
              true,
              {"x", "y", "width", "height"},
              {"copy"},
              {}},
             {"Extent",
              typeid(ks::gfx::Extent).name(),
              nullptr,
              true,
              {"width", "height", "depth"},
              {"copy"},
              {}},
             {"TextureSubresLayers",
              typeid(ks::gfx::TextureSubresLayers).name(),
              nullptr,
              true,
              {"mipLevel", "baseArrayLayer", "layerCount"},
              {"copy"},
              {}},
             {"TextureSubresRange",
              typeid(ks::gfx::TextureSubresRange).name(),
              nullptr,
              true,
              {"baseMipLevel", "levelCount", "baseArrayLayer", "layerCount"},
              {"copy"},
              {}},
             {"TextureCopy",
              typeid(ks::gfx::TextureCopy).name(),
              nullptr,
              true,
              {"srcSubres", "srcOffset", "dstSubres", "dstOffset", "extent"},
              {"copy"},
              {}},
             {"TextureBlit",
              typeid(ks::gfx::TextureBlit).name(),
              nullptr,
              true,
              {"srcSubres", "srcOffset", "srcExtent", "dstSubres", "dstOffset", "dstExtent"},
              {"copy"},
              {}},
             {"BufferTextureCopy",
              typeid(ks::gfx::BufferTextureCopy).name(),
              nullptr,
              true,
              {"buffOffset", "buffStride", "buffTexHeight", "texOffset", "texExtent", "texSubres"},
              {"copy"},
              {}},
             {"Viewport",
              typeid(ks::gfx::Viewport).name(),
              nullptr,
              true,
              {"left", "top", "width", "height", "minDepth", "maxDepth"},
              {"copy", "reset"},
              {}},
             {"Color",
              typeid(ks::gfx::Color).name(),
              nullptr,
              true,
              {"x", "y", "z", "w"},
              {"copy"},
              {}},
             {"MarkerInfo",
              typeid(ks::gfx::MarkerInfo).name(),
              nullptr,
              true,
              {"name", "color"},
              {},
              {}},
             {"BindingMappingInfo",
              typeid(ks::gfx::BindingMappingInfo).name(),
              nullptr,
              true,
              {"maxBlockCounts", "maxSamplerTextureCounts", "maxSamplerCounts", "maxTextureCounts",
               "maxBufferCounts", "maxImageCounts", "maxSubpassInputCounts", "setIndices"},
              {"copy"},
              {}},
             {"SwapchainInfo",
              typeid(ks::gfx::SwapchainInfo).name(),
              nullptr,
              true,
              {"windowId", "windowHandle", "vsyncMode", "width", "height"},
              {"copy"},
              {}},
             {"DeviceInfo",
              typeid(ks::gfx::DeviceInfo).name(),
              nullptr,
              true,
              {"bindingMappingInfo"},
              {"copy"},
              {}},
             {"BufferInfo",
              typeid(ks::gfx::BufferInfo).name(),
              nullptr,
              true,
              {"usage", "memUsage", "size", "stride", "flags"},
              {"copy"},
              {}},
             {"BufferViewInfo",
              typeid(ks::gfx::BufferViewInfo).name(),
              nullptr,
              true,
              {"buffer", "offset", "range"},
              {"copy"},
              {}},
             {"DrawInfo",
              typeid(ks::gfx::DrawInfo).name(),
              nullptr,
              true,
              {"vertexCount", "firstVertex", "indexCount", "firstIndex", "vertexOffset",
               "instanceCount", "firstInstance"},
              {"copy"},
              {}},
             {"DispatchInfo",
              typeid(ks::gfx::DispatchInfo).name(),
              nullptr,
              true,
              {"groupCountX", "groupCountY", "groupCountZ", "indirectBuffer", "indirectOffset"},
              {"copy"},
              {}},
             {"IndirectBuffer",
              typeid(ks::gfx::IndirectBuffer).name(),
              nullptr,
              true,
              {"drawInfos"},
              {"copy"},
              {}},
             {"TextureInfo",
              typeid(ks::gfx::TextureInfo).name(),
              nullptr,
              true,
              {"type", "usage", "format", "width", "height", "flags", "layerCount", "levelCount",
               "samples", "depth", "externalRes"},
              {"copy"},
              {}},
             {"TextureViewInfo",
              typeid(ks::gfx::TextureViewInfo).name(),
              nullptr,
              true,
              {"texture", "type", "format", "baseLevel", "levelCount", "baseLayer", "layerCount",
               "basePlane", "planeCount"},
              {"copy"},
              {}},
             {"SamplerInfo",
              typeid(ks::gfx::SamplerInfo).name(),
              nullptr,
              true,
              {"minFilter", "magFilter", "mipFilter", "addressU", "addressV", "addressW",
               "maxAnisotropy", "cmpFunc"},
              {"copy"},
              {}},
             {"Uniform",
              typeid(ks::gfx::Uniform).name(),
              nullptr,
              true,
              {"name", "type", "count"},
              {"copy"},
              {}},
             {"UniformBlock",
              typeid(ks::gfx::UniformBlock).name(),
              nullptr,
              true,
              {"set", "binding", "name", "members", "count", "flattened"},
              {"copy"},
              {}},
             {"UniformSamplerTexture",
              typeid(ks::gfx::UniformSamplerTexture).name(),
              nullptr,
              true,
              {"set", "binding", "name", "type", "count", "flattened"},
              {"copy"},
              {}},
             {"UniformSampler",
              typeid(ks::gfx::UniformSampler).name(),
              nullptr,
              true,
              {"set", "binding", "name", "count", "flattened"},
              {"copy"},
              {}},
             {"UniformTexture",
              typeid(ks::gfx::UniformTexture).name(),
              nullptr,
              true,
              {"set", "binding", "name", "type", "count", "flattened"},
              {"copy"},
              {}},
             {"UniformStorageImage",
              typeid(ks::gfx::UniformStorageImage).name(),
              nullptr,
              true,
              {"set", "binding", "name", "type", "count", "memoryAccess", "flattened"},
              {"copy"},
              {}},
             {"UniformStorageBuffer",
              typeid(ks::gfx::UniformStorageBuffer).name(),
              nullptr,
              true,
              {"set", "binding", "name", "count", "memoryAccess", "flattened"},
              {"copy"},
              {}},
             {"UniformInputAttachment",
              typeid(ks::gfx::UniformInputAttachment).name(),
              nullptr,
              true,
              {"set", "binding", "name", "count", "flattened"},
              {"copy"},
              {}},
             {"ShaderStage",
              typeid(ks::gfx::ShaderStage).name(),
              nullptr,
              true,
              {"stage", "source"},
              {"copy"},
              {}},
             {"Attribute",
              typeid(ks::gfx::Attribute).name(),
              nullptr,
              true,
              {"name", "format", "isNormalized", "stream", "isInstanced", "location"},
              {"copy"},
              {}},
             {"ShaderInfo",
              typeid(ks::gfx::ShaderInfo).name(),
              nullptr,
              true,
              {"name", "stages", "attributes", "blocks", "buffers", "samplerTextures", "samplers",
               "textures", "images", "subpassInputs", "hash"},
              {"copy"},
              {}},
         }},
        // The skeletal-animation module: every class in its order (members of the maths,
        // colours, bones, slots and atlas so far; the others join as their members are bound).
        {"spine",
         register_all_spine,
         {
             {"MathUtil", "N5spine8MathUtilE", nullptr, false, {}, {}, {"signum", "clamp", "abs", "sin", "cos", "sinDeg", "cosDeg", "atan2", "acos", "sqrt", "fmod", "isNan", "random", "randomTriangular", "pow", "ipow"}},
             {"Interpolation", "N5spine13InterpolationE", nullptr, false, {}, {"apply", "interpolate"}, {}},
             {"PowInterpolation", "N5spine16PowInterpolationE", "Interpolation", false, {"power"}, {}, {}},
             {"PowOutInterpolation", "N5spine19PowOutInterpolationE", "Interpolation", false, {"power"}, {}, {}},
             {"Timeline", "N5spine8TimelineE", nullptr, false, {}, {}, {}},
             {"Animation", "N5spine9AnimationE", nullptr, false, {}, {}, {}},
             {"AnimationStateListenerObject", "N5spine28AnimationStateListenerObjectE", nullptr, false, {}, {}, {}},
             {"TrackEntry", "N5spine10TrackEntryE", nullptr, true, {}, {}, {}},
             {"EventQueueEntry", "N5spine15EventQueueEntryE", nullptr, false, {}, {}, {}},
             {"EventQueue", "N5spine10EventQueueE", nullptr, false, {}, {}, {}, {}, false},
             {"AnimationState", "N5spine14AnimationStateE", nullptr, false, {}, {}, {}},
             {"AnimationStateData", "N5spine18AnimationStateDataE", nullptr, false, {}, {}, {}},
             {"Attachment", "N5spine10AttachmentE", nullptr, false, {}, {}, {}},
             {"AttachmentTimeline", "N5spine18AttachmentTimelineE", "Timeline", false, {}, {}, {}},
             {"VertexAttachment", "N5spine16VertexAttachmentE", "Attachment", false, {}, {}, {}},
             {"BoundingBoxAttachment", "N5spine21BoundingBoxAttachmentE", "VertexAttachment", false, {}, {}, {}},
             {"Bone", "N5spine4BoneE", nullptr, false, {"data", "skeleton", "parent", "children", "x", "y", "rotation", "scaleX", "scaleY", "shearX", "shearY", "ax", "ay", "arotation", "ascaleX", "ascaleY", "ashearX", "ashearY", "appliedValid", "a", "b", "c", "d", "worldX", "worldY", "active"}, {"update", "updateWorldTransform", "setToSetupPose", "worldToLocalRotation", "localToWorldRotation", "rotateWorld", "getWorldToLocalRotationX", "getWorldToLocalRotationY", "getWorldRotationX", "getWorldRotationY", "getWorldScaleX", "getWorldScaleY", "updateWorldTransformWith"}, {"setYDown", "isYDown"}},
             {"BoneData", "N5spine8BoneDataE", nullptr, false, {"index", "name", "parent", "length", "x", "y", "rotation", "scaleX", "scaleY", "shearX", "shearY", "transformMode", "skinRequired"}, {}, {}},
             {"ClippingAttachment", "N5spine18ClippingAttachmentE", "VertexAttachment", false, {}, {}, {}},
             {"Color", "N5spine5ColorE", nullptr, true, {"r", "g", "b", "a"}, {"set", "add", "clamp", "setFromColor"}, {}},
             {"CurveTimeline", "N5spine13CurveTimelineE", "Timeline", false, {}, {}, {}},
             {"ColorTimeline", "N5spine13ColorTimelineE", "CurveTimeline", false, {}, {}, {}},
             {"DeformTimeline", "N5spine14DeformTimelineE", "CurveTimeline", false, {}, {}, {}},
             {"DrawOrderTimeline", "N5spine17DrawOrderTimelineE", "Timeline", false, {}, {}, {}},
             {"Event", "N5spine5EventE", nullptr, false, {}, {}, {}},
             {"EventData", "N5spine9EventDataE", nullptr, false, {}, {}, {}},
             {"EventTimeline", "N5spine13EventTimelineE", "Timeline", false, {}, {}, {}},
             {"ConstraintData", "N5spine14ConstraintDataE", nullptr, false, {}, {}, {}},
             {"IkConstraint", "N5spine12IkConstraintE", nullptr, false, {}, {}, {}},
             {"IkConstraintData", "N5spine16IkConstraintDataE", "ConstraintData", false, {}, {}, {}},
             {"IkConstraintTimeline", "N5spine20IkConstraintTimelineE", "CurveTimeline", false, {}, {}, {}},
             {"MeshAttachment", "N5spine14MeshAttachmentE", "VertexAttachment", false, {}, {}, {}},
             {"PathAttachment", "N5spine14PathAttachmentE", "VertexAttachment", false, {}, {}, {}},
             {"PathConstraint", "N5spine14PathConstraintE", nullptr, false, {}, {}, {}},
             {"PathConstraintData", "N5spine18PathConstraintDataE", "ConstraintData", false, {}, {}, {}},
             {"PathConstraintMixTimeline", "N5spine25PathConstraintMixTimelineE", "CurveTimeline", false, {}, {}, {}},
             {"PathConstraintPositionTimeline", "N5spine30PathConstraintPositionTimelineE", "CurveTimeline", false, {}, {}, {}},
             {"PathConstraintSpacingTimeline", "N5spine29PathConstraintSpacingTimelineE", "PathConstraintPositionTimeline", false, {}, {}, {}},
             {"PointAttachment", "N5spine15PointAttachmentE", "Attachment", false, {}, {}, {}},
             {"RegionAttachment", "N5spine16RegionAttachmentE", "Attachment", false, {}, {}, {}},
             {"TranslateTimeline", "N5spine17TranslateTimelineE", "CurveTimeline", false, {}, {}, {}},
             {"TwoColorTimeline", "N5spine16TwoColorTimelineE", "CurveTimeline", false, {}, {}, {}},
             {"RotateTimeline", "N5spine14RotateTimelineE", "CurveTimeline", false, {}, {}, {}},
             {"ScaleTimeline", "N5spine13ScaleTimelineE", "TranslateTimeline", false, {}, {}, {}},
             {"ShearTimeline", "N5spine13ShearTimelineE", "TranslateTimeline", false, {}, {}, {}},
             {"Skeleton", "N5spine8SkeletonE", nullptr, false, {}, {}, {}},
             {"Slot", "N5spine4SlotE", nullptr, false, {"data", "bone", "color", "darkColor", "attachment", "deform"}, {"setToSetupPose", "getSkeleton", "hasDarkColor", "getAttachmentTime", "setAttachmentTime"}, {}},
             // A nested class is a function property of its outer one.
             {"Skin", "N5spine4SkinE", nullptr, false, {}, {}, {"AttachmentMap"}},
             {"Skin.AttachmentMap", "N5spine4Skin13AttachmentMapE", nullptr, false, {}, {},
              {"Entry", "Entries"}},
             {"Skin.AttachmentMap.Entry", "N5spine4Skin13AttachmentMap5EntryE", nullptr, false, {}, {}, {}},
             {"Skin.AttachmentMap.Entries", "N5spine4Skin13AttachmentMap7EntriesE", nullptr, false, {}, {}, {}},
             {"SkeletonBounds", "N5spine14SkeletonBoundsE", nullptr, true, {}, {}, {}},
             {"Polygon", "N5spine7PolygonE", nullptr, false, {}, {}, {}},
             {"SkeletonData", "N5spine12SkeletonDataE", nullptr, true, {}, {}, {}},
             {"SlotData", "N5spine8SlotDataE", nullptr, false, {"index", "name", "boneData", "color", "darkColor", "attachmentName", "blendMode"}, {"hasDarkColor", "setHasDarkColor"}, {}},
             {"SkeletonBinary", "N5spine14SkeletonBinaryE", nullptr, false, {}, {}, {}},
             {"AttachmentLoader", "N5spine16AttachmentLoaderE", nullptr, false, {}, {}, {}},
             {"TextureAtlasPage", "N5spine9AtlasPageE", nullptr, false, {"name", "texturePath", "format", "minFilter", "magFilter", "uWrap", "vWrap", "width", "height"}, {}, {}},
             {"TextureAtlasRegion", "N5spine11AtlasRegionE", nullptr, true, {"page", "name", "x", "y", "width", "height", "u", "v", "u2", "v2", "offsetX", "offsetY", "originalWidth", "originalHeight", "index", "rotate", "degrees", "splits", "pads"}, {}, {}},
             {"TextureAtlas", "N5spine5AtlasE", nullptr, false, {}, {"flipV", "findRegion", "getPages"}, {}},
             {"TextureLoader", "N5spine13TextureLoaderE", nullptr, false, {}, {"unload", "load"}, {}},
             {"TransformConstraint", "N5spine19TransformConstraintE", nullptr, false, {}, {}, {}},
             {"TransformConstraintData", "N5spine23TransformConstraintDataE", "ConstraintData", false, {}, {}, {}},
             {"TransformConstraintTimeline", "N5spine27TransformConstraintTimelineE", "CurveTimeline", false, {}, {}, {}},
             {"VertexEffect", "N5spine12VertexEffectE", nullptr, false, {}, {}, {}},
             {"JitterEffect", "N5spine18JitterVertexEffectE", "VertexEffect", false, {}, {}, {}},
             {"SwirlEffect", "N5spine17SwirlVertexEffectE", "VertexEffect", false, {}, {}, {}},
             {"VertexEffectDelegate", "N5spine20VertexEffectDelegateE", nullptr, true, {}, {}, {}},
             {"SkeletonRenderer", "N5spine16SkeletonRendererE", nullptr, true, {}, {}, {}},
             {"SkeletonAnimation", "N5spine17SkeletonAnimationE", "SkeletonRenderer", true, {}, {}, {}},
             {"SkeletonDataMgr", "N5spine15SkeletonDataMgrE", nullptr, true, {}, {}, {}},
             {"SkeletonCacheAnimation", "N5spine22SkeletonCacheAnimationE", nullptr, false, {}, {}, {}},
             {"SkeletonCacheMgr", "N5spine16SkeletonCacheMgrE", nullptr, true, {}, {}, {}},
         }},
    };
    return modules;
}

// Adds the table's modules to the base fixture and a helper that turns a script array into C++
// strings. GoogleTest makes a new fixture object for each test, so each test starts from its own
// list of callbacks.
class ConformanceTest : public BindingTest {
protected:
    // The callbacks are collected in the constructor because GoogleTest runs SetUp only
    // afterwards, so the list is complete by then. The base class's own constructor has already
    // finished at this point and can't have seen them.
    ConformanceTest() {
        // Keeps the table's order, so modules that share the jsb namespace add their classes to it
        // one after another.
        for (const ModuleManifest& module : manifests()) {
            _registerCallbacks.push_back(module.registerAll);
        }
    }

    // Evaluates a script expression that yields an array of strings and returns its elements in
    // order. The array crosses over as JSON text, which is then cut at the quotation marks instead
    // of being parsed. This works for plain identifiers; a name containing a quotation mark or a
    // backslash would be escaped in the JSON and come out wrong. An empty array becomes "[]", has
    // no quotation mark and gives an empty vector.
    static std::vector<std::string> names(const std::string& code) {
        // The expression is pasted in as the argument of JSON.stringify, so it must be a single
        // expression, without a trailing semicolon.
        se::Value list = run("JSON.stringify(" + code + ")");
        std::vector<std::string> result;
        // `text` is a reference, so `list` is kept as a named local that outlives the loop below.
        const std::string& text = list.toString();
        // `at` stands on an opening quotation mark at the start of each round. For ["x","y"] the
        // marks are at 1, 3, 5 and 7: the first round takes one character from position 2, giving
        // x, and the second takes one from position 6, giving y. The search from 8 then finds
        // nothing and the loop ends.
        for (size_t at = text.find('"'); at != std::string::npos;) {
            // The closing mark is taken to exist, which holds because JSON.stringify writes
            // quotation marks in pairs.
            const size_t end = text.find('"', at + 1);
            result.push_back(text.substr(at + 1, end - at - 1));
            // Starting after the closing mark skips the comma and lands on the next opening mark.
            // Starting on the closing mark itself would make it an opening one and return the
            // commas as names.
            at = text.find('"', end + 1);
        }
        return result;
    }
};

// Checks each class from both sides: generated scripts look at the constructor and prototype, and
// the registry gives the native class record. EXPECT lets the remaining checks go on after a
// difference, so one run can report many. ASSERT is kept for the conditions that later lines
// depend on, and a failure there ends the whole test, leaving the remaining classes and modules
// unchecked.
TEST_F(ConformanceTest, ScriptsSeeEveryClassAsDocumented) {
    for (const ModuleManifest& module : manifests()) {
        // Begun anew for each module, because the order is compared module by module even where
        // the namespace is shared.
        std::vector<std::string> expectedOrder;
        for (const ClassManifest& c : module.classes) {
            expectedOrder.push_back(c.scriptName);
            const std::string path = std::string(module.ns) + "." + c.scriptName;
            // Adds the full script path to every failure message until the end of this round of
            // the loop; without it a failed comparison wouldn't tell which class it was about.
            SCOPED_TRACE(path);
            // Must hold before anything else is asked, since the scripts below read properties of
            // this path. It also protects nested rows: `typeof` copes with a missing last name,
            // but evaluating jsb.Manifest.AssetDiff throws if Manifest itself is undefined. The
            // outer class's row comes earlier and stops the test first.
            ASSERT_EQ(run("typeof " + path).toString(), "function");
            // The strict comparison happens in the script, so a missing marker or one that is
            // merely truthy gives false.
            EXPECT_TRUE(run(path + ".__isJSB === true").toBoolean());

            const std::string parent = c.parent
                                           ? std::string(module.ns) + "." + c.parent + ".prototype"
                                           : "Object.prototype";
            // Compares prototype objects by identity, so the direct parent has to match. An extra
            // level in between fails, even though `instanceof` would still be true: ScaleTimeline
            // must sit directly on TranslateTimeline and not on CurveTimeline.
            EXPECT_TRUE(
                run("Object.getPrototypeOf(" + path + ".prototype) === " + parent).toBoolean());

            // The lookup goes by the native type's name, independently of the script name. A class
            // that scripts can see but that is registered under another type fails here.
            se::Class* cls = se::ClassTypeRegistry::find(c.nativeType);
            // Fatal because the next checks call through the pointer.
            ASSERT_NE(cls, nullptr);
            const std::string scriptName = c.scriptName;
            // The class record knows only the last part of the path. For
            // "Skin.AttachmentMap.Entry" the last dot is at 18, so the name starts at 19 and is
            // "Entry". Without a dot, rfind returns npos, and adding 1 wraps round to 0, which
            // keeps the whole name.
            EXPECT_EQ(cls->getName(), scriptName.substr(scriptName.rfind('.') + 1));
            // Both sides are reduced to bool, so this checks only that a finalize function is
            // present or absent, not which one it is.
            EXPECT_EQ(cls->getFinalizeFunction() != nullptr, c.finalizer);

            // Accessors, then functions, in member order; statics on the constructor only.
            std::vector<std::string> members = c.properties;
            // For Size this gives x, y, z, copy: a single expected sequence for everything on the
            // prototype.
            members.insert(members.end(), c.methods.begin(), c.methods.end());
            // getOwnPropertyNames leaves out inherited members but includes non-enumerable ones,
            // which a for-in loop would miss. It returns string keys in the order of their
            // creation, and that is what lets the test see the order of the definitions.
            // `constructor` is taken out because it belongs to every class and is not in the
            // table.
            std::vector<std::string> own = names("Object.getOwnPropertyNames(" + path +
                                                 ".prototype).filter(function (k) {"
                                                 " return k !== 'constructor'; })");
            // The vectors must be equal in length, names and order, so an undocumented extra
            // member fails just as a missing one does.
            EXPECT_EQ(own, members);
            // The name comparison can't tell an accessor from a function, so each property's
            // descriptor is examined as well.
            for (const std::string& property : c.properties) {
                // A linear search is enough for lists this short. For a class with no writeOnly
                // list it is false for each property.
                const bool writeOnly = std::find(c.writeOnly.begin(), c.writeOnly.end(),
                                                 property) != c.writeOnly.end();
                // Reading the descriptor leaves the getter uncalled. Reading the property on the
                // prototype would run the native getter with no native object behind it.
                const std::string descriptor =
                    "Object.getOwnPropertyDescriptor(" + path + ".prototype, '" + property + "')";
                // An ordinary property must have a getter and a write-only one must not. For a
                // plain data property or a function the descriptor has no `get` at all, so it is
                // reported as "undefined" and fails too, unless it is listed as write-only.
                EXPECT_EQ(run("typeof " + descriptor + ".get").toString(),
                          writeOnly ? "undefined" : "function")
                    << property;
                // The setter is asked for only here. For a property with a getter the table
                // doesn't say whether it can be written, so read-only and read-write properties
                // pass alike.
                if (writeOnly) {
                    EXPECT_EQ(run("typeof " + descriptor + ".set").toString(), "function")
                        << property;
                }
            }
            // The constructor also carries members that are not functions, such as length, name
            // and prototype, and the __isJSB marker. Filtering by type removes these, so a static
            // that is not a function is not compared either.
            std::vector<std::string> statics =
                names("Object.getOwnPropertyNames(" + path +
                      ").filter(function (k) { return typeof " + path + "[k] === 'function'; })");
            // Order counts here as well. A nested constructor shows up among the functions: for
            // Skin.AttachmentMap the list is Entry, then Entries, matching the two rows that
            // follow it in the table.
            EXPECT_EQ(statics, c.statics);

            // Runs for the classes marked constructible, and always without arguments, so it
            // covers only construction with no parameters.
            if (c.constructible) {
                // `made` stays in scope until the end of the block, which keeps the value at hand
                // while its native side is examined.
                se::Value made = run("new " + path + "()");
                // Fatal because toObject below needs the value to be an object.
                ASSERT_TRUE(made.isObject());
                // A script object alone isn't enough: `new` must also have attached a native
                // object to it.
                EXPECT_NE(made.toObject()->getPrivateObject(), nullptr);
            }
        }
        // Registration order: the module's classes appear on the namespace in this order.
        std::vector<std::string> seen =
            names("Object.getOwnPropertyNames(" + std::string(module.ns) + ")");
        // Picks the module's own classes out of everything on the namespace and keeps the engine's
        // order. If the namespace lists Vec2, helper, Color and the table says Color, Vec2, the
        // result is Vec2, Color, and the comparison fails. Names the table doesn't know, including
        // classes of other modules in the same namespace, drop out without a failure.
        std::vector<std::string> ordered;
        // The outer loop has to run over the names seen. With the loops swapped the result would
        // follow the table's order and the comparison could no longer detect a wrong one.
        for (const std::string& name : seen) {
            for (const std::string& expected : expectedOrder) {
                if (name == expected) ordered.push_back(name);
            }
        }
        // A nested class is on its outer class, which must come first.
        std::erase_if(expectedOrder,
                      [](const std::string& name) { return name.find('.') != std::string::npos; });
        // The namespace is added to the message because the trace with the class path ended with
        // the loop above.
        EXPECT_EQ(ordered, expectedOrder) << module.ns;
    }
}

// Takes the engine through a full stop and start within one process and checks that nothing still
// points to the classes of the first run. The order is essential: clean up, empty the registry,
// add the callbacks, start.
TEST_F(ConformanceTest, ARestartRegistersEveryModuleAfresh) {
    // Leaves a live native-backed object behind, so the clean-up has to deal with one. The
    // variable is also the mark that is looked for at the end.
    run("var before = new jsb.KSObject('a');");
    kstest::engine()->cleanup();
    // Without this, the lookup after the restart could be answered by an entry from the first run,
    // and the test would prove nothing about the second registration.
    se::ClassTypeRegistry::clear(); // what the module registration does at every clean-up
    // The whole table is registered again in its original order, not just the module that holds
    // KSObject, so a module that can't be registered twice in one process has a chance to show it.
    for (const ModuleManifest& module : manifests()) {
        kstest::engine()->addRegisterCallback(module.registerAll);
    }
    // Fatal, since each remaining line needs a running engine.
    ASSERT_TRUE(kstest::engine()->start());
    // Looks the class up by its C++ type instead of a name string, unlike the other test.
    se::Class* second = se::ClassTypeRegistry::find<ks::KSObject>();
    // Checked before use because the name is read through this pointer on the next line.
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getName(), "KSObject");
    // The constructors hand the new classes to their instances: the old ones are gone.
    se::Value made = run("new jsb.KSObject('b')");
    // Guards the toObject calls below.
    ASSERT_TRUE(made.isObject());
    // Compares pointers: the instance must carry the very class record that the registry now
    // holds. A constructor that had kept the record of the first run, in a static variable for
    // example, would fail here even though the names are equal.
    EXPECT_EQ(made.toObject()->getClass(), second);
    // Shows that the new constructor passes its argument on to a native KSObject and that the
    // object can be reached under its C++ type. The name differs from the first object's "a", so a
    // leftover of that one can't pass for it.
    EXPECT_EQ(made.toObject()->findTypedPrivateData<ks::KSObject>()->getName(), "b");
    // The global from before the restart must be gone, which shows that the scripts now run in a
    // fresh global scope. `typeof` is used because it gives 'undefined' for an undeclared name,
    // where reading the variable directly would throw.
    EXPECT_TRUE(run("typeof before === 'undefined'").toBoolean());
}

} // namespace
