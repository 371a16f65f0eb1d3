#include "timeseries/statsmodels_convention/rolling_regression.h"

#include <algorithm>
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
                   bool constant)
        : y_(y),
          x_(x),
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

    void fit(std::int64_t i, const statsmodels_rolling_ols_outputs& out) {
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

}  // namespace

void statsmodels_rolling_ols(const strided_view& y, const std::vector<strided_view>& x,
                             std::int64_t window, std::int64_t min_obs, double ridge, bool constant,
                             bool expanding, const statsmodels_rolling_ols_outputs& out) {
    const std::int64_t n = y.size;
    const std::int64_t p = static_cast<std::int64_t>(x.size()) + (constant ? 1 : 0);
    if (!fill_nan(out.coefficients, n * p) || !fill_nan(out.r2, n) || !fill_nan(out.fitted, n) ||
        !fill_nan(out.bse, n * p) || !fill_nan(out.tvalues, n * p))
        return;
    rolling_fitter fitter(y, x, ridge, constant);
    const std::int64_t first = window - 1;
    const std::int64_t leading = std::min(first, n);
    if (expanding) {
        // The leading windows grow from row 0: nothing leaves them, so the
        // sums run on from one reference without renewal.
        fitter.restart(0, -1, leading);
        for (std::int64_t i = 0; i < leading; ++i) {
            if (i % stop_poll_rows == stop_poll_rows - 1 && stop_requested(stop_poll_rows)) return;
            fitter.add(i);
            out.nobs[i] = fitter.count();
            if (fitter.count() >= min_obs && fitter.count() > 0) fitter.fit(i, out);
        }
    } else {
        // Usable-row counts of the leading, incomplete windows.
        std::int64_t usable = 0;
        for (std::int64_t i = 0; i < leading; ++i) {
            usable += fitter.load(i) ? 1 : 0;
            out.nobs[i] = usable;
        }
    }
    for (std::int64_t start = first; start < n; start += window) {
        const std::int64_t end = std::min(start + window, n);
        fitter.restart(start - window + 1, start, end);
        for (std::int64_t i = start; i < end; ++i) {
            if ((i - first) % stop_poll_rows == stop_poll_rows - 1 &&
                stop_requested(stop_poll_rows))
                return;
            if (i > start) {
                fitter.add(i);
                fitter.remove(i - window);
            }
            out.nobs[i] = fitter.count();
            if (fitter.count() >= min_obs && fitter.count() > 0) fitter.fit(i, out);
        }
    }
}

}  // namespace cpp_core
