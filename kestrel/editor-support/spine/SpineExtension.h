#pragma once

#include <cstddef>

namespace spine {

class String;

// The process-wide allocation and file hook of the runtime. The engine supplies the instance
// through makeEngineExtension (defined by the skeleton glue, outside this library).
class SpineExtension {
public:
    static SpineExtension* getInstance();

    virtual ~SpineExtension();
    virtual void* _alloc(size_t size, const char* file, int line) = 0;
    virtual void* _calloc(size_t size, const char* file, int line) = 0;
    virtual void* _realloc(void* ptr, size_t size, const char* file, int line) = 0;
    virtual void _free(void* mem, const char* file, int line) = 0;
    virtual char* _readFile(const String& path, int* length) = 0;
    // An object the runtime keeps but hands out again as a new one (a pooled track entry): to
    // every holder outside the runtime it is as good as freed. Nothing by default.
    virtual void _recycled(void* object);

    // Typed helpers over the hooks above.
    template <typename T>
    static T* alloc(size_t count, const char* file, int line) {
        return static_cast<T*>(getInstance()->_alloc(sizeof(T) * count, file, line));
    }
    template <typename T>
    static T* calloc(size_t count, const char* file, int line) {
        return static_cast<T*>(getInstance()->_calloc(sizeof(T) * count, file, line));
    }
    template <typename T>
    static T* realloc(T* ptr, size_t count, const char* file, int line) {
        return static_cast<T*>(getInstance()->_realloc(ptr, sizeof(T) * count, file, line));
    }
    template <typename T>
    static void free(T* ptr, const char* file, int line) {
        getInstance()->_free(const_cast<void*>(static_cast<const void*>(ptr)), file, line);
    }
    static char* readFile(const String& path, int* length) {
        return getInstance()->_readFile(path, length);
    }
    template <typename T>
    static void recycled(T* object) {
        getInstance()->_recycled(const_cast<void*>(static_cast<const void*>(object)));
    }

protected:
    SpineExtension();
};

// The runtime's own extension over the C heap and standard file streams.
class DefaultSpineExtension : public SpineExtension {
public:
    DefaultSpineExtension();
    ~DefaultSpineExtension() override;

    void* _alloc(size_t size, const char* file, int line) override;
    void* _calloc(size_t size, const char* file, int line) override;
    void* _realloc(void* ptr, size_t size, const char* file, int line) override;
    void _free(void* mem, const char* file, int line) override;
    char* _readFile(const String& path, int* length) override;
};

// The engine's factory of the process-wide extension. Declared here and defined by the skeleton
// glue (kestrel/editor-support/spine-glue), which sits above this library: the runtime calls it
// once, from getInstance, and never links the glue itself.
SpineExtension* makeEngineExtension();

} // namespace spine
