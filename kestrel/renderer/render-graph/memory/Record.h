#pragma once

#include <utility>

// Allocator-aware records written from one field list, so a field is one line. A record's list
// is a macro taking two macros: A(name, Type) for a field made with the record's allocator,
// V(name, Type, init) for a plain value (Type without commas; init may be left out). The kit
// declares the fields in list order and the four constructors that hand the allocator to every
// A field: from an allocator, copy and move onto another allocator, and the plain copy and move.
// A record using it needs PmrAllocator in scope.

#define KS_RECORD_DECL_A(name, ...) __VA_ARGS__ name;
#define KS_RECORD_DECL_V(name, Type, ...) Type name __VA_ARGS__;
#define KS_RECORD_MAKE_A(name, ...) , name(alloc)
#define KS_RECORD_MAKE_V(name, ...)
#define KS_RECORD_COPY_A(name, ...) , name(rhs.name, alloc)
#define KS_RECORD_COPY_V(name, ...) , name(rhs.name)
#define KS_RECORD_MOVE_A(name, ...) , name(std::move(rhs.name), alloc)
#define KS_RECORD_MOVE_V(name, ...) , name(std::move(rhs.name))

// Drops the comma the first initializer starts with.
#define KS_RECORD_INITS(...) KS_RECORD_INITS_(__VA_ARGS__)
#define KS_RECORD_INITS_(empty, ...) __VA_ARGS__

#define KS_RECORD(Name, FIELDS)                                          \
    using allocator_type = PmrAllocator;                                 \
                                                                         \
    explicit Name(const allocator_type& alloc = {})                      \
        : KS_RECORD_INITS(FIELDS(KS_RECORD_MAKE_A, KS_RECORD_MAKE_V)) {} \
    Name(const Name& rhs, const allocator_type& alloc)                   \
        : KS_RECORD_INITS(FIELDS(KS_RECORD_COPY_A, KS_RECORD_COPY_V)) {} \
    Name(Name&& rhs, const allocator_type& alloc)                        \
        : KS_RECORD_INITS(FIELDS(KS_RECORD_MOVE_A, KS_RECORD_MOVE_V)) {} \
    Name(const Name&) = default;                                         \
    Name(Name&&) noexcept = default;                                     \
    Name& operator=(const Name&) = default;                              \
    Name& operator=(Name&&) = default;                                   \
                                                                         \
    FIELDS(KS_RECORD_DECL_A, KS_RECORD_DECL_V)
