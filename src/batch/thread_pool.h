#pragma once
// The batch layer's threads: one process-wide thread count and a parallel_for
// that splits an index range into contiguous pieces and hands them to a pool
// of worker threads started on the first parallel call and kept for the life
// of the process. Callers run it with the interpreter lock released; every
// item is computed on its own, so results never depend on how many threads
// took part.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace cpp_core::batch {

// The machine's cores, capped by CPP_CORE_NUM_THREADS when that holds a
// positive whole number (anything else in it is ignored).
int default_thread_count();

// The thread count a parallel call splits its work over; the default is taken
// on first read.
int num_threads();

// n >= 1; the caller checks it. The pool grows on the next parallel call that
// needs more workers, and leaves the extra ones asleep when n shrinks.
void set_num_threads(int n);

namespace detail {

// One piece of a region: the type-erased call fn(begin, end).
using piece_runner = void (*)(void* fn, std::ptrdiff_t begin, std::ptrdiff_t end);

// Whether this thread is running a piece of a region (a worker always is).
bool inside_region();

// Runs the `pieces` pieces of [0, n_items) on the pool, the calling thread
// taking part, and returns when all are done. The first exception a piece
// threw is rethrown here once the others have finished. When the pool is
// already running another caller's region, the whole range runs here instead.
void run_region(std::ptrdiff_t n_items, std::ptrdiff_t pieces, piece_runner run, void* fn);

// Where piece k of `pieces` begins: the first n_items % pieces pieces hold
// one item more than the rest.
constexpr std::ptrdiff_t piece_begin(std::ptrdiff_t n_items, std::ptrdiff_t pieces,
                                     std::ptrdiff_t k) {
    return n_items / pieces * k + std::min(k, n_items % pieces);
}

}  // namespace detail

// fn(begin, end) over [0, n_items) in at most num_threads() contiguous pieces
// of at least min_items_per_thread items, the calling thread taking part.
// Called from inside a running region (nested), it runs the whole range on
// the calling thread. An exception thrown by fn reaches the caller after the
// other pieces have finished; if a worker cannot be started, its share runs
// on the threads that did start.
template <class Fn>
void parallel_for(std::ptrdiff_t n_items, std::ptrdiff_t min_items_per_thread, Fn&& fn) {
    if (n_items <= 0) return;
    const std::ptrdiff_t per = std::max<std::ptrdiff_t>(min_items_per_thread, 1);
    const std::ptrdiff_t pieces =
        std::min<std::ptrdiff_t>(num_threads(), std::max<std::ptrdiff_t>(n_items / per, 1));
    if (pieces <= 1 || detail::inside_region()) {
        fn(std::ptrdiff_t{0}, n_items);
        return;
    }
    using callable = std::remove_reference_t<Fn>;
    const detail::piece_runner run = [](void* f, std::ptrdiff_t begin, std::ptrdiff_t end) {
        (*static_cast<callable*>(f))(begin, end);
    };
    detail::run_region(n_items, pieces, run,
                       const_cast<void*>(static_cast<const void*>(std::addressof(fn))));
}

}  // namespace cpp_core::batch
