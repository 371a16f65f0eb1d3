/*
 * Runs Python's signal handlers and the progress callable during long work, and keeps an exception
 * they raise until it can be passed on. check stores it in error_ and returns false. Afterwards
 * finish throws it, or set_python_error restores it.
 */
#include "module/public/python_watch.h"

#include <Python.h>

namespace py = pybind11;

namespace cpp_core::binding {

bool python_watch::check(void* self, std::int64_t done) {
    auto& w = *static_cast<python_watch*>(self);
    const py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
        w.error_.emplace();  // takes the handler's exception
        return false;
    }
    return w.report(done);
}

bool python_watch::report(std::int64_t done) {
    if (!progress_ || progress_.is_none() || done == reported_) return true;
    try {
        // Sends the increment: after 300 reported, done = 500 passes 200.
        progress_(done - reported_);
    } catch (py::error_already_set& e) {
        error_.emplace(std::move(e));
        return false;
    }
    reported_ = done;
    return true;
}

void python_watch::finish(std::int64_t done, bool cancelled) {
    if (error_) throw std::move(*error_);
    // Cancelled without an exception of ours: not expected, but never hand
    // back unfinished results.
    if (cancelled) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    // The closing report can itself fail, in which case report has filled error_.
    if (!report(done)) throw std::move(*error_);
}

void python_watch::set_python_error() {
    if (error_) error_->restore();
    else PyErr_SetNone(PyExc_KeyboardInterrupt);
}

}  // namespace cpp_core::binding
