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

    // The C library's clog is (log(hypot(x, y)), atan2(y, x)) with those
    // functions' bits when |z|^2 is below 0.49 or above 9, z is neither tiny
    // nor huge, and neither component is negligible beside the other (below
    // 2^-52 of it, clog takes a path of its own; 2^-40 leaves a margin). Near
    // |z| = 1 it sums x^2 + y^2 - 1 carefully, which is left to it.
    static complex principal_log(complex z) {
        const double x = z.real(), y = z.imag();
        const double ax = std::fabs(x), ay = std::fabs(y);
        const double norm2 = x * x + y * y;
        const bool outside_unit_band =
            (norm2 >= 0x1p-1000 && norm2 <= 0.49) || (norm2 >= 9.0 && norm2 <= 0x1p1000);
        const bool balanced = ax < ay ? ax >= ay * 0x1p-40 : ay >= ax * 0x1p-40;
        if (outside_unit_band && balanced) return {std::log(std::hypot(x, y)), std::atan2(y, x)};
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
