#pragma once
// The public package's threads: one process-wide thread count and a
// parallel_for that splits an index range into contiguous pieces. Callers run
// it after the interpreter lock has been released (NumPy does so around
// ufunc loops that need no Python), and every item is computed on its own, so
// results never depend on how many threads took part.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

namespace cpp_core::batch {

// The machine's cores, capped by CPP_CORE_NUM_THREADS when that holds a
// positive whole number (anything else in it is ignored).
inline int default_thread_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    int count = cores == 0 ? 1 : static_cast<int>(cores);
    if (const char* text = std::getenv("CPP_CORE_NUM_THREADS")) {
        char* end = nullptr;
        const long cap = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && cap > 0 && cap < count) count = static_cast<int>(cap);
    }
    return count;
}

// 0 until first read: the default is taken then, once.
inline std::atomic<int> thread_count_setting{0};

inline int num_threads() {
    int n = thread_count_setting.load(std::memory_order_relaxed);
    if (n == 0) {
        n = default_thread_count();
        int unset = 0;
        if (!thread_count_setting.compare_exchange_strong(unset, n)) n = unset;
    }
    return n;
}

// n >= 1; the caller checks it.
inline void set_num_threads(int n) { thread_count_setting.store(n, std::memory_order_relaxed); }

// fn(begin, end) over [0, n_items) in at most num_threads() contiguous
// pieces of at least min_items_per_thread items; the calling thread takes the
// first piece. fn must not throw. If a thread cannot be started, its piece
// runs on the calling thread instead.
template <class Fn>
void parallel_for(std::ptrdiff_t n_items, std::ptrdiff_t min_items_per_thread, Fn&& fn) {
    if (n_items <= 0) return;
    const std::ptrdiff_t per = std::max<std::ptrdiff_t>(min_items_per_thread, 1);
    const std::ptrdiff_t pieces =
        std::min<std::ptrdiff_t>(num_threads(), std::max<std::ptrdiff_t>(n_items / per, 1));
    if (pieces <= 1) {
        fn(std::ptrdiff_t{0}, n_items);
        return;
    }
    auto piece_begin = [&](std::ptrdiff_t k) {
        return n_items / pieces * k + std::min(k, n_items % pieces);
    };
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(pieces - 1));
    for (std::ptrdiff_t k = 1; k < pieces; ++k) {
        const std::ptrdiff_t begin = piece_begin(k);
        const std::ptrdiff_t end = piece_begin(k + 1);
        try {
            workers.emplace_back([&fn, begin, end] { fn(begin, end); });
        } catch (const std::exception&) {
            fn(begin, end);
        }
    }
    fn(std::ptrdiff_t{0}, piece_begin(1));
    for (auto& w : workers) w.join();
}

}  // namespace cpp_core::batch
