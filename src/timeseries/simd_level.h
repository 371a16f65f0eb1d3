#pragma once
// One CPU-dispatch scheme for every vector kernel of the core. Each family of
// kernels (rolling OLS windows, regression product sums, KPSS lag sums) has
// one translation unit per instruction set, compiled for that set alone, and
// picks one at run time from the level detected here. Every level gives the
// same bits as the portable path; the choice is speed only.
//
// Every family spells the dispatch the same way, in its <family>_kernels.h:
//
//   namespace <family>_detail {
//   struct kernels { ... };                   // the family's entry points
//   extern const kernels baseline_kernels;    // one constant per instruction
//   extern const kernels avx2_kernels;        // set, each defined in the
//   extern const kernels avx512_kernels;      // unit compiled for that set
//   const kernels& kernels_at(simd_level level);
//   }
//
// with the selector written as one chain from the widest set down, the wider
// sets on x86 only; a family without an AVX-512 set leaves that line out, so
// an AVX-512 processor runs its AVX2 set:
//
//   #if defined(__x86_64__) || defined(__i386__)
//       if (level >= simd_level::avx512) return avx512_kernels;
//       if (level >= simd_level::avx2) return avx2_kernels;
//   #endif
//       (void)level;
//       return baseline_kernels;
//
// and <family>_level() = kernel_level(the widest set it has) giving the level
// it runs unforced. A routine selects its kernels once per call and reaches
// them through the table, never choosing again per element.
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
