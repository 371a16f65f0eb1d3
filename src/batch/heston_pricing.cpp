#include "batch/heston_pricing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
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

// The bits of an element's model inputs, for grouping by hash.
using model_key = std::array<std::uint64_t, model_columns.size()>;
model_key key_of(const strided_columns& c, std::ptrdiff_t i) {
    model_key key;
    for (std::size_t k = 0; k < model_columns.size(); ++k)
        key[k] = c.load<std::uint64_t>(model_columns[k], i);
    return key;
}
struct model_key_hash {
    std::size_t operator()(const model_key& key) const {
        std::uint64_t h = 0;
        for (const std::uint64_t v : key) h = (h ^ v) * 0x100000001b3u;  // FNV-style mixing
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// The elements grouped by model wherever they sit (a chain in any order of
// its rows), each model in order of first appearance and its elements in
// increasing index, and the groups cut into pieces: piece k is
// order[starts[k]] .. order[starts[k + 1] - 1], and starts ends with n.
struct chain_pieces {
    std::vector<std::ptrdiff_t> order, starts;
};
chain_pieces group_pieces(const strided_columns& c, std::ptrdiff_t n) {
    // One hash look-up per run of equal models: a sorted chain costs a scan.
    std::vector<std::ptrdiff_t> model_of(static_cast<std::size_t>(n));
    std::vector<std::ptrdiff_t> size_of;
    std::unordered_map<model_key, std::ptrdiff_t, model_key_hash> index;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        std::ptrdiff_t m;
        if (i > 0 && same_model(c, i, i - 1)) {
            m = model_of[static_cast<std::size_t>(i - 1)];
        } else {
            m = index.try_emplace(key_of(c, i), static_cast<std::ptrdiff_t>(size_of.size()))
                    .first->second;
            if (m == static_cast<std::ptrdiff_t>(size_of.size())) size_of.push_back(0);
        }
        model_of[static_cast<std::size_t>(i)] = m;
        ++size_of[static_cast<std::size_t>(m)];
    }
    chain_pieces pieces;
    std::vector<std::ptrdiff_t> next(size_of.size());  // where each model's elements go
    for (std::size_t m = 0, at = 0; m < size_of.size(); ++m) {
        next[m] = static_cast<std::ptrdiff_t>(at);
        for (std::ptrdiff_t p = 0; p < size_of[m]; p += heston_piece)
            pieces.starts.push_back(static_cast<std::ptrdiff_t>(at) + p);
        at += static_cast<std::size_t>(size_of[m]);
    }
    pieces.starts.push_back(n);
    pieces.order.resize(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i)
        pieces.order[static_cast<std::size_t>(
            next[static_cast<std::size_t>(model_of[static_cast<std::size_t>(i)])]++)] = i;
    return pieces;
}

// The fixed rule's nodes of a piece's model: about the cost of one price.
class trapezoid_piece {
public:
    trapezoid_piece(const strided_columns& c, const std::ptrdiff_t* elements, std::ptrdiff_t)
        : model_(make_heston_model(c.load(0, elements[0]), c.load(2, elements[0]),
                                   c.load(3, elements[0]), c.load(5, elements[0]),
                                   c.load(6, elements[0]), c.load(7, elements[0]),
                                   c.load(8, elements[0]), c.load(9, elements[0]),
                                   c.load(dividend_column, elements[0]))),
          discount_(std::exp((-c.load(3, elements[0])) * c.load(2, elements[0]))) {
        evaluate_heston_nodes(model_, nodes_);
    }
    double price(const strided_columns& c, std::ptrdiff_t, std::ptrdiff_t i, bool is_call) const {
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

// What an accurate piece gives per element: the price, or its delta or
// gamma in the spot from the same nodes.
enum class heston_output { price, delta, gamma };

// The accurate pricer's nodes of every band the piece's strikes fall in.
template <heston_output Output>
class accurate_piece {
public:
    accurate_piece(const strided_columns& c, const std::ptrdiff_t* elements, std::ptrdiff_t count) {
        const std::ptrdiff_t begin = elements[0];
        double p[model_columns.size()];
        for (std::size_t k = 0; k < model_columns.size(); ++k)
            p[k] = c.load(model_columns[k], begin);
        if (!heston_lewis_domain(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8])) return;
        nodes_.emplace(
            make_heston_lewis_model(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]));
        band_.reserve(static_cast<std::size_t>(count));
        for (std::ptrdiff_t j = 0; j < count; ++j)
            band_.push_back(nodes_->add_strike(c.load(1, elements[j]), false));
    }
    // Element i, at position p of the piece.
    double price(const strided_columns& c, std::ptrdiff_t p, std::ptrdiff_t i, bool is_call) const {
        if (!nodes_) return quiet_nan;
        const int band = band_[static_cast<std::size_t>(p)];
        const double K = c.load(1, i);
        if constexpr (Output == heston_output::price) {
            return heston_lewis_price(nodes_->model(), nodes_->nodes(band), K, is_call);
        } else {
            const heston_spot_greeks g =
                heston_lewis_spot_greeks(nodes_->model(), nodes_->nodes(band), K, is_call);
            return Output == heston_output::delta ? g.delta : g.gamma;
        }
    }

private:
    std::optional<heston_band_nodes> nodes_;  // empty outside the model's domain
    std::vector<int> band_;                   // of each strike of the piece
};

template <class Piece, class Flag>
void heston_prices(const strided_columns& c, std::ptrdiff_t n) {
    const clear_fp_flags_on_exit clear;
    const chain_pieces chain = group_pieces(c, n);
    const std::vector<std::ptrdiff_t>& starts = chain.starts;
    const auto pieces = static_cast<std::ptrdiff_t>(starts.size()) - 1;
    auto make_piece = [&](std::ptrdiff_t k) {
        return Piece(c, chain.order.data() + starts[k], starts[k + 1] - starts[k]);
    };
    // The element at position p of the order, in piece k.
    auto price_one = [&](const Piece& piece, std::ptrdiff_t k, std::ptrdiff_t p) {
        const std::ptrdiff_t i = chain.order[static_cast<std::size_t>(p)];
        c.store(result_column, i,
                piece.price(c, p - starts[k], i, is_call_flag<Flag>(c, flag_column, i)));
    };
    if (pieces >= num_threads()) {
        // Enough pieces for every thread: each built and priced on one.
        parallel_for(pieces, 1, [&](std::ptrdiff_t first, std::ptrdiff_t last) {
            for (std::ptrdiff_t k = first; k < last; ++k) {
                if (stop_requested()) return;
                const Piece piece = make_piece(k);
                for (std::ptrdiff_t p = starts[k]; p < starts[k + 1]; ++p) price_one(piece, k, p);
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
            built[static_cast<std::size_t>(k)].emplace(make_piece(k));
        }
    });
    parallel_for(n, strikes_per_thread, [&](std::ptrdiff_t first, std::ptrdiff_t last) {
        auto k = std::upper_bound(starts.begin(), starts.end(), first) - starts.begin() - 1;
        for (std::ptrdiff_t p = first; p < last; ++p) {
            if (stop_requested()) return;
            if (p == starts[static_cast<std::size_t>(k + 1)]) ++k;
            price_one(*built[static_cast<std::size_t>(k)], k, p);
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
    heston_prices<accurate_piece<heston_output::price>, Flag>(c, n);
}

template <class Flag>
void heston_accurate_deltas(const strided_columns& c, std::ptrdiff_t n) {
    heston_prices<accurate_piece<heston_output::delta>, Flag>(c, n);
}

template <class Flag>
void heston_accurate_gammas(const strided_columns& c, std::ptrdiff_t n) {
    heston_prices<accurate_piece<heston_output::gamma>, Flag>(c, n);
}

template void heston_trapezoid_prices<unsigned char>(const strided_columns&, std::ptrdiff_t);
template void heston_trapezoid_prices<double>(const strided_columns&, std::ptrdiff_t);
template void heston_accurate_prices<unsigned char>(const strided_columns&, std::ptrdiff_t);
template void heston_accurate_prices<double>(const strided_columns&, std::ptrdiff_t);
template void heston_accurate_deltas<unsigned char>(const strided_columns&, std::ptrdiff_t);
template void heston_accurate_deltas<double>(const strided_columns&, std::ptrdiff_t);
template void heston_accurate_gammas<unsigned char>(const strided_columns&, std::ptrdiff_t);
template void heston_accurate_gammas<double>(const strided_columns&, std::ptrdiff_t);

}  // namespace cpp_core::batch
