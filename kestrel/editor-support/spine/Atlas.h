#pragma once

#include "kestrel/editor-support/spine/HasRendererObject.h"
#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/SpineString.h"
#include "kestrel/editor-support/spine/Vector.h"

namespace spine {

class TextureLoader;

enum AtlasFormat : int {
    Format_Unknown = 0,
    Format_Alpha,
    Format_Intensity,
    Format_LuminanceAlpha,
    Format_RGB565,
    Format_RGBA4444,
    Format_RGB888,
    Format_RGBA8888
};

enum AtlasFilter : int {
    TextureFilter_Unknown = 0,
    TextureFilter_Nearest,
    TextureFilter_Linear,
    TextureFilter_MipMap,
    TextureFilter_MipMapNearestNearest,
    TextureFilter_MipMapLinearNearest,
    TextureFilter_MipMapNearestLinear,
    TextureFilter_MipMapLinearLinear
};

enum AtlasWrap : int {
    TextureWrap_MirroredRepeat = 0,
    TextureWrap_ClampToEdge,
    TextureWrap_Repeat
};

// One texture page; its renderer object is the texture the loader made. HasRendererObject is
// already a runtime object, so it is the only base.
class AtlasPage : public HasRendererObject {
public:
    explicit AtlasPage(const String& inName) : name(inName) {}
    ~AtlasPage() override = default;

    String name;
    String texturePath;
    AtlasFormat format = Format_RGB888;
    AtlasFilter minFilter = TextureFilter_Nearest;
    AtlasFilter magFilter = TextureFilter_Nearest;
    AtlasWrap uWrap = TextureWrap_ClampToEdge;
    AtlasWrap vWrap = TextureWrap_ClampToEdge;
    int width = 0;
    int height = 0;
};

// A named rectangle of a page.
class AtlasRegion : public SpineObject {
public:
    AtlasRegion() = default;
    ~AtlasRegion() override = default;

    AtlasPage* page = nullptr;
    String name;
    int x = 0, y = 0, width = 0, height = 0;
    float u = 0, v = 0, u2 = 0, v2 = 0;
    float offsetX = 0, offsetY = 0;
    int originalWidth = 0, originalHeight = 0;
    int index = 0;
    bool rotate = false;
    int degrees = 0;
    Vector<int> splits;
    Vector<int> pads;
};

// The texture pages and named regions of an atlas text.
class Atlas : public SpineObject {
public:
    Atlas(const String& path, TextureLoader* textureLoader, bool createTexture = true);
    // Reads exactly length bytes of data (no terminator needed); dir prefixes texture paths.
    Atlas(const char* data, int length, const char* dir, TextureLoader* textureLoader,
          bool createTexture = true);
    ~Atlas() override;

    void flipV();
    AtlasRegion* findRegion(const String& name);
    Vector<AtlasPage*>& getPages() { return _pages; }
    Vector<AtlasRegion*>& getRegions() { return _regions; }

private:
    void load(const char* begin, const char* end, const char* dir, bool createTexture);

    Vector<AtlasPage*> _pages;
    Vector<AtlasRegion*> _regions;
    TextureLoader* _textureLoader;
};

} // namespace spine
