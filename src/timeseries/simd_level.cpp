/*
 * Detects the widest instruction set once, and every later query, cap or check compares against
 * that cached level.
 */
#include "timeseries/simd_level.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace cpp_core {

namespace {

simd_level detect_simd_level() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    // Widest first: a processor with AVX-512 normally reports AVX2 too, so the reverse order would
    // stop at avx2.
    if (__builtin_cpu_supports("avx512f")) return simd_level::avx512;
    if (__builtin_cpu_supports("avx2")) return simd_level::avx2;
#endif
    return simd_level::baseline;
}

}  // namespace

simd_level processor_simd_level() {
    static const simd_level level = detect_simd_level();
    return level;
}

simd_level kernel_level(simd_level widest_kernel) {
    // The enum's values rise with width, so the minimum is the narrower level: an avx512 processor
    // with avx2 kernels gives avx2.
    return std::min(processor_simd_level(), widest_kernel);
}

void require_simd_level(simd_level level) {
    if (level > processor_simd_level())
        throw std::invalid_argument(std::string("this processor does not run ") +
                                    simd_level_name(level) + " instructions");
}

const char* simd_level_name(simd_level level) {
    switch (level) {
        case simd_level::baseline: return "baseline";
        case simd_level::avx2: return "avx2";
        case simd_level::avx512: return "avx512";
    }
    return "unknown";
}

}  // namespace cpp_core
