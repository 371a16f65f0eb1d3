#pragma once
// The widest vector instructions this processor (and its operating system,
// which must save the wide registers) can run. The kernels that choose theirs
// at run time give the same bits on every level; the choice is speed only.

namespace cpp_core {

enum class simd_level { baseline = 0, avx2 = 1, avx512 = 2 };

inline simd_level widest_simd_level() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx512f")) return simd_level::avx512;
    if (__builtin_cpu_supports("avx2")) return simd_level::avx2;
#endif
    return simd_level::baseline;
}

}  // namespace cpp_core
