// The batch layer's thread pool seen from Python: which thread ran which
// piece, and what reaches the caller when a piece throws. This module links
// its own copy of the pool, so each entry sets that copy's thread count.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "batch/thread_pool.h"
#include "internal.h"
#include "timeseries/stop_check.h"

namespace py = pybind11;

namespace cpp_core::internal {

namespace {

// The kernel's thread id: unlike std::thread::id it is not handed to a new
// thread as soon as an old one ends, so it tells a kept worker from a new one.
long kernel_thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

// (begin, end, thread, inner pieces, inner pieces on the piece's own thread)
using piece_record = std::tuple<std::ptrdiff_t, std::ptrdiff_t, long, int, int>;

// parallel_for over n_items at `threads`; each piece sleeps `piece_micros`
// (so that workers wake in time to take some) and, when `nested`, runs a
// parallel_for of one item per piece over its own range.
std::vector<piece_record> pool_pieces(int threads, std::ptrdiff_t n_items,
                                      std::ptrdiff_t min_items_per_thread, bool nested,
                                      int piece_micros) {
    batch::set_num_threads(threads);
    std::vector<piece_record> pieces;
    std::mutex mutex;
    {
        const py::gil_scoped_release release;
        batch::parallel_for(
            n_items, min_items_per_thread, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
                const long self = kernel_thread_id();
                int inner = 0, inner_here = 0;
                if (nested) {
                    batch::parallel_for(end - begin, 1, [&](std::ptrdiff_t, std::ptrdiff_t) {
                        const std::lock_guard lock(mutex);
                        ++inner;
                        inner_here += kernel_thread_id() == self;
                    });
                }
                if (piece_micros > 0) usleep(static_cast<useconds_t>(piece_micros));
                const std::lock_guard lock(mutex);
                pieces.emplace_back(begin, end, self, inner, inner_here);
            });
    }
    return pieces;
}

// parallel_for_claimed over n_items at `threads`: (begin, end, thread) of
// every piece, each sleeping `piece_micros`.
std::vector<std::tuple<std::ptrdiff_t, std::ptrdiff_t, long>> pool_claimed_pieces(
    int threads, std::ptrdiff_t n_items, std::ptrdiff_t min_items_per_thread,
    std::ptrdiff_t items_per_piece, int piece_micros) {
    batch::set_num_threads(threads);
    std::vector<std::tuple<std::ptrdiff_t, std::ptrdiff_t, long>> pieces;
    std::mutex mutex;
    const py::gil_scoped_release release;
    batch::parallel_for_claimed(n_items, min_items_per_thread, items_per_piece,
                                [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
                                    if (piece_micros > 0)
                                        usleep(static_cast<useconds_t>(piece_micros));
                                    const std::lock_guard lock(mutex);
                                    pieces.emplace_back(begin, end, kernel_thread_id());
                                });
    return pieces;
}

// Every piece writes out[i] = i over its range; then each piece holding an
// index of `throw_at` throws std::length_error naming it.
void pool_fill_or_throw(int threads, py::array_t<double, py::array::c_style> out,
                        const std::vector<std::ptrdiff_t>& throw_at) {
    batch::set_num_threads(threads);
    double* data = out.mutable_data();
    const std::ptrdiff_t n = out.size();
    const py::gil_scoped_release release;
    batch::parallel_for(n, 1, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
        for (std::ptrdiff_t i = begin; i < end; ++i) data[i] = static_cast<double>(i);
        for (const std::ptrdiff_t t : throw_at) {
            if (begin <= t && t < end)
                throw std::length_error("piece holding " + std::to_string(t));
        }
    });
}

// parallel_for of one item a piece at `threads`: the piece of item 0 throws
// std::runtime_error, every other piece polls stop_requested() for up to
// `patience_ms`. seen[k] becomes 1 when piece k saw the stop, -1 when it gave
// up waiting; a piece that never started leaves it as it was.
void pool_throw_and_watch_others(int threads, py::array_t<double, py::array::c_style> seen,
                                 int patience_ms) {
    batch::set_num_threads(threads);
    double* state = seen.mutable_data();
    const py::gil_scoped_release release;
    batch::parallel_for(seen.size(), 1, [&](std::ptrdiff_t begin, std::ptrdiff_t) {
        if (begin == 0) throw std::runtime_error("piece 0 failed");
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
        while (!stop_requested()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                state[begin] = -1.0;
                return;
            }
            usleep(1000);
        }
        state[begin] = 1.0;
    });
}

}  // namespace

void add_thread_pool_internals(py::module_& m) {
    m.def("pool_pieces", &pool_pieces, py::arg("threads"), py::arg("n_items"),
          py::arg("min_items_per_thread"), py::arg("nested") = false, py::arg("piece_micros") = 0);
    m.def("pool_claimed_pieces", &pool_claimed_pieces, py::arg("threads"), py::arg("n_items"),
          py::arg("min_items_per_thread"), py::arg("items_per_piece"), py::arg("piece_micros") = 0);
    m.def("pool_fill_or_throw", &pool_fill_or_throw, py::arg("threads"), py::arg("out"),
          py::arg("throw_at"));
    m.def("pool_throw_and_watch_others", &pool_throw_and_watch_others, py::arg("threads"),
          py::arg("seen"), py::arg("patience_ms"));
    m.def("pool_piece_begin", &batch::detail::piece_begin);
}

}  // namespace cpp_core::internal
