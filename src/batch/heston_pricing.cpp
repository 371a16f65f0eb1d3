#include "batch/heston_pricing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "batch/heston_nodes.h"
#include "batch/option_conventions.h"
#include "models/heston.h"
#include "timeseries/stop_check.h"

namespace cpp_core::batch {

namespace {

constexpr int dividend_column = 4;
constexpr int flag_column = 10;
constexpr int result_column = 11;
// Every column but the strike's: spot, expiry, rate, then v0 .. rho, then the
// dividend yield (the order of the model constructors' arguments).
constexpr std::array<int, 9> model_columns{0, 2, 3, 5, 6, 7, 8, 9, dividend_column};
// A run of one model is priced in pieces of at most this many strikes, so
// that a long run still spreads over the threads.
constexpr std::ptrdiff_t heston_piece = 256;
// When there are fewer pieces than threads, their strikes are spread over
// the threads in groups at least this large: a strike costs some 4-15 us
// after the piece's nodes (about 75 us for the fixed rule, 250 us for
// Lewis's bands), so a group is worth 60 us or more, against a few
// microseconds of handing it to a pooled worker.
constexpr std::ptrdiff_t strikes_per_thread = 16;

// Bitwise, so that NaN inputs group like any other value.
bool same_model(const strided_columns& c, std::ptrdiff_t i, std::ptrdiff_t j) {
    for (const int k : model_columns) {
        if (c.steps[k] != 0 && std::memcmp(c.data[k] + i * c.steps[k], c.data[k] + j * c.steps[k],
                                           sizeof(double)) != 0)
            return false;
    }
    return true;
}

// Where each piece starts, and n at the end.
std::vector<std::ptrdiff_t> piece_starts(const strided_columns& c, std::ptrdiff_t n) {
    std::vector<std::ptrdiff_t> starts;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (i == 0 || i - starts.back() >= heston_piece || !same_model(c, i, i - 1))
            starts.push_back(i);
    }
    starts.push_back(n);
    return starts;
}

// The fixed rule's nodes of a piece's model: about the cost of one price.
class trapezoid_piece {
public:
    trapezoid_piece(const strided_columns& c, std::ptrdiff_t begin, std::ptrdiff_t)
        : model_(make_heston_model(c.load(0, begin), c.load(2, begin), c.load(3, begin),
                                   c.load(5, begin), c.load(6, begin), c.load(7, begin),
                                   c.load(8, begin), c.load(9, begin),
                                   c.load(dividend_column, begin))),
          discount_(std::exp((-c.load(3, begin)) * c.load(2, begin))) {
        evaluate_heston_nodes(model_, nodes_);
    }
    double price(const strided_columns& c, std::ptrdiff_t i, bool is_call) const {
        const double K = c.load(1, i);
        if (!heston_strike_domain(model_.forward, discount_, K)) return quiet_nan;
        const double call = heston_call_price_from_nodes(model_, nodes_, K);
        return is_call ? call : (call - model_.spot_discounted) + discount_ * K;
    }

private:
    heston_model model_;
    double discount_;
    heston_nodes nodes_;
};

// The accurate pricer's nodes of every band the piece's strikes fall in.
class accurate_piece {
public:
    accurate_piece(const strided_columns& c, std::ptrdiff_t begin, std::ptrdiff_t end)
        : begin_(begin) {
        double p[model_columns.size()];
        for (std::size_t k = 0; k < model_columns.size(); ++k)
            p[k] = c.load(model_columns[k], begin);
        if (!heston_lewis_domain(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8])) return;
        nodes_.emplace(
            make_heston_lewis_model(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]));
        band_.reserve(static_cast<std::size_t>(end - begin));
        for (std::ptrdiff_t i = begin; i < end; ++i)
            band_.push_back(nodes_->add_strike(c.load(1, i), false));
    }
    double price(const strided_columns& c, std::ptrdiff_t i, bool is_call) const {
        if (!nodes_) return quiet_nan;
        const int band = band_[static_cast<std::size_t>(i - begin_)];
        return heston_lewis_price(nodes_->model(), nodes_->nodes(band), c.load(1, i), is_call);
    }

private:
    std::ptrdiff_t begin_;
    std::optional<heston_band_nodes> nodes_;  // empty outside the model's domain
    std::vector<int> band_;                   // of each strike of the piece
};

template <class Piece, class Flag>
void heston_prices(const strided_columns& c, std::ptrdiff_t n) {
    const clear_fp_flags_on_exit clear;
    const std::vector<std::ptrdiff_t> starts = piece_starts(c, n);
    const auto pieces = static_cast<std::ptrdiff_t>(starts.size()) - 1;
    auto price_one = [&c](const Piece& piece, std::ptrdiff_t i) {
        c.store(result_column, i, piece.price(c, i, is_call_flag<Flag>(c, flag_column, i)));
    };
    if (pieces >= num_threads()) {
        // Enough pieces for every thread: each built and priced on one.
        parallel_for(pieces, 1, [&](std::ptrdiff_t first, std::ptrdiff_t last) {
            for (std::ptrdiff_t k = first; k < last; ++k) {
                if (stop_requested()) return;
                const Piece piece(c, starts[k], starts[k + 1]);
                for (std::ptrdiff_t i = starts[k]; i < starts[k + 1]; ++i) price_one(piece, i);
            }
        });
        return;
    }
    // A few long pieces (a smile or two): their nodes first, then their
    // strikes spread over the threads, in two regions one after the other.
    std::vector<std::optional<Piece>> built(static_cast<std::size_t>(pieces));
    parallel_for(pieces, 1, [&](std::ptrdiff_t first, std::ptrdiff_t last) {
        for (std::ptrdiff_t k = first; k < last; ++k) {
            if (stop_requested()) return;
            built[static_cast<std::size_t>(k)].emplace(c, starts[k], starts[k + 1]);
        }
    });
    parallel_for(n, strikes_per_thread, [&](std::ptrdiff_t first, std::ptrdiff_t last) {
        auto k = std::upper_bound(starts.begin(), starts.end(), first) - starts.begin() - 1;
        for (std::ptrdiff_t i = first; i < last; ++i) {
            if (stop_requested()) return;
            if (i == starts[static_cast<std::size_t>(k + 1)]) ++k;
            price_one(*built[static_cast<std::size_t>(k)], i);
        }
    });
}

}  // namespace

template <class Flag>
void heston_trapezoid_prices(const strided_columns& c, std::ptrdiff_t n) {
    heston_prices<trapezoid_piece, Flag>(c, n);
}

template <class Flag>
void heston_accurate_prices(const strided_columns& c, std::ptrdiff_t n) {
    heston_prices<accurate_piece, Flag>(c, n);
}

template void heston_trapezoid_prices<unsigned char>(const strided_columns&, std::ptrdiff_t);
template void heston_trapezoid_prices<double>(const strided_columns&, std::ptrdiff_t);
template void heston_accurate_prices<unsigned char>(const strided_columns&, std::ptrdiff_t);
template void heston_accurate_prices<double>(const strided_columns&, std::ptrdiff_t);

}  // namespace cpp_core::batch
