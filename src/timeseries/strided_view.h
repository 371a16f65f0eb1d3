#pragma once
// A read-only, one-dimensional view of doubles: data address, element count and
// stride in bytes. The caller's array is read in place, never copied.
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace cpp_core {

struct strided_view {
    const char* data = nullptr;
    std::int64_t size = 0;
    std::int64_t stride = sizeof(double);  // bytes; may be zero or negative

    // Elements may sit at any byte offset (NumPy hands over unaligned arrays
    // without copying them), so each one is read by memcpy, which compiles to
    // a plain load where alignment allows.
    double operator[](std::int64_t i) const {
        double v;
        std::memcpy(&v, data + i * stride, sizeof v);
        return v;
    }
};

// Routines that count elements, lags and rows in 32 bits refuse a longer series
// up front instead of letting a count wrap around.
inline std::int32_t length_as_int32(const strided_view& v) {
    if (v.size > 2147483647)
        throw std::length_error("series too long: at most 2147483647 elements are supported");
    return static_cast<std::int32_t>(v.size);
}

}  // namespace cpp_core
