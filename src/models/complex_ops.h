#pragma once
// Complex arithmetic of the Heston kernel in two interchangeable sets.
//
// library_complex_ops is the general routines: libgcc's complex division
// (__divdc3, reached by the / operator) and the C library's cexp and clog.
// inline_complex_ops gives the same bits faster on the operands the kernel
// meets and hands every other operand to the general routine. Each of its
// functions names the library behaviour it reproduces;
// tests/test_complex_ops.py compares each with the general routine bit for
// bit on a table of edge operands (zeros of both signs, subnormals, huge
// values, NaN, infinities, ties) and on millions of random operands, and
// scripts/bit_proof.py compares whole prices against an earlier build.
#include <cmath>
#include <complex>

namespace cpp_core {

struct library_complex_ops {
    using complex = std::complex<double>;
    static complex divide(complex z, complex w) { return z / w; }
    // exp(i * angle), the pure phase.
    static complex unit_phase(double angle) { return std::exp(complex(0.0, angle)); }
    static complex principal_log(complex z) { return std::log(z); }
    // Re[z / (i c)].
    static double real_of_quotient_by_imaginary(complex z, double c) {
        return (z / complex(0.0, c)).real();
    }
};

namespace detail {

// A double whose magnitude lies in [2^-250, 2^250]: no product or quotient of
// two such numbers, nor of three, overflows, underflows or turns subnormal,
// so the general routines take no scaling or special branch for them. False
// for zeros, subnormals, huge values and NaN.
inline bool moderate(double x) {
    const double a = std::fabs(x);
    return a >= 0x1p-250 && a <= 0x1p250;
}

// Inserts t[from] among t[from + 1 .. 4], which are in increasing magnitude.
// False when it ties in magnitude with a different value: the order of the
// two would then be left to the C library's sort.
inline bool insert_by_magnitude(double* t, int from) {
    const double v = t[from], magnitude = std::fabs(v);
    int j = from;
    for (; j < 4 && std::fabs(t[j + 1]) <= magnitude; ++j) {
        if (t[j + 1] != v && std::fabs(t[j + 1]) == magnitude) return false;
        t[j] = t[j + 1];
    }
    t[j] = v;
    return true;
}

// a^2 + b^2 - 1 as GNU libc's clog forms it for 1/2 <= a < 1: the five exact
// terms -1, a^2 and b^2 each split into a rounded product and its error, in
// increasing magnitude; then, from the smallest up, each term is folded into
// the next by an exact two-sum (the rounded sum replaces the larger, the
// error stays behind) and the rest is put back in order; and last the terms
// are added from the largest down. False (with `excess` unset) when two
// terms tie in magnitude with different values, where the order is open.
inline bool unit_norm_excess(double a, double b, double& excess) {
    double t[5];
    t[1] = a * a;
    t[0] = std::fma(a, a, -t[1]);
    t[3] = b * b;
    t[2] = std::fma(b, b, -t[3]);
    t[4] = -1.0;
    for (int from = 3; from >= 0; --from)
        if (!insert_by_magnitude(t, from)) return false;
    for (int i = 0; i < 4; ++i) {
        const double sum = t[i + 1] + t[i];
        t[i] = (t[i + 1] - sum) + t[i];
        t[i + 1] = sum;
        if (!insert_by_magnitude(t, i + 1)) return false;
    }
    excess = t[4] + t[3] + t[2] + t[1] + t[0];
    return true;
}

}  // namespace detail

struct inline_complex_ops {
    using complex = std::complex<double>;

    // libgcc's complex division on moderate operands is Smith's algorithm:
    // divide through by the divisor's larger component (the imaginary one
    // only when strictly larger in magnitude), with the products and sums in
    // the order written here. Any other operand goes to the general routine.
    static complex divide(complex z, complex w) {
        const double a = z.real(), b = z.imag(), c = w.real(), d = w.imag();
        if (!(detail::moderate(a) && detail::moderate(b) && detail::moderate(c) &&
              detail::moderate(d)))
            return library_complex_ops::divide(z, w);
        if (std::fabs(c) < std::fabs(d)) {
            const double ratio = c / d;
            const double denom = c * ratio + d;
            return {(a * ratio + b) / denom, (b * ratio - a) / denom};
        }
        const double ratio = d / c;
        const double denom = d * ratio + c;
        return {(b * ratio + a) / denom, (b - a * ratio) / denom};
    }

    // The C library's cexp of +0 + i*angle is (cos angle, sin angle) with the
    // bits of sin and cos themselves for every finite angle, zeros of both
    // signs and huge angles included (exp(+0) is exactly 1). A non-finite
    // angle goes to cexp, whose NaN may carry another sign.
    static complex unit_phase(double angle) {
        if (!std::isfinite(angle)) return library_complex_ops::unit_phase(angle);
        double s, c;
        ::sincos(angle, &s, &c);
        return {c, s};
    }

    // The C library's clog, as GNU libc computes it: arg z is atan2(y, x),
    // and log|z| depends on where |z| lies. With a >= b the magnitudes of the
    // components, neither huge nor both below the smallest normal:
    //   a = 1:                          log1p(b·b) / 2
    //   1 < a < 2, b < 1:               log1p((a - 1)(a + 1) + b·b) / 2, b·b only if b >= eps
    //   1/2 <= a < 1, b < eps/2:        log1p((a - 1)(a + 1)) / 2
    //   1/2 <= a < 1, a·a + b·b >= 1/2: log1p(a^2 + b^2 - 1) / 2, the sum formed exactly
    //   otherwise:                      log(hypot(a, b))
    // (eps = 2^-52). Huge, tiny and non-finite operands, and the rare operands
    // whose exact sum leaves its order of terms open, go to clog itself.
    // Another C library goes to clog always.
    static complex principal_log(complex z) {
#if defined(__GLIBC__)
        const double x = z.real(), y = z.imag();
        const double ax = std::fabs(x), ay = std::fabs(y);
        const double a = ax < ay ? ay : ax, b = ax < ay ? ax : ay;
        constexpr double eps = 0x1p-52;
        // Neither NaN, a at most half the largest double (so b is finite),
        // and not both below the smallest normal.
        if (a <= 0x1.fffffffffffffp1022 && a >= 0x1p-1022 && !std::isnan(b)) {
            const double arg = std::atan2(y, x);
            if (a == 1.0) return {std::log1p(b * b) / 2, arg};
            if (a > 1.0 && a < 2.0 && b < 1.0) {
                double d2m1 = (a - 1.0) * (a + 1.0);
                if (b >= eps) d2m1 += b * b;
                return {std::log1p(d2m1) / 2, arg};
            }
            if (a < 1.0 && a >= 0.5) {
                if (b < eps / 2) return {std::log1p((a - 1.0) * (a + 1.0)) / 2, arg};
                if (a * a + b * b >= 0.5) {
                    double d2m1;
                    if (detail::unit_norm_excess(a, b, d2m1)) return {std::log1p(d2m1) / 2, arg};
                    return library_complex_ops::principal_log(z);
                }
            }
            return {std::log(std::hypot(a, b)), arg};
        }
#endif
        return library_complex_ops::principal_log(z);
    }

    // libgcc's division by 0 + i*c: Smith's algorithm divides through by c
    // with a ratio of zero, and the real part comes out as Im z / c exactly
    // when the operands are moderate.
    static double real_of_quotient_by_imaginary(complex z, double c) {
        if (!(detail::moderate(z.real()) && detail::moderate(z.imag()) && detail::moderate(c)))
            return library_complex_ops::real_of_quotient_by_imaginary(z, c);
        return z.imag() / c;
    }
};

}  // namespace cpp_core
