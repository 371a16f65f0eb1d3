#pragma once
// The watch of a long call of cpp_core._ext: while the batch layer works with
// the interpreter lock released, the calling thread takes the lock every
// batch::watch_interval, runs Python's signal handlers (a Ctrl-C raises
// KeyboardInterrupt there) and reports progress; an exception from either
// cancels the call and is raised once the work has stopped.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "batch/thread_pool.h"

namespace cpp_core::binding {

// Work (values, rows) below which a call is not watched: a few tens of
// milliseconds at most, over before a watch would first look.
constexpr std::int64_t watch_threshold = std::int64_t{1} << 20;

class python_watch {
public:
    // progress: None (or no object), or a callable taking the items finished
    // since its last call.
    explicit python_watch(pybind11::object progress = {}) : progress_(std::move(progress)) {}

    batch::watch watch() { return {&check, this}; }

    // With the interpreter lock held, after the call: the last progress
    // report, or the exception that cancelled the call.
    void finish(std::int64_t done, bool cancelled);

    // With the interpreter lock held, after a cancelled call that cannot
    // throw (a ufunc loop): the exception set as Python's current error,
    // for NumPy to raise when the loop returns.
    void set_python_error();

private:
    static bool check(void* self, std::int64_t done);
    bool report(std::int64_t done);

    pybind11::object progress_;
    std::int64_t reported_ = 0;
    std::optional<pybind11::error_already_set> error_;
};

// fn() with the interpreter lock released, watched when `progress` is a
// callable or the call's work reaches watch_threshold.
template <class Fn>
auto watched_without_gil(const pybind11::object& progress, std::int64_t work, Fn&& fn) {
    using result_type = decltype(fn());
    std::optional<result_type> result;
    if (progress.is_none() && work < watch_threshold) {
        const pybind11::gil_scoped_release release;
        result.emplace(fn());
        return std::move(*result);
    }
    python_watch w(progress);
    bool cancelled = false;
    std::int64_t done = 0;
    {
        const pybind11::gil_scoped_release release;
        batch::watch_scope scope(w.watch());
        try {
            result.emplace(fn());
        } catch (const batch::cancelled&) {}
        cancelled = scope.cancelled();
        done = scope.done();
    }
    w.finish(done, cancelled || !result);
    return std::move(*result);
}

// A ufunc loop over n elements, watched from `watch_from` elements on: the
// loop cannot throw, so a cancellation leaves Python's error set, which NumPy
// raises once the loop returns (as it does for its own loops that set one).
template <class Loop>
void watched_ufunc_loop(std::ptrdiff_t n, std::ptrdiff_t watch_from, const Loop& loop) {
    if (n < watch_from) {
        loop();
        return;
    }
    python_watch w;
    bool cancelled = false;
    {
        batch::watch_scope scope(w.watch());
        try {
            loop();
        } catch (const batch::cancelled&) {}
        cancelled = scope.cancelled();
    }
    if (cancelled) {
        const pybind11::gil_scoped_acquire gil;
        w.set_python_error();
    }
}

}  // namespace cpp_core::binding
