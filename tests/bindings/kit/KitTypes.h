#pragma once

// Test-only native types that exercise every kind of table entry the generator knows.

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/scene-graph/KSObject.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kt {

// A record scripts pass as a plain object; its fields have defaults.
struct Extent {
    int32_t width{1};
    std::string title{"t"};
    float depth{2};
};

// A flag set held in 32 bits.
enum class Mode : uint32_t { Off = 0, On = 1 };

// A record whose bad fields are skipped: it converts whatever its fields hold.
struct Span {
    int32_t start{1};
    std::string label{"s"};
    Mode mode{Mode::Off};
};

// A type no module binds.
struct Unbound {
    float first;
};

// A record stored inside other objects.
struct Box {
    float w{0};
    float h{0};
};

// A plain class (shared-pointer holder when made by script, plain reference when handed out).
class Widget {
public:
    Widget() = default;
    explicit Widget(int32_t id) : id(id) {}
    Widget(std::string text, int32_t id) : label(std::move(text)), id(id) {}
    virtual ~Widget() { ++destroyed; }

    // Two forms of one count: the first that converts is taken.
    std::string describe(const std::string& text, int32_t number) {
        ++calls;
        return "int:" + text + ":" + std::to_string(number);
    }
    std::string describe(const std::string& text, bool flag) {
        ++calls;
        return std::string("bool:") + text + ":" + (flag ? "true" : "false");
    }
    std::string describe(double value) {
        ++calls;
        return "one:" + std::to_string(value);
    }
    int32_t add(int32_t a, int32_t b) {
        ++calls;
        return a + b;
    }
    // The pointer results: this object, a long-lived one, and a derived one.
    Widget* self() { return this; }
    static Widget* shared();
    static Widget* derived();
    // A pointer parameter of the class (or a class derived from it).
    bool sameAs(Widget* other) const { return other == this; }
    // An unbound type at the address of the box (whose view may exist).
    Unbound* unbound() { return reinterpret_cast<Unbound*>(&box); }
    static std::string extent(const Extent& e) {
        return std::to_string(e.width) + ":" + e.title + ":" + std::to_string(int(e.depth));
    }
    static int32_t twice(int32_t value) { return 2 * value; }
    static std::string span(const Span& s) {
        return std::to_string(s.start) + ":" + s.label + ":" +
               std::to_string(static_cast<uint32_t>(s.mode));
    }
    // A property reached through its accessors (no public field of its name).
    const std::string& getMotto() const { return _motto; }
    void setMotto(const std::string& motto) {
        _motto = motto;
        ++mottoSets;
    }
    // The box by a method that hands out a view of it (a reference, a pointer that may be null).
    const Box& boxRef() const { return box; }
    Box* boxIf(bool present) { return present ? &box : nullptr; }
    // A listener setter's native: whether it was given a function.
    void setListener(bool given) {
        listening = given;
        ++calls;
    }
    bool listening{false};
    // Lists in both directions.
    const std::vector<Box>& boxList() const { return boxes; }
    // A record by value.
    Box firstBox() const { return boxes.empty() ? Box{} : boxes.front(); }
    const std::vector<uint8_t>& byteList() const { return bytes; }
    std::vector<std::string> words() const { return {"a", "b"}; }
    static std::string joined(const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& part : parts) text += part + ";";
        return text;
    }
    static int32_t widths(const std::vector<Extent>& extents) {
        int32_t sum = 0;
        for (const Extent& e : extents) sum += e.width;
        return sum;
    }
    static int64_t wide(int64_t value) { return value * 2; }

    std::string label;
    int32_t id{0};
    uint32_t mask{0};
    bool enabled{false};
    int8_t small{0};
    Box box;
    std::vector<Box> boxes{{1, 2}, {3, 4}};
    std::vector<uint8_t> bytes{1, 2, 255};

    int mottoSets{0};

    static inline int calls = 0;
    static inline int destroyed = 0;

private:
    std::string _motto{"m"};
};

class Gadget : public Widget {
public:
    Gadget() : Widget(7) {}
    int32_t power() const { return 42; }
};

inline Widget* Widget::shared() {
    static Widget* widget = new Widget("shared", 1);
    return widget;
}

inline Widget* Widget::derived() {
    static Gadget* gadget = new Gadget();
    return gadget;
}

// A base that comes first, so that the Widget part of a Duo sits at an offset.
struct Front {
    virtual ~Front() = default;
    double pad[3]{40, 0, 0};
};

// Two bases: bound as a Widget's derived class.
class Duo : public Front, public Widget {
public:
    Duo() : Widget("duo", 9) {}
    int32_t both() const { return id + static_cast<int32_t>(pad[0]); }
    // A Duo handed out through its Widget part.
    static Widget* asWidget() {
        static Duo* duo = new Duo();
        return duo;
    }
};

// Two bases, bound by another module as a Widget's derived class.
class Trio : public Front, public Widget {
public:
    Trio() : Widget("trio", 3) {}
    int32_t trio() const { return id * 10 + static_cast<int32_t>(pad[0]); }
};

// Bound by another module with a parent no module binds.
class Stray : public Unbound {
public:
    int32_t value() const { return 8; }
};

// An engine object: counted references, and the script object it records.
class Part : public ks::KSObject {
public:
    explicit Part(std::string name = {}) : ks::KSObject(std::move(name)) {}
    static Part* make(const std::string& name) { return lastMade = new Part(name); }
    // Whoever asks for the last part made keeps it alive meanwhile.
    static Part* last() { return lastMade; }
    Part* itself() { return this; }
    // Counted references handed out whole.
    const std::vector<ks::IntrusivePtr<Part>>& getSpares() const { return spares; }
    // A name must not be empty: the table's check refuses the call before it gets here.
    static bool named(const std::string& name) { return !name.empty(); }
    void rename(const std::string& name) { renamed = name; }
    std::vector<ks::IntrusivePtr<Part>> spares;
    std::string renamed;
    static inline Part* lastMade = nullptr;
};

// A class script code cannot construct, with no finalizer, reached through another class.
class Sealed {
public:
    int32_t value() const { return 5; }
};

// Reached as Outer.Inner.
class Outer {};
class Inner {
public:
    int32_t depth() const { return 2; }
};

} // namespace kt
