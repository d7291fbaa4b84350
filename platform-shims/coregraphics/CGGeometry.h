/*
 * Supplies the value types and constexpr arithmetic that the path code builds on. Points act as
 * row vectors, so transforms compose from left to right. Nothing here tests for NaN or infinity;
 * the path functions check their results.
 */
#pragma once

#include <cfloat>

// Core Graphics geometry: double-precision points, sizes, rectangles and affine transforms.
using CGFloat = double;

inline constexpr CGFloat CGFLOAT_MAX = DBL_MAX;

struct CGPoint {
    CGFloat x = 0;
    CGFloat y = 0;
};

struct CGSize {
    CGFloat width = 0;
    CGFloat height = 0;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
};

// x' = a·x + c·y + tx, y' = b·x + d·y + ty
struct CGAffineTransform {
    // The defaults form the identity, which CGAffineTransformIdentity gets through its empty
    // braces.
    CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

inline constexpr CGPoint CGPointMake(CGFloat x, CGFloat y) { return {x, y}; }
inline constexpr CGSize CGSizeMake(CGFloat width, CGFloat height) { return {width, height}; }
inline constexpr CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
    return {{x, y}, {width, height}};
}

inline constexpr CGAffineTransform CGAffineTransformIdentity{};

inline constexpr CGPoint CGPointApplyAffineTransform(CGPoint p, const CGAffineTransform& t) {
    return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}

// t1 then t2.
inline constexpr CGAffineTransform CGAffineTransformConcat(const CGAffineTransform& t1,
                                                           const CGAffineTransform& t2) {
    // Scaling by 2, then moving by (3, 0), gives a = 2, tx = 3, so x = 5 becomes 13; the reverse
    // order gives tx = 6 and 16.
    return {t1.a * t2.a + t1.b * t2.c,           t1.a * t2.b + t1.b * t2.d,
            t1.c * t2.a + t1.d * t2.c,           t1.c * t2.b + t1.d * t2.d,
            t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}
