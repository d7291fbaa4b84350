#pragma once

#include <utility>

// Allocator-aware records written from one field list, so a field is one line. A record's list
// is a macro taking two macros: A(name, Type) for a field made with the record's allocator,
// V(name, Type, init) for a plain value (Type without commas; init may be left out). The kit
// declares the fields in list order and the constructors that hand the allocator to every A
// field. A record using it needs PmrAllocator in scope.
//
// Kinds of record:
//   COPY  - from an allocator, copy and move onto another allocator, plain copy and move;
//   MOVE  - from an allocator, move onto another allocator, plain move (no copy);
//   FIXED - from an allocator only (neither copied nor moved).
// KS_RECORD (COPY) and KS_MOVE_RECORD (MOVE) define everything in the class. A record whose
// fields hold types its header only forward-declares uses KS_RECORD_DECLARE(Name, FIELDS, KIND)
// in the class, which also declares the destructor, and KS_RECORD_DEFINE(Name, FIELDS, KIND) in
// the .cpp, where those types are complete; the .cpp defines the destructor itself.
// Anything after FIELDS in KS_RECORD, KS_MOVE_RECORD and KS_RECORD_DEFINE is the body of the
// constructor from an allocator: the record's own set-up of the fields just made. Further
// constructors of a record are written beside the kit and may delegate to it.

#define KS_RECORD_DECL_A(name, ...) __VA_ARGS__ name;
#define KS_RECORD_DECL_V(name, Type, ...) Type name __VA_ARGS__;
#define KS_RECORD_MAKE_A(name, ...) , name(alloc)
#define KS_RECORD_MAKE_V(name, ...)
#define KS_RECORD_COPY_A(name, ...) , name(rhs.name, alloc)
#define KS_RECORD_COPY_V(name, ...) , name(rhs.name)
#define KS_RECORD_MOVE_A(name, ...) , name(std::move(rhs.name), alloc)
#define KS_RECORD_MOVE_V(name, ...) , name(std::move(rhs.name))
#define KS_RECORD_SKIP(name, ...)
#define KS_RECORD_ASSIGN_V(name, ...) name = rhs.name;

// Drops the comma the first initializer starts with.
#define KS_RECORD_INITS(...) KS_RECORD_INITS_(__VA_ARGS__)
#define KS_RECORD_INITS_(empty, ...) __VA_ARGS__

#define KS_RECORD_MAKE(FIELDS) : KS_RECORD_INITS(FIELDS(KS_RECORD_MAKE_A, KS_RECORD_MAKE_V))
#define KS_RECORD_COPY(FIELDS) : KS_RECORD_INITS(FIELDS(KS_RECORD_COPY_A, KS_RECORD_COPY_V))
#define KS_RECORD_MOVE(FIELDS) : KS_RECORD_INITS(FIELDS(KS_RECORD_MOVE_A, KS_RECORD_MOVE_V))

// Declarations, by kind.
#define KS_RECORD_DECLARE_COPY(Name)                    \
    explicit Name(const allocator_type& alloc = {});    \
    Name(const Name& rhs, const allocator_type& alloc); \
    Name(Name&& rhs, const allocator_type& alloc);      \
    Name(const Name& rhs);                              \
    Name(Name&& rhs) noexcept;                          \
    Name& operator=(const Name& rhs);                   \
    Name& operator=(Name&& rhs);
#define KS_RECORD_DECLARE_MOVE(Name)                 \
    explicit Name(const allocator_type& alloc = {}); \
    Name(Name&& rhs, const allocator_type& alloc);   \
    Name(Name&& rhs) noexcept;                       \
    Name& operator=(Name&& rhs);
#define KS_RECORD_DECLARE_FIXED(Name)                \
    explicit Name(const allocator_type& alloc = {}); \
    Name(const Name&) = delete;                      \
    Name& operator=(const Name&) = delete;

#define KS_RECORD_DECLARE(Name, FIELDS, KIND) \
    using allocator_type = PmrAllocator;      \
                                              \
    KS_RECORD_DECLARE_##KIND(Name) ~Name();   \
                                              \
    FIELDS(KS_RECORD_DECL_A, KS_RECORD_DECL_V)

// Out-of-line definitions, by kind.
#define KS_RECORD_DEFINE_FIXED(Name, FIELDS, ...) \
    Name::Name(const allocator_type& alloc) KS_RECORD_MAKE(FIELDS) { __VA_ARGS__ }
#define KS_RECORD_DEFINE_MOVE(Name, FIELDS, ...)                                  \
    KS_RECORD_DEFINE_FIXED(Name, FIELDS, __VA_ARGS__)                             \
    Name::Name(Name&& rhs, const allocator_type& alloc) KS_RECORD_MOVE(FIELDS) {} \
    Name::Name(Name&&) noexcept = default;                                        \
    Name& Name::operator=(Name&&) = default;
#define KS_RECORD_DEFINE_COPY(Name, FIELDS, ...)                                       \
    KS_RECORD_DEFINE_MOVE(Name, FIELDS, __VA_ARGS__)                                   \
    Name::Name(const Name& rhs, const allocator_type& alloc) KS_RECORD_COPY(FIELDS) {} \
    Name::Name(const Name&) = default;                                                 \
    Name& Name::operator=(const Name&) = default;

#define KS_RECORD_DEFINE(Name, FIELDS, KIND, ...) KS_RECORD_DEFINE_##KIND(Name, FIELDS, __VA_ARGS__)

// Everything in the class.
#define KS_MOVE_RECORD(Name, FIELDS, ...)                                                     \
    using allocator_type = PmrAllocator;                                                      \
                                                                                              \
    explicit Name(const allocator_type& alloc = {}) KS_RECORD_MAKE(FIELDS){__VA_ARGS__} Name( \
        Name&& rhs, const allocator_type& alloc) KS_RECORD_MOVE(FIELDS) {}                    \
    Name(Name&&) noexcept = default;                                                          \
    Name& operator=(Name&&) = default;                                                        \
                                                                                              \
    FIELDS(KS_RECORD_DECL_A, KS_RECORD_DECL_V)

#define KS_RECORD(Name, FIELDS, ...)                                             \
    KS_MOVE_RECORD(Name, FIELDS, __VA_ARGS__)                                    \
    Name(const Name& rhs, const allocator_type& alloc) KS_RECORD_COPY(FIELDS) {} \
    Name(const Name&) = default;                                                 \
    Name& operator=(const Name&) = default;

// Assigns every plain value of rhs, for a record that takes its A fields over some other way.
#define KS_RECORD_COPY_VALUES(Name, FIELDS) \
    void copyValues(const Name& rhs) { FIELDS(KS_RECORD_SKIP, KS_RECORD_ASSIGN_V) }
