#include "timeseries/statsmodels_convention/rolling_regression.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "implied_vol/constants.h"
#include "timeseries/gaussian_solve.h"
#include "timeseries/stop_check.h"

namespace cpp_core {

namespace {

// A column whose centred sum of squares is below this share of its sum of
// squares about the reference row does not vary within the window: what is
// left is rounding.
constexpr double no_variation = 1e-10;

struct window_state {
    std::int64_t columns;       // k regressors, then y
    std::vector<double> ref;    // the reference row
    std::vector<double> sum;    // sum of (z - ref)
    std::vector<double> cross;  // sum of (z - ref)(z - ref)', columns x columns
    std::vector<double> dev;    // one row's deviations
    std::int64_t count = 0;

    explicit window_state(std::int64_t c)
        : columns(c), ref(c, 0.0), sum(c, 0.0), cross(c * c, 0.0), dev(c, 0.0) {}

    void clear() {
        std::fill(sum.begin(), sum.end(), 0.0);
        std::fill(cross.begin(), cross.end(), 0.0);
        count = 0;
    }
    // Adds (sign +1) or removes (sign -1) one row, given as its values.
    void update(const double* z, double sign) {
        for (std::int64_t a = 0; a < columns; ++a) dev[a] = z[a] - ref[a];
        for (std::int64_t a = 0; a < columns; ++a) {
            sum[a] += sign * dev[a];
            double* row = cross.data() + a * columns;
            for (std::int64_t b = 0; b <= a; ++b) row[b] += sign * (dev[a] * dev[b]);
        }
        count += sign > 0 ? 1 : -1;
    }
};

class rolling_fitter {
public:
    rolling_fitter(const strided_view& y, const std::vector<strided_view>& x, double ridge,
                   bool constant, const statsmodels_rolling_ols_outputs& out)
        : y_(y),
          x_(x),
          out_(out),
          k_(static_cast<std::int64_t>(x.size())),
          ridge_(ridge > 0.0 ? ridge : 0.0),
          constant_(constant),
          state_(k_ + 1),
          z_(k_ + 1),
          a_(k_ * k_),
          scaled_b_(k_),
          beta_(k_),
          scale_(k_),
          centred_((k_ + 1) * (k_ + 1)),
          unit_(k_),
          scaled_mean_(k_),
          live_(k_ + 1),
          pivots_(k_) {}

    // Reads row i into z_; false when a value is not finite.
    bool load(std::int64_t i) {
        bool usable = true;
        for (std::int64_t j = 0; j < k_; ++j) {
            z_[j] = x_[j][i];
            usable = usable && std::isfinite(z_[j]);
        }
        z_[k_] = y_[i];
        return usable && std::isfinite(z_[k_]);
    }

    void restart(std::int64_t from, std::int64_t to, std::int64_t search_end) {
        state_.clear();
        std::fill(state_.ref.begin(), state_.ref.end(), 0.0);
        for (std::int64_t i = from; i < search_end; ++i)
            if (load(i)) {
                state_.ref = z_;
                break;
            }
        for (std::int64_t i = from; i <= to; ++i)
            if (load(i)) state_.update(z_.data(), 1.0);
    }
    void add(std::int64_t i) {
        if (load(i)) state_.update(z_.data(), 1.0);
    }
    void remove(std::int64_t i) {
        if (load(i)) state_.update(z_.data(), -1.0);
    }
    std::int64_t count() const { return state_.count; }
    bool usable(std::int64_t i) { return load(i); }

    // A piece's outputs start as NaN, so a row without a fit writes nothing
    // and a fit is written at once.
    bool begin_piece(std::int64_t begin, std::int64_t end);
    void no_fit(std::int64_t) {}
    void flush() {}

    void fit(std::int64_t i) {
        const statsmodels_rolling_ols_outputs& out = out_;
        const std::int64_t p = k_ + (constant_ ? 1 : 0);
        double* coef = out.coefficients + i * p;
        const double j = static_cast<double>(state_.count);
        const std::int64_t c = k_ + 1;
        // Cross products about the window's mean (with a constant) or about
        // zero (without one), from the sums about the reference; a column that
        // does not vary within the window is zeroed.
        const double* cross = state_.cross.data();
        const double* sum = state_.sum.data();
        const double* ref = state_.ref.data();
        for (std::int64_t a = 0; a < c; ++a) {
            for (std::int64_t b = 0; b <= a; ++b) {
                const double s = cross[a * c + b];
                const double v = constant_
                                     ? s - sum[a] * sum[b] / j
                                     : s + ref[a] * sum[b] + sum[a] * ref[b] + j * ref[a] * ref[b];
                centred_[a * c + b] = centred_[b * c + a] = v;
            }
            const double d = centred_[a * c + a];
            live_[a] = d > no_variation * cross[a * c + a] || (!constant_ && d > 0.0);
        }
        for (std::int64_t a = 0; a < k_; ++a) {
            for (std::int64_t b = 0; b < k_; ++b)
                if (!live_[a] || !live_[b]) centred_[a * c + b] = 0.0;
            if (!live_[a]) centred_[a * c + k_] = 0.0;
        }
        for (std::int64_t a = 0; a < k_; ++a) {
            const double diagonal = centred_[a * c + a] + ridge_;
            if (!(diagonal > 0.0)) return;
            scale_[a] = 1.0 / std::sqrt(diagonal);
        }
        // Scaled to a unit diagonal, so the elimination's pivot test is relative.
        for (std::int64_t a = 0; a < k_; ++a) {
            for (std::int64_t b = 0; b < k_; ++b)
                a_[a * k_ + b] = centred_[a * c + b] * scale_[a] * scale_[b];
            a_[a * k_ + a] += ridge_ * scale_[a] * scale_[a];
            scaled_b_[a] = centred_[a * c + k_] * scale_[a];
        }
        if (!gaussian_solve(a_.data(), scaled_b_.data(), static_cast<std::int32_t>(k_),
                            pivots_.data()))
            return;
        for (std::int64_t a = 0; a < k_; ++a) beta_[a] = scaled_b_[a] * scale_[a];

        // SSE of these coefficients (ridge or not): yy - 2 b'beta + beta'A beta.
        double quadratic = 0.0, linear = 0.0;
        for (std::int64_t a = 0; a < k_; ++a) {
            double row = 0.0;
            for (std::int64_t b = 0; b < k_; ++b) row += centred_[a * c + b] * beta_[b];
            quadratic += beta_[a] * row;
            linear += beta_[a] * centred_[a * c + k_];
        }
        const double yy = centred_[k_ * c + k_];
        const double sse = std::max(0.0, (yy - 2.0 * linear) + quadratic);
        const double sst = cross[k_ * c + k_] - sum[k_] * sum[k_] / j;

        // Means as offsets from the reference, so the intercept and the fitted
        // value are formed from deviations wherever possible.
        double intercept_offset = state_.sum[k_] / j;  // mean of y - ref_y
        for (std::int64_t a = 0; a < k_; ++a) intercept_offset -= beta_[a] * (state_.sum[a] / j);
        if (constant_) {
            double intercept = state_.ref[k_];
            for (std::int64_t a = 0; a < k_; ++a) intercept -= beta_[a] * state_.ref[a];
            coef[0] = intercept + intercept_offset;
        }
        for (std::int64_t a = 0; a < k_; ++a) coef[p - k_ + a] = beta_[a];

        if (sst > no_variation * state_.cross[k_ * c + k_]) out.r2[i] = 1.0 - sse / sst;
        else out.r2[i] = constant_ ? 1.0 : quiet_nan;
        if (load(i)) {
            double f = constant_ ? state_.ref[k_] + intercept_offset : 0.0;
            for (std::int64_t a = 0; a < k_; ++a)
                f += beta_[a] * (constant_ ? z_[a] - state_.ref[a] : z_[a]);
            out.fitted[i] = f;
        }
        if (ridge_ == 0.0 && j > static_cast<double>(p)) {
            const double residual_ss = constant_ ? sse : sse_about_reference();
            standard_errors(residual_ss / (j - static_cast<double>(p)), j, coef, out.bse + i * p,
                            out.tvalues + i * p);
        }
    }

    // SSE of a fit without a constant. Sums of squares about zero carry the
    // data's level, which drowns the residuals of series far from zero; here
    // each residual is the reference row's residual e0 plus that of the row's
    // deviations, so SSE = j e0^2 + 2 e0 S + Q with S and Q the sum and sum of
    // squares of the deviations' residuals, all of the data's spread.
    double sse_about_reference() const {
        const std::int64_t c = k_ + 1;
        const double* cross = state_.cross.data();
        double e0 = state_.ref[k_], s = state_.sum[k_], q = cross[k_ * c + k_];
        for (std::int64_t a = 0; a < k_; ++a) {
            e0 -= beta_[a] * state_.ref[a];
            s -= beta_[a] * state_.sum[a];
            q -= 2.0 * beta_[a] * cross[k_ * c + a];
            for (std::int64_t b = 0; b < k_; ++b)
                q += beta_[a] * beta_[b] * cross[std::max(a, b) * c + std::min(a, b)];
        }
        const double j = static_cast<double>(state_.count);
        return std::max(0.0, (j * e0 * e0 + 2.0 * e0 * s) + q);
    }

    // The diagonal of s2 (X'X)^-1 from the elimination the fit left in a_.
    // With a constant, the slopes' block of (X'X)^-1 is the inverse of the
    // centred cross products, and the intercept's variance is
    // s2 (1/nobs + m' C^-1 m) with m the regressors' means; C^-1 is
    // scale C~^-1 scale with C~ the unit-diagonal matrix that was eliminated.
    void standard_errors(double s2, double j, const double* coef, double* bse, double* tvalues) {
        const std::int64_t p = k_ + (constant_ ? 1 : 0);
        for (std::int64_t a = 0; a < k_; ++a) {
            std::fill(unit_.begin(), unit_.end(), 0.0);
            unit_[a] = 1.0;
            gaussian_resolve(a_.data(), pivots_.data(), unit_.data(),
                             static_cast<std::int32_t>(k_));
            bse[p - k_ + a] = std::sqrt(s2 * (unit_[a] * scale_[a] * scale_[a]));
        }
        if (constant_) {
            // scale m, then C~^-1 (scale m), then (scale m)' C~^-1 (scale m)
            for (std::int64_t a = 0; a < k_; ++a)
                scaled_mean_[a] = unit_[a] = (state_.ref[a] + state_.sum[a] / j) * scale_[a];
            gaussian_resolve(a_.data(), pivots_.data(), unit_.data(),
                             static_cast<std::int32_t>(k_));
            double quadratic = 0.0;
            for (std::int64_t a = 0; a < k_; ++a) quadratic += scaled_mean_[a] * unit_[a];
            bse[0] = std::sqrt(s2 * (1.0 / j + quadratic));
        }
        for (std::int64_t a = 0; a < p; ++a) tvalues[a] = coef[a] / bse[a];
    }

private:
    const strided_view& y_;
    const std::vector<strided_view>& x_;
    const statsmodels_rolling_ols_outputs& out_;
    std::int64_t k_;
    double ridge_;
    bool constant_;
    window_state state_;
    std::vector<double> z_, a_, scaled_b_, beta_, scale_, centred_, unit_, scaled_mean_;
    std::vector<char> live_;
    std::vector<std::int32_t> pivots_;
};

// Fills [data, data + count) with NaN, a block at a time between polls:
// the first touch of a large output costs as much as the fit (the pages are
// zeroed on first write), so it must be stoppable too.
bool fill_nan(double* data, std::int64_t count) {
    constexpr std::int64_t block = stop_poll_rows * 16;
    for (std::int64_t at = 0; at < count; at += block) {
        if (stop_requested()) return false;
        std::fill(data + at, data + std::min(at + block, count), quiet_nan);
    }
    return true;
}

bool rolling_fitter::begin_piece(std::int64_t begin, std::int64_t end) {
    const std::int64_t p = k_ + (constant_ ? 1 : 0), count = end - begin;
    return fill_nan(out_.coefficients + begin * p, count * p) && fill_nan(out_.r2 + begin, count) &&
           fill_nan(out_.fitted + begin, count) && fill_nan(out_.bse + begin * p, count * p) &&
           fill_nan(out_.tvalues + begin * p, count * p);
}

// ---- one or two regressors ---------------------------------------------
//
// The same window sums about the same reference rows as rolling_fitter (each
// sum gets the same terms in the same order), fitted in closed form: the
// centred cross products C (plus ridge on the diagonal) are solved by
// Cramer's rule, with one reciprocal of the row count and one of the
// determinant shared by the coefficients and standard errors, and sqrt only
// for the standard errors. The general path's unit-diagonal scaling is not
// needed for its test of a singular system, which here is the same relative
// test on the determinant: det(C) <= 1e-12 C00 C11 (1 - r^2 at most 1e-12).
// Each row writes every output, so no NaN pass runs first.

// Lower triangle of the (K + 1) x (K + 1) products, packed by rows.
constexpr int packed(int a, int b) { return a * (a + 1) / 2 + b; }

template <int K>
class small_rolling_fitter {
    static constexpr int C = K + 1;  // K regressors, then y
    using row = std::array<double, C>;

public:
    small_rolling_fitter(const strided_view& y, const std::vector<strided_view>& x, double ridge,
                         bool constant, const statsmodels_rolling_ols_outputs& out)
        : y_(y), ridge_(ridge > 0.0 ? ridge : 0.0), constant_(constant), out_(out) {
        for (int a = 0; a < K; ++a) x_[a] = x[static_cast<std::size_t>(a)];
    }

    // Reads row i into z; false when a value is not finite.
    bool load(std::int64_t i, row& z) const {
        for (int a = 0; a < K; ++a) z[a] = x_[a][i];
        z[K] = y_[i];
        bool usable = true;
        for (int a = 0; a < C; ++a) usable &= std::isfinite(z[a]);
        return usable;
    }
    void restart(std::int64_t from, std::int64_t to, std::int64_t search_end) {
        flush();
        sum_.fill(0.0);
        cross_.fill(0.0);
        ref_.fill(0.0);
        count_ = 0;
        row z;
        for (std::int64_t i = from; i < search_end; ++i)
            if (load(i, z)) {
                ref_ = z;
                break;
            }
        for (std::int64_t i = from; i <= to; ++i) add(i);
    }
    // Adds row i (a usable one); row i is kept for its fitted value.
    void add(std::int64_t i) {
        last_usable_ = load(i, last_);
        if (last_usable_) update<1>(last_);
    }
    void remove(std::int64_t i) {
        row z;
        if (load(i, z)) update<-1>(z);
    }
    std::int64_t count() const { return count_; }
    bool usable(std::int64_t i) const {
        row z;
        return load(i, z);
    }
    // Each row writes every output (no_fit() for a row without a fit).
    bool begin_piece(std::int64_t, std::int64_t) { return true; }

    // Row i's fit, queued with the window's sums; the queue is solved `lanes`
    // rows at a time (flush() for the rest).
    void fit(std::int64_t i) {
        const int l = queued_;
        for (int a = 0; a < C; ++a) {
            q_.sum[a][l] = sum_[a];
            q_.last[a][l] = last_[a];
        }
        for (int a = 0; a < packed_count; ++a) q_.cross[a][l] = cross_[a];
        q_.count[l] = static_cast<double>(count_);
        q_.usable[l] = last_usable_ ? -1 : 0;
        q_.row[l] = i;
        if (++queued_ == lanes) flush();
    }
    // Solves the queued rows (before the reference row changes, and at the end).
    // Inlined into the row loop, with solve(), so that the window's sums stay
    // in registers: a call there makes them live in memory, and each update
    // then waits on a store and a load (a third of the time a row).
    [[gnu::always_inline]] void flush() {
        if (queued_ == 0) return;
        for (int l = queued_; l < lanes; ++l) copy_lane(0, l);  // idle lanes redo lane 0
        constexpr int p_max = K + 1;
        const int p = K + (constant_ ? 1 : 0);
        lanes_t coef[p_max], bse[p_max], tvalues[p_max], r2, fitted;
        solve(coef, bse, tvalues, r2, fitted);
        for (int l = 0; l < queued_; ++l) {
            const std::int64_t i = q_.row[l];
            for (int a = 0; a < p; ++a) {
                out_.coefficients[i * p + a] = coef[a][l];
                out_.bse[i * p + a] = bse[a][l];
                out_.tvalues[i * p + a] = tvalues[a][l];
            }
            out_.r2[i] = r2[l];
            out_.fitted[i] = fitted[l];
        }
        queued_ = 0;
    }
    void no_fit(std::int64_t i) {
        const int p = K + (constant_ ? 1 : 0);
        for (int a = 0; a < p; ++a)
            out_.coefficients[i * p + a] = out_.bse[i * p + a] = out_.tvalues[i * p + a] =
                quiet_nan;
        out_.r2[i] = out_.fitted[i] = quiet_nan;
    }

private:
    // Two rows side by side, one per lane of an SSE2 register (wider generic
    // vectors are split by the compiler through the stack): every lane takes
    // the operations of one row's solve in the order written, with each
    // choice made by selecting (no contraction, no reordering), so each row
    // gets the bits it would get alone, while the two rows' chains of
    // divisions and square roots overlap.
    static constexpr int lanes = 2;
    static constexpr int packed_count = C * (C + 1) / 2;
    using lanes_t = double __attribute__((vector_size(lanes * sizeof(double))));
    using mask_t = decltype(lanes_t{} < lanes_t{});  // all bits set in a lane where true

    struct queue {
        lanes_t sum[C], last[C], cross[packed_count], count;
        mask_t usable;
        std::int64_t row[lanes];
    };

    void copy_lane(int from, int to) {
        for (int a = 0; a < C; ++a) {
            q_.sum[a][to] = q_.sum[a][from];
            q_.last[a][to] = q_.last[a][from];
        }
        for (int a = 0; a < packed_count; ++a) q_.cross[a][to] = q_.cross[a][from];
        q_.count[to] = q_.count[from];
        q_.usable[to] = q_.usable[from];
    }

    static lanes_t all(double v) { return lanes_t{v, v}; }
    static lanes_t pick(mask_t m, lanes_t yes, lanes_t no) { return m ? yes : no; }
    static lanes_t square_root(lanes_t v) {
        for (int l = 0; l < lanes; ++l) v[l] = std::sqrt(v[l]);
        return v;
    }

    template <int sign>
    void update(const row& z) {
        row dev;
        for (int a = 0; a < C; ++a) dev[a] = z[a] - ref_[a];
        for (int a = 0; a < C; ++a) {
            if (sign > 0) sum_[a] += dev[a];
            else sum_[a] -= dev[a];
            for (int b = 0; b <= a; ++b) {
                if (sign > 0) cross_[packed(a, b)] += dev[a] * dev[b];
                else cross_[packed(a, b)] -= dev[a] * dev[b];
            }
        }
        count_ += sign;
    }

    [[gnu::always_inline]] void solve(lanes_t* coef, lanes_t* bse, lanes_t* tvalues, lanes_t& r2,
                                      lanes_t& fitted) const {
        const lanes_t nan = all(quiet_nan);
        const int p = K + (constant_ ? 1 : 0);
        const lanes_t j = q_.count;
        const lanes_t inv_j = 1.0 / j;
        const lanes_t* sum = q_.sum;
        const lanes_t* cross = q_.cross;
        // Cross products about the window's mean (with a constant) or about
        // zero (without one); a regressor that does not vary is zeroed.
        lanes_t c[C][C];
        for (int a = 0; a < C; ++a)
            for (int b = 0; b <= a; ++b) {
                const lanes_t s = cross[packed(a, b)];
                c[a][b] = c[b][a] =
                    constant_ ? s - sum[a] * (sum[b] * inv_j)
                              : s + ref_[a] * sum[b] + sum[a] * ref_[b] + j * ref_[a] * ref_[b];
            }
        mask_t live[K];
        for (int a = 0; a < K; ++a) {
            const lanes_t d = c[a][a];
            live[a] = d > no_variation * cross[packed(a, a)];
            if (!constant_) live[a] = live[a] | (d > 0.0);
        }
        for (int a = 0; a < K; ++a)
            for (int b = 0; b < C; ++b) {
                c[a][b] = pick(live[a], c[a][b], all(0.0));
                c[b][a] = pick(live[a], c[b][a], all(0.0));
            }
        // Rows with no solution: a diagonal not above zero, or (two
        // regressors) a singular determinant.
        mask_t solved = ~mask_t{};  // every lane
        lanes_t d[K], beta[K], inv[K][K];
        for (int a = 0; a < K; ++a) {
            d[a] = c[a][a] + ridge_;
            solved = solved & (d[a] > 0.0);
        }
        if constexpr (K == 1) {
            inv[0][0] = 1.0 / d[0];
            beta[0] = c[0][K] * inv[0][0];
        } else {
            const lanes_t det = d[0] * d[1] - c[0][1] * c[0][1];
            solved = solved & (det > singular_det * (d[0] * d[1]));
            const lanes_t inv_det = 1.0 / det;
            inv[0][0] = d[1] * inv_det;
            inv[1][1] = d[0] * inv_det;
            inv[0][1] = inv[1][0] = -c[0][1] * inv_det;
            beta[0] = (d[1] * c[0][K] - c[0][1] * c[1][K]) * inv_det;
            beta[1] = (d[0] * c[1][K] - c[0][1] * c[0][K]) * inv_det;
        }

        // SSE of these coefficients (ridge or not): yy - 2 b'beta + beta'C beta.
        lanes_t quadratic = all(0.0), linear = all(0.0);
        for (int a = 0; a < K; ++a) {
            lanes_t r = all(0.0);
            for (int b = 0; b < K; ++b) r += c[a][b] * beta[b];
            quadratic += beta[a] * r;
            linear += beta[a] * c[a][K];
        }
        const lanes_t unclipped = (c[K][K] - 2.0 * linear) + quadratic;
        const lanes_t sse = pick(0.0 < unclipped, unclipped, all(0.0));  // std::max(0.0, x)
        const lanes_t sst = cross[packed(K, K)] - sum[K] * (sum[K] * inv_j);

        lanes_t intercept_offset = sum[K] * inv_j;  // mean of y - ref_y
        for (int a = 0; a < K; ++a) intercept_offset -= beta[a] * (sum[a] * inv_j);
        if (constant_) {
            lanes_t intercept = all(ref_[K]);
            for (int a = 0; a < K; ++a) intercept -= beta[a] * ref_[a];
            coef[0] = intercept + intercept_offset;
        }
        for (int a = 0; a < K; ++a) coef[p - K + a] = beta[a];
        r2 = pick(sst > no_variation * cross[packed(K, K)], 1.0 - sse / sst,
                  constant_ ? all(1.0) : nan);
        lanes_t f = constant_ ? ref_[K] + intercept_offset : all(0.0);
        for (int a = 0; a < K; ++a) f += beta[a] * (constant_ ? q_.last[a] - ref_[a] : q_.last[a]);
        fitted = pick(q_.usable, f, nan);

        lanes_t residual_ss = sse;
        if (!constant_) {
            // about the reference row's residual, as sse_about_reference
            lanes_t e0 = all(ref_[K]), s = sum[K], q = cross[packed(K, K)];
            for (int a = 0; a < K; ++a) {
                e0 -= beta[a] * ref_[a];
                s -= beta[a] * sum[a];
                q -= 2.0 * beta[a] * cross[packed(K, a)];
                for (int b = 0; b < K; ++b)
                    q += beta[a] * beta[b] * cross[packed(std::max(a, b), std::min(a, b))];
            }
            const lanes_t about = (j * e0 * e0 + 2.0 * e0 * s) + q;
            residual_ss = pick(0.0 < about, about, all(0.0));
        }
        const lanes_t s2 = residual_ss / (j - static_cast<double>(p));
        for (int a = 0; a < K; ++a) bse[p - K + a] = square_root(s2 * inv[a][a]);
        if (constant_) {
            lanes_t mean[K], quad = all(0.0);
            for (int a = 0; a < K; ++a) mean[a] = ref_[a] + sum[a] * inv_j;
            for (int a = 0; a < K; ++a)
                for (int b = 0; b < K; ++b) quad += mean[a] * inv[a][b] * mean[b];
            bse[0] = square_root(s2 * (inv_j + quad));
        }
        // Standard errors need ridge 0 and a residual degree of freedom.
        const mask_t with_errors = ridge_ == 0.0 ? j > static_cast<double>(p) : mask_t{};
        for (int a = 0; a < p; ++a) {
            tvalues[a] = pick(solved & with_errors, coef[a] / bse[a], nan);
            bse[a] = pick(solved & with_errors, bse[a], nan);
            coef[a] = pick(solved, coef[a], nan);
        }
        r2 = pick(solved, r2, nan);
        fitted = pick(solved, fitted, nan);
    }

    // |det| below this share of the diagonal's product: a singular system
    static constexpr double singular_det = 1e-12;

    const strided_view& y_;
    std::array<strided_view, K> x_;
    double ridge_;
    bool constant_;
    const statsmodels_rolling_ols_outputs& out_;
    row ref_{}, sum_{}, last_{};
    std::array<double, C*(C + 1) / 2> cross_{};
    std::int64_t count_ = 0;
    bool last_usable_ = false;
    queue q_{};
    int queued_ = 0;
};

// The rows of piece `piece` (see statsmodels_rolling_ols_piece_count): the
// leading rows before window - 1, or one stretch of window rows whose sums
// start afresh at its first row.
struct piece_rows {
    std::int64_t begin, end;
};

piece_rows rows_of_piece(std::int64_t n, std::int64_t window, std::int64_t piece) {
    const std::int64_t first = window - 1;
    if (piece == 0) return {0, std::min(first, n)};
    const std::int64_t start = first + (piece - 1) * window;
    return {start, std::min(start + window, n)};
}

// Fits the pieces [first_piece, end_piece) with either fitter: piece 0 the
// leading windows, each other piece `window` rows whose sums start afresh at
// its first row, so that pieces fitted apart give the bits of one run.
template <class Fitter>
bool fit_pieces(Fitter& fitter, std::int64_t n, std::int64_t window, std::int64_t min_obs,
                bool expanding, const statsmodels_rolling_ols_outputs& out,
                std::int64_t first_piece, std::int64_t end_piece) {
    const std::int64_t first = window - 1;
    for (std::int64_t piece = first_piece; piece < end_piece; ++piece) {
        const piece_rows rows = rows_of_piece(n, window, piece);
        if (!fitter.begin_piece(rows.begin, rows.end)) return false;
        if (piece == 0) {
            // The leading windows: when expanding they grow from row 0 and
            // nothing leaves them, so the sums run on from one reference
            // without renewal; otherwise only their usable rows are counted.
            const std::int64_t leading = rows.end;
            if (expanding) fitter.restart(0, -1, leading);
            std::int64_t usable = 0;
            for (std::int64_t i = 0; i < leading; ++i) {
                if (i % stop_poll_rows == stop_poll_rows - 1 && stop_requested(stop_poll_rows))
                    return false;
                if (expanding) {
                    fitter.add(i);
                    out.nobs[i] = fitter.count();
                    if (fitter.count() >= min_obs && fitter.count() > 0) fitter.fit(i);
                    else fitter.no_fit(i);
                } else {
                    usable += fitter.usable(i) ? 1 : 0;
                    out.nobs[i] = usable;
                    fitter.no_fit(i);
                }
            }
            continue;
        }
        const std::int64_t start = rows.begin, end = rows.end;
        fitter.restart(start - window + 1, start, end);
        for (std::int64_t i = start; i < end; ++i) {
            if ((i - first) % stop_poll_rows == stop_poll_rows - 1 &&
                stop_requested(stop_poll_rows))
                return false;
            if (i > start) {
                fitter.add(i);
                fitter.remove(i - window);
            }
            out.nobs[i] = fitter.count();
            if (fitter.count() >= min_obs && fitter.count() > 0) fitter.fit(i);
            else fitter.no_fit(i);
        }
    }
    fitter.flush();
    return true;
}

template <int K>
bool small_rolling_ols(const strided_view& y, const std::vector<strided_view>& x,
                       std::int64_t window, std::int64_t min_obs, double ridge, bool constant,
                       bool expanding, const statsmodels_rolling_ols_outputs& out,
                       std::int64_t first_piece, std::int64_t end_piece) {
    small_rolling_fitter<K> fitter(y, x, ridge, constant, out);
    return fit_pieces(fitter, y.size, window, min_obs, expanding, out, first_piece, end_piece);
}

}  // namespace

std::int64_t statsmodels_rolling_ols_piece_count(std::int64_t n, std::int64_t window) {
    const std::int64_t first = window - 1;
    return n > first ? 1 + (n - first + window - 1) / window : 1;
}

bool statsmodels_rolling_ols_pieces(const strided_view& y, const std::vector<strided_view>& x,
                                    std::int64_t window, std::int64_t min_obs, double ridge,
                                    bool constant, bool expanding,
                                    const statsmodels_rolling_ols_outputs& out,
                                    std::int64_t first_piece, std::int64_t end_piece) {
    if (x.size() == 1)
        return small_rolling_ols<1>(y, x, window, min_obs, ridge, constant, expanding, out,
                                    first_piece, end_piece);
    if (x.size() == 2)
        return small_rolling_ols<2>(y, x, window, min_obs, ridge, constant, expanding, out,
                                    first_piece, end_piece);
    rolling_fitter fitter(y, x, ridge, constant, out);
    return fit_pieces(fitter, y.size, window, min_obs, expanding, out, first_piece, end_piece);
}

void statsmodels_rolling_ols(const strided_view& y, const std::vector<strided_view>& x,
                             std::int64_t window, std::int64_t min_obs, double ridge, bool constant,
                             bool expanding, const statsmodels_rolling_ols_outputs& out) {
    statsmodels_rolling_ols_pieces(y, x, window, min_obs, ridge, constant, expanding, out, 0,
                                   statsmodels_rolling_ols_piece_count(y.size, window));
}

}  // namespace cpp_core
