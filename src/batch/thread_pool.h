#pragma once
// The batch layer's threads: one process-wide thread count and a parallel_for
// that splits an index range into contiguous pieces and hands them to a pool
// of worker threads started on the first parallel call and kept for the life
// of the process. Callers run it with the interpreter lock released; every
// item is computed on its own, so results never depend on how many threads
// took part.
//
// A region ends early when a piece throws (the pieces not yet claimed are
// skipped, long bodies see stop_requested()) or when the calling thread's
// watch cancels the call; the exception, or `cancelled`, reaches the caller.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>

#include "timeseries/stop_check.h"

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

// How often a watched call's thread looks at its watch: a Ctrl-C is seen
// within this, and a progress display moves at this pace.
inline constexpr std::chrono::milliseconds watch_interval{50};

// A long call's watcher. While the call runs, the thread that made the
// watch_scope calls check(context, done) about every watch_interval, done
// being the items the call reported finished (stop_requested(k)) so far;
// check returns false to cancel the call. It runs with no lock of the pool
// held, so it may take the interpreter lock.
struct watch {
    bool (*check)(void* context, std::int64_t done);
    void* context;
};

// What parallel_for throws, on the calling thread, once a watch cancelled
// the call.
struct cancelled : std::exception {
    const char* what() const noexcept override { return "the call was cancelled"; }
};

// Watches the calls made on this thread while it lives. Every
// stop_requested() of those calls, on this thread or on a worker, sees a
// cancellation; on this thread it also runs the watch when it is due.
class watch_scope {
public:
    explicit watch_scope(const watch& w);
    ~watch_scope();
    watch_scope(const watch_scope&) = delete;
    watch_scope& operator=(const watch_scope&) = delete;

    bool cancelled() const { return stop_.load(std::memory_order_relaxed); }
    std::int64_t done() const { return done_.load(std::memory_order_relaxed); }

    // A poll from the watching thread: counts `done`, runs the watch when due.
    bool poll_here(std::int64_t done);
    // A poll from a worker: counts `done`.
    bool poll_elsewhere(std::int64_t done) {
        if (done != 0) done_.fetch_add(done, std::memory_order_relaxed);
        return stop_.load(std::memory_order_relaxed);
    }
    // Runs the watch now (the watching thread only).
    void check_now();

private:
    watch watch_;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> done_{0};
    std::chrono::steady_clock::time_point next_check_;
    int polls_to_clock_read_ = 1;
    stop_poller poller_;
    const stop_poller* outer_poller_;
    watch_scope* outer_scope_;
};

namespace detail {

// One piece of a region: the type-erased call fn(begin, end).
using piece_runner = void (*)(void* fn, std::ptrdiff_t begin, std::ptrdiff_t end);

// Whether this thread is running a piece of a region (a worker always is).
bool inside_region();

// Runs the `pieces` pieces of [0, n_items) on the pool, the calling thread
// and up to `helpers` workers taking part, and returns when all are done or
// skipped. The first exception a piece threw stops the region (no further
// piece starts, and the bodies' stop_requested() is true) and is rethrown
// here once the pieces already running have returned. When the pool is
// already running another caller's region, the whole range runs here instead.
void run_region(std::ptrdiff_t n_items, std::ptrdiff_t pieces, int helpers, piece_runner run,
                void* fn);

// Runs fn(begin, end) over the pieces on the pool, or the whole range here
// when one thread is enough or this thread already runs a region.
template <class Fn>
void run_pieces_of(std::ptrdiff_t n_items, std::ptrdiff_t pieces, std::ptrdiff_t threads, Fn&& fn) {
    if (threads <= 1 || detail::inside_region()) {
        fn(std::ptrdiff_t{0}, n_items);
    } else {
        using callable = std::remove_reference_t<Fn>;
        const piece_runner run = [](void* f, std::ptrdiff_t begin, std::ptrdiff_t end) {
            (*static_cast<callable*>(f))(begin, end);
        };
        run_region(n_items, pieces, static_cast<int>(threads - 1), run,
                   const_cast<void*>(static_cast<const void*>(std::addressof(fn))));
    }
}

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
// the calling thread. The first exception thrown by fn stops the other
// pieces and reaches the caller; a call its watch cancelled throws
// `cancelled`. If a worker cannot be started, its share runs on the threads
// that did start.
template <class Fn>
void parallel_for(std::ptrdiff_t n_items, std::ptrdiff_t min_items_per_thread, Fn&& fn) {
    if (n_items <= 0) return;
    const std::ptrdiff_t per = std::max<std::ptrdiff_t>(min_items_per_thread, 1);
    const std::ptrdiff_t pieces =
        std::min<std::ptrdiff_t>(num_threads(), std::max<std::ptrdiff_t>(n_items / per, 1));
    detail::run_pieces_of(n_items, pieces, pieces, fn);
    // A body that stopped early left its results unfinished: nothing after
    // this call may read them.
    if (stop_requested()) throw cancelled{};
}

// parallel_for for items of uneven or long cost (the series of a panel):
// [0, n_items) in pieces of about items_per_piece items, which the calling
// thread and the workers claim one at a time until none is left, so that a
// thread that starts late, runs slow items or shares its core with another
// process takes fewer pieces instead of holding the others up at the end.
// As many threads take part as parallel_for would start for
// min_items_per_thread. A piece costs its thread one atomic claim.
template <class Fn>
void parallel_for_claimed(std::ptrdiff_t n_items, std::ptrdiff_t min_items_per_thread,
                          std::ptrdiff_t items_per_piece, Fn&& fn) {
    if (n_items <= 0) return;
    const std::ptrdiff_t per = std::max<std::ptrdiff_t>(min_items_per_thread, 1);
    const std::ptrdiff_t threads =
        std::min<std::ptrdiff_t>(num_threads(), std::max<std::ptrdiff_t>(n_items / per, 1));
    const std::ptrdiff_t pieces =
        std::max<std::ptrdiff_t>(threads, n_items / std::max<std::ptrdiff_t>(items_per_piece, 1));
    detail::run_pieces_of(n_items, pieces, threads, fn);
    if (stop_requested()) throw cancelled{};
}

}  // namespace cpp_core::batch
