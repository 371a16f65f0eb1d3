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
    // progress: None, or a callable taking the items finished since its last call.
    explicit python_watch(pybind11::object progress) : progress_(std::move(progress)) {}

    batch::watch watch() { return {&check, this}; }

    // With the interpreter lock held, after the call: the last progress
    // report, or the exception that cancelled the call.
    void finish(std::int64_t done, bool cancelled);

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

}  // namespace cpp_core::binding
