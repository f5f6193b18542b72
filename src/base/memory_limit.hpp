// A guard for allocations whose size comes from the input. Linux grants far
// more virtual memory than it has, and touching it then gets the process
// killed: a request beyond the memory the machine can still give is refused
// up front as std::bad_alloc, which the caller sees as MemoryError.
#pragma once

#include <unistd.h>

#include <cstdio>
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

// The kernel's estimate of what can be allocated without swapping
// (MemAvailable, page cache included); physical memory where it gives none.
inline std::size_t available_memory_bytes() {
    std::size_t available = physical_memory_bytes();
    if (std::FILE* meminfo = std::fopen("/proc/meminfo", "re")) {
        char line[128];
        unsigned long long kib = 0;
        while (std::fgets(line, sizeof line, meminfo) != nullptr) {
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
                if (kib <= std::numeric_limits<std::size_t>::max() / 1024) available = static_cast<std::size_t>(kib) * 1024;
                break;
            }
        }
        std::fclose(meminfo);
    }
    return available;
}

// Throws std::bad_alloc unless count elements of element_size bytes can be
// counted and fit in the memory still available. Only sizes that could come
// close are checked against the system, so small requests cost nothing.
inline void check_allocation(std::size_t count, std::size_t element_size) {
    if (element_size != 0 && count > std::numeric_limits<std::size_t>::max() / element_size) throw std::bad_alloc();
    const std::size_t bytes = count * element_size;
    if (bytes < (std::size_t{1} << 28)) return;
    if (bytes > available_memory_bytes()) throw std::bad_alloc();
}

}  // namespace morvane
