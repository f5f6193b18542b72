// A guard for allocations whose size comes from the input. Linux grants far
// more virtual memory than it has, and touching it then gets the process
// killed: a request beyond the machine's physical memory is refused up front
// as std::bad_alloc, which the caller sees as MemoryError.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <limits>
#include <new>

namespace morvane {

inline std::size_t physical_memory_bytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::size_t>::max();
    const auto p = static_cast<std::size_t>(pages);
    const auto s = static_cast<std::size_t>(page_size);
    if (p > std::numeric_limits<std::size_t>::max() / s) return std::numeric_limits<std::size_t>::max();
    return p * s;
}

// Throws std::bad_alloc unless count elements of element_size bytes can be
// counted and fit in physical memory.
inline void check_allocation(std::size_t count, std::size_t element_size) {
    if (element_size != 0 && count > std::numeric_limits<std::size_t>::max() / element_size) throw std::bad_alloc();
    if (count * element_size > physical_memory_bytes()) throw std::bad_alloc();
}

}  // namespace morvane
