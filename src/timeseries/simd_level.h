#pragma once
// One CPU-dispatch scheme for every vector kernel of the core. Each family of
// kernels (rolling OLS windows, ADF product sums, KPSS lag sums) has one
// translation unit per instruction set, compiled for that set alone, and a
// dispatcher that picks one at run time from the level detected here. Every
// level gives the same bits as the portable path; the choice is speed only.
#include <cstdint>

namespace cpp_core {

enum class simd_level : std::int8_t { baseline = 0, avx2 = 1, avx512 = 2 };

// The widest level this processor (and its operating system, which must save
// the wide registers) runs, detected once on first use.
simd_level processor_simd_level();

// The level a family of kernels runs at: the processor's, capped at the
// widest kernel the family has.
simd_level kernel_level(simd_level widest_kernel);

// Throws std::invalid_argument unless this processor runs `level`: the entry
// points that force a level (for tests) call it first.
void require_simd_level(simd_level level);

// "baseline", "avx2", "avx512".
const char* simd_level_name(simd_level level);

}  // namespace cpp_core
