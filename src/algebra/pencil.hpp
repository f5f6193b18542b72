// What every method of the determinant shares about the pencil it is
// given: allocations sized by the input and checked first, checked 64-bit
// arithmetic, and the shape test of a pencil made by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "algebra/determinant.hpp"
#include "base/error.hpp"
#include "base/memory_limit.hpp"

namespace morvane::detail {

// Sizes from the input: every allocation that grows with the pencil is
// checked against the memory left before it is made.

// n * n, or std::bad_alloc when that cannot be counted.
inline std::size_t square_count(std::size_t n) {
    if (n != 0 && n > std::numeric_limits<std::size_t>::max() / n) throw std::bad_alloc();
    return n * n;
}

template <class T>
void guarded_assign(std::vector<T>& v, std::size_t count, const T& value) {
    check_allocation(count, sizeof(T));
    v.assign(count, value);
}

template <class T>
void guarded_resize(std::vector<T>& v, std::size_t count) {
    check_allocation(count, sizeof(T));
    v.resize(count);
}

// No index: a column removed, a row not matched.
inline constexpr std::size_t none = static_cast<std::size_t>(-1);

// Checked 64-bit arithmetic for the fraction-free elimination, failing as the
// polynomial arithmetic does, so that the caller can retry on the exact path.

[[noreturn]] inline void polynomial_overflow() {
    throw ArithmeticOverflow("arithmetic overflow in polynomial arithmetic");
}

inline std::int64_t add_checked(std::int64_t x, std::int64_t y) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(x, y, &out)) polynomial_overflow();
    return out;
}

inline std::int64_t sub_checked(std::int64_t x, std::int64_t y) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(x, y, &out)) polynomial_overflow();
    return out;
}

inline std::int64_t mul_checked(std::int64_t x, std::int64_t y) {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(x, y, &out)) polynomial_overflow();
    return out;
}

// A sparse pencil made by hand must still describe a square matrix: the
// methods index by its columns without further tests. Throws InternalFault.
void check_shape(const SparsePencil& pen);

}  // namespace morvane::detail
