#pragma once
// The normalised implied-volatility solver: a transformed rational initial
// guess in one of four price regions, polished by at most two Householder
// steps on an objective chosen for the region.
//
// Source: Jaeckel, "Let's Be Rational" (2015): the bracket points s_l, s_c,
// s_u, the lower and upper maps of the outer regions and the objectives
// 1/ln b and ln(b_max - b). Accuracy checked on round trips: within 2e-15
// relative up to s = 5, and within twice the condition eps b/(vega s) beyond.

namespace cpp_core {

// The total volatility s with b(x, s) = beta, for log-moneyness x <= 0.
// beta = 0 gives 0, beta < 0 gives -DBL_MAX, beta >= e^(x/2) gives DBL_MAX.
double solve_normalised_vol(double beta, double x);

// Where a price lies for the solver. With the bracket prices b_l < b_c < b_u
// of x and the supremum b_max = e^(x/2): lowest below b_l (guess through the
// lower map, steps on 1/ln b), lower_middle and upper_middle on [b_l, b_c)
// and [b_c, b_u] (rational cubic guess, steps on b), above b_u the upper map,
// with steps on b up to b_max/2 (upper) and on ln(b_max - b) beyond (highest).
enum class solver_region {
    zero_price,
    negative_price,
    at_or_above_bound,
    at_the_money,
    lowest,
    lower_middle,
    upper_middle,
    upper,
    highest,
};

solver_region normalised_vol_region(double beta, double x);

// Whether the solver's steps in `region` at x are of fourth order (far out of
// the money, where the objectives curve most) rather than third.
bool fourth_order_steps(solver_region region, double x);

namespace detail {
// 1 - erfcx(y), accurate also where erfcx(y) is close to 1.
double erfcx_complement(double y);
}  // namespace detail

}  // namespace cpp_core
