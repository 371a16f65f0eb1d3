#pragma once
// Result arrays larger than the machine's memory.
#include <pybind11/pybind11.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace cpp_core::binding {

// Linux may grant an allocation larger than its memory and kill the process
// once the pages are touched (filling a result with NaN does touch them). A
// request beyond the physical memory cannot succeed, so it is refused up
// front as MemoryError instead.
inline void require_physical_memory(std::uint64_t bytes, const char* what) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return;  // unknown: let the allocator decide
    if (bytes / static_cast<std::uint64_t>(page_size) < static_cast<std::uint64_t>(pages)) return;
    PyErr_SetString(PyExc_MemoryError, (std::string(what) + " need " + std::to_string(bytes) +
                                        " bytes, more than this machine's memory")
                                           .c_str());
    throw pybind11::error_already_set();
}

}  // namespace cpp_core::binding
