#pragma once
// A long computation asks stop_requested() every few thousand rows, so that
// whoever runs it can end it early (Ctrl-C from Python, or another thread's
// failure). The batch layer sets the poller of the threads that run a
// watched call; elsewhere there is none, and the check is one thread-local
// read. The core knows nothing of threads or Python: a poller is a plain
// function and a context.
#include <cstdint>

namespace cpp_core {

struct stop_poller {
    // done: items the caller finished since its last poll, for progress.
    // True when the computation should stop now.
    bool (*poll)(void* context, std::int64_t done);
    void* context;
};

inline thread_local const stop_poller* current_stop_poller = nullptr;

inline bool stop_requested(std::int64_t done = 0) {
    const stop_poller* p = current_stop_poller;
    return p != nullptr && p->poll(p->context, done);
}

// Rows a long loop runs between two polls: a few hundred microseconds of
// work at most, far below the 50 ms a watch waits between its looks.
constexpr std::int64_t stop_poll_rows = 4096;

}  // namespace cpp_core
