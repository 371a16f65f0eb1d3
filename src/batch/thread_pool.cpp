#include "batch/thread_pool.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

namespace cpp_core::batch {

int default_thread_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    int count = cores == 0 ? 1 : static_cast<int>(cores);
    if (const char* text = std::getenv("CPP_CORE_NUM_THREADS")) {
        char* end = nullptr;
        const long cap = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && cap > 0 && cap < count) count = static_cast<int>(cap);
    }
    return count;
}

namespace {

// 0 until first read: the default is taken then, once.
std::atomic<int> thread_count_setting{0};

// True on a worker for its whole life, and on a calling thread while it runs
// pieces of its own region: a parallel_for there runs inline.
thread_local bool in_region = false;

struct region_scope {
    const bool outer = in_region;
    region_scope() { in_region = true; }
    ~region_scope() { in_region = outer; }
    region_scope(const region_scope&) = delete;
    region_scope& operator=(const region_scope&) = delete;
};

// The watch_scope of the calls made on this thread.
thread_local watch_scope* active_scope = nullptr;

// One parallel_for in flight. Pieces are claimed one at a time from `next`
// by whichever thread is free, so a worker that wakes late finds less to do.
// `stop` is set by the first piece that throws; the pollers let long bodies
// see it, and the caller's watch, if the calling thread has one.
struct region {
    std::ptrdiff_t n_items;
    std::ptrdiff_t pieces;
    detail::piece_runner run;
    void* fn;
    watch_scope* scope;
    std::atomic<std::ptrdiff_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex error_mutex;
    std::exception_ptr error;
    stop_poller on_caller{&poll_on_caller, this};
    stop_poller on_worker{&poll_on_worker, this};

    region(std::ptrdiff_t n, std::ptrdiff_t p, detail::piece_runner r, void* f, watch_scope* s)
        : n_items(n), pieces(p), run(r), fn(f), scope(s) {}

    bool stopped() const {
        return stop.load(std::memory_order_relaxed) || (scope != nullptr && scope->cancelled());
    }

    static bool poll_on_caller(void* context, std::int64_t done) {
        auto& r = *static_cast<region*>(context);
        if (r.scope != nullptr && r.scope->poll_here(done)) return true;
        return r.stop.load(std::memory_order_relaxed);
    }
    static bool poll_on_worker(void* context, std::int64_t done) {
        auto& r = *static_cast<region*>(context);
        if (r.scope != nullptr && r.scope->poll_elsewhere(done)) return true;
        return r.stop.load(std::memory_order_relaxed);
    }
};

// Sets this thread's poller for as long as it lives.
struct poller_scope {
    const stop_poller* const outer = current_stop_poller;
    explicit poller_scope(const stop_poller* p) { current_stop_poller = p; }
    ~poller_scope() { current_stop_poller = outer; }
    poller_scope(const poller_scope&) = delete;
    poller_scope& operator=(const poller_scope&) = delete;
};

// Runs unclaimed pieces until none is left or the region stopped. A piece
// that throws keeps the first exception for the caller and stops the region.
void run_pieces(region& r, const stop_poller* poller) noexcept {
    const poller_scope polling(poller);
    for (;;) {
        if (r.stopped()) return;
        const std::ptrdiff_t k = r.next.fetch_add(1, std::memory_order_relaxed);
        if (k >= r.pieces) return;
        try {
            r.run(r.fn, detail::piece_begin(r.n_items, r.pieces, k),
                  detail::piece_begin(r.n_items, r.pieces, k + 1));
        } catch (...) {
            const std::lock_guard<std::mutex> lock(r.error_mutex);
            if (!r.error) r.error = std::current_exception();
            r.stop.store(true, std::memory_order_relaxed);
        }
    }
}

// How long a worker looks for a new region before it sleeps, and how long a
// caller looks for its workers to finish before it sleeps. Waking a sleeping
// thread takes tens to hundreds of microseconds here, as much as a few
// thousand option quotes. Back-to-back calls (a loop over expiries, a
// benchmark) find the workers still awake. The caller waits longer: it has
// nothing else to do, and a worker that woke late (its first call after a
// pause) often ends a little after the caller; had the caller slept, waking
// it would cost as much again. Waiting yields the core, so a shared machine
// loses little to it.
constexpr std::chrono::microseconds worker_spin{200};
constexpr std::chrono::microseconds caller_spin{2000};

// Yields the core until ready() or for at most `limit`; whether ready().
template <class Ready>
bool spin_until(const Ready& ready, std::chrono::microseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Workers waiting for a region between calls. A caller invites as many
// workers as its region has pieces besides its own (tickets), runs pieces
// itself, then withdraws the tickets no worker took and waits only for the
// workers inside the region. A worker counts itself inside before it takes
// a ticket, and the caller withdraws the tickets before it reads that count,
// so no worker can reach a region whose caller has already left.
class pool {
public:
    // Set while one caller runs a region; a second caller meanwhile runs its
    // whole range itself.
    std::atomic<bool> busy{false};

    // r on the calling thread and on up to `helpers` workers.
    void run(region& r, int helpers) {
        helpers = start_workers(helpers);
        if (helpers > 0) {
            current_.store(&r, std::memory_order_relaxed);
            tickets_.store(helpers);
            // A worker checks for tickets holding the mutex until it sleeps:
            // taking the mutex here means every sleeper hears the call.
            { const std::lock_guard<std::mutex> lock(mutex_); }
            for (int i = 0; i < helpers; ++i) wake_.notify_one();
        }
        {
            const region_scope scope;
            run_pieces(r, &r.on_caller);
        }
        if (helpers > 0) {
            tickets_.exchange(0);
            const auto all_out = [this] { return inside_.load() == 0; };
            if (!spin_until(all_out, caller_spin)) {
                std::unique_lock<std::mutex> lock(mutex_);
                // A watched caller wakes to look at its watch, the lock
                // released meanwhile: the watch may cancel the workers' pieces.
                while (r.scope != nullptr && !idle_.wait_for(lock, watch_interval, all_out)) {
                    lock.unlock();
                    r.scope->check_now();
                    lock.lock();
                }
                idle_.wait(lock, all_out);
            }
        }
    }

private:
    // Starts workers up to `wanted` and returns how many of them there are
    // (fewer if the system refuses a thread). Only the caller holding `busy`
    // gets here.
    int start_workers(int wanted) {
        while (workers_ < wanted) {
            try {
                std::thread(&pool::work, this).detach();
            } catch (const std::exception&) {
                break;
            }
            ++workers_;
        }
        return std::min(wanted, workers_);
    }

    bool take_ticket() {
        int t = tickets_.load();
        while (t > 0 && !tickets_.compare_exchange_weak(t, t - 1)) {}
        return t > 0;
    }

    [[noreturn]] void work() {
        in_region = true;
        const auto invited = [this] { return tickets_.load() > 0; };
        for (;;) {
            if (!spin_until(invited, worker_spin)) {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, invited);
            }
            inside_.fetch_add(1);
            if (take_ticket()) {
                region& r = *current_.load(std::memory_order_relaxed);
                run_pieces(r, &r.on_worker);
            }
            if (inside_.fetch_sub(1) == 1) {
                const std::lock_guard<std::mutex> lock(mutex_);
                idle_.notify_one();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::atomic<region*> current_{nullptr};
    std::atomic<int> tickets_{0};  // invitations into current_ not yet taken
    std::atomic<int> inside_{0};   // workers in current_ or about to take a ticket
    int workers_ = 0;              // started so far
};

// The process's pool, made on first use and never deleted: detached workers
// sleep in it until the process ends, whatever order static objects are
// destroyed in.
std::atomic<pool*> instance{nullptr};

// A forked child has none of the parent's workers, and the parent's pool may
// have been locked mid-region: the child drops it (leaking it, since its
// threads do not exist there) and makes a new one on its next parallel call.
void forget_pool_in_child() { instance.store(nullptr, std::memory_order_relaxed); }

pool& the_pool() {
    static const bool fork_handler = pthread_atfork(nullptr, nullptr, &forget_pool_in_child) == 0;
    (void)fork_handler;
    pool* p = instance.load(std::memory_order_acquire);
    if (p != nullptr) return *p;
    pool* fresh = new pool;
    if (instance.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;  // another thread made one first; this one never started a worker
    return *p;
}

}  // namespace

int num_threads() {
    int n = thread_count_setting.load(std::memory_order_relaxed);
    if (n == 0) {
        n = default_thread_count();
        int unset = 0;
        if (!thread_count_setting.compare_exchange_strong(unset, n)) n = unset;
    }
    return n;
}

void set_num_threads(int n) { thread_count_setting.store(n, std::memory_order_relaxed); }

namespace {

// The watching thread reads the clock at one poll in this many: polls come
// every few microseconds to a millisecond of work, and a clock read costs
// tens of nanoseconds.
constexpr int polls_per_clock_read = 8;

}  // namespace

watch_scope::watch_scope(const watch& w)
    : watch_(w),
      next_check_(std::chrono::steady_clock::now() + watch_interval),
      poller_{[](void* self, std::int64_t done) {
                  return static_cast<watch_scope*>(self)->poll_here(done);
              },
              this},
      outer_poller_(current_stop_poller),
      outer_scope_(active_scope) {
    current_stop_poller = &poller_;
    active_scope = this;
}

watch_scope::~watch_scope() {
    current_stop_poller = outer_poller_;
    active_scope = outer_scope_;
}

bool watch_scope::poll_here(std::int64_t done) {
    if (done != 0) done_.fetch_add(done, std::memory_order_relaxed);
    if (stop_.load(std::memory_order_relaxed)) return true;
    if (--polls_to_clock_read_ > 0) return false;
    polls_to_clock_read_ = polls_per_clock_read;
    if (std::chrono::steady_clock::now() >= next_check_) check_now();
    return stop_.load(std::memory_order_relaxed);
}

void watch_scope::check_now() {
    // The watch may run code of ours (a progress display calling the
    // package): that code is not part of the watched call.
    const poller_scope unwatched(nullptr);
    if (!watch_.check(watch_.context, done_.load(std::memory_order_relaxed)))
        stop_.store(true, std::memory_order_relaxed);
    next_check_ = std::chrono::steady_clock::now() + watch_interval;
}

namespace detail {

bool inside_region() { return in_region; }

void run_region(std::ptrdiff_t n_items, std::ptrdiff_t pieces, int helpers, piece_runner run,
                void* fn) {
    pool& p = the_pool();
    if (p.busy.exchange(true, std::memory_order_acquire)) {
        const region_scope scope;
        run(fn, 0, n_items);
        return;
    }
    region r(n_items, pieces, run, fn, active_scope);
    p.run(r, static_cast<int>(std::min<std::ptrdiff_t>(helpers, pieces - 1)));
    p.busy.store(false, std::memory_order_release);
    if (r.error) std::rethrow_exception(r.error);
}

}  // namespace detail

}  // namespace cpp_core::batch
