// cpp_core._ext: the compiled half of the public package cpp_core. The Python
// modules of the package wrap what is registered here with keyword names,
// argument checks and documentation.
#include <pybind11/pybind11.h>

#include "batch/thread_pool.h"
#include "module/public/registration.h"

namespace py = pybind11;

PYBIND11_MODULE(_ext, m) {
    using namespace cpp_core;
    using namespace cpp_core::binding;
    m.doc() = "Compiled kernels of the cpp_core package.";
    m.def("get_num_threads", &batch::num_threads);
    m.def("set_num_threads", &batch::set_num_threads, py::arg("n"));
    register_options(m);
    register_timeseries(m);
    register_calibration(m);
    register_unit_root(m);
    register_stattests(m);
}
